/*
 * Builds palettes and per-pixel indices for indexed writers, and reduces images of at most two
 * colours to 1 bit. The constructor decides where IndexRow takes its indices from. With dithering
 * on a reduced palette, it takes them from `dithered_`, filled once for the whole image. With no
 * quantizer, it copies the image's own im8p indices. Otherwise the quantizer maps each row, except
 * that a grey ramp over an im8g image uses a direct formula. `bgr_` is the row buffer reused by
 * RowBGR across calls. ReduceToTwoColors stands apart: one pass finds at most two colours, and a
 * second pass writes the bits.
 */
#include "codecs/writer_palette.h"

#include <algorithm>
#include <cstring>

#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/dither.h"
#include "image/quantizer.h"

namespace qv {

namespace {

// Packs a pixel's blue, green and red bytes as 0xRRGGBB: the bytes {0x10, 0x20, 0x30} give
// 0x302010.
uint32_t Key(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
}

// Converts row `y` of any image to blue, green, red.
const uint8_t* RowBGR(const TImBitmap& image, int y, std::vector<uint8_t>& buffer) {
  // An im24RGB row is returned in place. Any other format is converted into `buffer`, so the
  // pointer stays valid only until the next call with the same buffer.
  if (image.PixelFormat() == im24RGB) return image.Scanline(y);
  buffer.resize(static_cast<size_t>(image.Width()) * 3);
  RowToBGR(image.PixelFormat(), image.Scanline(y), buffer.data(), image.Width(),
           RowContextOf(image));
  return buffer.data();
}

}  // namespace

// The count is clamped first and then sizes `colors_`: a request for 300 gives 256 entries, and a
// request for 1 gives 2.
WriterPalette::WriterPalette(const TImBitmap& image, int count, bool dither)
    : count_(std::clamp(count, 2, 256)), colors_(static_cast<size_t>(count_)) {
  // A palette image keeps its palette when every index fits.
  if (image.PixelFormat() == im8p) {
    bool fits = true;
    for (int y = 0; y < image.Height() && fits; ++y) {
      const uint8_t* row = image.Scanline(y);
      // One index at or above the count is enough to stop the scan; for example, with 16 entries,
      // an index of 20 sends the image to the quantizer.
      fits = std::all_of(row, row + image.Width(), [&](uint8_t i) { return i < count_; });
    }
    if (fits) {
      for (int i = 0; i < count_; ++i) colors_[i] = image.PaletteEntry(i);
      return;
    }
  }
  if (image.PixelFormat() == im8p) {
    // Too many indices: quantize the picture as true colour.
    TImBitmap rgb;
    if (!rgb.Allocate(image.Width(), image.Height(), im24RGB)) return;
    for (int y = 0; y < image.Height(); ++y) {
      std::memcpy(rgb.Scanline(y), RowBGR(image, y, bgr_), static_cast<size_t>(image.Width()) * 3);
    }
    quantizer_ = std::make_unique<TImQuantizer>(rgb, count_);
  } else {
    quantizer_ = std::make_unique<TImQuantizer>(image, count_);
  }
  const std::vector<TRGB>& palette = quantizer_->Palette();
  for (size_t i = 0; i < palette.size() && i < colors_.size(); ++i) colors_[i] = palette[i];
  // The exact method already holds every colour of the image, so diffusing error would only move
  // pixels off their own colours.
  if (dither && quantizer_->Method() != TImQuantizer::TMethod::kExact) {
    // Only the entries the quantizer filled are offered to the ditherer, so the trailing black
    // entries are never chosen.
    const int used = std::min(quantizer_->ColorCount(), count_);
    DitherToPalette(image, colors_.data(), used, dithered_, 128);
  }
}

WriterPalette::~WriterPalette() = default;

bool WriterPalette::IsGreyRamp() const {
  return quantizer_ && quantizer_->Method() == TImQuantizer::TMethod::kGreyRamp;
}

void WriterPalette::IndexRow(const TImBitmap& image, int y, uint8_t* indices) {
  const int width = image.Width();
  if (!dithered_.empty()) {
    std::memcpy(indices, dithered_.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                static_cast<size_t>(width));
    return;
  }
  if (!quantizer_) {
    std::memcpy(indices, image.Scanline(y), static_cast<size_t>(width));
    return;
  }
  if (IsGreyRamp() && image.PixelFormat() == im8g) {
    const uint8_t* row = image.Scanline(y);
    // The grey ramp's index is the value scaled to the count: with 16 entries, grey 200 gives 200
    // × 16 / 256 = 12.
    for (int x = 0; x < width; ++x) indices[x] = static_cast<uint8_t>(row[x] * count_ / 256);
    return;
  }
  quantizer_->MapRow(RowBGR(image, y, bgr_), indices, width);
}

bool ReduceToTwoColors(const TImBitmap& image, TImBitmap& bits, TRGB palette[2]) {
  if (image.IsEmpty()) return false;
  std::vector<uint8_t> buffer;
  uint32_t found[2] = {0, 0};
  int distinct = 0;
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* p = RowBGR(image, y, buffer);
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      const uint32_t key = Key(p);
      // A pixel matching one of the colours already found costs no more work; a third distinct
      // colour ends the scan with false.
      if ((distinct > 0 && key == found[0]) || (distinct > 1 && key == found[1])) continue;
      if (distinct == 2) return false;
      found[distinct++] = key;
    }
  }
  auto color = [](uint32_t key) {
    return TRGB{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                static_cast<uint8_t>(key >> 16)};
  };
  const GreyWeights w = GreyWeights::Current();
  auto grey = [&](uint32_t key) { return w.Grey(key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF); };
  uint32_t dark = found[0];
  uint32_t light;
  if (distinct == 1) {
    // One colour: it is entry 0 and every bit is 0; entry 1 is just the other extreme.
    light = found[0] == 0xFFFFFF ? 0x000000 : 0xFFFFFF;
  } else {
    light = found[1];
    // The darker colour by the global grey weights becomes entry 0, whatever order the colours
    // came in.
    if (grey(light) < grey(dark)) std::swap(dark, light);
  }
  palette[0] = color(dark);
  palette[1] = color(light);
  if (!bits.Allocate(image.Width(), image.Height(), im1g)) return false;
  const uint32_t one = distinct == 1 ? 0x1000000 : light;  // no pixel matches 0x1000000
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* p = RowBGR(image, y, buffer);
    uint8_t* out = bits.Scanline(y);
    std::memset(out, 0, static_cast<size_t>(bits.RowLen()));
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      // Bits are stored most significant first: x = 10 sets mask 0x20 in byte 1.
      if (Key(p) == one) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return true;
}

}  // namespace qv
