// Pictures and measures shared by the colour-reduction tests.
#pragma once

#include <cstdlib>
#include <set>

#include "image/bitmap.h"
#include "image/color_management.h"

namespace qvtest {

// Smooth gradients in red and green with a textured blue: thousands of colours, like a small
// photograph.
inline void MakeColourful(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixel(
          x, y,
          MakeRGB(static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>(y * 255 / (h - 1)),
                  static_cast<uint8_t>((x * 3 + y * 5 + (x * y) % 17) & 255)));
    }
  }
}

// Display P3 as the nclx colour box of a HEIF or AVIF file states it.
inline qv::NclxColour DisplayP3Nclx() {
  qv::NclxColour c;
  c.primaries = 12;
  c.transfer = 13;
  c.red[0] = 0.680;
  c.red[1] = 0.320;
  c.green[0] = 0.265;
  c.green[1] = 0.690;
  c.blue[0] = 0.150;
  c.blue[1] = 0.060;
  return c;
}

// Sum of the channel differences.
inline int Distance(TRGB a, TRGB b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// The distinct colours of an image.
inline std::set<uint32_t> Colours(const TImBitmap& b) {
  std::set<uint32_t> colours;
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) colours.insert(RGBToColor(b.Pixel(x, y)));
  }
  return colours;
}

}  // namespace qvtest
