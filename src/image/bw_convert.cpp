/*
 * Reduces any image to packed 1-bit rows. ConvertRows turns each source row into blue, green, red
 * bytes with RowToBGR, then a row function dithers or thresholds it into the destination, which is
 * first allocated as im1g of the same size. An im1g source is copied byte for byte instead. The
 * mean threshold needs a whole first pass over the image before the conversion pass.
 */
#include "image/bw_convert.h"

#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/color_convert.h"

namespace qv {

const uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

namespace {

// Carries only the palette and the grey display range; the other context fields keep their
// defaults.
RowConvertContext ContextOf(const TImBitmap& b) {
  RowConvertContext c;
  c.palette = b.Palette();
  c.paletteLength = b.PaletteLength();
  c.greyLow = b.GreyRangeLow;
  c.greyHigh = b.GreyRangeHigh;
  return c;
}

}  // namespace

void DitherRowBGR(const uint8_t* bgr, uint8_t* bits, int width, int y) {
  const GreyWeights w = GreyWeights::Current();
  // Cleared first because only white bits are set below.
  std::memset(bits, 0, static_cast<size_t>((width + 7) / 8));
  const int my = y & 7;
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bgr + 3 * x;
    // Pixels with all three channels at 251 or more get 64, above every matrix value, so they are
    // always white. For the rest, grey ÷ 4 applies: grey 100 gives 25, which is white wherever the
    // matrix entry is below 25.
    const int level =
        (p[0] >= 251 && p[1] >= 251 && p[2] >= 251) ? 64 : w.Grey(p[2], p[1], p[0]) / 4;
    if (level > kBayer8[x & 7][my]) bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

void ThresholdRowBGR(const uint8_t* bgr, uint8_t* bits, int width, int threshold) {
  const GreyWeights w = GreyWeights::Current();
  std::memset(bits, 0, static_cast<size_t>((width + 7) / 8));
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bgr + 3 * x;
    if (w.Grey(p[2], p[1], p[0]) >= threshold)
      bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

// An empty image answers 0. Row means are truncated before summing: a row whose reds are 1, 1 and
// 2 counts as 1, not 1.33.
int MeanThreshold(const TImBitmap& source) {
  const int width = source.Width(), height = source.Height();
  if (width <= 0 || height <= 0) return 0;
  const RowConvertContext context = ContextOf(source);
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
  int64_t sumR = 0, sumG = 0, sumB = 0;
  for (int y = 0; y < height; ++y) {
    RowToBGR(source.PixelFormat(), source.Scanline(y), bgr.data(), width, context);
    int64_t r = 0, g = 0, b = 0;
    for (int x = 0; x < width; ++x) {
      b += bgr[3 * x];
      g += bgr[3 * x + 1];
      r += bgr[3 * x + 2];
    }
    sumR += r / width;
    sumG += g / width;
    sumB += b / width;
  }
  const GreyWeights w = GreyWeights::Current();
  return w.Grey(static_cast<int>(sumR / height), static_cast<int>(sumG / height),
                static_cast<int>(sumB / height));
}

namespace {

template <typename RowFn>
bool ConvertRows(const TImBitmap& source, TImBitmap& destination, RowFn rowFn) {
  const int width = source.Width(), height = source.Height();
  // Fails before any row is written when the destination cannot be allocated. One BGR buffer of
  // width × 3 bytes serves every row.
  if (!destination.Allocate(width, height, im1g)) return false;
  const RowConvertContext context = ContextOf(source);
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    RowToBGR(source.PixelFormat(), source.Scanline(y), bgr.data(), width, context);
    rowFn(bgr.data(), destination.Scanline(y), width, y);
  }
  destination.Changed();
  return true;
}

bool CopyBits(const TImBitmap& source, TImBitmap& destination) {
  const int width = source.Width(), height = source.Height();
  if (!destination.Allocate(width, height, im1g)) return false;
  // Copies whole bytes per row, padding bits included: width 10 copies 2 bytes.
  const size_t bytes = static_cast<size_t>((width + 7) / 8);
  for (int y = 0; y < height; ++y) std::memcpy(destination.Scanline(y), source.Scanline(y), bytes);
  destination.Changed();
  return true;
}

}  // namespace

bool ConvertToBlackAndWhite(const TImBitmap& source, TImBitmap& destination, int mode) {
  // Any mode other than 0 takes the mean threshold, not only mode 1.
  if (mode == 0) {
    if (source.PixelFormat() == im1g) return CopyBits(source, destination);
    return ConvertRows(source, destination, [](const uint8_t* bgr, uint8_t* bits, int w, int y) {
      DitherRowBGR(bgr, bits, w, y);
    });
  }
  return ConvertMeanThreshold(source, destination, -1);
}

bool ConvertMeanThreshold(const TImBitmap& source, TImBitmap& destination, int threshold) {
  if (source.PixelFormat() == im1g) return CopyBits(source, destination);
  // Any other threshold value is used as given.
  if (threshold == -1) threshold = MeanThreshold(source);
  return ConvertRows(source, destination,
                     [threshold](const uint8_t* bgr, uint8_t* bits, int w, int) {
                       ThresholdRowBGR(bgr, bits, w, threshold);
                     });
}

}  // namespace qv
