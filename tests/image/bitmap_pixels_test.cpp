// Pixel access, filling, alpha, copying rectangles and cropping.
#include <gtest/gtest.h>

#include <cstring>

#include "image/bitmap.h"
#include "test_util.h"

namespace {

// The format, the value passed to Fill, and the colour Pixel must read back anywhere in the
// bitmap.
struct FillCase {
  TImPixelFormat format;
  double value;
  TRGB expected;
};

TEST(BitmapPixels, FillAndPixelInEveryFormat) {
  // The meaning of Fill's value depends on the format: a grey level, a fraction for float, a
  // palette index, or a colour word whose low byte is red (0x00336699 reads as red 0x99).
  const FillCase cases[] = {
      {im1g, 1, MakeRGB(255, 255, 255)},
      {im1g, 0, MakeRGB(0, 0, 0)},
      {im8g, 100, MakeRGB(100, 100, 100)},
      {im16g, 0x1234, MakeRGB(0x12, 0x12, 0x12)},  // the high byte
      {im24RGB, 0x00336699, MakeRGB(0x99, 0x66, 0x33)},
      {im32f, 0.5, MakeRGB(127, 127, 127)},  // × 255, truncated
      {imRGB48, 0x00336699, MakeRGB(0x99, 0x66, 0x33)},
      {im32RGB, 0x00336699, MakeRGB(0x99, 0x66, 0x33)},
      {imCMYK, 0x000000FF, MakeRGB(255, 0, 0)},
      {imCMYK, 0x00FFFFFF, MakeRGB(255, 255, 255)},
      {imCIELab, 0x00000000, MakeRGB(0, 0, 0)},
      {imCIELab, 0x00FFFFFF, MakeRGB(255, 255, 255)},
  };
  for (const FillCase& c : cases) {
    TImBitmap b(11, 3, c.format);
    b.Fill(c.value);
    // Column 10 of an 11-pixel 1-bit row lies in a partly used second byte, so the fill must reach
    // it as well.
    for (int x : {0, 7, 10}) {
      EXPECT_EQ(b.Pixel(x, 2), c.expected) << PixelFormatName(c.format) << " " << c.value;
    }
  }
}

TEST(BitmapPixels, FillStoresTheFormatsOwnBytes) {
  TImBitmap rgb48(1, 1, imRGB48);
  rgb48.Fill(0x00030201);  // red 1, green 2, blue 3, each × 257, red first
  const uint8_t expected48[6] = {1, 1, 2, 2, 3, 3};
  EXPECT_EQ(std::memcmp(rgb48.Scanline(0), expected48, 6), 0);

  TImBitmap x32(1, 1, im32RGB);
  // The 32-bit format stores blue, green and red, then the top byte 0x7F as the fourth byte.
  x32.Fill(0x7F030201);
  const uint8_t expected32[4] = {3, 2, 1, 0x7F};
  EXPECT_EQ(std::memcmp(x32.Scanline(0), expected32, 4), 0);

  TImBitmap p(3, 1, im8p);
  p.SetPaletteEntry(5, MakeRGB(9, 8, 7));
  p.Fill(5);
  EXPECT_EQ(p.Pixel(2, 0), MakeRGB(9, 8, 7));
}

// A read past any edge, or from an empty bitmap, gives the zero TRGB instead of failing.
TEST(BitmapPixels, PixelOutsideTheImageIsBlack) {
  TImBitmap b(2, 2, im24RGB);
  b.Fill(0xFFFFFF);
  EXPECT_EQ(b.Pixel(2, 0), TRGB{});
  EXPECT_EQ(b.Pixel(-1, 0), TRGB{});
  EXPECT_EQ(TImBitmap().Pixel(0, 0), TRGB{});
}

// Valid indexes are 0..255: setting 256 or -1 changes nothing, and reading 256 gives zero.
// CopyPaletteTo fills an empty bitmap's palette.
TEST(BitmapPixels, PaletteIgnoresIndexesOutOfRange) {
  TImBitmap b(2, 2, im8p);
  EXPECT_EQ(b.PaletteLength(), 256);
  b.SetPaletteEntry(256, MakeRGB(1, 1, 1));
  b.SetPaletteEntry(-1, MakeRGB(1, 1, 1));
  EXPECT_EQ(b.PaletteEntry(256), TRGB{});
  b.SetPaletteEntry(255, MakeRGB(1, 2, 3));
  EXPECT_EQ(b.PaletteEntry(255), MakeRGB(1, 2, 3));
  TImBitmap c;
  b.CopyPaletteTo(c);
  EXPECT_EQ(c.PaletteEntry(255), MakeRGB(1, 2, 3));
}

TEST(BitmapAlpha, ChannelIsCreatedFullAndTracksFullness) {
  TImBitmap b(3, 2, im24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  // AlphaChannel creates the channel on first use: an 8-bit grey bitmap of the same size, filled
  // with 255 and marked full.
  TImBitmap* alpha = b.AlphaChannel();
  ASSERT_NE(alpha, nullptr);
  EXPECT_TRUE(alpha->IsAlpha());
  EXPECT_EQ(alpha->PixelFormat(), im8g);
  EXPECT_EQ(alpha->Width(), 3);
  EXPECT_TRUE(alpha->AlphaFull);
  EXPECT_EQ(b.Alpha(2, 1), 255);
  EXPECT_EQ(alpha->AlphaChannel(), nullptr);  // an alpha channel has none of its own

  // AlphaFull follows each write: a value below 255 clears it, FillAlpha(255) sets it again, and
  // Fill(254) on the channel clears it.
  b.SetAlpha(1, 1, 10);
  EXPECT_FALSE(alpha->AlphaFull);
  b.FillAlpha(255);
  EXPECT_TRUE(alpha->AlphaFull);
  alpha->Fill(254);
  EXPECT_FALSE(alpha->AlphaFull);
}

struct MergeCase {
  TRGB pixel;
  uint8_t alpha;
  TColor background;
  TRGB expected;
};

TEST(BitmapAlpha, RemovingWithMergeBlendsOverTheColour) {
  // Each channel moves from the background toward the pixel by alpha / 255 of their difference. In
  // the last case red is 0x20 + 168 × 64 / 255 ≈ 42, green 0x40 + 36 × 64 / 255 ≈ 9 and blue 0x80
  // − 128 × 64 / 255 ≈ 32 down. Alpha 0 gives the background (TColor 0x0000FF reads as red) and
  // 255 gives the pixel.
  const MergeCase cases[] = {
      {MakeRGB(0, 0, 0), 128, 0xFFFFFF, MakeRGB(127, 127, 127)},
      {MakeRGB(255, 255, 255), 128, 0x000000, MakeRGB(127, 127, 127)},
      {MakeRGB(0, 0, 0), 1, 0xFFFFFF, MakeRGB(254, 254, 254)},  // floor of a negative step
      {MakeRGB(10, 20, 30), 0, 0x0000FF, MakeRGB(255, 0, 0)},
      {MakeRGB(10, 20, 30), 255, 0x0000FF, MakeRGB(10, 20, 30)},
      {MakeRGB(200, 100, 0), 64, 0x00804020, MakeRGB(0x20 + 42, 0x40 + 9, 0x80 - 32)},
  };
  for (const MergeCase& c : cases) {
    TImBitmap b(1, 1, im24RGB);
    b.SetPixel(0, 0, c.pixel);
    b.SetAlpha(0, 0, c.alpha);
    b.RemoveAlphaChannel(true, c.background);
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_EQ(b.Pixel(0, 0), c.expected) << int(c.alpha);
  }
}

TEST(BitmapAlpha, RemovingWithoutMergeOnlyDrops) {
  TImBitmap b(1, 1, im24RGB);
  b.SetAlpha(0, 0, 0);
  // Without merging, the colour stays black even though the pixel was fully transparent.
  b.RemoveAlphaChannel(false, 0xFFFFFF);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST(BitmapAlpha, ReplaceAndDetach) {
  TImBitmap b(2, 2, im24RGB);
  auto alpha = std::make_unique<TImBitmap>(2, 2, im8g);
  alpha->Fill(33);
  // Replace takes ownership of a same-sized grey bitmap, which then counts as an alpha channel.
  // Detach hands it back and leaves the image without one.
  b.ReplaceAlphaChannel(std::move(alpha));
  EXPECT_TRUE(b.AlphaChannelIfAny()->IsAlpha());
  EXPECT_EQ(b.Alpha(1, 1), 33);
  auto detached = b.DetachAlphaChannel();
  ASSERT_NE(detached, nullptr);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(detached->Scanline(0)[0], 33);
  // With true, a missing channel is created full (255) and handed out; with false, null comes
  // back.
  auto created = b.DetachAlphaChannel(true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Scanline(1)[1], 255);
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);

  auto wrong = std::make_unique<TImBitmap>(3, 2, im8g);
  // A channel whose size differs from the image (3 × 2 against 2 × 2) is refused with
  // EImException.
  EXPECT_THROW(b.ReplaceAlphaChannel(std::move(wrong)), EImException);
}

// A small picture where every pixel differs: red = 10x, green = 10y.
void Paint(TImBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, MakeRGB(10 * x, 10 * y, 1));
  }
}

TEST(BitmapCopy, RectanglesAreClippedToBothBitmaps) {
  TImBitmap src(6, 5, im24RGB);
  Paint(src);
  TImBitmap dst(4, 4, im24RGB);
  dst.Fill(0xFFFFFF);
  // Negative source offsets move the start and shorten the run.
  src.CopyRectTo(dst, -1, -2, 0, 0, 4, 4);
  EXPECT_EQ(dst.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(dst.Pixel(1, 2), MakeRGB(0, 0, 1));
  EXPECT_EQ(dst.Pixel(3, 3), MakeRGB(20, 10, 1));
  // Negative destination offsets.
  dst.Fill(0xFFFFFF);
  // A destination offset of -2, -1 means destination (0, 0) takes source (2, 1) and (3, 3) takes
  // source (5, 4). The oversized 10 × 10 run is cut at both edges.
  src.CopyRectTo(dst, 0, 0, -2, -1, 10, 10);
  EXPECT_EQ(dst.Pixel(0, 0), MakeRGB(20, 10, 1));
  EXPECT_EQ(dst.Pixel(3, 3), MakeRGB(50, 40, 1));
  // Entirely outside: nothing.
  dst.Fill(0xFFFFFF);
  // Source column 6 is past the 6-pixel width, so nothing is copied.
  src.CopyRectTo(dst, 6, 0, 0, 0, 3, 3);
  EXPECT_EQ(dst.Pixel(0, 0), MakeRGB(255, 255, 255));
}

TEST(BitmapCopy, BitRunsAtAnyOffset) {
  TImBitmap src(20, 1, im1g);
  for (int x = 0; x < 20; ++x) {
    if (x % 3 == 0) src.Scanline(0)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
  TImBitmap dst(20, 1, im1g);
  dst.Fill(1);
  // Source x 2 maps to destination x 5, so destination x shows source x − 3. Neither offset is a
  // multiple of 8, so the bits shift across byte boundaries, and pixels outside 5..16 keep the
  // fill.
  src.CopyRectTo(dst, 2, 0, 5, 0, 12, 1);
  for (int x = 0; x < 20; ++x) {
    const bool inside = x >= 5 && x < 17;
    const bool expected = inside ? ((x - 3) % 3 == 0) : true;
    EXPECT_EQ(dst.Pixel(x, 0).r == 255, expected) << x;
  }
}

TEST(BitmapCopy, OneBitIntoTrueColourExpands) {
  TImBitmap src(9, 1, im1g);
  src.Scanline(0)[1] = 0x80;  // pixel 8 white
  TImBitmap dst(9, 1, im24RGB);
  dst.Fill(0x0000FF);
  src.CopyRectTo(dst, 0, 0, 0, 0, 9, 1);
  EXPECT_EQ(dst.Pixel(7, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(dst.Pixel(8, 0), MakeRGB(255, 255, 255));
}

TEST(BitmapCopy, AlphaTravelsAndFullnessNeedsBoth) {
  TImBitmap src(2, 2, im24RGB);
  src.SetAlpha(0, 0, 20);
  TImBitmap dst(3, 3, im24RGB);
  dst.AlphaChannel();
  // The last argument carries alpha. Destination (1, 1) gets 20, and (2, 2) gets source (1, 1),
  // which is 255. One value below 255 leaves the channel not full.
  src.CopyRectTo(dst, 0, 0, 1, 1, 2, 2, true);
  EXPECT_EQ(dst.Alpha(1, 1), 20);
  EXPECT_EQ(dst.Alpha(2, 2), 255);
  EXPECT_FALSE(dst.AlphaChannelIfAny()->AlphaFull);

  TImBitmap opaque(2, 2, im24RGB);
  TImBitmap dst2(2, 2, im24RGB);
  opaque.CopyRectTo(dst2, 0, 0, 0, 0, 2, 2, true);
  EXPECT_FALSE(dst2.HasAlphaChannel());  // neither had one
}

TEST(BitmapCrop, KeepsTheInclusiveRectangle) {
  TImBitmap b(6, 5, im24RGB);
  Paint(b);
  b.SetAlpha(2, 1, 99);
  // The inclusive corners 1..3 and 1..2 give 3 × 2, and new (0, 0) is old (1, 1). The alpha
  // channel is cropped too, so old (2, 1) becomes new (1, 0).
  b.Crop(1, 1, 3, 2);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(10, 10, 1));
  EXPECT_EQ(b.Pixel(2, 1), MakeRGB(30, 20, 1));
  EXPECT_EQ(b.Alpha(1, 0), 99);
  EXPECT_EQ(b.AlphaChannelIfAny()->Width(), 3);
}

TEST(BitmapCrop, OutsideTakesTheFillColour) {
  TImBitmap b(2, 2, im24RGB);
  Paint(b);
  // The range -1..2 by 0..2 gives 4 × 3, and new x is old x + 1. Pixels outside the old image take
  // the fill, and 0x00FF0000 reads as blue 255.
  b.Crop(-1, 0, 2, 2, 0x00FF0000);  // one column left and right, one row below
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(0, 0, 255));
  EXPECT_EQ(b.Pixel(1, 0), MakeRGB(0, 0, 1));
  EXPECT_EQ(b.Pixel(2, 1), MakeRGB(10, 10, 1));
  EXPECT_EQ(b.Pixel(3, 2), MakeRGB(0, 0, 255));

  TImBitmap n(2, 2, im24RGB);
  n.Fill(0xFFFFFF);
  n.Crop(0, 0, 2, 1);  // no fill: the new column stays as allocated
  EXPECT_EQ(n.Pixel(2, 0), MakeRGB(0, 0, 0));
}

TEST(BitmapCrop, BackwardsRectangleDoesNothing) {
  TImBitmap b(4, 4, im8g);
  // A right edge left of the left edge, or a bottom above the top, leaves the size unchanged.
  b.Crop(3, 0, 2, 3);
  b.Crop(0, 3, 3, 2);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 4);
}

TEST(BitmapCrop, PaletteAndOneBitImages) {
  TImBitmap p(4, 4, im8p);
  p.SetPaletteEntry(1, MakeRGB(5, 6, 7));
  p.Scanline(3)[3] = 1;
  // Row and column 4 lie outside, and the fill, red 5, green 6, blue 7, matches palette entry 1.
  // New (0, 0) is old (2, 2), which has index 0.
  p.Crop(2, 2, 4, 4, 0x00070605);
  EXPECT_EQ(p.Pixel(1, 1), MakeRGB(5, 6, 7));
  EXPECT_EQ(p.Pixel(2, 2), MakeRGB(5, 6, 7));  // nearest palette entry of the fill
  EXPECT_EQ(p.Pixel(0, 0), MakeRGB(0, 0, 0));

  TImBitmap g(10, 2, im1g);
  g.Fill(1);
  // Columns 3..12 give 10 pixels. Old columns 3..9 become new 0..6 and stay white, while new 7..9
  // take the black fill.
  g.Crop(3, 0, 12, 1, 0x000000);
  EXPECT_EQ(g.Width(), 10);
  EXPECT_EQ(g.Pixel(6, 1).r, 255);
  EXPECT_EQ(g.Pixel(7, 1).r, 0);
}

TEST(BitmapCopy, RectangleConstructor) {
  TImBitmap b(5, 5, im24RGB);
  Paint(b);
  b.SetAlpha(3, 3, 1);
  // The rectangle reaching past the 5 × 5 source is cut at its edge, leaving 3 × 3. The alpha
  // comes along, so old (3, 3) becomes new (1, 1).
  TImBitmap part(b, 2, 2, 10, 10);
  EXPECT_EQ(part.Width(), 3);
  EXPECT_EQ(part.Height(), 3);
  EXPECT_EQ(part.Pixel(0, 0), MakeRGB(20, 20, 1));
  EXPECT_EQ(part.Alpha(1, 1), 1);
}

}  // namespace
