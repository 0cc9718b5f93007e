// Pixel-format conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "image/bitmap.h"
#include "image/bw_convert.h"
#include "image/color_convert.h"
#include "test_util.h"

namespace {

// Every pixel format the pair test below runs through: ten formats, so each store setting tries
// 100 conversion pairs.
constexpr TImPixelFormat kAllFormats[] = {im1g,  im8p,   im8g,    im16g,    im24RGB,
                                          im32f, imCMYK, imRGB48, imCIELab, im32RGB};

// Each channel mixes x and y in a different way and is masked to 0..255, so neighbouring pixels
// differ in every channel; pixel (1, 0), for example, is red 37, green 5, blue 3.
void MakeColourful(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      b.SetPixel(x, y,
                 MakeRGB((x * 37 + y * 11) & 255, (x * 5 + y * 53) & 255, (x * y * 7 + 3) & 255));
    }
  }
}

// A conversion or crop whose result cannot be allocated says so and keeps the image.
TEST(BitmapConvert, ConversionOrCropThatCannotAllocateKeepsTheImage) {
  TImBitmap b(30, 20, im8g);
  for (int y = 0; y < 20; ++y) std::memset(b.Scanline(y), y * 7, 30);
  qvtest::ScopedGlobalSettings settings;
  // The grey pixels take 30 × 20 = 600 bytes. Each format tried below needs at least two bytes a
  // pixel, so 1200 bytes or more, which exceeds the limit.
  settings->MaxBitmapBytes = 700;  // the grey image fits, any wider one does not
  for (TImPixelFormat format : {im24RGB, im16g, im32f, imCMYK}) {
    EXPECT_FALSE(b.ConvertTo(format)) << PixelFormatName(format);
    EXPECT_EQ(b.PixelFormat(), im8g);
    // After each failed conversion the grey image must still be in place, and EnsurePixelFormat
    // must report the same failure.
    EXPECT_FALSE(b.EnsurePixelFormat({format}));
  }
  // The inclusive rectangle from -10 to 39 and -10 to 29 is 50 × 40 = 2000 grey bytes, over the
  // limit, so the crop fails and leaves the image as it was.
  EXPECT_FALSE(b.Crop(-10, -10, 39, 29, 0));
  // One bit a pixel fits under the limit. After that, the crop from 0 to 9 inclusive gives 10
  // columns.
  EXPECT_TRUE(b.ConvertTo(im1g));
  EXPECT_TRUE(b.Crop(0, 0, 9, 9));
  EXPECT_EQ(b.Width(), 10);
}

// Each full primary on its own shows the weight it gets in the default grey mix: green counts most
// and blue least.
TEST(BitmapConvert, GreyOfThePrimaries) {
  TImBitmap b(3, 1, im24RGB);
  b.SetPixel(0, 0, MakeRGB(255, 0, 0));
  b.SetPixel(1, 0, MakeRGB(0, 255, 0));
  b.SetPixel(2, 0, MakeRGB(0, 0, 255));
  b.ConvertTo(im8g);
  EXPECT_EQ(b.Scanline(0)[0], 53);
  EXPECT_EQ(b.Scanline(0)[1], 181);
  EXPECT_EQ(b.Scanline(0)[2], 20);
}

// With every weight on red, the grey is the red channel alone: 77, whatever green and blue are.
TEST(BitmapConvert, GreyWeightsComeFromTheSettings) {
  qvtest::ScopedGlobalSettings settings;
  settings->GreyWeightRed = 100;
  settings->GreyWeightGreen = 0;
  settings->GreyWeightBlue = 0;
  TImBitmap b(1, 1, im24RGB);
  b.SetPixel(0, 0, MakeRGB(77, 200, 200));
  b.ConvertTo(im8g);
  EXPECT_EQ(b.Scanline(0)[0], 77);
}

TEST(BitmapConvert, WideGreyFormats) {
  TImBitmap b(2, 1, im8g);
  b.Scanline(0)[0] = 3;
  b.Scanline(0)[1] = 255;
  b.ConvertTo(im16g);
  uint16_t w[2];
  std::memcpy(w, b.Scanline(0), 4);
  // Widening to 16 bits multiplies by 257, so 255 becomes 255 × 257 = 65535 exactly.
  EXPECT_EQ(w[0], 3 * 257);
  EXPECT_EQ(w[1], 65535);
  b.ConvertTo(im32f);
  float f[2];
  std::memcpy(f, b.Scanline(0), 8);
  // In the float format grey is normalised, so 255 becomes 1.0.
  EXPECT_FLOAT_EQ(f[1], 1.0f);
  b.ConvertTo(im8g);
  EXPECT_EQ(b.Scanline(0)[0], 3);  // 3 × 257 / 65535 × 255 = 3
  EXPECT_EQ(b.Scanline(0)[1], 255);

  // A white 24-bit pixel must reach the full 16-bit range both as grey and in each 48-bit RGB
  // channel.
  TImBitmap c(1, 1, im24RGB);
  c.SetPixel(0, 0, MakeRGB(255, 255, 255));
  c.ConvertTo(im16g);
  std::memcpy(w, c.Scanline(0), 2);
  EXPECT_EQ(w[0], 65535);
  c.ConvertTo(imRGB48);
  uint16_t rgb[3];
  std::memcpy(rgb, c.Scanline(0), 6);
  EXPECT_EQ(rgb[0], 65535);
}

// The range 1000..2000 is stretched to 0..255. 500 and 1000 go to 0, 1500 gives 500 / 1000 × 255 =
// 127.5, truncated to 127, and 2500 clips to 255. Both range fields are then reset to 0, so the
// stretch cannot be applied a second time.
TEST(BitmapConvert, GreyDisplayRangeStretchesOnce) {
  TImBitmap b(4, 1, im16g);
  const uint16_t values[4] = {500, 1000, 1500, 2500};
  std::memcpy(b.Scanline(0), values, 8);
  b.GreyRangeLow = 1000;
  b.GreyRangeHigh = 2000;
  b.ConvertTo(im24RGB);
  EXPECT_EQ(b.Pixel(0, 0).g, 0);
  EXPECT_EQ(b.Pixel(1, 0).g, 0);
  EXPECT_EQ(b.Pixel(2, 0).g, 127);
  EXPECT_EQ(b.Pixel(3, 0).g, 255);
  EXPECT_EQ(b.GreyRangeLow, 0);
  EXPECT_EQ(b.GreyRangeHigh, 0);
}

TEST(BitmapConvert, PaletteToOthers) {
  TImBitmap b(2, 1, im8p);
  b.SetPaletteEntry(0, MakeRGB(255, 0, 0));
  b.SetPaletteEntry(1, MakeRGB(1, 2, 3));
  b.Scanline(0)[1] = 1;
  // Each copy comes from Assign, so every conversion starts from the same indexed picture. Pixel 0
  // keeps index 0 (red, grey 53) and pixel 1 has index 1.
  TImBitmap grey;
  grey.Assign(&b);
  grey.ConvertTo(im8g);
  EXPECT_EQ(grey.Scanline(0)[0], 53);
  TImBitmap rgb48;
  rgb48.Assign(&b);
  rgb48.ConvertTo(imRGB48);
  uint16_t w[6];
  std::memcpy(w, rgb48.Scanline(0), 12);
  // 48-bit channels are the 8-bit palette values times 257: 255 gives 65535, 1 gives 257 and 3
  // gives 771.
  EXPECT_EQ(w[0], 65535);
  EXPECT_EQ(w[3], 257);
  EXPECT_EQ(w[5], 3 * 257);
  b.ConvertTo(im24RGB);
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(1, 2, 3));
}

TEST(BitmapConvert, ToPaletteFromGreyAndBits) {
  TImBitmap g(2, 1, im8g);
  g.Scanline(0)[1] = 200;
  // From grey, each byte is kept as its index and the palette is a grey ramp, so entry 200 is grey
  // 200.
  g.ConvertTo(im8p);
  EXPECT_EQ(g.Scanline(0)[1], 200);
  EXPECT_EQ(g.PaletteEntry(200), MakeRGB(200, 200, 200));

  TImBitmap bits(9, 1, im1g);
  bits.Scanline(0)[1] = 0x80;
  // 0x80 in byte 1 is pixel 8, the top bit coming first. It becomes index 1, and the palette maps
  // that index to white.
  bits.ConvertTo(im8p);
  EXPECT_EQ(bits.Scanline(0)[8], 1);
  EXPECT_EQ(bits.Scanline(0)[7], 0);
  EXPECT_EQ(bits.PaletteEntry(1), MakeRGB(255, 255, 255));
}

// With only two colours, the palette holds both exactly instead of approximating them.
TEST(BitmapConvert, FewColoursToPaletteAreExact) {
  TImBitmap b(4, 4, im24RGB);
  b.Fill(0x102030);
  b.SetPixel(1, 1, MakeRGB(200, 100, 50));
  b.ConvertTo(im8p);
  ASSERT_EQ(b.PixelFormat(), im8p);
  EXPECT_EQ(b.Pixel(0, 0), ColorToRGB(0x102030));
  EXPECT_EQ(b.Pixel(1, 1), MakeRGB(200, 100, 50));
}

// Lab uses three bytes a pixel, so pixel 8 starts at byte 24. L is 0 or 255, and a and b stay near
// the neutral 128, both with and without colour management.
TEST(BitmapConvert, OneBitToLabGivesBlackAndWhite) {
  for (bool managed : {false, true}) {
    qvtest::ScopedGlobalSettings settings;
    settings->ColorManagedConversion = managed;
    TImBitmap b(9, 1, im1g);
    b.Scanline(0)[1] = 0x80;  // pixel 8 white
    b.ConvertTo(imCIELab);
    const uint8_t* p = b.Scanline(0);
    EXPECT_EQ(p[0], 0);
    EXPECT_NEAR(p[1], 128, 1);
    EXPECT_NEAR(p[2], 128, 1);
    EXPECT_EQ(p[24], 255);
    EXPECT_NEAR(p[25], 128, 1);
    EXPECT_NEAR(p[26], 128, 1);
  }
}

TEST(BitmapConvert, PlainCmykRule) {
  qvtest::ScopedGlobalSettings settings;
  settings->ColorManagedConversion = false;
  TImBitmap b(3, 1, im24RGB);
  b.SetPixel(0, 0, MakeRGB(100, 50, 0));
  b.SetPixel(1, 0, MakeRGB(0, 0, 0));
  b.SetPixel(2, 0, MakeRGB(255, 255, 255));
  b.ConvertTo(imCMYK);
  // In the expected bytes, the fourth byte is the largest channel and the first three are each
  // channel scaled by 255 over it: 50 × 255 / 100 = 127.5, truncated to 127. For black, whose
  // largest channel is 0, the first three bytes are 255.
  const uint8_t expected[12] = {255, 127, 0, 100, 255, 255, 255, 0, 255, 255, 255, 255};
  EXPECT_EQ(std::memcmp(b.Scanline(0), expected, 12), 0);
  b.ConvertTo(im24RGB);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(100, 49, 0));  // 127 × 100 / 255
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(b.Pixel(2, 0), MakeRGB(255, 255, 255));
}

// Converting to a colour format and back keeps the picture, with and without colour management.
TEST(BitmapConvert, ColourRoundTripsKeepThePicture) {
  TImBitmap original;
  MakeColourful(original, 64, 64);
  for (bool managed : {false, true}) {
    for (TImPixelFormat via : {imCMYK, imCIELab, imRGB48, im32RGB}) {
      qvtest::ScopedGlobalSettings settings;
      settings->ColorManagedConversion = managed;
      TImBitmap b;
      b.Assign(&original);
      b.ConvertTo(via);
      ASSERT_EQ(b.PixelFormat(), via);
      b.ConvertTo(im24RGB);
      int worst = 0;
      double total = 0;
      for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
          const TRGB a = original.Pixel(x, y), c = b.Pixel(x, y);
          // d is the largest channel difference of one pixel: worst keeps the maximum over the
          // picture and total feeds the mean.
          const int d = std::max({std::abs(a.r - c.r), std::abs(a.g - c.g), std::abs(a.b - c.b)});
          worst = std::max(worst, d);
          total += d;
        }
      }
      // 8-bit Lab steps of one unit of a or b can move a dark channel beside bright ones by many
      // levels; the picture stays, the bytes do not.
      const int allowed = via == imCIELab ? 24 : (via == imCMYK ? (managed ? 6 : 2) : 0);
      // Lab may be off by 24 and CMYK by 2, or 6 when managed; the 48-bit and 32-bit formats must
      // come back exactly. The mean error must stay at or below 1.5 in every case.
      EXPECT_LE(worst, allowed) << PixelFormatName(via) << " managed " << managed;
      EXPECT_LE(total / (64 * 64), 1.5) << PixelFormatName(via) << " managed " << managed;
    }
  }
}

TEST(BitmapConvert, MeanThresholdKeepsEqualHalves) {
  TImBitmap b(8, 2, im24RGB);
  for (int y = 0; y < 2; ++y) {
    for (int x = 4; x < 8; ++x) b.SetPixel(x, y, MakeRGB(255, 255, 255));
  }
  // The mean of equal halves of 0 and 255 is 127.5, truncated to 127. The white pixels 4..7 are
  // above it and become set bits, and with the first pixel in the top bit each row's byte is 0x0F.
  EXPECT_EQ(qv::MeanThreshold(b), 127);
  b.ConvertTo(im1g);
  EXPECT_EQ(b.Scanline(0)[0], 0x0F);
  EXPECT_EQ(b.Scanline(1)[0], 0x0F);
}

TEST(BitmapConvert, MeanIsTakenRowByRow) {
  // Row means are truncated before they are summed: (1 + 0) / 2 = 0 per row.
  TImBitmap b(2, 2, im8g);
  b.Scanline(0)[0] = 1;
  b.Scanline(1)[0] = 1;
  EXPECT_EQ(qv::MeanThreshold(b), 0);
}

TEST(BitmapConvert, OrderedDitheringUsesTheBayerMatrix) {
  TImBitmap b(16, 9, im24RGB);
  b.Fill(0x00FFFFFA);  // red 250, green 255, blue 255: grey 253, level 63
  b.BWConversion = 0;
  // BWConversion 0 selects the ordered dither, with one black pixel in each 8 × 8 tile, at column
  // 7 of row 0. The ninth row shows that the pattern repeats.
  b.ConvertTo(im1g);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool black = x % 8 == 7 && y % 8 == 0;
      EXPECT_EQ(b.Pixel(x, y).r, black ? 0 : 255) << x << "," << y;
    }
  }
  TImBitmap white(8, 8, im24RGB);
  white.Fill(0xFFFFFF);
  white.BWConversion = 0;
  white.ConvertTo(im1g);
  // Pure white leaves no cell black, so every bit is set.
  for (int y = 0; y < 8; ++y) EXPECT_EQ(white.Scanline(y)[0], 0xFF);
}

TEST(BitmapConvert, EnsurePixelFormat) {
  TImBitmap b(2, 2, im16g);
  EXPECT_TRUE(b.EnsurePixelFormat({}));
  EXPECT_EQ(b.PixelFormat(), im16g);
  EXPECT_TRUE(b.EnsurePixelFormat({im24RGB, im8g}));
  EXPECT_EQ(b.PixelFormat(), im8g);  // im8g comes before im24RGB in the row of im16g
  EXPECT_TRUE(b.EnsurePixelFormat({im24RGB}));
  EXPECT_EQ(b.PixelFormat(), im24RGB);
  // With false as the second argument, asking for 1-bit from 24-bit fails and the format stays as
  // it was.
  EXPECT_FALSE(b.EnsurePixelFormat({im1g}, false));
  EXPECT_EQ(b.PixelFormat(), im24RGB);
  // No candidate in the row: the highest allowed format.
  TImBitmap c(2, 2, im1g);
  EXPECT_TRUE(c.EnsurePixelFormat({im8p, imCIELab}));
  EXPECT_EQ(c.PixelFormat(), imCIELab);
  TImBitmap d(2, 2, im16g);
  EXPECT_TRUE(d.EnsurePixelFormat({im24RGB}));
  EXPECT_EQ(d.PixelFormat(), im24RGB);
}

// Black and white survive every conversion pair, in memory and in a file store, and the alpha
// channel is kept.
TEST(BitmapConvert, EveryPairKeepsBlackAndWhite) {
  qvtest::TempDir dir;
  for (int64_t minFile : {int64_t{-1}, int64_t{0}}) {
    qvtest::ScopedGlobalSettings settings;
    settings->BitmapMinFileSize = minFile;
    settings->TempFolder = dir.Str();
    for (TImPixelFormat from : kAllFormats) {
      for (TImPixelFormat to : kAllFormats) {
        // Two opposite corners are white and the middle is black. The alpha value 5 at (1, 1) must
        // survive both conversion steps.
        TImBitmap b(10, 3, im24RGB);
        b.Fill(0x000000);
        b.SetPixel(9, 2, MakeRGB(255, 255, 255));
        b.SetPixel(0, 0, MakeRGB(255, 255, 255));
        b.SetAlpha(1, 1, 5);
        b.ConvertTo(from);
        b.ConvertTo(to);
        ASSERT_EQ(b.PixelFormat(), to) << PixelFormatName(from) << "->" << PixelFormatName(to);
        EXPECT_EQ(b.Width(), 10);
        EXPECT_EQ(b.Alpha(1, 1), 5);
        // Grey here is the plain mean of the channels: white must stay at 250 or more and black at
        // 3 or less.
        const auto grey = [](TRGB c) { return (c.r + c.g + c.b) / 3; };
        EXPECT_GE(grey(b.Pixel(9, 2)), 250) << PixelFormatName(from) << "->" << PixelFormatName(to);
        EXPECT_GE(grey(b.Pixel(0, 0)), 250) << PixelFormatName(from) << "->" << PixelFormatName(to);
        EXPECT_LE(grey(b.Pixel(5, 1)), 3) << PixelFormatName(from) << "->" << PixelFormatName(to);
      }
    }
  }
}

TEST(BitmapConvert, DesktopBitmapConvertsWhatItCanInPlace) {
  TImBitmap b;
  // The location is set before Allocate, so the pixels are created as a desktop bitmap.
  b.SetLocation(imTBitmap);
  ASSERT_TRUE(b.Allocate(3, 1, im24RGB));
  b.SetPixel(0, 0, MakeRGB(255, 0, 0));
  b.ConvertTo(im8g);
  EXPECT_EQ(b.PixelFormat(), im8g);
  EXPECT_EQ(b.Location(), imTBitmap);
  // The grey conversion keeps the desktop location, and red gives 53 as in GreyOfThePrimaries.
  EXPECT_EQ(b.Pixel(0, 0).g, 53);
  b.ConvertTo(imCMYK);  // a desktop bitmap cannot hold CMYK: unchanged
  EXPECT_EQ(b.PixelFormat(), im8g);
}

TEST(BitmapConvert, EmptyBitmapOnlyRecordsTheFormat) {
  TImBitmap b;
  // An empty bitmap has no pixels to convert: only the format is set, along with a 256-entry
  // palette for im8p.
  b.ConvertTo(im8p);
  EXPECT_EQ(b.PixelFormat(), im8p);
  EXPECT_EQ(b.PaletteLength(), 256);
  EXPECT_TRUE(b.IsEmpty());
}

}  // namespace
