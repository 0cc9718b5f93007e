// Colour reduction of the processing object.
#include <gtest/gtest.h>

#include <set>

#include "image/bitmap.h"
#include "proc/image_proc.h"

#include "colour_fixtures.h"
#include "test_util.h"

namespace {

using qvtest::Colours;
using qvtest::MakeColourful;

// Compares only the size and the colour that Pixel() reports at each position, so bitmaps in
// different formats still match when they show the same colours; format and alpha are not checked
// here.
bool SamePixels(const TImBitmap& a, const TImBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    }
  }
  return true;
}

// At grey level 63 the expected pattern is black only on the cell at column 7, row 0 of each 8 × 8
// tile, plus the black pixel at (5, 4); the pure white pixel at (7, 8) sits on such a cell and
// must stay white.
TEST(ColorReduce, BlackAndWhiteByOrderedDithering) {
  TImBitmap b(16, 9, im24RGB);
  b.Fill(0x00FFFFFA);  // red 250, green 255, blue 255: grey 253, level 63
  b.SetPixel(3, 3, MakeRGB(255, 255, 255));
  b.SetPixel(7, 8, MakeRGB(255, 255, 255));  // on a matrix cell of 63: white all the same
  b.SetPixel(5, 4, MakeRGB(0, 0, 0));
  TImageProc proc(&b);
  proc.ToBlackAndWhite();
  ASSERT_EQ(b.PixelFormat(), im1g);
  ASSERT_EQ(b.Width(), 16);
  ASSERT_EQ(b.Height(), 9);
  EXPECT_EQ(b.BWConversion, 1);  // the buffer's own setting is left as it was
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 16; ++x) {
      const bool black = (x % 8 == 7 && y % 8 == 0 && !(x == 7 && y == 8)) || (x == 5 && y == 4);
      EXPECT_EQ(b.Pixel(x, y).r, black ? 0 : 255) << x << "," << y;
    }
  }
}

// The 1-bit row keeps its first pixel in the highest bit and stores white as 1, so four black then
// four white pixels give 0x0F.
TEST(ColorReduce, BlackAndWhiteConvertsOtherFormatsFirst) {
  TImBitmap b(8, 1, im8g);
  for (int x = 0; x < 8; ++x) b.Scanline(0)[x] = static_cast<uint8_t>(x < 4 ? 0 : 255);
  TImageProc proc(&b);
  proc.ToBlackAndWhite();
  ASSERT_EQ(b.PixelFormat(), im1g);
  EXPECT_EQ(b.Scanline(0)[0], 0x0F);

  TImBitmap kept(8, 1, im8g);
  TImageProc strict(&kept);
  // A second buffer with AutoConvertFormat cleared must keep its 8-bit grey format through the
  // same call.
  strict.AutoConvertFormat = false;
  strict.ToBlackAndWhite();
  EXPECT_EQ(kept.PixelFormat(), im8g);
}

TEST(ColorReduce, Grayscale) {
  struct Case {
    TRGB in;
    uint8_t grey;
  } const cases[] = {
      {MakeRGB(255, 0, 0), 53},      {MakeRGB(0, 0, 255), 20},  {MakeRGB(0, 255, 0), 181},
      {MakeRGB(255, 255, 255), 255}, {MakeRGB(10, 20, 30), 18},  // (210 + 1420 + 240) / 100
  };
  TImBitmap b(5, 1, im24RGB);
  for (int i = 0; i < 5; ++i) b.SetPixel(i, 0, cases[i].in);
  TImageProc proc(&b);
  proc.ToGrayscale();
  ASSERT_EQ(b.PixelFormat(), im24RGB);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.Pixel(i, 0), MakeRGB(cases[i].grey, cases[i].grey, cases[i].grey)) << i;
  }
}

TEST(ColorReduce, SixteenExactColoursStayUnchanged) {
  TImBitmap b(40, 30, im24RGB);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // k runs over 0 … 15, and k × 13 differs for every k, so the image holds exactly 16 distinct
      // colours.
      const int k = (x / 3 + y / 5 * 7) % 16;
      b.SetPixel(x, y,
                 MakeRGB(static_cast<uint8_t>(k * 13), static_cast<uint8_t>(255 - k * 9),
                         static_cast<uint8_t>(k * k)));
    }
  }
  TImBitmap original;
  original.Assign(&b);
  TImageProc proc(&b);
  proc.ReduceColors(16);
  EXPECT_EQ(b.PixelFormat(), im24RGB);
  // With no more colours present than asked for, every pixel must come back unchanged.
  EXPECT_TRUE(SamePixels(b, original));
}

TEST(ColorReduce, GreyImageTakesTheUniformRamp) {
  TImBitmap b(2, 2, im24RGB);
  b.Fill(0xFFFFFF);
  b.SetPixel(1, 1, MakeRGB(8, 8, 8));
  TImageProc proc(&b);
  proc.ReduceColors(16);
  // White lands on 240 and the dark grey 8 on 0, the top and bottom levels this test expects of
  // the grey ramp.
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(240, 240, 240));
  EXPECT_EQ(b.Pixel(1, 1), MakeRGB(0, 0, 0));
}

TEST(ColorReduce, FewColoursAreMultiplesOfEight) {
  TImBitmap b;
  MakeColourful(b, 100, 80);
  for (int y = 0; y < 20; ++y) {
    // The top 20 rows are painted white, so the result must contain the colour that white maps to,
    // checked at (10, 10).
    for (int x = 0; x < 100; ++x) b.SetPixel(x, y, MakeRGB(255, 255, 255));
  }
  TImageProc proc(&b);
  proc.ReduceColors(64);
  ASSERT_EQ(b.PixelFormat(), im24RGB);
  const std::set<uint32_t> colours = Colours(b);
  EXPECT_LE(colours.size(), 64u);
  EXPECT_GT(colours.size(), 32u);
  for (uint32_t c : colours) {
    const TRGB p = ColorToRGB(c);
    // Every channel of every resulting colour is a multiple of 8; white 255 becomes 248, the
    // largest such value below it.
    EXPECT_EQ(p.r % 8 + p.g % 8 + p.b % 8, 0) << std::hex << c;
  }
  EXPECT_EQ(b.Pixel(10, 10), MakeRGB(248, 248, 248));
}

TEST(ColorReduce, ManyColoursGoThroughTheNeuralNet) {
  TImBitmap b;
  MakeColourful(b, 100, 80);
  TImBitmap original;
  original.Assign(&b);
  TImageProc proc(&b);
  proc.ReduceColors(256);
  const std::set<uint32_t> colours = Colours(b);
  EXPECT_LE(colours.size(), 256u);
  EXPECT_GT(colours.size(), 128u);
  int offGrid = 0;
  for (uint32_t c : colours) {
    const TRGB p = ColorToRGB(c);
    if (p.r % 8 + p.g % 8 + p.b % 8 != 0) ++offGrid;
  }
  // More than 64 colours off the multiple-of-8 grid tell this path apart from the one used for
  // small counts.
  EXPECT_GT(offGrid, 64);
  // Each pixel stays near its original colour.
  for (int y = 0; y < b.Height(); y += 7) {
    for (int x = 0; x < b.Width(); x += 5) {
      const TRGB a = original.Pixel(x, y), r = b.Pixel(x, y);
      EXPECT_LT(qvtest::Distance(a, r), 90);
    }
  }
}

TEST(ColorReduce, SmallColourfulIconToFewerColours) {
  TImBitmap b(16, 16, im24RGB);
  for (int i = 0; i < 256; ++i) {
    // The uint8_t casts wrap i × 3, and red equals i, so all 256 pixels are distinct.
    b.SetPixel(i % 16, i / 16,
               MakeRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3),
                       static_cast<uint8_t>(255 - i)));
  }
  TImageProc proc(&b);
  proc.ReduceColors(128);
  EXPECT_LE(Colours(b).size(), 128u);
}

TEST(ColorReduce, CountsOutsideTheRangeAndEmptyBitmapsDoNothing) {
  TImBitmap b;
  MakeColourful(b, 20, 20);
  TImBitmap original;
  original.Assign(&b);
  TImageProc proc(&b);
  proc.ReduceColors(1025);
  proc.ReduceColors(0);
  proc.ReduceColors(16, 1);
  // None of the three calls may change a pixel: the counts 1025 and 0, and mode 1 with 16 colours.
  EXPECT_TRUE(SamePixels(b, original));

  TImBitmap empty;
  TImageProc none(&empty);
  none.ReduceColors(16);
  none.ToGrayscale();
  none.ToBlackAndWhite();
  none.ToTrueColor();
  EXPECT_TRUE(empty.IsEmpty());
  TImageProc detached;
  detached.ReduceColors(16);
}

TEST(ColorReduce, UpTo1024Colours) {
  TImBitmap b;
  MakeColourful(b, 128, 128);
  TImageProc proc(&b);
  proc.ReduceColors(1024);
  const size_t n = Colours(b).size();
  EXPECT_LE(n, 1024u);
  // More than 256 colours in the result show that counts above 256 are honoured.
  EXPECT_GT(n, 256u);
}

TEST(ColorReduce, ModeTwoGivesAPalettedImage) {
  TImBitmap b;
  MakeColourful(b, 40, 40);
  TImageProc proc(&b);
  proc.ReduceColors(32, 2);
  // Mode 2 leaves an 8-bit paletted bitmap, unlike the 24-bit results of the other tests.
  ASSERT_EQ(b.PixelFormat(), im8p);
  EXPECT_LE(Colours(b).size(), 32u);
}

TEST(ColorReduce, TrueColorOnlyFromOneBit) {
  TImBitmap bits(9, 1, im1g);
  // 0xA0 sets the bits of pixels 0 and 2; pixel 8 falls in the second byte, which is never set and
  // is expected to read black.
  bits.Scanline(0)[0] = 0xA0;
  TImageProc proc(&bits);
  proc.ToTrueColor();
  ASSERT_EQ(bits.PixelFormat(), im24RGB);
  EXPECT_EQ(bits.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(bits.Pixel(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(bits.Pixel(2, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(bits.Pixel(8, 0), MakeRGB(0, 0, 0));

  for (TImPixelFormat f : {im24RGB, im8g, im8p}) {
    TImBitmap b(2, 2, f);
    b.Fill(77);
    TImageProc other(&b);
    other.ToTrueColor();
    // From any format other than 1 bit, ToTrueColor leaves the format as it was.
    EXPECT_EQ(b.PixelFormat(), f);
  }
}

// The buffer's conversion to im8p quantizes with its PaletteUsed colours.
TEST(ColorReduce, BufferConversionToPaletteUsesTheQuantizer) {
  TImBitmap b;
  MakeColourful(b, 60, 50);
  TImBitmap reduced;
  reduced.Assign(&b);
  TImageProc(&reduced).ReduceColors(64);

  b.SetPaletteUsed(64);
  b.ConvertTo(im8p);
  ASSERT_EQ(b.PixelFormat(), im8p);
  // Same quantizer, same result.
  EXPECT_TRUE(SamePixels(b, reduced));
  // Each of the 64 palette entries lies on the multiple-of-8 grid of the small-count quantizer.
  for (int i = 0; i < 64; ++i) {
    const TRGB p = b.PaletteEntry(i);
    EXPECT_EQ(p.r % 8 + p.g % 8 + p.b % 8, 0);
  }
}

}  // namespace
