// Reduction of a true-colour image to a palette, as the buffer's im24RGB → im8p conversion does.
#pragma once

class TImBitmap;

namespace qv {

// Builds a palette of at most `colors` entries (2 … 256) for `source` (im24RGB) with TImQuantizer
// and writes it with every pixel's palette index into `destination` (im8p, allocated by the caller
// at the same size).
void QuantizeToPalette(const TImBitmap& source, int colors, TImBitmap& destination);

}  // namespace qv
