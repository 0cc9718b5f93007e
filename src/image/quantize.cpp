/*
 * Builds a palette for an im24RGB image with TImQuantizer and writes the palette and every row's
 * indexes into the destination.
 */
#include "image/quantize.h"

#include <algorithm>

#include "image/bitmap.h"
#include "image/quantizer.h"

namespace qv {

void QuantizeToPalette(const TImBitmap& source, int colors, TImBitmap& destination) {
  // Clamped to 2 … 256 so each index fits a byte.
  const TImQuantizer quantizer(source, std::clamp(colors, 2, 256));
  const std::vector<TRGB>& palette = quantizer.Palette();
  for (size_t i = 0; i < palette.size(); ++i) {
    destination.SetPaletteEntry(static_cast<int>(i), palette[i]);
  }
  for (int y = 0; y < source.Height(); ++y) {
    quantizer.MapRow(source.Scanline(y), destination.Scanline(y), source.Width());
  }
}

}  // namespace qv
