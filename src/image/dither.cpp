#include "image/dither.h"

#include <algorithm>
#include <numeric>

#include "image/bitmap.h"
#include "image/color_convert.h"

namespace qv {

namespace {

// Nearest palette entry of a colour: the palette sorted by green is searched outwards from the
// entries nearest in green, until the green distance alone is no better than the best found.
// Colours already asked for are remembered in a small direct-mapped table.
class NearestColor {
 public:
  NearestColor(const TRGB* palette, int count) {
    order_.resize(static_cast<std::size_t>(count));
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(),
                     [palette](int a, int b) { return palette[a].g < palette[b].g; });
    for (const int i : order_) sorted_.push_back(palette[i]);
  }

  int Find(int r, int g, int b) {
    const uint32_t key = 0x1000000U | static_cast<uint32_t>(r << 16 | g << 8 | b);
    const uint32_t slot = (key * 2654435761U) >> (32 - kCacheBits);
    if (keys_[slot] == key) return cached_[slot];
    const int found = Search(r, g, b);
    keys_[slot] = key;
    cached_[slot] = static_cast<uint8_t>(found);
    return found;
  }

 private:
  static constexpr int kCacheBits = 15;

  int Search(int r, int g, int b) const {
    const int n = static_cast<int>(sorted_.size());
    // The first entry whose green is not below g.
    const int start = static_cast<int>(
        std::lower_bound(sorted_.begin(), sorted_.end(), g,
                         [](const TRGB& c, int v) { return c.g < v; }) -
        sorted_.begin());
    int best = -1;
    int bestDistance = 0;
    auto consider = [&](int k) {
      const TRGB& c = sorted_[static_cast<std::size_t>(k)];
      const int dr = c.r - r, dg = c.g - g, db = c.b - b;
      const int distance = dr * dr + dg * dg + db * db;
      const int index = order_[static_cast<std::size_t>(k)];
      if (best < 0 || distance < bestDistance || (distance == bestDistance && index < best)) {
        best = index;
        bestDistance = distance;
      }
    };
    // Upwards and downwards in green; a side stops once its green distance alone exceeds the best.
    for (int up = start, down = start - 1; up < n || down >= 0;) {
      if (up < n) {
        const int dg = sorted_[static_cast<std::size_t>(up)].g - g;
        if (best >= 0 && dg * dg > bestDistance) {
          up = n;
        } else {
          consider(up++);
        }
      }
      if (down >= 0) {
        const int dg = g - sorted_[static_cast<std::size_t>(down)].g;
        if (best >= 0 && dg * dg > bestDistance) {
          down = -1;
        } else {
          consider(down--);
        }
      }
    }
    return best;
  }

  std::vector<int> order_;    // sorted position → palette index
  std::vector<TRGB> sorted_;  // the palette sorted by green
  std::vector<uint32_t> keys_ = std::vector<uint32_t>(std::size_t{1} << kCacheBits, 0);
  std::vector<uint8_t> cached_ = std::vector<uint8_t>(std::size_t{1} << kCacheBits, 0);
};

}  // namespace

void DitherToPalette(const TImBitmap& image, const TRGB* palette, int count,
                     std::vector<uint8_t>& indexes, int alphaCut) {
  const int width = image.Width(), height = image.Height();
  indexes.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  if (width < 1 || height < 1 || count < 1) return;
  count = std::min(count, 256);
  NearestColor nearest(palette, count);
  const TImBitmap* alpha = alphaCut > 0 ? image.AlphaChannelIfAny() : nullptr;

  // Errors in sixteenths, three channels (blue, green, red) a pixel, with one pixel of margin on
  // each side so the diffusion needs no edge tests.
  const std::size_t stride = (static_cast<std::size_t>(width) + 2) * 3;
  std::vector<int> current(stride, 0), next(stride, 0);
  std::vector<uint8_t> converted;
  const RowConvertContext context = RowContextOf(image);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image.Scanline(y);
    if (image.PixelFormat() != im24RGB) {
      converted.resize(static_cast<std::size_t>(width) * 3);
      RowToBGR(image.PixelFormat(), row, converted.data(), width, context);
      row = converted.data();
    }
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    uint8_t* out = indexes.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    std::fill(next.begin(), next.end(), 0);
    const bool forward = y % 2 == 0;
    const int step = forward ? 1 : -1;
    for (int i = 0; i < width; ++i) {
      const int x = forward ? i : width - 1 - i;
      const uint8_t* p = row + 3 * x;
      int* e = current.data() + 3 * (x + 1);
      if (a != nullptr && a[x] < alphaCut) {
        out[x] = static_cast<uint8_t>(nearest.Find(p[2], p[1], p[0]));
        continue;
      }
      int want[3];
      for (int c = 0; c < 3; ++c) {
        // The error rounded to the nearest whole step (halves away from zero), then clamped.
        const int error = e[c] >= 0 ? (e[c] + 8) / 16 : -((-e[c] + 8) / 16);
        want[c] = std::clamp(p[c] + error, 0, 255);
      }
      const int index = nearest.Find(want[2], want[1], want[0]);
      out[x] = static_cast<uint8_t>(index);
      const TRGB& chosen = palette[index];
      const int got[3] = {chosen.b, chosen.g, chosen.r};
      int* ahead = current.data() + 3 * (x + 1 + step);
      int* below = next.data() + 3 * (x + 1);
      for (int c = 0; c < 3; ++c) {
        const int error = want[c] - got[c];
        ahead[c] += error * 7;
        below[c - 3 * step] += error * 3;  // below and behind
        below[c] += error * 5;
        below[c + 3 * step] += error * 1;  // below and ahead
      }
    }
    std::swap(current, next);
  }
}

}  // namespace qv
