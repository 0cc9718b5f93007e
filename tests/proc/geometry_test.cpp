// Canvas size, quarter turns and mirrors, in every pixel format and on file-backed bitmaps.
#include <gtest/gtest.h>

#include <memory>

#include "image/bitmap.h"
#include "proc/image_proc.h"
#include "proc_test_util.h"
#include "test_util.h"

namespace {

using qvtest::SamePixels;

// Pixel (x, y) of a 24-bit image that tells where it came from.
TRGB Marker(int x, int y) {
  return MakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7);
}

std::unique_ptr<TImBitmap> Marked(int w, int h) {
  auto b = std::make_unique<TImBitmap>(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b->SetPixel(x, y, Marker(x, y));
  }
  return b;
}

TEST(ResizeCanvas, CropKeepsTheCentreRows) {
  auto bOwner = Marked(64, 64);
  TImBitmap& b = *bOwner;
  TImageProc(&b).ResizeCanvas(64, 48, 1, 1, 255);
  ASSERT_EQ(b.Width(), 64);
  ASSERT_EQ(b.Height(), 48);
  EXPECT_EQ(b.Pixel(0, 0), Marker(0, 8));  // (64 − 48) div 2 rows cut at the top
  EXPECT_EQ(b.Pixel(63, 47), Marker(63, 55));
}

TEST(ResizeCanvas, SpecSizesCropAndPad) {
  // 640 × 640 → 640 × 480: source rows 80 … 559 remain.
  TImBitmap tall(640, 640, im8g);
  for (int y = 0; y < 640; ++y) tall.Scanline(y)[5] = static_cast<uint8_t>(y / 3);
  TImageProc(&tall).ResizeCanvas(640, 480, 1, 1, 255);
  EXPECT_EQ(tall.Scanline(0)[5], 80 / 3);
  EXPECT_EQ(tall.Scanline(479)[5], 559 / 3);

  // 480 × 480 → 640 × 480 on black: columns 0 … 79 and 560 … 639 are black.
  TImBitmap square(480, 480, im24RGB);
  square.Fill(0xFFFFFF);
  TImageProc proc(&square);
  proc.Background = 0;
  proc.ResizeCanvas(640, 480, 1, 1, 255);
  ASSERT_EQ(square.Width(), 640);
  for (int x : {0, 79, 560, 639}) EXPECT_EQ(square.Pixel(x, 100), MakeRGB(0, 0, 0)) << x;
  for (int x : {80, 559}) EXPECT_EQ(square.Pixel(x, 100), MakeRGB(255, 255, 255)) << x;
}

TEST(ResizeCanvas, AlignmentsFillAndAlpha) {
  struct Case {
    int w, h, align, firstX, firstY;  // where source (0, 0) lands, or the first kept source pixel
  };
  // 5 × 4 source onto 9 × 3: grows 4 columns, loses 1 row.
  const Case cases[] = {{9, 3, 0, 0, 0}, {9, 3, 1, 2, 0}, {9, 3, 2, 4, 1}};
  for (const Case& c : cases) {
    auto bOwner = Marked(5, 4);
    TImBitmap& b = *bOwner;
    TImageProc proc(&b);
    proc.Background = 0x00332211;  // red 0x11, green 0x22, blue 0x33
    proc.ResizeCanvas(c.w, c.h, c.align, c.align, 100);
    ASSERT_EQ(b.Width(), 9);
    ASSERT_EQ(b.Height(), 3);
    // Vertical shrink by 1: the kept rows start at 0, 0 (1 div 2) or 1.
    const int firstRow = c.align == 2 ? 1 : 0;
    EXPECT_EQ(b.Pixel(c.firstX, 0), Marker(0, firstRow)) << c.align;
    EXPECT_EQ(b.Pixel(c.firstX + 4, 2), Marker(4, firstRow + 2)) << c.align;
    if (c.firstX > 0) {
      EXPECT_EQ(b.Pixel(c.firstX - 1, 1), MakeRGB(0x11, 0x22, 0x33));
      EXPECT_EQ(b.Alpha(c.firstX - 1, 1), 100);
    }
    EXPECT_EQ(b.Alpha(c.firstX, 1), 255);
    EXPECT_FALSE(b.AlphaChannelIfAny()->AlphaFull);
  }
  // Nothing happens for sizes of 0 or less or the same size.
  auto bOwner = Marked(5, 4);
  TImBitmap& b = *bOwner;
  TImageProc proc(&b);
  proc.ResizeCanvas(0, 3, 1, 1, 255);
  proc.ResizeCanvas(5, 4, 1, 1, 0);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_FALSE(b.HasAlphaChannel());
}

// Turns and mirrors, checked pixel by pixel in each format through Pixel().
TEST(RotateImage, QuarterTurnsInEveryFormat) {
  for (TImPixelFormat format :
       {im1g, im8p, im8g, im16g, im24RGB, im32f, imCMYK, imRGB48, im32RGB}) {
    TImBitmap src;
    qvtest::RandomBitmap(src, 13, 7, format, 17 + format, true);
    if (format == im32f) {
      for (int y = 0; y < 7; ++y) {
        auto* f = reinterpret_cast<float*>(src.Scanline(y));
        for (int x = 0; x < 13; ++x) f[x] = static_cast<float>((x * 7 + y) % 11) / 10.0f;
      }
    }
    for (double angle : {90.0, -90.0, 180.0, 270.0, -180.0, 450.0}) {
      TImBitmap b;
      b.Assign(&src, false);
      TImageProc(&b).RotateImage(angle, 1, -1);
      const int turns = ((static_cast<int>(angle) / 90) % 4 + 4) % 4;  // counter-clockwise
      const bool swap = turns % 2 == 1;
      ASSERT_EQ(b.Width(), swap ? 7 : 13);
      ASSERT_EQ(b.Height(), swap ? 13 : 7);
      ASSERT_EQ(b.PixelFormat(), format);
      for (int y = 0; y < b.Height(); ++y) {
        for (int x = 0; x < b.Width(); ++x) {
          int sx = x, sy = y;
          if (turns == 1) {
            sx = 12 - y;
            sy = x;
          }
          if (turns == 2) {
            sx = 12 - x;
            sy = 6 - y;
          }
          if (turns == 3) {
            sx = y;
            sy = 6 - x;
          }
          ASSERT_EQ(b.Pixel(x, y), src.Pixel(sx, sy)) << PixelFormatName(format) << " " << angle;
          ASSERT_EQ(b.Alpha(x, y), src.Alpha(sx, sy));
        }
      }
    }
  }
}

TEST(RotateImage, ThreeByTwo) {
  auto bOwner = Marked(3, 2);
  TImBitmap& b = *bOwner;
  TImageProc(&b).RotateImage(90.0, 1, -1);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Pixel(0, 0), Marker(2, 0));  // the source's top-right pixel
  EXPECT_EQ(b.Pixel(0, 2), Marker(0, 0));  // the top row becomes the left column, bottom to top
  EXPECT_EQ(b.Pixel(1, 0), Marker(2, 1));
}

TEST(RotateImage, HalfTurnEqualsTwoFlipsAndZeroDoesNothing) {
  for (TImPixelFormat format : {im1g, im8g, im24RGB, imRGB48}) {
    TImBitmap turned, flipped, original;
    qvtest::RandomBitmap(turned, 19, 6, format, 3, true);
    flipped.Assign(&turned, false);
    original.Assign(&turned, false);
    TImageProc(&turned).RotateImage(180.0, 1, -1);
    TImageProc flips(&flipped);
    flips.FlipImage(0);
    flips.FlipImage(1);
    EXPECT_TRUE(SamePixels(turned, flipped)) << PixelFormatName(format);
    TImageProc(&original).RotateImage(0.0, 1, -1);
    TImageProc(&original).RotateImage(360.0, 1, -1);
    flips.FlipImage(1);
    flips.FlipImage(0);
    EXPECT_TRUE(SamePixels(original, flipped)) << PixelFormatName(format);
  }
}

TEST(FlipImage, MirrorsColumnsOrRows) {
  auto bOwner = Marked(4, 3);
  TImBitmap& b = *bOwner;
  b.AlphaChannel();
  b.SetAlpha(0, 0, 9);
  TImageProc proc(&b);
  proc.FlipImage(0);
  EXPECT_EQ(b.Pixel(3, 0), Marker(0, 0));
  EXPECT_EQ(b.Pixel(0, 2), Marker(3, 2));
  EXPECT_EQ(b.Alpha(3, 0), 9);
  proc.FlipImage(1);
  EXPECT_EQ(b.Pixel(3, 2), Marker(0, 0));
  EXPECT_EQ(b.Alpha(3, 2), 9);
  // 1-bit rows whose width is not a whole number of bytes.
  TImBitmap bits;
  qvtest::RandomBitmap(bits, 11, 2, im1g, 5);
  TImBitmap mirrored;
  mirrored.Assign(&bits, false);
  TImageProc(&mirrored).FlipImage(0);
  for (int x = 0; x < 11; ++x) EXPECT_EQ(mirrored.Pixel(x, 1), bits.Pixel(10 - x, 1));
}

TEST(RotateImage, OtherAnglesTurnOntoALargerCanvas) {
  TImBitmap b(40, 20, im24RGB);
  b.Fill(0xFFFFFF);
  TImageProc proc(&b);
  proc.Background = 0x0000FF;
  proc.RotateImage(30.0, 1, -1);  // 30°: no quarter turn, then the rest
  EXPECT_EQ(b.Width(), 45);       // ceil(40 cos 30° + 20 sin 30°) = ceil(44.64)
  EXPECT_EQ(b.Height(), 38);      // ceil(40 sin 30° + 20 cos 30°) = ceil(37.32)
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(b.Pixel(22, 19), MakeRGB(255, 255, 255));
}

// Everything that moves pixels works the same on a bitmap whose pixels live in a temporary file.
TEST(Geometry, FileBackedBitmapsGiveTheSameResult) {
  TImBitmap memory;
  qvtest::RandomBitmap(memory, 37, 29, im24RGB, 41, true);
  TImBitmap memoryBits;
  qvtest::RandomBitmap(memoryBits, 37, 29, im1g, 42);
  auto run = [](TImBitmap& b) {
    TImageProc proc(&b);
    proc.Background = 0x102030;
    proc.FlipImage(0);
    proc.FlipImage(1);
    proc.ResizeCanvas(50, 20, 1, 1, 128);
    proc.RotateImage(90.0, 1, -1);
    proc.ResizeCanvas(10, 60, 2, 0, 255);
    proc.RotateImage(-90.0, 1, -1);
  };
  TImBitmap expected, expectedBits;
  expected.Assign(&memory, false);
  expectedBits.Assign(&memoryBits, false);
  run(expected);
  run(expectedBits);

  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->BitmapMinFileSize = 0;
  settings->TempFolder = dir.Str();
  TImBitmap file, fileBits;
  file.Assign(&memory, false);
  fileBits.Assign(&memoryBits, false);
  ASSERT_EQ(file.Location(), imFile);
  run(file);
  run(fileBits);
  EXPECT_EQ(file.Location(), imFile);
  EXPECT_TRUE(SamePixels(file, expected));
  EXPECT_TRUE(SamePixels(fileBits, expectedBits));
}

TEST(Geometry, NoBitmapOrAnEmptyOneIsLeftAlone) {
  TImageProc none;
  none.ResampleImage(10, 10, rfLanczos3);
  none.RotateImage(90.0, 1, -1);
  none.FlipImage(0);
  none.ResizeCanvas(5, 5, 1, 1, 255);
  TImBitmap empty;
  TImageProc proc(&empty);
  proc.ResampleImage(10, 10, rfLanczos3);
  proc.RotateImage(90.0, 1, -1);
  proc.ResizeCanvas(5, 5, 1, 1, 255);
  EXPECT_TRUE(empty.IsEmpty());
}

// An operation whose result cannot be allocated (here: beyond the bitmap limit) reports it and
// leaves the image as it was, instead of skipping itself quietly.
TEST(ProcFailure, OperationsThatCannotAllocateFailAndKeepTheImage) {
  struct Case {
    const char* name;
    bool (*run)(TImageProc&);
  };
  const Case cases[] = {
      {"resample", [](TImageProc& p) { return p.ResampleImage(300, 200, rfLanczos3); }},
      {"fast resample", [](TImageProc& p) { return p.ResampleImage(300, 200, rfFastLinear); }},
      {"turn +90", [](TImageProc& p) { return p.RotateImage(90, 1, -1); }},
      {"turn -90", [](TImageProc& p) { return p.RotateImage(-90, 1, -1); }},
      {"half turn", [](TImageProc& p) { return p.RotateImage(180, 1, -1); }},
      {"canvas", [](TImageProc& p) { return p.ResizeCanvas(40, 40, 1, 1, 255); }},
      {"canvas with alpha", [](TImageProc& p) { return p.ResizeCanvas(40, 40, 1, 1, 100); }},
  };
  for (const Case& c : cases) {
    for (bool withAlpha : {false, true}) {
      auto image = Marked(30, 20);
      if (withAlpha) image->SetAlpha(3, 4, 9);
      TImBitmap before;
      before.Assign(image.get(), false);
      qvtest::ScopedGlobalSettings settings;
      settings->MaxBitmapBytes = 500;  // smaller than any result
      TImageProc proc(image.get());
      EXPECT_FALSE(c.run(proc)) << c.name << withAlpha;
      EXPECT_TRUE(proc.Failed()) << c.name << withAlpha;
      ASSERT_EQ(image->Width(), 30) << c.name;
      ASSERT_EQ(image->Height(), 20) << c.name;
      EXPECT_TRUE(SamePixels(*image, before)) << c.name;
      EXPECT_EQ(image->HasAlphaChannel(), withAlpha) << c.name;
    }
  }
  // Conversions of the colour operations fail the same way.
  auto grey = std::make_unique<TImBitmap>(30, 20, im8g);
  qvtest::ScopedGlobalSettings settings;
  settings->MaxBitmapBytes = 500;
  TImageProc proc(grey.get());
  proc.ShiftIntensity(10, 10, 10);
  EXPECT_TRUE(proc.Failed());
  EXPECT_EQ(grey->PixelFormat(), im8g);
  // With room, nothing fails.
  settings->MaxBitmapBytes = int64_t{1} << 30;
  TImageProc fine(grey.get());
  EXPECT_TRUE(fine.RotateImage(90, 1, -1));
  EXPECT_TRUE(fine.ResampleImage(60, 40, rfLanczos3));
  EXPECT_FALSE(fine.Failed());
}

}  // namespace
