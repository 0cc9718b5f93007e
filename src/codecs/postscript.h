// PostScript output (format id 17, written only): Level 2 documents in DSC 3.0 form, one image per
// page, every line ending in CR LF and all image data ASCII85-encoded so the file stays 7-bit
// clean. Colour pages are coded per row and channel as run-length (codes 0 to 2) or as one JPEG
// stream (code 3); black-and-white pages as run-length (0, and 3), CCITT Group 4 (1) or Group 3 2-D
// (2), by PsCompression. The header is written when the document begins and each page goes to the
// file as it is added; only the page count of the header is rewritten in place (its field keeps
// its width).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/codec.h"

namespace qv::postscript {

// Appends the ASCII85 form of one block: groups of four bytes as five characters ("z" for four
// zero bytes), a last group of k bytes as k + 1 characters, a line break after a group once the
// line holds more than 74 characters, then "~>" and a line break. `count` grows by the characters
// written, not counting line breaks and "~>".
void Ascii85Encode(const uint8_t* data, std::size_t length, std::string& out, int64_t& count);

// The title comment's text: printable ASCII as it is; anything else (other bytes, a leading
// parenthesis) as a PostScript string with escapes, so no title can break a line or the 7-bit
// form of the file.
std::string TitleText(const std::string& title);

// "ddd mmm dd hh:nn:ss yyyy" of a time (local time, or UTC; English names: the file stays 7-bit).
std::string CreationDate(int64_t unixSeconds, bool utc = false);

class TImPSDocument : public DocumentWriter {
 public:
  // `pagesLine` is the position of the "%%Pages: " line in `out`.
  TImPSDocument(ByteWriter& out, int64_t pagesLine);

  // Adds `bitmap` (im24RGB or im1g; an empty bitmap adds nothing) as the next page on the paper
  // and with the compression of `params`.
  bool AddPage(TImBitmap& bitmap, TIOParams& params, Progress& progress) override;
  // Adds a page whose data is the JPEG stream of `jpeg` as it is; only with PsCompression 3.
  bool AddJpegPage(ByteReader& jpeg, TIOParams& params, Progress& progress) override;
  // Adds a page made by EncodePage.
  bool AddEncodedPage(EncodedPage& page, TIOParams& params, Progress& progress) override;
  // The trailer.
  bool Finish(TIOParams& params, Progress& progress) override;

  int PageCount() const { return pages_; }

 private:
  // Writes the page's lines, its data and the closing lines, then the new page count.
  bool WritePage(int width, int height, int bits, TIOParams& params, const std::string& body,
                 Progress& progress);

  ByteWriter& out_;
  int64_t pagesLine_;
  int pages_ = 0;
};

// The page AddPage would add, made apart from any document (for AddEncodedPage).
std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress);

// The document writer of the codec table: writes the header (title from PsTitle, now as the
// creation date, or SOURCE_DATE_EPOCH in UTC when it is set; the paper from PsPaperWidth/
// PsPaperHeight) and returns the document.
std::unique_ptr<DocumentWriter> BeginDocument(ByteWriter& out, TIOParams& params,
                                              Progress& progress);
// The same with a given creation date (seconds since 1970), written in local time or in UTC.
std::unique_ptr<DocumentWriter> BeginDocumentAt(ByteWriter& out, TIOParams& params,
                                                Progress& progress, int64_t now, bool utc = false);

}  // namespace qv::postscript
