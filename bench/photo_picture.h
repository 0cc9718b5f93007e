// A photo-like picture for the benchmarks: smooth shading, soft edges and a little grain, so that
// codecs and filters work as hard as on a real photograph (flat colour would flatter them).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "image/bitmap.h"

namespace qvbench {

inline void FillPhotoLike(TImBitmap& bitmap) {
  uint32_t seed = 1;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      seed = seed * 1664525 + 1013904223;
      const int grain = static_cast<int>(seed >> 29) - 4;
      const double s = std::sin(x * 0.004) * std::cos(y * 0.005);
      const int base = static_cast<int>(128 + 100 * s);
      row[3 * x] = static_cast<uint8_t>(std::clamp(base + grain + (x / 400) * 3, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(base / 2 + y / 40 + grain, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(255 - base + grain, 0, 255));
    }
  }
}

}  // namespace qvbench
