#include "io/codec_table.h"

#include <map>

#include "codecs/bmp.h"
#include "codecs/camera_raw.h"
#include "codecs/jpeg.h"
#include "codecs/jpeg2000.h"
#include "codecs/pdf_page_count.h"
#include "codecs/png.h"

namespace qv {

namespace {

// One row per format whose codec exists, in format-id order:
// format, read, write, pageCount, insertPage, beginDocument, writerFormats.
const CodecEntry kCodecs[] = {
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
    {fmtJP2,
     jpeg2000::Read,
     jpeg2000::WriteJp2,
     nullptr,
     nullptr,
     nullptr,
     {im1g, im8g, im16g, im24RGB, imRGB48}},
    {fmtJ2K,
     jpeg2000::Read,
     jpeg2000::WriteJ2k,
     nullptr,
     nullptr,
     nullptr,
     {im1g, im8g, im16g, im24RGB, imRGB48}},
    {fmtPDF, nullptr, nullptr, CountPdfPages, nullptr, nullptr, {}},
    {fmtRAW, camera_raw::Read, nullptr, nullptr, nullptr, nullptr, {}},
};

// Rows replaced by ScopedCodecOverride, by format.
std::map<int, const CodecEntry*>& Overrides() {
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
