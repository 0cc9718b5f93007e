#include "codecs/writer_palette.h"

#include <algorithm>
#include <cstring>

#include "image/bitmap.h"
#include "image/color_convert.h"
#include "image/quantize.h"

namespace qv {

namespace {

uint32_t Key(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
}

// Converts row `y` of any image to blue, green, red.
const uint8_t* RowBGR(const TImBitmap& image, int y, std::vector<uint8_t>& buffer) {
  if (image.PixelFormat() == im24RGB) return image.Scanline(y);
  buffer.resize(static_cast<size_t>(image.Width()) * 3);
  RowToBGR(image.PixelFormat(), image.Scanline(y), buffer.data(), image.Width(),
           RowContextOf(image));
  return buffer.data();
}

bool IsGreyImage(const TImBitmap& image, std::vector<uint8_t>& buffer) {
  switch (image.PixelFormat()) {
    case im1g:
    case im8g:
    case im16g:
    case im32f:
      return true;
    default:
      break;
  }
  for (int y = 0; y < image.Height(); ++y) {
    const uint8_t* p = RowBGR(image, y, buffer);
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
  }
  return true;
}

}  // namespace

WriterPalette::WriterPalette(const TImBitmap& image, int count)
    : count_(std::clamp(count, 2, 256)), colors_(static_cast<size_t>(count_)) {
  // A palette image keeps its palette when every index fits.
  if (image.PixelFormat() == im8p) {
    bool fits = true;
    for (int y = 0; y < image.Height() && fits; ++y) {
      const uint8_t* row = image.Scanline(y);
      fits = std::all_of(row, row + image.Width(), [&](uint8_t i) { return i < count_; });
    }
    if (fits) {
      method_ = Method::kOwnPalette;
      for (int i = 0; i < count_; ++i) colors_[i] = image.PaletteEntry(i);
      return;
    }
  }
  if (image.PixelFormat() != im8p && IsGreyImage(image, bgr_)) {
    method_ = Method::kGreyRamp;
    for (int i = 0; i < count_; ++i) {
      const auto v = static_cast<uint8_t>(std::min(255, 256 * i / count_));
      colors_[i] = TRGB{v, v, v};
    }
    return;
  }
  // Exactly the image's colours, in order of first appearance, when there are few enough.
  method_ = Method::kExact;
  for (int y = 0; y < image.Height() && method_ == Method::kExact; ++y) {
    const uint8_t* p = RowBGR(image, y, bgr_);
    for (int x = 0; x < image.Width(); ++x, p += 3) {
      const uint32_t key = Key(p);
      if (lookup_.count(key) != 0) continue;
      if (static_cast<int>(lookup_.size()) == count_) {
        method_ = Method::kReduced;
        break;
      }
      colors_[lookup_.size()] = TRGB{p[0], p[1], p[2]};
      lookup_.emplace(key, static_cast<uint8_t>(lookup_.size()));
    }
  }
  if (method_ == Method::kExact) return;

  // Too many colours: a reduced palette from the quantizer; pixels take the nearest entry.
  lookup_.clear();
  TImBitmap rgb;
  const TImBitmap* source = &image;
  if (image.PixelFormat() != im24RGB) {
    if (!rgb.Allocate(image.Width(), image.Height(), im24RGB)) return;
    for (int y = 0; y < image.Height(); ++y) {
      std::memcpy(rgb.Scanline(y), RowBGR(image, y, bgr_), static_cast<size_t>(image.Width()) * 3);
    }
    source = &rgb;
  }
  TImBitmap reduced;
  if (!reduced.Allocate(image.Width(), image.Height(), im8p)) return;
  QuantizeToPalette(*source, count_, reduced);
  for (int i = 0; i < count_; ++i) colors_[i] = reduced.PaletteEntry(i);
}

uint8_t WriterPalette::Nearest(const uint8_t* bgr) {
  const uint32_t key = Key(bgr);
  if (auto it = lookup_.find(key); it != lookup_.end()) return it->second;
  int best = 0;
  int bestDistance = INT32_MAX;
  for (int i = 0; i < count_; ++i) {
    const int db = bgr[0] - colors_[i].b, dg = bgr[1] - colors_[i].g, dr = bgr[2] - colors_[i].r;
    const int d = db * db + dg * dg + dr * dr;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  lookup_.emplace(key, static_cast<uint8_t>(best));
  return static_cast<uint8_t>(best);
}

void WriterPalette::IndexRow(const TImBitmap& image, int y, uint8_t* indices) {
  const int width = image.Width();
  if (method_ == Method::kOwnPalette) {
    std::memcpy(indices, image.Scanline(y), static_cast<size_t>(width));
    return;
  }
  if (method_ == Method::kGreyRamp && image.PixelFormat() == im8g) {
    const uint8_t* row = image.Scanline(y);
    for (int x = 0; x < width; ++x) indices[x] = static_cast<uint8_t>(row[x] * count_ / 256);
    return;
  }
  const uint8_t* p = RowBGR(image, y, bgr_);
  for (int x = 0; x < width; ++x, p += 3) {
    switch (method_) {
      case Method::kGreyRamp:
        indices[x] = static_cast<uint8_t>(p[2] * count_ / 256);
        break;
      case Method::kExact:
        indices[x] = lookup_.find(Key(p))->second;
        break;
      default:
        indices[x] = Nearest(p);
        break;
    }
  }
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
      if (Key(p) == one) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  return true;
}

}  // namespace qv
