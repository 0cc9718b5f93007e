// The fast linear scaler of the resampler (the preview filter).
#pragma once

#include "image/bitmap.h"

namespace qv {

// Scales `source` into `dest` (already allocated at the target size in the same format):
// `channels` 3 for im24RGB, 1 for im8g and alpha planes. Enlarged axes interpolate linearly,
// reduced axes average boxes of samples.
void FastLinearScale(const TImBitmap& source, TImBitmap& dest, int channels);

// The same for an im1g source into an im24RGB destination of grey pixels: 17-bit fixed-point
// interpolation when either axis is enlarged, else the share of set bits in a box.
void FastLinearScaleBits(const TImBitmap& source, TImBitmap& dest);

}  // namespace qv
