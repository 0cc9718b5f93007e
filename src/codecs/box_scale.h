// A small area-averaging scaler for writers that must store an image at another size (icon
// entries, the WBMP size limit). Each target pixel is the mean of the source area it covers,
// weighted by coverage and, for colours, by alpha, so transparent pixels do not bleed into their
// neighbours.
#pragma once

class TImBitmap;

namespace qv {

// `target` becomes an im24RGB copy of `source` (any pixel format) at width × height, with a scaled
// alpha channel when the source has one. False when a side is below 1 or allocation fails.
bool BoxScale(const TImBitmap& source, int width, int height, TImBitmap& target);

}  // namespace qv
