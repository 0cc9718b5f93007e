#include "image/quantize.h"

#include <algorithm>
#include <unordered_map>

#include "image/bitmap.h"

namespace qv {

// Placeholder until the full quantizer lands: the exact palette when the image has few enough
// colours, else a uniform 3-3-2 palette.
void QuantizeToPalette(const TImBitmap& source, int colors, TImBitmap& destination) {
  colors = std::clamp(colors, 2, 256);
  const int width = source.Width(), height = source.Height();
  std::unordered_map<uint32_t, int> exact;
  bool fits = true;
  for (int y = 0; y < height && fits; ++y) {
    const uint8_t* s = source.Scanline(y);
    for (int x = 0; x < width; ++x) {
      const uint32_t key = s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16);
      if (exact.count(key) == 0) {
        if (static_cast<int>(exact.size()) == colors) {
          fits = false;
          break;
        }
        const int index = static_cast<int>(exact.size());
        exact.emplace(key, index);
        destination.SetPaletteEntry(index,
                                    TRGB{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                         static_cast<uint8_t>(key >> 16)});
      }
    }
  }
  if (!fits) {
    for (int i = 0; i < 256; ++i) {
      destination.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>((i >> 5) * 255 / 7),
                                             static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7),
                                             static_cast<uint8_t>((i & 3) * 255 / 3)));
    }
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = source.Scanline(y);
    uint8_t* d = destination.Scanline(y);
    for (int x = 0; x < width; ++x) {
      if (fits) {
        d[x] = static_cast<uint8_t>(exact[s[3 * x] | (s[3 * x + 1] << 8) | (s[3 * x + 2] << 16)]);
      } else {
        d[x] = static_cast<uint8_t>((s[3 * x + 2] >> 5) << 5 | (s[3 * x + 1] >> 5) << 2 |
                                    (s[3 * x] >> 6));
      }
    }
  }
}

}  // namespace qv
