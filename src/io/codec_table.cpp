/*
 * Holds the static table of codec rows and a process-wide map of overrides, and FindCodec checks
 * the overrides before the table. ScopedCodecOverride installs a copy of its row for a format and,
 * on destruction, restores whatever override was there before, so nested overrides unwind in
 * reverse order.
 */
#include "io/codec_table.h"

#include <map>

#include "codecs/bmp.h"
#include "codecs/jpeg.h"
#include "codecs/pdf_page_count.h"
#include "codecs/png.h"
#include "codecs/tiff.h"

namespace qv {

namespace {

// One row per format whose codec exists, in format-id order:
// format, read, write, pageCount, insertPage, beginDocument, writerFormats.
const CodecEntry kCodecs[] = {
    {fmtTIFF, tiff::Read, tiff::Write, tiff::PageCount, tiff::InsertPage, nullptr, {}},
    {fmtJPEG,
     jpeg::Read,
     jpeg::Write,
     nullptr,
     nullptr,
     nullptr,
     {im24RGB, im1g},
     jpeg::RewriteExif},
    {fmtBMP, bmp::Read, bmp::Write, nullptr, nullptr, nullptr, {}},
    {fmtPNG, png::Read, png::Write, nullptr, nullptr, nullptr, {}},
    {fmtPDF, nullptr, nullptr, CountPdfPages, nullptr, nullptr, {}},
};

// Rows replaced by ScopedCodecOverride, by format.
std::map<int, const CodecEntry*>& Overrides() {
  // Function-local static, so the map exists before the first lookup or override uses it.
  static std::map<int, const CodecEntry*> overrides;
  return overrides;
}

}  // namespace

const CodecEntry* FindCodec(int format) {
  if (auto it = Overrides().find(format); it != Overrides().end()) return it->second;
  for (const CodecEntry& entry : kCodecs) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

ScopedCodecOverride::ScopedCodecOverride(const CodecEntry& entry)
    : format_(entry.format), entry_(entry) {
  auto it = Overrides().find(format_);
  previous_ = it == Overrides().end() ? nullptr : it->second;
  // Points at the member copy, so the caller's entry need not outlive the object.
  Overrides()[format_] = &entry_;
}

ScopedCodecOverride::~ScopedCodecOverride() {
  if (previous_ != nullptr) {
    Overrides()[format_] = previous_;
  } else {
    Overrides().erase(format_);
  }
}

}  // namespace qv
