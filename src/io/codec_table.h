// Which codec functions serve which format id. TImageIO looks a format up here for every load,
// header read, save, page count and merged document. A format whose codec has not landed has no
// row (or empty slots): the operation then fails through the aborting flag with a reason such as
// "no reader for format 2 yet".
//
// Adding a codec: write codecs/<format>.{h,cpp} and add its row to kCodecs in codec_table.cpp.
#pragma once

#include "codecs/codec.h"
#include "image/pixel_format.h"

namespace qv {

struct CodecEntry {
  int format = fmtUnknown;
  ReadFn read = nullptr;                    // load, and ReadHeader with paramsOnly
  WriteFn write = nullptr;                  // SaveToFile
  PageCountFn pageCount = nullptr;          // FramesCount (1 when absent)
  InsertPageFn insertPage = nullptr;        // WriteTIFF/AppendTIFFPage, WriteDCX/AppendDCXPage
  BeginDocumentFn beginDocument = nullptr;  // Begin…Document/Add…Page/Finish…Document
  // Pixel formats the writer takes; others are converted before writing (empty: all).
  TImPixelFormatSet writerFormats;
  RewriteExifFn rewriteExif = nullptr;  // CopyExifIntoJPEGFile (JPEG only)
};

// The row of a format, or nullptr.
const CodecEntry* FindCodec(int format);

// Replaces the row of one format for the life of the object (tests use it to stand in for codecs
// that have not landed, or to make one fail on purpose).
class ScopedCodecOverride {
 public:
  explicit ScopedCodecOverride(const CodecEntry& entry);
  ~ScopedCodecOverride();
  ScopedCodecOverride(const ScopedCodecOverride&) = delete;
  ScopedCodecOverride& operator=(const ScopedCodecOverride&) = delete;

 private:
  int format_;
  const CodecEntry* previous_;
  CodecEntry entry_;
};

}  // namespace qv
