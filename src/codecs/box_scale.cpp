/*
 * Resamples a bitmap of any pixel format to a 24-bit RGB bitmap of a given size by area averaging.
 * Contributors works out, once per axis, which source columns or rows each target column or row
 * overlaps and by what normalised share. BoxScale then walks the target rows: it turns each
 * contributing source row into BGR bytes when it is not already 24-bit, and adds it into
 * per-column sums weighted by the product of the two shares and by the source alpha. Each target
 * colour is its alpha-weighted sum divided by the summed alpha. When the source has an alpha
 * channel, that summed alpha becomes the target's alpha.
 */
#include "codecs/box_scale.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/color_convert.h"

namespace qv {

namespace {

// One source position and its share of a target position; after normalising, the shares of one
// target add up to 1.
struct Weight {
  int index;
  double weight;
};

// For every target position, the source positions it covers and their share of it.
std::vector<std::vector<Weight>> Contributors(int sourceSize, int targetSize) {
  std::vector<std::vector<Weight>> all(static_cast<size_t>(targetSize));
  const double scale = static_cast<double>(sourceSize) / targetSize;
  for (int t = 0; t < targetSize; ++t) {
    const double from = t * scale, to = (t + 1) * scale;
    double total = 0;
    // Source cell s spans [s, s+1), and its share is its overlap with [from, to). With 3 source
    // and 2 target positions the scale is 1.5, so target 0 covers [0, 1.5): source 0 overlaps by 1
    // and source 1 by 0.5, which normalise to 2/3 and 1/3.
    for (int s = static_cast<int>(from); s < sourceSize && s < to; ++s) {
      const double w = std::min<double>(s + 1, to) - std::max<double>(s, from);
      if (w <= 0) continue;
      all[t].push_back({s, w});
      total += w;
    }
    for (Weight& w : all[t]) w.weight /= total;
  }
  return all;
}

}  // namespace

bool BoxScale(const TImBitmap& source, int width, int height, TImBitmap& target) {
  if (width < 1 || height < 1 || source.IsEmpty()) return false;
  const int sw = source.Width(), sh = source.Height();
  if (!target.Allocate(width, height, im24RGB)) return false;
  const TImBitmap* alpha = source.AlphaChannelIfAny();
  TImBitmap* targetAlpha = nullptr;
  // The target only gets an alpha channel when the source has one; otherwise any alpha channel is
  // removed, so the output carries none.
  if (alpha != nullptr) {
    targetAlpha = target.AlphaChannel();
    if (targetAlpha == nullptr) return false;
  } else {
    target.RemoveAlphaChannel();
  }
  const auto xs = Contributors(sw, width), ys = Contributors(sh, height);
  const RowConvertContext context = RowContextOf(source);
  std::vector<uint8_t> bgr(static_cast<size_t>(sw) * 3);
  // Per target column: alpha-weighted blue, green, red, and alpha.
  std::vector<double> acc(static_cast<size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (const Weight& wy : ys[y]) {
      const uint8_t* row = source.Scanline(wy.index);
      // Rows in other formats are converted into the scratch buffer, so the loop below can always
      // read 3 bytes per pixel.
      if (source.PixelFormat() != im24RGB) {
        RowToBGR(source.PixelFormat(), row, bgr.data(), sw, context);
        row = bgr.data();
      }
      const uint8_t* a = alpha != nullptr ? alpha->Scanline(wy.index) : nullptr;
      for (int x = 0; x < width; ++x) {
        double* p = &acc[4 * static_cast<size_t>(x)];
        for (const Weight& wx : xs[x]) {
          const double w = wy.weight * wx.weight;
          const double wa = w * (a != nullptr ? a[wx.index] / 255.0 : 1.0);
          const uint8_t* c = row + 3 * wx.index;
          p[0] += wa * c[0];
          p[1] += wa * c[1];
          p[2] += wa * c[2];
          p[3] += wa;
        }
      }
    }
    uint8_t* dst = target.Scanline(y);
    uint8_t* da = targetAlpha != nullptr ? targetAlpha->Scanline(y) : nullptr;
    for (int x = 0; x < width; ++x) {
      const double* p = &acc[4 * static_cast<size_t>(x)];
      for (int c = 0; c < 3; ++c) {
        // Dividing by the summed alpha undoes the alpha weighting. An area with no opacity at all
        // gets black.
        const double v = p[3] > 0 ? p[c] / p[3] : 0.0;
        dst[3 * x + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      if (da != nullptr)
        da[x] = static_cast<uint8_t>(std::clamp(std::lround(p[3] * 255), 0L, 255L));
    }
  }
  target.Changed();
  return true;
}

}  // namespace qv
