// Reduction of any image to black and white (im1g): ordered dithering with an 8×8 Bayer matrix,
// and the mean-threshold rule.
#pragma once

#include <cstdint>

class TImBitmap;

namespace qv {

// Bayer matrix, indexed [x mod 8][y mod 8], values 0 … 63.
extern const uint8_t kBayer8[8][8];

// Dithers one row of blue, green, red pixels (row number y) into packed bits, leftmost pixel in
// the most significant bit, 1 = white.
void DitherRowBGR(const uint8_t* bgr, uint8_t* bits, int width, int y);
// Thresholds one row: a pixel is white when its weighted grey is not below `threshold`.
void ThresholdRowBGR(const uint8_t* bgr, uint8_t* bits, int width, int threshold);

// Weighted grey of the image's mean colour: each channel's mean is taken row by row (row sum div
// width), the row means are summed and divided by the height.
int MeanThreshold(const TImBitmap& source);

// Writes `source` (any format) as black and white into `destination`, which becomes im1g of the
// same size. mode 0: ordered dithering; 1: mean threshold. False when the destination cannot be
// allocated.
bool ConvertToBlackAndWhite(const TImBitmap& source, TImBitmap& destination, int mode);
// The mean-threshold conversion with a given threshold; -1 means the image's mean (above). An
// im1g source is copied.
bool ConvertMeanThreshold(const TImBitmap& source, TImBitmap& destination, int threshold);

}  // namespace qv
