// Brightness and contrast through per-channel tables.
#include <gtest/gtest.h>

#include <memory>

#include <cstring>

#include "image/bitmap.h"
#include "proc/image_proc.h"

namespace {

// Builds a one-row 24-bit bitmap holding the given pixels from left to right, owned by the
// returned unique_ptr.
std::unique_ptr<TImBitmap> Row(std::initializer_list<TRGB> pixels) {
  auto b = std::make_unique<TImBitmap>(static_cast<int>(pixels.size()), 1, im24RGB);
  int x = 0;
  for (const TRGB& p : pixels) b->SetPixel(x++, 0, p);
  return b;
}

TEST(ShiftIntensity, AddsAndClamps) {
  auto bOwner = Row({MakeRGB(230, 0, 30), MakeRGB(100, 200, 255)});
  TImBitmap& b = *bOwner;
  TImageProc proc(&b);
  proc.ShiftIntensity(50, 50, 50);
  // 230 + 50 clamps to 255, and blue 255 stays at the top.
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(255, 50, 80));
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(150, 250, 255));
  proc.ShiftIntensity(-50, -50, -100);
  // 80 − 100 clamps to 0, and 50 − 50 reaches it exactly.
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(205, 0, 0));
  proc.ShiftIntensity(-300, 0, 10);
  // Pixel 1 is now (100, 200, 155): 100 − 300 clamps to 0 and blue rises by 10 to 165.
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 200, 165));
}

TEST(ShiftIntensity, OtherFormatsBecome24BitAnd32BitKeepsItsFourthByte) {
  TImBitmap grey(2, 1, im8g);
  grey.Fill(10);
  TImageProc(&grey).ShiftIntensity(5, 6, 7);
  EXPECT_EQ(grey.PixelFormat(), im24RGB);
  // The grey 10 becomes an RGB pixel whose three channels move separately, to 15, 16 and 17.
  EXPECT_EQ(grey.Pixel(1, 0), MakeRGB(15, 16, 17));

  TImBitmap x32(1, 1, im32RGB);
  x32.Fill(0x7F010203);
  TImageProc(&x32).ShiftIntensity(1, 1, 1);
  EXPECT_EQ(x32.PixelFormat(), im32RGB);
  const uint8_t expected[4] = {2, 3, 4, 0x7F};
  // Each of the first three stored bytes rises by 1, while the fourth byte, 0x7F, is kept.
  EXPECT_EQ(std::memcmp(x32.Scanline(0), expected, 4), 0);

  TImBitmap kept(1, 1, im8g);
  TImageProc noConvert(&kept);
  noConvert.AutoConvertFormat = false;
  noConvert.ShiftIntensity(9, 9, 9);
  EXPECT_EQ(kept.PixelFormat(), im8g);
  // Without automatic conversion the grey pixel keeps its value of 0.
  EXPECT_EQ(kept.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST(AdjustContrast, RoundsHalvesToEven) {
  // Mean red 400 div 4 = 100; k = 1.5 maps 101 → 101.5 → 102 and 103 → 104.5 → 104.
  auto bOwner =
      Row({MakeRGB(101, 0, 0), MakeRGB(103, 0, 0), MakeRGB(96, 0, 0), MakeRGB(100, 0, 0)});
  TImBitmap& b = *bOwner;
  TImageProc(&b).AdjustContrast(5);
  EXPECT_EQ(b.Pixel(0, 0).r, 102);
  EXPECT_EQ(b.Pixel(1, 0).r, 104);
  // 96 lies 4 below the mean, so it becomes 100 − 1.5 × 4 = 94; 100 is the mean itself and does
  // not move.
  EXPECT_EQ(b.Pixel(2, 0).r, 94);
  EXPECT_EQ(b.Pixel(3, 0).r, 100);
}

TEST(AdjustContrast, FactorsAndMeans) {
  // k = 2 with mean red 100: 150 → 200, 40 → 0 (clamped), 110 → 120.
  auto bOwner =
      Row({MakeRGB(150, 10, 0), MakeRGB(40, 10, 0), MakeRGB(110, 10, 0), MakeRGB(100, 10, 0)});
  TImBitmap& b = *bOwner;
  TImBitmap copy;
  copy.Assign(&b, false);
  TImageProc proc(&b);
  proc.AdjustContrast(10);
  // Green is 10 in every pixel, which is its own mean, so it stays 10 for any factor; blue stays 0
  // the same way.
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(200, 10, 0));
  EXPECT_EQ(b.Pixel(1, 0).r, 0);
  EXPECT_EQ(b.Pixel(2, 0).r, 120);

  TImageProc(&copy).AdjustContrast(0);  // k = 1
  EXPECT_EQ(copy.Pixel(0, 0), MakeRGB(150, 10, 0));
  TImageProc(&copy).AdjustContrast(-100);  // k = 0: the mean colour everywhere
  for (int x = 0; x < 4; ++x) EXPECT_EQ(copy.Pixel(x, 0), MakeRGB(100, 10, 0));

  // −25 gives k = 0.5: around mean 100, 150 → 125, 40 → 70.
  auto halfOwner =
      Row({MakeRGB(150, 0, 0), MakeRGB(40, 0, 0), MakeRGB(110, 0, 0), MakeRGB(100, 0, 0)});
  TImBitmap& half = *halfOwner;
  TImageProc(&half).AdjustContrast(-25);
  EXPECT_EQ(half.Pixel(0, 0).r, 125);
  EXPECT_EQ(half.Pixel(1, 0).r, 70);
}

TEST(AdjustContrast, MeanIsTakenPerRow) {
  // Red row sums 2 and 4 over 3 pixels: 2 div 3 + 4 div 3 = 1, div 2 rows = 0; the mean of all
  // six values would be 1. With k = 2: 4 → 8 and 2 → 4 (a mean of 1 would give 7 and 3).
  TImBitmap b(3, 2, im24RGB);
  b.SetPixel(2, 0, MakeRGB(2, 0, 0));
  b.SetPixel(2, 1, MakeRGB(4, 0, 0));
  TImageProc(&b).AdjustContrast(10);
  EXPECT_EQ(b.Pixel(2, 0).r, 4);
  EXPECT_EQ(b.Pixel(2, 1).r, 8);
  // A red of 0 with a mean of 0 stays 0.
  EXPECT_EQ(b.Pixel(0, 0).r, 0);
}

}  // namespace
