// The table of formats: one row per format id with everything the system knows of that format —
// its names, the extensions it is known by, its content probe, and the codec functions that read,
// write, count pages, insert pages into a container, build page-by-page documents and rewrite
// EXIF. A capability is a non-null function: a format without a reader cannot be read.
//
// Adding a format: give it an id in TImFileFormat (codecs/codec.h), write codecs/<format>.{h,cpp}
// (read, write, probe …) and fill its row in format_table.cpp. The registry
// (io/format_registry.h), the load and save dispatch (io/image_io.cpp) and the failure texts all
// read this table. Content detection (io/detect.cpp) keeps a fixed probe order and asks a row for
// its probe only at that format's step, so a new probe needs its step there; saving by extension
// needs the format's link in SaveFormatFromExtension (io/format_registry.cpp). docs/HACKING.md
// lists the tests, fixtures and fuzz target that go with it.
#pragma once

#include <span>

#include "codecs/codec.h"
#include "image/pixel_format.h"

namespace qv {

struct FormatRow {
  TImFileFormat id = fmtUnknown;
  const char* shortName = "";  // in failure texts: "BMP: truncated pixel data …"
  const char* fullName = "";   // the registry's text
  // Extensions the registry knows (upper case, ";" between, no dots). Saving has its own chain of
  // extensions (io/format_registry.cpp), which differs slightly.
  const char* extensions = "";
  int dialogPages = 0;  // pages of the options dialog (a bit set)
  // Only registered when it has a reader (formats served by optional libraries).
  bool onlyWithReader = false;

  SignatureFn probe = nullptr;              // content test (see io/detect.cpp for the order)
  ReadFn read = nullptr;                    // load, and ReadHeader with paramsOnly
  WriteFn write = nullptr;                  // SaveToFile
  PageCountFn pageCount = nullptr;          // FramesCount (1 when absent)
  InsertPageFn insertPage = nullptr;        // WriteTIFF/AppendTIFFPage, WriteDCX/AppendDCXPage
  BeginDocumentFn beginDocument = nullptr;  // Begin…Document/Add…Page/Finish…Document
  // Pixel formats the writer takes; others are converted before writing (empty: all).
  TImPixelFormatSet writerFormats{};
  RewriteExifFn rewriteExif = nullptr;  // CopyExifIntoJPEGFile (JPEG only)
  // Pages of merged documents encoded apart from placing them (TImageIO::EncodePage): the
  // encoder, and for containers the inserter of such a page (documents take them through
  // DocumentWriter::AddEncodedPage).
  EncodePageFn encodePage = nullptr;
  InsertEncodedPageFn insertEncodedPage = nullptr;
  // Writes the file from a JPEG stream taken as it is, when the run hands one over
  // (TImageIO::JpegPageSource) instead of a bitmap.
  WriteFromJpegFn writeFromJpeg = nullptr;
  // The writer's working memory in bytes a pixel of the picture, where its encoder needs more than
  // the picture itself (0: no more): a run of several images at a time works on a picture whose
  // estimate passes its large-image limit alone.
  int encoderBytesPerPixel = 0;
};

// Every row, in registration order (the order of the registry).
std::span<const FormatRow> FormatRows();
// The row of a format (with any ScopedCodecOverride applied), or nullptr.
const FormatRow* FindFormat(int id);
// "BMP", "TIFF" …; nullptr for an id without a row.
const char* FormatShortName(int id);

// Puts the codecs' hooks (the LZW coders of GIF and TIFF) into the global settings where they are
// empty, so that every parameter record made afterwards copies them; calling it again does
// nothing. TImageIO does it at start-up; code that calls codecs without a TImageIO (tests,
// fuzzers, benchmarks) calls it first.
void InstallCodecHooks();

// The codec functions of a format, as a test stands them in.
struct CodecEntry {
  int format = fmtUnknown;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  PageCountFn pageCount = nullptr;
  InsertPageFn insertPage = nullptr;
  BeginDocumentFn beginDocument = nullptr;
  TImPixelFormatSet writerFormats{};
  RewriteExifFn rewriteExif = nullptr;
  EncodePageFn encodePage = nullptr;
  InsertEncodedPageFn insertEncodedPage = nullptr;
  WriteFromJpegFn writeFromJpeg = nullptr;
};

// Replaces the codec functions of one row for the life of the object (tests use it to stand in
// for codecs that have not landed, or to make one fail on purpose). Names, extensions and the
// probe stay those of the row.
class ScopedCodecOverride {
 public:
  explicit ScopedCodecOverride(const CodecEntry& entry);
  ~ScopedCodecOverride();
  ScopedCodecOverride(const ScopedCodecOverride&) = delete;
  ScopedCodecOverride& operator=(const ScopedCodecOverride&) = delete;

 private:
  int format_;
  const FormatRow* previous_;
  FormatRow row_;
};

}  // namespace qv
