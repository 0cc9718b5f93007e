// The resampling core: dispatch by pixel format and filter, the contributor resampler (separable,
// integer weights in 1/256 units) and the plain nearest-pixel stretch.
#include "proc/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/global_settings.h"
#include "proc/fast_linear.h"
#include "proc/resample_internal.h"
#include "proc/rounding.h"

namespace qv {

using resample::Contributors;

namespace {

// How the samples of one source row are read.
enum class SampleLayout { kBGR, kGrey, kBits };

// A buffer whose start is 32-byte aligned.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(size_t bytes)
      : storage_(new uint8_t[bytes + 64]()),
        data_(storage_.get() + (32 - reinterpret_cast<uintptr_t>(storage_.get()) % 32) % 32) {}
  uint8_t* Data() { return data_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* data_;
};

int64_t RoundUp32(int64_t v) {
  return (v + 31) / 32 * 32;
}

// Fills `padded` with the samples of source positions low … high − 1 of one row, mirrored at the
// edges: 3 bytes per pixel (blue, green, red) for kBGR, one byte otherwise (0 or 255 for bits).
void FillPaddedRow(const uint8_t* src, SampleLayout layout, int n, int low, int high,
                   uint8_t* padded) {
  const int bytes = layout == SampleLayout::kBGR ? 3 : 1;
  uint8_t* zero = padded + static_cast<int64_t>(-low) * bytes;  // position 0
  if (layout == SampleLayout::kBits) {
    for (int x = 0; x < n; ++x) zero[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  } else {
    std::memcpy(zero, src, static_cast<size_t>(n) * bytes);
  }
  auto mirror = [&](int p) {
    const int from = resample::MirrorIndex(p, n);
    std::memcpy(zero + static_cast<int64_t>(p) * bytes, zero + static_cast<int64_t>(from) * bytes,
                static_cast<size_t>(bytes));
  };
  for (int p = low; p < 0; ++p) mirror(p);
  for (int p = n; p < high; ++p) mirror(p);
}

// One row of the horizontal pass in plain integer arithmetic. kIn bytes per padded sample, the
// first kOut of them are channels.
template <int kIn, int kOut>
void HorizontalRowScalar(const uint8_t* padded, const Contributors& c, uint8_t* out) {
  for (int i = 0; i < c.destLength; ++i) {
    const int32_t* w = &c.weights[static_cast<size_t>(c.offset[static_cast<size_t>(i)])];
    const uint8_t* p = padded + static_cast<int64_t>(c.start[static_cast<size_t>(i)] - c.low) * kIn;
    const int count = c.count[static_cast<size_t>(i)];
    int32_t acc[kOut] = {};
    for (int k = 0; k < count; ++k) {
      for (int ch = 0; ch < kOut; ++ch) acc[ch] += w[k] * p[k * kIn + ch];
    }
    const int32_t d = c.divisor[static_cast<size_t>(i)];
    for (int ch = 0; ch < kOut; ++ch) out[i * kOut + ch] = Clamp255(acc[ch] / d);
  }
}

// One destination row of the vertical pass in plain integer arithmetic.
void VerticalRowScalar(const uint8_t* const* rows, const int32_t* w, int count, int32_t divisor,
                       int bytes, int32_t* acc, uint8_t* out) {
  std::fill(acc, acc + bytes, 0);
  for (int k = 0; k < count; ++k) {
    const uint8_t* r = rows[k];
    const int32_t wk = w[k];
    for (int x = 0; x < bytes; ++x) acc[x] += wk * r[x];
  }
  for (int x = 0; x < bytes; ++x) out[x] = Clamp255(acc[x] / divisor);
}

// Sums of weights × samples below 2^24 survive the float division of the vector kernels exactly.
bool VectorExact(const Contributors& c) {
  return c.maxAbsWeightSum * 255 < (int64_t{1} << 24);
}

// The contributor resampler over `channels` interleaved channels (3 for im24RGB, 1 for im8g,
// alpha channels and bits). Writes `outChannels` bytes per destination pixel: a 1-channel result
// into a 3-channel destination repeats each byte (1-bit sources give grey im24RGB).
//
// The horizontal pass writes rows of the intermediate (destination width × source height, each
// value clamped to 8 bits); the vertical pass reads them. Each worker takes a band of
// destination rows and computes the intermediate rows its band reads into a small ring, so the
// intermediate stays in the cache; a row that two bands read is computed by both, identically.
void ContributorResample(const TImBitmap& source, SampleLayout layout, TImBitmap& dest,
                         int outChannels, TResampleFilter filter) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  const int channels = layout == SampleLayout::kBGR ? 3 : 1;
  const Contributors hc = resample::BuildContributors(sw, dw, filter);
  const Contributors vc = resample::BuildContributors(sh, dh, filter);

  const int rowBytes = dw * channels;
  const int64_t workStride = RoundUp32(rowBytes + 4);

  std::vector<const uint8_t*> srcRows(static_cast<size_t>(sh));
  for (int y = 0; y < sh; ++y) srcRows[static_cast<size_t>(y)] = source.Scanline(y);
  std::vector<uint8_t*> dstRows(static_cast<size_t>(dh));
  for (int y = 0; y < dh; ++y) dstRows[static_cast<size_t>(y)] = dest.Scanline(y);

  const bool vectorH = resample::UseAvx2() && layout == SampleLayout::kBGR && VectorExact(hc);
  const bool vectorV = resample::UseAvx2() && VectorExact(vc);
  resample::PackedHorizontal packed;
  int padHigh = hc.high;
  if (vectorH) {
    packed = resample::PackHorizontal(hc);
    padHigh = std::max(padHigh, packed.padHigh);
  }
  const int padBytes = layout == SampleLayout::kBGR ? 3 : 1;
  const size_t paddedSize = static_cast<size_t>(padHigh - hc.low) * padBytes + 64;

  // The ring holds every intermediate row one destination row reads, and the rows the next one
  // reads besides: a power of two above the widest span of rows plus the largest step (or one
  // slot for every source row, when that is fewer).
  int span = 1, step = 1;
  for (int j = 0; j < dh; ++j) {
    const size_t sj = static_cast<size_t>(j);
    int lo = sh, hi = -1;
    for (int k = 0; k < vc.count[sj]; ++k) {
      const int r = resample::MirrorIndex(int64_t{vc.start[sj]} + k, sh);
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
    span = std::max(span, hi - lo + 1);
    if (j > 0) step = std::max(step, std::abs(vc.start[sj] - vc.start[sj - 1]));
  }
  int slots = 1;
  while (slots < span + step + 1 && slots < sh) slots *= 2;

  const int64_t pixels = std::max(int64_t{sw} * sh, int64_t{dw} * dh);
  const int workers = pixels < 65536 ? 1 : std::min(ResampleThreadCount(), dh);
  resample::RunBands(dh, workers, [&](int y0, int y1) {
    AlignedBuffer padded(paddedSize);
    AlignedBuffer ring(static_cast<size_t>(workStride * slots));
    std::vector<int> held(static_cast<size_t>(slots), -1);
    AlignedBuffer row(static_cast<size_t>(workStride));
    std::vector<int32_t> acc(vectorV ? 0 : static_cast<size_t>(rowBytes));
    std::vector<const uint8_t*> taps;
    std::vector<int32_t> pairs;
    // The intermediate row of source row y, computed when the ring does not hold it.
    auto workRow = [&](int y) -> const uint8_t* {
      const size_t slot = static_cast<size_t>(y & (slots - 1));
      uint8_t* out = ring.Data() + static_cast<int64_t>(slot) * workStride;
      if (held[slot] == y) return out;
      held[slot] = y;
      FillPaddedRow(srcRows[static_cast<size_t>(y)], layout, sw, hc.low, padHigh, padded.Data());
      if (vectorH) {
        resample::HorizontalBGRAvx2(padded.Data(), hc.low, packed, dw, out);
      } else if (layout == SampleLayout::kBGR) {
        HorizontalRowScalar<3, 3>(padded.Data(), hc, out);
      } else {
        HorizontalRowScalar<1, 1>(padded.Data(), hc, out);
      }
      return out;
    };
    for (int j = y0; j < y1; ++j) {
      const size_t sj = static_cast<size_t>(j);
      const int count = vc.count[sj];
      const int32_t* w = &vc.weights[static_cast<size_t>(vc.offset[sj])];
      taps.clear();
      for (int k = 0; k < count; ++k) {
        taps.push_back(workRow(resample::MirrorIndex(int64_t{vc.start[sj]} + k, sh)));
      }
      if (vectorV) {
        pairs.clear();
        if (count % 2 != 0) taps.push_back(taps.back());
        for (int k = 0; k < count; k += 2) {
          const int32_t second = k + 1 < count ? w[k + 1] : 0;
          pairs.push_back(static_cast<int32_t>((static_cast<uint32_t>(w[k]) & 0xFFFF) |
                                               (static_cast<uint32_t>(second) << 16)));
        }
        resample::VerticalAvx2(taps.data(), pairs.data(), static_cast<int>(taps.size()),
                               static_cast<float>(vc.divisor[sj]), rowBytes, row.Data());
      } else {
        VerticalRowScalar(taps.data(), w, count, vc.divisor[sj], rowBytes, acc.data(), row.Data());
      }
      uint8_t* d = dstRows[sj];
      if (outChannels == channels) {
        std::memcpy(d, row.Data(), static_cast<size_t>(rowBytes));
      } else {
        const uint8_t* r = row.Data();
        for (int x = 0; x < dw; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = r[x];
      }
    }
  });
}

// Plain nearest-pixel stretch on the pixels' own bytes (bits for im1g); keeps the format.
void NearestStretch(const TImBitmap& source, TImBitmap& dest) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  const int bits = source.BitCount();
  std::vector<int> column(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x)
    column[static_cast<size_t>(x)] = static_cast<int>(int64_t{x} * sw / dw);
  for (int y = 0; y < dh; ++y) {
    const uint8_t* s = source.Scanline(static_cast<int>(int64_t{y} * sh / dh));
    uint8_t* d = dest.Scanline(y);
    if (bits == 1) {
      for (int x = 0; x < dw; ++x) {
        const int sx = column[static_cast<size_t>(x)];
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
        if (s[sx >> 3] & (0x80 >> (sx & 7))) {
          d[x >> 3] |= mask;
        } else {
          d[x >> 3] &= static_cast<uint8_t>(~mask);
        }
      }
    } else {
      const int bytes = bits / 8;
      for (int x = 0; x < dw; ++x) {
        std::memcpy(d + static_cast<int64_t>(x) * bytes,
                    s + static_cast<int64_t>(column[static_cast<size_t>(x)]) * bytes,
                    static_cast<size_t>(bytes));
      }
    }
  }
}

// Scales one 8-bit plane (an alpha channel) with the filter.
void ResamplePlane(const TImBitmap& source, TImBitmap& dest, TResampleFilter filter) {
  if (filter == rfNone) {
    NearestStretch(source, dest);
  } else if (filter == rfFastLinear) {
    FastLinearScale(source, dest, 1);
  } else {
    ContributorResample(source, SampleLayout::kGrey, dest, 1, filter);
  }
}

}  // namespace

void ReplacePixels(TImBitmap& target, TImBitmap& result) {
  const bool desktop = target.Location() == imTBitmap;
  target.TakePixelsFrom(result);
  if (desktop) target.SetLocation(imTBitmap);
}

}  // namespace qv

bool ResampleBitmap(const TImBitmap& source, TImBitmap& destination, TResampleFilter filter) {
  if (source.IsEmpty() || destination.IsEmpty()) return true;
  const int sw = source.Width(), sh = source.Height();
  const int dw = destination.Width(), dh = destination.Height();
  if (sw == dw && sh == dh) {
    destination.Assign(&source, false);
    return !destination.IsEmpty();
  }
  const TImPixelFormat format = source.PixelFormat();

  if (filter == rfNone) {
    if (!destination.Allocate(dw, dh, format)) return false;
    source.CopyPaletteTo(destination);
    destination.SetPaletteUsed(source.PaletteUsed());
    qv::NearestStretch(source, destination);
  } else if (format == im1g) {
    // Black and white becomes grey in 24 bits.
    if (!destination.Allocate(dw, dh, im24RGB)) return false;
    if (filter == rfFastLinear) {
      qv::FastLinearScaleBits(source, destination);
    } else {
      qv::ContributorResample(source, qv::SampleLayout::kBits, destination, 3, filter);
    }
  } else {
    // im8g is scaled as grey; every other format as blue, green, red.
    const TImBitmap* from = &source;
    std::unique_ptr<TImBitmap> rgb;
    if (format != im8g && format != im24RGB) {
      rgb = std::make_unique<TImBitmap>();
      if (!rgb->Allocate(sw, sh, im24RGB)) return false;
      source.CopyRectTo(*rgb, 0, 0, 0, 0, sw, sh, false);
      from = rgb.get();
    }
    const bool grey = format == im8g;
    if (!destination.Allocate(dw, dh, grey ? im8g : im24RGB)) return false;
    if (filter == rfFastLinear) {
      qv::FastLinearScale(*from, destination, grey ? 1 : 3);
    } else {
      qv::ContributorResample(*from, grey ? qv::SampleLayout::kGrey : qv::SampleLayout::kBGR,
                              destination, grey ? 1 : 3, filter);
    }
  }

  if (const TImBitmap* alpha = source.AlphaChannelIfAny()) {
    TImBitmap* destAlpha = destination.AlphaChannel();
    if (destAlpha == nullptr || destAlpha->IsEmpty()) return false;
    qv::ResamplePlane(*alpha, *destAlpha, filter);
    destAlpha->AlphaFull = alpha->AlphaFull;
  }
  destination.Changed();
  return true;
}

namespace {

// The size rules of the buffer's resampling: -1 follows the other side keeping the aspect ratio
// (the width is settled first), 0 keeps the current value, other negative values count as
// positive, and results below 1 become 1.
void NormaliseSize(int w, int h, int& width, int& height) {
  auto plain = [](int v, int current) {
    return v == 0 ? current : (v < 0 ? -static_cast<int64_t>(v) : v);
  };
  int64_t nw = width == -1 ? -1 : plain(width, w);
  int64_t nh = height == -1 ? -1 : plain(height, h);
  if (nw == -1) nw = nh == -1 ? w : nh * w / h;
  if (nh == -1) nh = nw * h / w;
  width = static_cast<int>(std::clamp<int64_t>(nw, 1, kMaxBitmapDimension));
  height = static_cast<int>(std::clamp<int64_t>(nh, 1, kMaxBitmapDimension));
}

}  // namespace

bool Resample(TImBitmap& bitmap, int width, int height, bool onlyShrink, bool keepAspect,
              TResampleFilter filter) {
  if (bitmap.IsEmpty()) return true;
  const int w = bitmap.Width(), h = bitmap.Height();
  NormaliseSize(w, h, width, height);
  if (keepAspect) {
    // Fit inside the box.
    const double factor = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
    width =
        static_cast<int>(std::clamp<int64_t>(qv::RoundEven(w * factor), 1, kMaxBitmapDimension));
    height =
        static_cast<int>(std::clamp<int64_t>(qv::RoundEven(h * factor), 1, kMaxBitmapDimension));
  }
  if (onlyShrink && width >= w && height >= h) return true;
  if (width == w && height == h) return true;
  TImBitmap result;
  result.SetRowOrder(bitmap.RowOrder());
  if (!result.Allocate(width, height, bitmap.PixelFormat())) return false;
  if (!ResampleBitmap(bitmap, result, filter)) return false;
  qv::ReplacePixels(bitmap, result);
  return true;
}

bool ResampleScale(TImBitmap& bitmap, TResampleFilter filter, double factor) {
  if (bitmap.IsEmpty() || !(factor > 0)) return true;
  const auto scaled = [factor](int v) {
    return static_cast<int>(std::clamp<int64_t>(qv::RoundEven(v * factor), 1, kMaxBitmapDimension));
  };
  return Resample(bitmap, scaled(bitmap.Width()), scaled(bitmap.Height()), false, false, filter);
}
