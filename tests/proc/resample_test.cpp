// The resampling core: exact arithmetic of the contributor resampler and of the fast linear
// scaler, format dispatch, alpha, and the same bytes for every thread count and with or without
// vector instructions.
#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "image/bitmap.h"
#include "proc/image_proc.h"
#include "proc/resample.h"
#include "proc/resample_internal.h"
#include "proc_test_util.h"
#include "test_util.h"

namespace {

using qvtest::SamePixels;
constexpr double kPi = std::numbers::pi;

// Restores the resampler's thread and vector settings.
class ResampleSettings {
 public:
  ResampleSettings() : threads_(0), vector_(qv::ResampleVectorized()) {}
  ~ResampleSettings() {
    qv::SetResampleThreadCount(threads_);
    qv::SetResampleVectorized(vector_);
  }

 private:
  int threads_;
  bool vector_;
};

std::unique_ptr<TImBitmap> Scaled(const TImBitmap& src, int w, int h, TResampleFilter filter) {
  auto dst = std::make_unique<TImBitmap>(w, h, src.PixelFormat());
  ResampleBitmap(src, *dst, filter);
  return dst;
}

// A plain transcription of the contributor resampler, one sample at a time: candidates, rounded
// weights, zero weights dropped, mirrored indexes, the horizontal result clamped to 8 bits, then
// the vertical pass. Samples without contributors become 0.
struct RefTap {
  int index;
  int weight;
};
std::vector<std::vector<RefTap>> RefAxis(int n, int m, TResampleFilter filter) {
  const qv::resample::Kernel k = qv::resample::KernelOf(filter);
  const double scale = (n == 1 || m == 1) ? double(m) / n : double(m - 1) / (n - 1);
  std::vector<std::vector<RefTap>> axis(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    const double centre = i / scale;
    const double width = scale >= 1 ? k.support : k.support / scale;
    const double fs = 1 / scale;
    for (int j = static_cast<int>(std::floor(centre - width)); j <= std::ceil(centre + width);
         ++j) {
      const double w = scale >= 1 ? k.f(centre - j) * 256 : k.f((centre - j) / fs) * 256 / fs;
      const int weight = static_cast<int>(std::nearbyint(w));
      if (weight == 0) continue;
      int index = j < 0 ? -j : (j >= n ? 2 * n - 1 - j : j);
      index = std::clamp(index, 0, n - 1);
      axis[static_cast<size_t>(i)].push_back({index, weight});
    }
  }
  return axis;
}
uint8_t RefSample(const std::vector<RefTap>& taps, const std::function<int(int)>& sample) {
  int sum = 0, wsum = 0;
  for (const RefTap& t : taps) {
    sum += t.weight * sample(t.index);
    wsum += t.weight;
  }
  const int q = sum / (wsum == 0 ? 256 : wsum);
  return static_cast<uint8_t>(std::clamp(q, 0, 255));
}
// `channels` interleaved 8-bit channels.
std::vector<uint8_t> RefResample(const std::vector<uint8_t>& src, int sw, int sh, int channels,
                                 int dw, int dh, TResampleFilter filter) {
  const auto h = RefAxis(sw, dw, filter);
  const auto v = RefAxis(sh, dh, filter);
  std::vector<uint8_t> work(static_cast<size_t>(dw * sh * channels));
  for (int y = 0; y < sh; ++y) {
    for (int i = 0; i < dw; ++i) {
      for (int c = 0; c < channels; ++c) {
        work[static_cast<size_t>((y * dw + i) * channels + c)] =
            RefSample(h[static_cast<size_t>(i)],
                      [&](int x) { return src[static_cast<size_t>((y * sw + x) * channels + c)]; });
      }
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(dw * dh * channels));
  for (int j = 0; j < dh; ++j) {
    for (int i = 0; i < dw; ++i) {
      for (int c = 0; c < channels; ++c) {
        out[static_cast<size_t>((j * dw + i) * channels + c)] = RefSample(
            v[static_cast<size_t>(j)],
            [&](int y) { return work[static_cast<size_t>((y * dw + i) * channels + c)]; });
      }
    }
  }
  return out;
}
std::vector<uint8_t> Bytes(const TImBitmap& b) {
  const int rowBytes = b.Width() * b.BitCount() / 8;
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    out.insert(out.end(), b.Scanline(y), b.Scanline(y) + rowBytes);
  return out;
}

TEST(ResampleCore, KernelsOfTheTable) {
  struct Case {
    TResampleFilter filter;
    double x, f;
  };
  const Case cases[] = {
      {rfTriangle, 0.25, 0.75},   {rfHermite, 0.5, 0.5},
      {rfBell, 0.25, 0.6875},     {rfBell, 1.0, 0.125},
      {rfBSpline, 0, 2.0 / 3},    {rfBSpline, 1.5, 0.125 / 6},
      {rfLanczos3, 0, 1},         {rfLanczos3, 3, 0},
      {rfMitchell, 0, 16.0 / 18}, {rfMitchell, 1.5, (-(7.0 / 3) * 3.375 + 27 - 30 + 32.0 / 3) / 6},
      {rfNearest, 0.5, 1},        {rfNearest, -0.5, 0},
      {rfLinear, -0.5, 0.5},
  };
  for (const Case& c : cases) {
    const auto k = qv::resample::KernelOf(c.filter);
    EXPECT_NEAR(k.f(c.x), c.f, 1e-12) << int{c.filter} << " at " << c.x;
  }
  EXPECT_NEAR(qv::resample::KernelOf(rfLanczos3).f(0.5),
              std::sin(kPi / 2) / (kPi / 2) * std::sin(kPi / 6) / (kPi / 6), 1e-12);
}

// The first and last destination columns land on the first and last source columns; the middle
// one reads both sources through the mirrored edges: weights 156 and 6 for column 0
// (positions 0 and 3), 156, −35, −35 and 6 for column 1 (positions 1, −1, 2, −2).
TEST(ResampleCore, TwoPixelsToThreeWithLanczos3) {
  ResampleSettings keep;
  for (bool vectorized : {false, true}) {
    qv::SetResampleVectorized(vectorized);
    TImBitmap src(2, 1, im24RGB);
    src.SetPixel(0, 0, MakeRGB(30, 20, 10));
    src.SetPixel(1, 0, MakeRGB(0, 130, 250));
    auto dstOwner = Scaled(src, 3, 1, rfLanczos3);
    const TImBitmap& dst = *dstOwner;
    EXPECT_EQ(dst.Pixel(0, 0), MakeRGB(30, 20, 10));
    EXPECT_EQ(dst.Pixel(2, 0), MakeRGB(0, 130, 250));
    // (162 × p0 + 92 × p1) div 254 per byte.
    EXPECT_EQ(dst.Pixel(1, 0), MakeRGB(4860 / 254, 15200 / 254, 24620 / 254));
  }
}

TEST(ResampleCore, MatchesAPlainTranscriptionForEveryKernel) {
  ResampleSettings keep;
  const TResampleFilter filters[] = {rfTriangle, rfHermite,  rfBell,    rfBSpline,
                                     rfLanczos3, rfMitchell, rfNearest, rfLinear};
  const int sizes[][4] = {{7, 5, 3, 9},   {1, 4, 6, 1},   {13, 9, 4, 2},
                          {5, 31, 12, 8}, {40, 3, 3, 40}, {2, 2, 37, 5}};
  uint32_t seed = 1;
  for (TResampleFilter filter : filters) {
    for (const auto& s : sizes) {
      for (TImPixelFormat format : {im24RGB, im8g}) {
        TImBitmap src;
        qvtest::RandomBitmap(src, s[0], s[1], format, ++seed);
        const int channels = format == im24RGB ? 3 : 1;
        const auto expected = RefResample(Bytes(src), s[0], s[1], channels, s[2], s[3], filter);
        for (bool vectorized : {false, true}) {
          qv::SetResampleVectorized(vectorized);
          EXPECT_EQ(Bytes(*Scaled(src, s[2], s[3], filter)), expected)
              << "filter " << int{filter} << " " << s[0] << "x" << s[1] << " to " << s[2] << "x"
              << s[3] << " " << PixelFormatName(format) << (vectorized ? " vector" : " plain");
        }
      }
    }
  }
}

// Every thread count and both code paths give the same bytes, alpha included.
TEST(ResampleCore, SameBytesForEveryThreadCount) {
  ResampleSettings keep;
  TImBitmap rgb, grey, bits;
  qvtest::RandomBitmap(rgb, 301, 257, im24RGB, 7, true);
  qvtest::RandomBitmap(grey, 260, 300, im8g, 8);
  qvtest::RandomBitmap(bits, 333, 250, im1g, 9);
  const int targets[][2] = {{150, 128}, {97, 300}, {640, 91}, {1, 257}};
  for (const TImBitmap* src : {&rgb, &grey, &bits}) {
    for (TResampleFilter filter : {rfLanczos3, rfFastLinear, rfMitchell}) {
      for (const auto& t : targets) {
        qv::SetResampleThreadCount(1);
        qv::SetResampleVectorized(false);
        auto referenceOwner = Scaled(*src, t[0], t[1], filter);
        const TImBitmap& reference = *referenceOwner;
        for (int threads : {2, 3, 4}) {
          for (bool vectorized : {false, true}) {
            qv::SetResampleThreadCount(threads);
            qv::SetResampleVectorized(vectorized);
            EXPECT_TRUE(SamePixels(*Scaled(*src, t[0], t[1], filter), reference))
                << PixelFormatName(src->PixelFormat()) << " filter " << int{filter} << " to "
                << t[0] << "x" << t[1] << ", " << threads << " threads";
          }
        }
      }
    }
  }
}

// So strong a reduction that every rounded weight is 0: each sample takes the plain average of
// the source span it stands for (centre ± half a destination step) instead of turning black.
TEST(ResampleCore, ExtremeReductionAveragesInsteadOfTurningBlack) {
  ResampleSettings keep;
  for (bool vectorized : {false, true}) {
    qv::SetResampleVectorized(vectorized);
    // Left half 0, right half 240. Spans of 3000 → 5: 0…374, 375…1124, 1125…1874, 1875…2624,
    // 2625…2999; the middle one is half dark, half bright.
    TImBitmap wide(3000, 1, im24RGB);
    for (int x = 0; x < 3000; ++x)
      wide.SetPixel(x, 0, x < 1500 ? MakeRGB(0, 0, 0) : MakeRGB(240, 240, 240));
    auto smallOwner = Scaled(wide, 5, 1, rfLanczos3);
    const TImBitmap& small = *smallOwner;
    const int expected[5] = {0, 0, 120, 240, 240};
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(small.Pixel(x, 0), MakeRGB(expected[x], expected[x], expected[x])) << x;

    TImBitmap tall(2, 3000, im8g);
    tall.Fill(77);
    auto shortOneOwner = Scaled(tall, 2, 5, rfLanczos3);
    const TImBitmap& shortOne = *shortOneOwner;
    for (int y = 0; y < 5; ++y) EXPECT_EQ(shortOne.Pixel(1, y), MakeRGB(77, 77, 77)) << y;
  }
  // Where some weight survives the arithmetic stays the plain one (checked against the
  // transcription, which knows nothing of the average).
  TImBitmap src;
  qvtest::RandomBitmap(src, 500, 1, im8g, 3);
  EXPECT_EQ(Bytes(*Scaled(src, 2, 1, rfLanczos3)),
            RefResample(Bytes(src), 500, 1, 1, 2, 1, rfLanczos3));
}

TEST(ResampleCore, BlackAndWhiteBecomesGreyIn24Bits) {
  TImBitmap bits;
  qvtest::RandomBitmap(bits, 37, 23, im1g, 5);
  for (TResampleFilter filter : {rfLanczos3, rfFastLinear}) {
    for (const auto& size : {std::pair{20, 11}, std::pair{80, 50}, std::pair{50, 10}}) {
      auto greyOwner = Scaled(bits, size.first, size.second, filter);
      const TImBitmap& grey = *greyOwner;
      ASSERT_EQ(grey.PixelFormat(), im24RGB);
      for (int y = 0; y < grey.Height(); ++y) {
        for (int x = 0; x < grey.Width(); ++x) {
          const TRGB p = grey.Pixel(x, y);
          ASSERT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
        }
      }
    }
  }
  // With the contributor resampler the bits read as 0 and 255 samples.
  TImBitmap asGrey(37, 23, im8g);
  for (int y = 0; y < 23; ++y) {
    for (int x = 0; x < 37; ++x) asGrey.Scanline(y)[x] = bits.Pixel(x, y).r;
  }
  auto aOwner = Scaled(bits, 20, 11, rfLanczos3);
  const TImBitmap& a = *aOwner;
  auto bOwner = Scaled(asGrey, 20, 11, rfLanczos3);
  const TImBitmap& b = *bOwner;
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 20; ++x) ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y));
  }
}

TEST(ResampleCore, FormatsAndAlpha) {
  struct Case {
    TImPixelFormat from, to;
  };
  const Case cases[] = {{im8p, im24RGB}, {imCMYK, im24RGB}, {im32RGB, im24RGB},
                        {im8g, im8g},    {im16g, im24RGB},  {im24RGB, im24RGB}};
  for (const Case& c : cases) {
    TImBitmap src(8, 6, c.from);
    src.Fill(c.from == im8p ? 0 : 0x00FFFFFF);
    TImBitmap dst(5, 4, c.from);
    ResampleBitmap(src, dst, rfLanczos3);
    EXPECT_EQ(dst.PixelFormat(), c.to) << PixelFormatName(c.from);
    EXPECT_EQ(dst.Pixel(2, 2), src.Pixel(0, 0)) << PixelFormatName(c.from);
  }
  // rfNone keeps the format.
  TImBitmap pal(8, 6, im8p);
  pal.SetPaletteEntry(3, MakeRGB(1, 2, 3));
  pal.Fill(3);
  TImBitmap nearest(3, 3, im8p);
  ResampleBitmap(pal, nearest, rfNone);
  EXPECT_EQ(nearest.PixelFormat(), im8p);
  EXPECT_EQ(nearest.Pixel(1, 1), MakeRGB(1, 2, 3));

  // The alpha channel is scaled with the same filter and its AlphaFull travels along.
  for (TResampleFilter filter : {rfLanczos3, rfFastLinear, rfNone}) {
    TImBitmap rgb;
    qvtest::RandomBitmap(rgb, 9, 7, im24RGB, 11, true);
    TImBitmap alphaAsGrey;
    alphaAsGrey.Assign(rgb.AlphaChannelIfAny(), false);
    auto scaledOwner = Scaled(rgb, 4, 12, filter);
    TImBitmap& scaled = *scaledOwner;
    ASSERT_TRUE(scaled.HasAlphaChannel());
    EXPECT_FALSE(scaled.AlphaChannelIfAny()->AlphaFull);
    EXPECT_TRUE(SamePixels(*scaled.AlphaChannelIfAny(), *Scaled(alphaAsGrey, 4, 12, filter)));
  }
  TImBitmap opaque(9, 7, im24RGB);
  opaque.AlphaChannel();
  EXPECT_TRUE(Scaled(opaque, 3, 3, rfLanczos3)->AlphaChannelIfAny()->AlphaFull);
}

TEST(ResampleCore, EqualSizeAndEmptyBitmaps) {
  TImBitmap src;
  qvtest::RandomBitmap(src, 6, 5, im1g, 4, true);
  EXPECT_TRUE(SamePixels(*Scaled(src, 6, 5, rfLanczos3), src));  // an exact copy, still 1-bit
  TImBitmap empty;
  TImBitmap dst(4, 4, im24RGB);
  dst.Fill(0x123456);
  ResampleBitmap(empty, dst, rfLanczos3);
  EXPECT_EQ(dst.Pixel(0, 0), ColorToRGB(0x123456));
}

// Width kept, height changed: each column is averaged with its right neighbour, the last column
// stays; enlarging a single row repeats it.
TEST(FastLinear, KeptWidthAveragesNeighbours) {
  TImBitmap src(4, 1, im8g);
  const uint8_t row[4] = {10, 20, 31, 40};
  std::memcpy(src.Scanline(0), row, 4);
  auto dstOwner = Scaled(src, 4, 2, rfFastLinear);
  const TImBitmap& dst = *dstOwner;
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(dst.Scanline(y)[0], 15);
    EXPECT_EQ(dst.Scanline(y)[1], 25);
    EXPECT_EQ(dst.Scanline(y)[2], 35);
    EXPECT_EQ(dst.Scanline(y)[3], 40);
  }
}

TEST(FastLinear, ArithmeticOfBothPasses) {
  // Enlarging 2 → 5 columns: u = round(i / 2.5) = 0 0 1 1 2→1, frac = i / 2.5 − u; entries
  // round(frac × (p[u+1] − p[u]) + p[u]) are not clamped before the vertical pass.
  TImBitmap src(2, 3, im8g);
  const uint8_t rows[3][2] = {{0, 100}, {200, 100}, {50, 50}};
  for (int y = 0; y < 3; ++y) std::memcpy(src.Scanline(y), rows[y], 2);
  auto dstOwner = Scaled(src, 5, 2, rfFastLinear);
  const TImBitmap& dst = *dstOwner;
  // Row 0 of the result: rows v = 0 … w = round(1 / (2/3)) = 2 (1.5 → 2) averaged.
  // Entries per row: i=0: p0; i=1: u=0, frac .4 → p0 + .4 d; i=2: u=1 (0.8 → 1), frac −.2 →
  // p1 − .2 d; i=3: u=1, frac .2 → p1 (next is the same column); i=4: u=min(2,1)=1, frac .6 → p1.
  const int entries[3][5] = {
      {0, 40, 80, 100, 100}, {200, 160, 120, 100, 100}, {50, 50, 50, 50, 50}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dst.Scanline(0)[i], (entries[0][i] + entries[1][i] + entries[2][i]) / 3) << i;
    EXPECT_EQ(dst.Scanline(1)[i], entries[2][i]) << i;  // v = round(1.5) = 2, w = 2
  }
}

// Bits with the fast filter: 17-bit fixed-point interpolation when an axis is enlarged, the
// share of set bits in a box when both are reduced.
TEST(FastLinear, BitsInterpolateOrCountBoxes) {
  TImBitmap two(2, 1, im1g);
  two.Scanline(0)[0] = 0x80;  // white, black
  auto wide = Scaled(two, 4, 1, rfFastLinear);
  // Positions 0, 0.5, 1, 1.5: 255; 255 + ((0 − 255) × 65536 >> 17) = 127; 0; 0.
  const uint8_t expected[4] = {255, 127, 0, 0};
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(wide->Pixel(x, 0), MakeRGB(expected[x], expected[x], expected[x])) << x;

  TImBitmap box(4, 2, im1g);
  box.Scanline(0)[0] = 0xC0;  // 1 1 0 0
  box.Scanline(1)[0] = 0x90;  // 1 0 0 1
  auto reduced = Scaled(box, 2, 1, rfFastLinear);
  // Rows 0 … 1 for both; columns 0 … 1 (3 of 4 set) and 1 … 3 (2 of 6 set).
  EXPECT_EQ(reduced->Pixel(0, 0), MakeRGB(191, 191, 191));
  EXPECT_EQ(reduced->Pixel(1, 0), MakeRGB(85, 85, 85));
}

TEST(ResampleBuffer, SizeNormalisationAndScale) {
  struct Case {
    int w, h;
    bool onlyShrink, keepAspect;
    int ew, eh;
  };
  const Case cases[] = {
      {-1, 50, false, false, 100, 50},   {60, -1, false, false, 60, 30},
      {0, 10, false, false, 200, 10},    {-30, -20, false, false, 30, 20},
      {100, 100, false, true, 100, 50},  {400, 50, true, false, 400, 50},
      {400, 150, true, false, 200, 100}, {0, 0, false, false, 200, 100},
  };
  for (const Case& c : cases) {
    TImBitmap b(200, 100, im8g);
    Resample(b, c.w, c.h, c.onlyShrink, c.keepAspect, rfFastLinear);
    EXPECT_EQ(b.Width(), c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(b.Height(), c.eh) << c.w << "x" << c.h;
  }
  TImBitmap b(25, 25, im24RGB);
  ResampleScale(b, rfLanczos3, 0.5);
  EXPECT_EQ(b.Width(), 12);  // 12.5 rounds to the even 12
  TImBitmap empty;
  ResampleScale(empty, rfLanczos3, 2.0);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(ResampleImage, SizeRules) {
  struct Case {
    int w, h, ew, eh;
  };
  const Case cases[] = {{640, -1, 640, 640},
                        {-1, 480, 480, 480},
                        {0, 300, 1000, 300},
                        {-500, 0, 500, 1000},
                        {1000, 1000, 1000, 1000}};
  for (const Case& c : cases) {
    TImBitmap b(1000, 1000, im8g);
    TImageProc proc(&b);
    proc.ResampleImage(c.w, c.h, rfNone);
    EXPECT_EQ(b.Width(), c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(b.Height(), c.eh) << c.w << "x" << c.h;
  }
  // The side that follows is truncated, and a result below 1 becomes 1.
  TImBitmap a(10, 7, im24RGB);
  TImageProc(&a).ResampleImage(-1, 5, rfLanczos3);
  EXPECT_EQ(a.Width(), 7);  // 5 × 10 div 7
  TImBitmap b(3, 7, im24RGB);
  TImageProc(&b).ResampleImage(-1, 2, rfLanczos3);
  EXPECT_EQ(b.Width(), 1);  // 2 × 3 div 7 = 0
  TImBitmap c(7, 3, im24RGB);
  TImageProc(&c).ResampleImage(2, -1, rfLanczos3);
  EXPECT_EQ(c.Height(), 1);
}

TEST(ResampleImage, CurrentSizeKeepsThePixelsAndOtherSizesKeepTheSettings) {
  TImBitmap b;
  qvtest::RandomBitmap(b, 30, 20, im24RGB, 21, true);
  TImBitmap copy;
  copy.Assign(&b, false);
  TImageProc proc(&b);
  proc.ResampleImage(30, 20, rfLanczos3);
  EXPECT_TRUE(SamePixels(b, copy));
  proc.ResampleImage(0, 0, rfLanczos3);
  EXPECT_TRUE(SamePixels(b, copy));

  b.SetRowOrder(1);
  b.BWConversion = 0;
  proc.ResampleImage(15, 10, rfLanczos3);
  EXPECT_EQ(b.Width(), 15);
  EXPECT_EQ(b.RowOrder(), 1);
  EXPECT_EQ(b.BWConversion, 0);
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannelIfAny()->Width(), 15);
}

TEST(ResampleImage, FileBackedBitmapsGiveTheSameResult) {
  TImBitmap memory;
  qvtest::RandomBitmap(memory, 300, 240, im24RGB, 31, true);
  TImBitmap expected;
  expected.Assign(&memory, false);
  TImageProc(&expected).ResampleImage(170, 333, rfLanczos3);

  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->BitmapMinFileSize = 0;
  settings->TempFolder = dir.Str();
  TImBitmap file;
  file.Assign(&memory, false);
  ASSERT_EQ(file.Location(), imFile);
  TImageProc(&file).ResampleImage(170, 333, rfLanczos3);
  EXPECT_TRUE(SamePixels(file, expected));
}

}  // namespace
