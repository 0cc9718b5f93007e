// What every codec shares: format ids, the progress record with the aborting flag, the reason of
// the last failure, the central size limits, and the function shapes the I/O dispatch calls.
//
// A codec module (codecs/<format>.{h,cpp}) offers
//   - a reader:  bool Read(ByteReader&, TImBitmap&, TIOParams&, Progress&, bool paramsOnly)
//                that fills TIOParams from the header and, unless paramsOnly, the bitmap;
//   - a writer:  bool Write(ByteWriter&, TImBitmap&, TIOParams&, Progress&);
//   - its content test:  bool Is<Format>(ByteReader&);
// and, for multi-page containers, a page counter, a page inserter or a document writer.
// codecs/format_table.cpp lists which functions serve which format id, with the format's names,
// extensions and content probe.
//
// Failing: a codec calls progress.Fail(format, what, offset) (which sets the aborting flag and
// records the reason) and returns false. It never throws for bad input. Before allocating pixels
// it calls CheckImageSize, and where the format tells how many bytes the pixels need, also
// CheckDataAvailable (raw rows) or CheckCompressedAvailable (compressed pixels).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "image/pixel_format.h"

class TImBitmap;
class TIOParams;

namespace qv {
class ByteReader;
class ByteWriter;
}  // namespace qv

// Format ids (stored in TIOParams::FileType, an int). 0 means unknown.
enum TImFileFormat : int {
  fmtUnknown = 0,
  fmtTIFF = 1,
  fmtGIF = 2,
  fmtJPEG = 3,
  fmtPCX = 4,
  fmtBMP = 5,
  fmtICO = 6,
  fmtCUR = 7,
  fmtPNG = 8,
  fmtWMF = 9,
  fmtEMF = 10,
  fmtTGA = 11,
  fmtPXM = 12,
  fmtJP2 = 13,
  fmtJ2K = 14,
  fmtAVI = 15,
  fmtWBMP = 16,
  fmtPS = 17,
  fmtPDF = 18,
  fmtDCX = 19,
  fmtRAW = 20,
  fmtBMPRAW = 21,
  fmtWMV = 22,
  fmtMPEG = 23,
  fmtPSD = 24,
  fmtVOF = 25,
  fmtLYR = 26,
  fmtALL = 27,
  fmtDICOM = 28,
  fmtHDP = 29,
  fmtSVG = 31,
  fmtDDS = 32,
  fmtHEIF = 33,
  fmtWEBP = 34,
  // Formats written beyond the list above: their ids follow it.
  fmtAVIF = 35,
  fmtJXL = 36,
  fmtOTHER = 99,
};

namespace qv {

// Why the last operation failed: which format, what went wrong, and where in the input (byte
// offset from the start of the file, -1 when it does not apply). Short texts, for logs, the batch
// tool's report and test messages.
// What kind of failure it was: callers (the batch tool's summary, the tests) act on the kind and
// show the short text.
enum class FailKind {
  kTruncated,    // the input ends before the data it announces
  kCorrupt,      // the input contradicts itself or its format
  kUnsupported,  // a valid variant this codec does not handle
  kTooLarge,     // the image or a buffer exceeds the limits
  kIo,           // a file could not be opened, read or written
  kInternal,     // a fault of our own or of a library
  kCancelled,    // stopped by the caller
};
// "truncated", "corrupt", "unsupported", "too large", "I/O error", "internal error", "cancelled".
const char* FailKindName(FailKind kind);

struct CodecFailure {
  FailKind kind = FailKind::kCorrupt;
  int format = fmtUnknown;
  std::string what;
  int64_t offset = -1;

  bool Empty() const { return what.empty(); }
  void Clear() { *this = CodecFailure(); }
  // "BMP: truncated pixel data at byte 1234"
  std::string ToString() const;
};

// The progress record every codec receives: the percent callback, the step, and the aborting flag
// of the I/O object. A progress handler may set the flag to cancel; codecs test it between rows.
class Progress {
 public:
  // A record with its own aborting flag and failure slot (for codecs used outside a TImageIO).
  Progress();
  // `warning` (optional) receives what Warn records.
  Progress(bool* aborting, CodecFailure* failure, std::function<void(int percent)> callback,
           CodecFailure* warning = nullptr);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool Aborting() const { return *aborting_; }
  void SetAborting(bool value) { *aborting_ = value; }
  bool* AbortingFlag() const { return aborting_; }

  // Sets the aborting flag and, unless a reason is already recorded, records this one. Returns
  // false so that a codec can write `return progress.Fail(...)`.
  bool Fail(FailKind kind, int format, std::string_view what, int64_t offset = -1);
  const CodecFailure& Failure() const { return *failure_; }

  // Records a fault the codec read past (a damaged image kept as far as it could be decoded, see
  // TIOParams::LenientRead); unless a warning is recorded already. The read goes on and succeeds.
  void Warn(FailKind kind, int format, std::string_view what);
  const CodecFailure& Warning() const { return *warning_; }

  // Step: 100 divided by the number of units the codec will report (rows, usually).
  void SetUnits(int64_t units) { step_ = units > 0 ? 100.0 / static_cast<double>(units) : 0.0; }
  double Step() const { return step_; }
  // Reports `done` units, rounded to a percentage; the callback runs only when the value changed.
  void ReportUnits(int64_t done);
  // Reports a percentage directly (again only when it changed).
  void Report(int percent);

 private:
  bool ownAborting_ = false;
  CodecFailure ownFailure_;
  CodecFailure ownWarning_;
  bool* aborting_;
  CodecFailure* failure_;
  CodecFailure* warning_;
  std::function<void(int)> callback_;
  double step_ = 0;
  int last_ = -1;
};

// The central limits, checked before any pixel store is allocated: both sides 1 … 1<<20 and the
// store (rows padded to 32 bits) within TImGlobalSettings::BitmapByteLimit. Fails through
// `progress` with a reason when the image cannot be allocated.
bool CheckImageSize(Progress& progress, int format, int64_t width, int64_t height,
                    TImPixelFormat pixelFormat);
// The size a reduced-size decode aims at (the preview's hint SysCodecTargetWidth × Height):
// `width` × `height` fitted within the target with its aspect kept, at least 1 a side. False when
// no target is set or the image already fits, i.e. when the full size is wanted.
bool ReducedDecodeSize(const TIOParams& params, int width, int height, int& fitWidth,
                       int& fitHeight);
// Refuses a claimed size that the input cannot hold: `needed` bytes of pixel data when only
// `available` are left. Formats that know exactly how many bytes their pixels take call this
// before allocating, so a 40-byte file cannot make the reader allocate gigabytes.
bool CheckDataAvailable(Progress& progress, int format, int64_t needed, int64_t available,
                        int64_t offset);

// Refuses a claimed size that compressed data cannot describe: `units` (pixels, or coding blocks)
// when the densest coding the format allows describes at most `unitsPerByte` of them with one
// byte, and only `available` bytes are there. Every reader whose pixels are compressed calls this
// before allocating, with the bound of its coding (RLE runs, Deflate's longest match, one bit per
// JPEG block), so a file of a few hundred bytes cannot claim a picture of hundreds of megabytes.
bool CheckCompressedAvailable(Progress& progress, int format, int64_t units, int64_t unitsPerByte,
                              int64_t available, int64_t offset);

// What a reader that kept a damaged image as far as it went says about the rows it left blank
// (rows counted from 1 at the top): "row 40 of 40 left blank", "rows 18 to 40 of 40 left blank",
// or, for rows that are not one run (interlaced data), "23 of 40 rows left blank, the first row
// 3". `firstBlank` is the topmost blank row (from 0), `blankCount` how many rows are blank.
std::string BlankRowsText(int firstBlank, int blankCount, int height);

// Function shapes of the dispatch (codecs/format_table.h).
using ReadFn = bool (*)(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
                        bool paramsOnly);
using WriteFn = bool (*)(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);
// Content test: looks at the start of `in` (its position may move; the caller restores it).
using SignatureFn = bool (*)(ByteReader& in);
// Number of pages or frames, or 0 when the file cannot be read.
using PageCountFn = int (*)(ByteReader& in);
// Multi-page containers (TIFF, DCX): writes the bitmap as a new page into the container held by
// `existing` (empty for a new file) at the page index of `params`. `out` is a new file when
// `existing` is empty, else the existing file opened for update (positioned at its end): a codec
// may append and patch, or rewrite the whole file from position 0 and Truncate.
using InsertPageFn = bool (*)(ByteReader& existing, ByteWriter& out, TImBitmap& bitmap,
                              TIOParams& params, Progress& progress);

// A page of a merged document encoded apart from the document, so that pages can be encoded on
// several threads and placed one after another in order. The page holds what costs time (coded
// image data); placing it writes only what depends on where it lands (offsets, numbers, counts).
// A page placed this way gives exactly the bytes of the same page written from its bitmap.
class EncodedPage {
 public:
  virtual ~EncodedPage() = default;
  int format = fmtUnknown;
};
// Encodes `bitmap` (already in a pixel format the writer takes) as a page with the options of
// `params`; nullptr on failure (through `progress`). Touches nothing but its arguments.
using EncodePageFn = std::unique_ptr<EncodedPage> (*)(TImBitmap& bitmap, TIOParams& params,
                                                      Progress& progress);
// As InsertPageFn, with a page made by the format's EncodePageFn in place of a bitmap.
using InsertEncodedPageFn = bool (*)(ByteReader& existing, ByteWriter& out, EncodedPage& page,
                                     TIOParams& params, Progress& progress);

// Documents built page by page (PDF, PostScript). TImageIO keeps one open between Begin and
// Finish; the ByteWriter it was created with outlives it.
class DocumentWriter {
 public:
  virtual ~DocumentWriter() = default;
  virtual bool AddPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) = 0;
  // Adds a page whose picture is the JPEG stream of `jpeg` (the whole reader), taken as it is
  // instead of decoding and encoding it again. Writers that cannot take a stream so refuse it.
  virtual bool AddJpegPage(ByteReader& /*jpeg*/, TIOParams& /*params*/, Progress& progress) {
    return progress.Fail(FailKind::kUnsupported, fmtUnknown, "pages from JPEG data not taken");
  }
  // Adds a page made by the format's EncodePageFn (with the paper and margins of `params`).
  virtual bool AddEncodedPage(EncodedPage& /*page*/, TIOParams& /*params*/, Progress& progress) {
    return progress.Fail(FailKind::kUnsupported, fmtUnknown, "encoded pages not taken");
  }
  // Writes whatever the document still lacks (trailer, cross references).
  virtual bool Finish(TIOParams& params, Progress& progress) = 0;
};
using BeginDocumentFn = std::unique_ptr<DocumentWriter> (*)(ByteWriter& out, TIOParams& params,
                                                            Progress& progress);
// Writes the file from the JPEG stream of `jpeg` (the whole reader) taken as it is, in place of a
// bitmap: JPEG XL's lossless recompression.
using WriteFromJpegFn = bool (*)(ByteReader& jpeg, ByteWriter& out, TIOParams& params,
                                 Progress& progress);
// EXIF rewrite (JPEG): copies the stream of `in` to `out` with the EXIF block of `params` in
// place of the one it had.
using RewriteExifFn = bool (*)(ByteReader& in, ByteWriter& out, TIOParams& params,
                               Progress& progress);

}  // namespace qv
