// Watermark merge: the blend rule, rectangle clipping, scaling, and alpha by colour range.
#include <gtest/gtest.h>

#include <memory>

#include "image/bitmap.h"
#include "proc/blend.h"
#include "proc/image_proc.h"
#include "proc_test_util.h"

namespace {

std::unique_ptr<TImBitmap> Solid(int w, int h, TColor color) {
  auto b = std::make_unique<TImBitmap>(w, h, im24RGB);
  b->Fill(color);
  return b;
}

TEST(DrawBlended, BlendRule) {
  struct Case {
    int alpha, dest, src, expected;
  };
  const Case cases[] = {{0, 90, 255, 90},
                        {128, 0, 255, 127},
                        {255, 0, 255, 254},
                        {255, 255, 0, 0},
                        {100, 200, 10, 125}};  // 200 + floor(−190 × 100 / 256)
  for (const Case& c : cases) {
    auto dstOwner = Solid(3, 3, 0x010101u * static_cast<TColor>(c.dest));
    TImBitmap& dst = *dstOwner;
    // A second, transparent pixel keeps the alpha channel from being full.
    auto srcOwner = Solid(2, 1, 0x010101u * static_cast<TColor>(c.src));
    TImBitmap& src = *srcOwner;
    src.AlphaChannel();
    src.SetAlpha(0, 0, static_cast<uint8_t>(c.alpha));
    src.SetAlpha(1, 0, 0);
    DrawBlended(src, dst, 1, 1, 1, 1, rfLanczos3, 0, 0, 1, 1);
    const auto e = static_cast<uint8_t>(c.expected);
    EXPECT_EQ(dst.Pixel(1, 1), MakeRGB(e, e, e)) << c.alpha << " " << c.dest << " " << c.src;
    EXPECT_EQ(dst.Pixel(0, 0), ColorToRGB(0x010101u * static_cast<TColor>(c.dest)));
  }
}

TEST(DrawBlended, SameSizeBlendsPixelByPixelAndFullAlphaReplaces) {
  TImBitmap src;
  qvtest::RandomBitmap(src, 4, 3, im24RGB, 5, true);
  TImBitmap dst;
  qvtest::RandomBitmap(dst, 10, 8, im24RGB, 6);
  TImBitmap before;
  before.Assign(&dst, false);
  DrawBlended(src, dst, 2, 3, 4, 3, rfLanczos3, 0, 0, 4, 3);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 6;
      if (!inside) {
        ASSERT_EQ(dst.Pixel(x, y), before.Pixel(x, y));
        continue;
      }
      const TRGB s = src.Pixel(x - 2, y - 3), d = before.Pixel(x, y);
      const int a = src.Alpha(x - 2, y - 3);
      auto blend = [a](int dv, int sv) {
        return static_cast<uint8_t>(dv + (((sv - dv) * a) >> 8));
      };
      ASSERT_EQ(dst.Pixel(x, y), MakeRGB(blend(d.r, s.r), blend(d.g, s.g), blend(d.b, s.b)));
    }
  }
  EXPECT_FALSE(dst.HasAlphaChannel());  // the destination's alpha is not touched

  src.FillAlpha(255);  // full alpha: the covered pixels are replaced exactly
  DrawBlended(src, dst, 2, 3, 4, 3, rfLanczos3, 0, 0, 4, 3);
  EXPECT_EQ(dst.Pixel(2, 3), src.Pixel(0, 0));
  src.RemoveAlphaChannel();
  DrawBlended(src, dst, 0, 0, 4, 3, rfLanczos3, 0, 0, 4, 3);
  EXPECT_EQ(dst.Pixel(3, 2), src.Pixel(3, 2));
}

TEST(DrawBlended, Clipping) {
  TImBitmap src(30, 5, im24RGB);
  for (int x = 0; x < 30; ++x) {
    for (int y = 0; y < 5; ++y) src.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x), 0, 0));
  }
  // Starting at dx = −10 with rx = 1: source column 10 lands on destination column 0.
  auto dstOwner = Solid(20, 5, 0xFFFFFF);
  TImBitmap& dst = *dstOwner;
  DrawBlended(src, dst, -10, 0, 30, 5, rfLanczos3, 0, 0, 30, 5);
  EXPECT_EQ(dst.Pixel(0, 0).r, 10);
  EXPECT_EQ(dst.Pixel(19, 4).r, 29);

  // Past the right edge by 5: 5 source columns fewer, the rest drawn one to one.
  auto rightOwner = Solid(20, 5, 0xFFFFFF);
  TImBitmap& right = *rightOwner;
  DrawBlended(src, right, 5, 0, 20, 5, rfLanczos3, 0, 0, 20, 5);
  EXPECT_EQ(right.Pixel(4, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(right.Pixel(5, 0).r, 0);
  EXPECT_EQ(right.Pixel(19, 0).r, 14);

  // A source rectangle larger than the source is cut to it; nothing at all outside.
  auto cutOwner = Solid(40, 5, 0xFFFFFF);
  TImBitmap& cut = *cutOwner;
  DrawBlended(src, cut, 0, 0, 40, 5, rfNone, 20, 0, 40, 5);
  EXPECT_EQ(cut.Pixel(0, 0).r, 20);
  auto untouchedOwner = Solid(4, 4, 0xFFFFFF);
  TImBitmap& untouched = *untouchedOwner;
  DrawBlended(src, untouched, 4, 0, 2, 2, rfLanczos3, 0, 0, 2, 2);
  DrawBlended(src, untouched, -2, -2, 2, 2, rfLanczos3, 0, 0, 2, 2);
  DrawBlended(src, untouched, 0, 0, 0, 2, rfLanczos3, 0, 0, 2, 2);
  DrawBlended(src, untouched, 0, 0, 2, 2, rfLanczos3, 31, 0, 2, 2);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(untouched.Pixel(x, y), MakeRGB(255, 255, 255));
  }
}

TEST(DrawBlended, ScalesTheSourceWithItsAlphaFirst) {
  // Preview mode with a scale of 0.5: the watermark is reduced with the fast linear filter,
  // alpha too, then blended one to one.
  TImBitmap src;
  qvtest::RandomBitmap(src, 20, 10, im24RGB, 8, true);
  auto dstOwner = Solid(30, 30, 0x000000);
  TImBitmap& dst = *dstOwner;
  DrawBlended(src, dst, 3, 4, 10, 5, rfFastLinear, 0, 0, 20, 10);
  TImBitmap scaled(10, 5, im24RGB);
  ResampleBitmap(src, scaled, rfFastLinear);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 10; ++x) {
      const TRGB s = scaled.Pixel(x, y);
      const int a = scaled.Alpha(x, y);
      auto blend = [a](int sv) { return static_cast<uint8_t>((sv * a) >> 8); };
      ASSERT_EQ(dst.Pixel(3 + x, 4 + y), MakeRGB(blend(s.r), blend(s.g), blend(s.b)));
    }
  }
  EXPECT_EQ(dst.Pixel(2, 4), MakeRGB(0, 0, 0));
  EXPECT_EQ(dst.Pixel(13, 4), MakeRGB(0, 0, 0));
}

TEST(DrawBlended, OtherFormatsOnBothSides) {
  // A palette source is read by its colours; a grey destination keeps its format.
  TImBitmap pal(2, 2, im8p);
  pal.SetPaletteEntry(1, MakeRGB(200, 200, 200));
  pal.Fill(1);
  TImBitmap grey(4, 4, im8g);
  DrawBlended(pal, grey, 1, 1, 2, 2, rfLanczos3, 0, 0, 2, 2);
  EXPECT_EQ(grey.PixelFormat(), im8g);
  EXPECT_EQ(grey.Pixel(1, 1), MakeRGB(200, 200, 200));
  EXPECT_EQ(grey.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST(AlphaForColorRange, BackgroundTakesTheAlpha) {
  // White canvas with black text and a grey fringe: only the white pixels take alpha 0.
  auto bOwner = Solid(5, 2, 0xFFFFFF);
  TImBitmap& b = *bOwner;
  b.SetPixel(1, 0, MakeRGB(0, 0, 0));
  b.SetPixel(2, 0, MakeRGB(128, 128, 128));
  b.SetPixel(3, 1, MakeRGB(255, 255, 254));
  TImageProc proc(&b);
  proc.AlphaForColorRange(0, MakeRGB(255, 255, 255), MakeRGB(255, 255, 255));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(0, 0), 0);
  EXPECT_EQ(b.Alpha(1, 0), 255);
  EXPECT_EQ(b.Alpha(2, 0), 255);
  EXPECT_EQ(b.Alpha(3, 1), 255);
  EXPECT_EQ(b.Alpha(4, 1), 0);
  EXPECT_FALSE(b.AlphaChannelIfAny()->AlphaFull);
  // A range nothing falls into keeps the alpha; AlphaFull is recomputed.
  auto opaqueOwner = Solid(2, 2, 0x000000);
  TImBitmap& opaque = *opaqueOwner;
  TImageProc(&opaque).AlphaForColorRange(7, MakeRGB(1, 1, 1), MakeRGB(9, 9, 9));
  EXPECT_TRUE(opaque.AlphaChannelIfAny()->AlphaFull);
  // A range that holds every colour.
  TImageProc(&opaque).AlphaForColorRange(7, MakeRGB(0, 0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(opaque.Alpha(1, 1), 7);
}

}  // namespace
