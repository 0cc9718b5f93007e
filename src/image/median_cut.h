// The variance-driven median cut: colours reduced to 5 bits per channel are counted in a
// 32 × 32 × 32 histogram, and the box of colour cells with the largest variance is cut in two
// until there are as many boxes as colours asked for. Each box's mean becomes a palette entry and
// a 32768-entry map gives the box of every cell.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_format.h"

class TImBitmap;

namespace qv {

class MedianCut {
 public:
  // Builds up to `colors` boxes (at least 1) from an im24RGB bitmap. Fewer boxes are made when no
  // box with a positive variance can be cut any further.
  MedianCut(const TImBitmap& bitmap, int colors);

  // One entry per box: the box's mean cell × 8 (multiples of 8 up to 248).
  const std::vector<TRGB>& Palette() const { return palette_; }
  int Lookup(int blue, int green, int red) const {
    return map_[((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3)];
  }

 private:
  std::vector<TRGB> palette_;
  std::vector<uint16_t> map_;
};

}  // namespace qv
