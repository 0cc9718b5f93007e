// How far a picture's local means lie from another's: what dithering keeps and banding loses.
#pragma once

#include <cstdlib>

#include "image/bitmap.h"

namespace qvtest {

// The mean, over the `block` × `block` squares of `a` (whole squares only), of the absolute
// difference of the squares' mean red + green + blue in `b` and in `a`.
inline double MeanBlockError(const TImBitmap& a, const TImBitmap& b, int block = 10) {
  double total = 0;
  int blocks = 0;
  for (int by = 0; by + block <= a.Height(); by += block) {
    for (int bx = 0; bx + block <= a.Width(); bx += block) {
      double sum = 0;
      for (int y = by; y < by + block; ++y) {
        for (int x = bx; x < bx + block; ++x) {
          const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
          sum += (q.r - p.r) + (q.g - p.g) + (q.b - p.b);
        }
      }
      total += std::abs(sum) / (block * block);
      ++blocks;
    }
  }
  return blocks > 0 ? total / blocks : 0;
}

}  // namespace qvtest
