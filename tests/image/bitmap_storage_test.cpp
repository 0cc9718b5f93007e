// Where a bitmap keeps its pixels, and how rows are addressed in each place.
#include <gtest/gtest.h>

#include <QPainter>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "platform/memory.h"
#include "platform/os_bitmap.h"
#include "test_util.h"

namespace {

struct RowLenCase {
  int width;
  TImPixelFormat format;
  int align;
  int64_t rowLen;
};

// Each align value acts as a bit count that a row is rounded up to, as the table shows: 9 one-bit
// pixels at 8 give 16 bits, so 2 bytes, and 7 CIELab pixels of 24 bits give 168 bits, rounded at
// 16 to 176, so 22 bytes.
TEST(BitmapGeometry, RowLengths) {
  const RowLenCase cases[] = {
      {1, im1g, 32, 4},   {3, im24RGB, 32, 12}, {3, im1g, 8, 1},    {9, im1g, 8, 2},
      {33, im1g, 32, 8},  {5, im8g, 32, 8},     {3, im16g, 32, 8},  {1, imRGB48, 32, 8},
      {2, imCMYK, 32, 8}, {3, im24RGB, 8, 9},   {3, im32f, 32, 12}, {7, imCIELab, 16, 22},
  };
  for (const RowLenCase& c : cases) {
    TImBitmap b;
    b.SetRowAlign(c.align);
    // The height of 2 is arbitrary; only the row length, bit count and channel count are checked.
    ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
    EXPECT_EQ(b.RowLen(), c.rowLen)
        << c.width << " " << PixelFormatName(c.format) << " " << c.align;
    EXPECT_EQ(b.BitCount(), PixelFormatBitCount(c.format));
    EXPECT_EQ(b.ChannelCount(), PixelFormatChannelCount(c.format));
  }
}

// The bitmap starts as a 4x4 image, so these checks show that a refused Allocate empties a bitmap
// that already held pixels, not only a new one.
TEST(BitmapGeometry, AllocationFailuresLeaveAnEmptyBitmap) {
  TImBitmap b(4, 4, im24RGB);
  EXPECT_FALSE(b.Allocate(0, 10, im24RGB));
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Allocate(10, -1, im8g));
  EXPECT_FALSE(b.Allocate(10, 10, imNone));
  // Sizes read from a hostile file are refused before anything is allocated.
  EXPECT_FALSE(b.Allocate(kMaxBitmapDimension + 1, 1, im8g));
  // Refused even though neither side is above kMaxBitmapDimension, so the limit also covers the
  // product of the sides.
  EXPECT_FALSE(b.Allocate(kMaxBitmapDimension, kMaxBitmapDimension, im24RGB));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapGeometry, ByteCapComesFromTheSettings) {
  qvtest::ScopedGlobalSettings settings;
  settings->MaxBitmapBytes = 1000;
  TImBitmap b;
  EXPECT_TRUE(b.Allocate(10, 10, im24RGB));  // 100 rows of 32 bytes
  // 100 rows of 100 one-byte pixels come to 10000 bytes, over the cap of 1000 set above.
  EXPECT_FALSE(b.Allocate(100, 100, im8g));
}

// In memory, row 0 has the highest address and each higher row sits one RowLen lower;
// SetRowOrder(1) renumbers the same rows without moving bytes, so the byte written through row 0
// is read back as row 3.
TEST(BitmapStorage, MemoryRowsAreBottomUpUnlessRowOrderIsOne) {
  TImBitmap b(5, 4, im8g);
  ASSERT_EQ(b.Location(), imMemory);
  EXPECT_EQ(b.Scanline(0) - b.Scanline(3), 3 * b.RowLen());  // row 0 is the last in the block
  EXPECT_EQ(b.Scanline(1) - b.Scanline(2), b.RowLen());
  b.Scanline(0)[0] = 42;
  b.SetRowOrder(1);
  EXPECT_EQ(b.Scanline(3)[0], 42);
  EXPECT_EQ(b.Scanline(3) - b.Scanline(0), 3 * b.RowLen());
}

TEST(BitmapStorage, NewStoresAreZeroed) {
  // With -1 the minimum file size comes from physical memory, so this small image stays in memory;
  // with 0 every image goes to a file, so both stores are checked.
  for (int64_t minFile : {int64_t{-1}, int64_t{0}}) {
    qvtest::TempDir dir;
    qvtest::ScopedGlobalSettings settings;
    settings->BitmapMinFileSize = minFile;
    settings->TempFolder = dir.Str();
    TImBitmap b(7, 3, im24RGB);
    for (int y = 0; y < 3; ++y) {
      // Only the 21 pixel bytes of each row (7 pixels of 3 bytes) are checked, not the row
      // padding.
      for (int i = 0; i < 21; ++i) EXPECT_EQ(b.Scanline(y)[i], 0);
    }
  }
}

// A minimum file size of 0 sends even this 10x10 image to a temporary file.
TEST(BitmapStorage, FileBackedRowsStayValidTogether) {
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->BitmapMinFileSize = 0;
  settings->TempFolder = dir.Str();
  TImBitmap b(10, 10, im24RGB);
  ASSERT_EQ(b.Location(), imFile);
  EXPECT_EQ(dir.FileCount(), 0);  // the temporary file is already unlinked
  // Two rows held at once, as flips and canvas moves do.
  uint8_t* row5 = b.Scanline(5);
  uint8_t* row6 = b.Scanline(6);
  row5[0] = 5;
  row6[0] = 6;
  // row5[1] is still 0 from the zeroed store and row6[0] holds 6, so the swap leaves row 5 with 5,
  // 6 and row 6 with 0, which only holds if both pointers address live memory at once.
  std::swap(row5[1], row6[0]);
  EXPECT_EQ(b.Scanline(5)[0], 5);
  EXPECT_EQ(b.Scanline(5)[1], 6);
  EXPECT_EQ(b.Scanline(6)[0], 0);
  // Top-down in the file.
  EXPECT_EQ(b.Scanline(6) - b.Scanline(5), b.RowLen());
}

// The store is chosen again on every Allocate: 10 rows of 12 bytes (10 pixels padded to 32 bits)
// are 120 bytes, under the bitmap's own limit of 1000; 100 rows of 100 bytes are 10000 bytes, over
// it.
TEST(BitmapStorage, LargeImagesGoToAFile) {
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->TempFolder = dir.Str();
  TImBitmap b;
  b.SetMinFileSize(1000);
  ASSERT_TRUE(b.Allocate(10, 10, im8g));  // 120 bytes
  EXPECT_EQ(b.Location(), imMemory);
  ASSERT_TRUE(b.Allocate(100, 100, im8g));  // 10000 bytes
  EXPECT_EQ(b.Location(), imFile);
  ASSERT_TRUE(b.Allocate(10, 10, im8g));
  EXPECT_EQ(b.Location(), imMemory);
}

TEST(BitmapStorage, MinFileSizeFollowsTheGlobalSetting) {
  qvtest::ScopedGlobalSettings settings;
  settings->BitmapMinFileSize = 12345;
  // Each fresh bitmap reads the global setting, so the temporaries here see the value just set.
  EXPECT_EQ(TImBitmap().MinFileSize(), 12345);
  settings->BitmapMinFileSize = -1;
  // With -1 the value is the physical memory size divided by 1.1 and truncated to an integer.
  EXPECT_EQ(TImBitmap().MinFileSize(),
            static_cast<int64_t>(static_cast<double>(qv::PhysicalMemoryBytes()) / 1.1));
}

// Sets the test limit on a single memory block for the lifetime of the object and passes 0 to
// qv::SetBlockLimitForTesting when it is destroyed.
class BlockLimit {
 public:
  explicit BlockLimit(std::size_t bytes) { qv::SetBlockLimitForTesting(bytes); }
  ~BlockLimit() { qv::SetBlockLimitForTesting(0); }
};

TEST(BitmapStorage, SegmentsWhenOneBlockCannotBeHad) {
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->TempFolder = dir.Str();
  BlockLimit limit(4 << 20);
  TImBitmap b;
  // Each row is 3000 bytes (already a multiple of 4), so the image needs 12,000,000 bytes, well
  // over the 4 MB block limit.
  ASSERT_TRUE(b.Allocate(1000, 4000, im24RGB));  // 12 MB in four chunks of 3 MB
  EXPECT_TRUE(b.IsSegmented());
  EXPECT_EQ(b.Location(), imMemory);
  // The first byte of each row holds its row number modulo 256, so rows on both sides of a chunk
  // boundary are shown to have their own storage.
  for (int y = 0; y < 4000; ++y) b.Scanline(y)[0] = static_cast<uint8_t>(y);
  for (int y = 0; y < 4000; ++y) ASSERT_EQ(b.Scanline(y)[0], static_cast<uint8_t>(y));
  // The first byte of a 24-bit pixel is its blue value, so pixel (0, 1001) reads the byte written
  // for row 1001, which is 233 after the cast.
  EXPECT_EQ(b.Pixel(0, 1001).b, static_cast<uint8_t>(1001));
}

TEST(BitmapStorage, FallsBackToAFileWhenMemoryRunsOut) {
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->TempFolder = dir.Str();
  // With a 1 MB limit the 12 MB image is held neither as one block nor in segments; the asserts
  // show it lands in a file.
  BlockLimit limit(1 << 20);
  TImBitmap b;
  ASSERT_TRUE(b.Allocate(1000, 4000, im24RGB));
  EXPECT_EQ(b.Location(), imFile);
  EXPECT_FALSE(b.IsSegmented());

  // Without the file fallback the same request fails and the bitmap is left empty.
  settings->FileFallback = false;
  TImBitmap c;
  EXPECT_FALSE(c.Allocate(1000, 4000, im24RGB));
  EXPECT_TRUE(c.IsEmpty());
}

TEST(BitmapStorage, DesktopBitmapRefusesWideFormats) {
  const std::pair<TImPixelFormat, const char*> cases[] = {
      {im32f, "im32f pixel format not allowed when ImBitmap.Location=imTBitmap"},
      {imCMYK, "imCMYK pixel format not allowed when ImBitmap.Location=imTBitmap"},
      {imRGB48, "imRGB48 pixel format not allowed when ImBitmap.Location=imTBitmap"},
      {imCIELab, "imCIELab pixel format not allowed when ImBitmap.Location=imTBitmap"},
  };
  // Each case sets the desktop location before allocating, so Allocate must throw EImException
  // with exactly the given message.
  for (const auto& [format, message] : cases) {
    TImBitmap b;
    b.SetLocation(imTBitmap);
    try {
      b.Allocate(4, 4, format);
      // Reached only if Allocate returned without throwing.
      ADD_FAILURE() << "no exception for " << PixelFormatName(format);
    } catch (const EImException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// Moving a wide-format image to a desktop bitmap (SetLocation, or Canvas) raises the exception
// and leaves the image as it was: size, format, place, pixels and alpha channel.
TEST(BitmapStorage, RefusedMoveToADesktopBitmapKeepsTheImage) {
  for (TImPixelFormat format : {im32f, imCMYK, imRGB48, imCIELab}) {
    for (bool canvas : {false, true}) {
      TImBitmap b;
      b.SetLocation(imMemory);
      ASSERT_TRUE(b.Allocate(5, 3, format));
      // Every byte, padding included, gets a distinct pattern, so any byte lost, moved or zeroed
      // by the refused move would show up.
      for (int y = 0; y < 3; ++y) {
        for (int64_t i = 0; i < b.RowLen(); ++i)
          b.Scanline(y)[i] = static_cast<uint8_t>(y * 31 + i);
      }
      b.SetAlpha(2, 1, 77);
      // Canvas() moves the bitmap to a desktop bitmap as its first step, as CanvasDrawsOnThePixels
      // shows, so both paths must refuse the same formats.
      EXPECT_THROW(canvas ? static_cast<void>(b.Canvas()) : b.SetLocation(imTBitmap), EImException)
          << PixelFormatName(format);
      ASSERT_EQ(b.Width(), 5) << PixelFormatName(format) << canvas;
      ASSERT_EQ(b.Height(), 3);
      EXPECT_EQ(b.PixelFormat(), format);
      EXPECT_EQ(b.Location(), imMemory);
      for (int y = 0; y < 3; ++y) {
        for (int64_t i = 0; i < b.RowLen(); ++i) {
          ASSERT_EQ(b.Scanline(y)[i], static_cast<uint8_t>(y * 31 + i)) << y << " " << i;
        }
      }
      EXPECT_EQ(b.Alpha(2, 1), 77);
    }
  }
}

// A 16-bit grey request becomes 8-bit grey: 3 one-byte pixels are 24 bits, padded to 32, giving a
// RowLen of 4.
TEST(BitmapStorage, DesktopBitmapHoldsSixteenBitGreyAsEightBit) {
  TImBitmap b;
  b.SetLocation(imTBitmap);
  ASSERT_TRUE(b.Allocate(3, 2, im16g));
  EXPECT_EQ(b.PixelFormat(), im8g);
  EXPECT_EQ(b.BitCount(), 8);
  EXPECT_EQ(b.RowLen(), 4);
}

TEST(BitmapStorage, CanvasDrawsOnThePixels) {
  TImBitmap b(20, 10, im24RGB);
  b.Fill(0xFFFFFF);
  // Asking for the canvas moves the pixels to a desktop bitmap, which the next check confirms.
  TImCanvas* canvas = b.Canvas();
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(b.Location(), imTBitmap);
  QPainter* p = canvas->Painter();
  ASSERT_TRUE(p->isActive());
  // The rectangle covers columns 0 to 4 and rows 0 to 2, so (4, 2) is red and (5, 2), just
  // outside, stays white.
  p->fillRect(0, 0, 5, 3, QColor(255, 0, 0));
  // The pixels are read only after the painter is ended.
  p->end();
  EXPECT_EQ(b.Pixel(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(b.Pixel(4, 2), MakeRGB(255, 0, 0));
  EXPECT_EQ(b.Pixel(5, 2), MakeRGB(255, 255, 255));
  EXPECT_EQ(b.Pixel(19, 9), MakeRGB(255, 255, 255));
}

// Canvas() on an empty bitmap allocates it as im24RGB.
TEST(BitmapStorage, CanvasOnAnEmptyBitmapMakesItTrueColour) {
  TImBitmap b;
  ASSERT_NE(b.Canvas(), nullptr);
  EXPECT_EQ(b.PixelFormat(), im24RGB);
  EXPECT_FALSE(b.IsEmpty());
}

TEST(BitmapStorage, MovingBetweenStoresKeepsEverything) {
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->TempFolder = dir.Str();
  TImBitmap b(9, 7, im24RGB);
  for (int y = 0; y < 7; ++y) {
    // Red reaches at most 160 and green at most 180, so every value fits in a byte.
    for (int x = 0; x < 9; ++x) b.SetPixel(x, y, MakeRGB(x * 20, y * 30, 7));
  }
  b.SetAlpha(3, 4, 77);
  // The sequence makes each move between file, desktop bitmap and memory in both directions.
  for (TImLocation to : {imFile, imTBitmap, imMemory, imTBitmap, imFile, imMemory}) {
    b.SetLocation(to);
    EXPECT_EQ(b.Location(), to);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 9; ++x) ASSERT_EQ(b.Pixel(x, y), MakeRGB(x * 20, y * 30, 7));
    }
    EXPECT_EQ(b.Alpha(3, 4), 77);
  }
}

TEST(BitmapStorage, EncapsulatedMemoryIsUsedInPlace) {
  // Each row has 3 grey bytes padded to 4, matching 32-bit row alignment.
  uint8_t pixels[2][4] = {{1, 2, 3, 0}, {4, 5, 6, 0}};  // two rows of 3 grey pixels
  {
    TImBitmap b;
    // The last argument is the row order: with 1, row 0 is the first row of the array, so Pixel(2,
    // 1) reads pixels[1][2], which is 6.
    b.EncapsulateMemory(pixels, 3, 2, im8g, 1);
    EXPECT_EQ(b.Scanline(0), &pixels[0][0]);
    EXPECT_EQ(b.Pixel(2, 1).g, 6);
    b.Scanline(1)[0] = 9;
    b.SetRowOrder(0);
    // With row order 0, row 0 becomes the last row of the array, as it is for memory the bitmap
    // allocates itself.
    EXPECT_EQ(b.Scanline(0), &pixels[1][0]);
  }  // never freed by the bitmap
  // The write through Scanline(1) went straight into the caller's array, which is still valid
  // after the bitmap is gone.
  EXPECT_EQ(pixels[1][0], 9);
}

TEST(BitmapStorage, SizeChangesKeepThePicture) {
  TImBitmap b(4, 3, im8g);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) b.Scanline(y)[x] = static_cast<uint8_t>(10 * y + x);
  }
  b.SetAlpha(1, 1, 50);
  // Widening keeps existing columns and zeroes the new ones: row 2 column 3 keeps 23, and column 5
  // reads 0.
  b.SetWidth(6);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Scanline(2)[3], 23);
  EXPECT_EQ(b.Scanline(2)[5], 0);
  // Shrinking keeps rows 0 and 1, so row 1 column 2 still holds 12.
  b.SetHeight(2);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(b.Scanline(1)[2], 12);
  ASSERT_TRUE(b.HasAlphaChannel());
  // The alpha channel follows both size changes and keeps its value at (1, 1).
  EXPECT_EQ(b.AlphaChannelIfAny()->Width(), 6);
  EXPECT_EQ(b.AlphaChannelIfAny()->Height(), 2);
  EXPECT_EQ(b.Alpha(1, 1), 50);
}

TEST(BitmapStorage, AllocateReusesAnEqualStore) {
  TImBitmap b(4, 4, im8g);
  uint8_t* row = b.Scanline(0);
  row[0] = 3;
  // Same size and format: the store and its contents are kept, not reallocated or zeroed.
  ASSERT_TRUE(b.Allocate(4, 4, im8g));
  EXPECT_EQ(b.Scanline(0), row);
  EXPECT_EQ(b.Scanline(0)[0], 3);
  // Calling AlphaChannel() gives the bitmap an alpha channel for the next step to drop.
  b.AlphaChannel();
  ASSERT_TRUE(b.Allocate(5, 4, im8g));  // a new store drops the alpha channel
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(BitmapStorage, AssigningAnEmptyBitmapToADesktopBitmapChangesNothing) {
  TImBitmap b;
  b.SetLocation(imTBitmap);
  ASSERT_TRUE(b.Allocate(3, 3, im24RGB));
  // 0x00FF00 is green in the 0x00BBGGRR order, as Pixel(1, 1) then shows.
  b.Fill(0x00FF00);
  TImBitmap empty;
  b.Assign(&empty);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Pixel(1, 1), MakeRGB(0, 255, 0));
}

TEST(BitmapStorage, AssignCopiesPixelsPaletteAlphaAndParams) {
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->TempFolder = dir.Str();
  // Both passes use the same settings, first in memory and then with every image in a file, so
  // Assign is checked for both stores.
  for (int64_t minFile : {int64_t{-1}, int64_t{0}}) {
    settings->BitmapMinFileSize = minFile;
    TImBitmap a(5, 5, im8p);
    a.SetPaletteEntry(3, MakeRGB(1, 2, 3));
    a.Scanline(4)[4] = 3;
    a.SetAlpha(4, 4, 9);
    // Calling Params() gives a its parameters, so there is something for Assign to copy.
    a.Params();
    TImBitmap b;
    b.Assign(&a);
    EXPECT_EQ(b.PixelFormat(), im8p);
    EXPECT_EQ(b.Pixel(4, 4), MakeRGB(1, 2, 3));
    EXPECT_EQ(b.Alpha(4, 4), 9);
    EXPECT_TRUE(b.AlphaChannelIfAny()->IsAlpha());
    EXPECT_TRUE(b.HasParams());
    // The copied parameters belong to b, not to a.
    EXPECT_EQ(b.Params().Owner(), &b);
    TImBitmap c;
    // AssignImage copies pixels and palette but, unlike Assign, not the alpha channel.
    c.AssignImage(a);
    EXPECT_EQ(c.Pixel(4, 4), MakeRGB(1, 2, 3));
    EXPECT_FALSE(c.HasAlphaChannel());
  }
}

TEST(BitmapStorage, ChangesAreNotified) {
  TImBitmap b;
  int calls = 0;
  b.OnChange = [&] { ++calls; };
  // Allocate raises OnChange once and sets Modified to 1.
  b.Allocate(2, 2, im24RGB);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(b.Modified, 1);
  b.Modified = 0;
  b.Fill(0);
  b.ConvertTo(im8g);
  b.SetAlpha(0, 0, 1);
  // Only a lower bound: Fill, ConvertTo and SetAlpha each raise at least one notification, and
  // Modified is set again after the reset.
  EXPECT_GE(calls, 4);
  EXPECT_EQ(b.Modified, 1);
}

TEST(BitmapStorage, CopiesFromADesktopBitmap) {
  qv::OsBitmap os;
  ASSERT_TRUE(os.Create(4, 2, 24));
  {
    // The painter's scope ends before the copy, so its drawing is finished when AssignOsBitmap
    // reads the image.
    QPainter p(&os.Image());
    p.fillRect(0, 0, 4, 2, QColor(10, 20, 30));
  }
  TImBitmap b;
  b.AssignOsBitmap(os);
  EXPECT_EQ(b.PixelFormat(), im24RGB);
  EXPECT_EQ(b.Pixel(3, 1), MakeRGB(10, 20, 30));
}

// Every kind of store must give the same picture after the same operations: each store is made
// directly (block, segments, file, desktop bitmap, caller memory), written, read upside down,
// resized, cropped with a fill and converted, and every step is compared with the block's result.
enum class Backend { kBlock, kSegments, kFile, kDesktop, kCaller };

// The whole visible state of a bitmap; the defaulted == compares all five fields.
struct Snapshot {
  int width = 0;
  int height = 0;
  TImPixelFormat format = imNone;
  std::vector<TRGB> pixels;
  std::vector<uint8_t> alpha;
  bool operator==(const Snapshot&) const = default;
};

// Pixels and alpha are read through Pixel and Alpha in row-major order, index y * width + x, so
// the store's layout and row order play no part.
Snapshot Take(const TImBitmap& b) {
  Snapshot s{b.Width(), b.Height(), b.PixelFormat(), {}, {}};
  for (int y = 0; y < b.Height(); ++y) {
    for (int x = 0; x < b.Width(); ++x) {
      s.pixels.push_back(b.Pixel(x, y));
      s.alpha.push_back(b.Alpha(x, y));
    }
  }
  return s;
}

// Builds a 200x100 im24RGB bitmap on the given store, checks the store was really used, then runs
// the same five steps and returns one snapshot after each.
std::vector<Snapshot> RunOnBackend(Backend backend) {
  constexpr int kWidth = 200, kHeight = 100;  // 60000 bytes of im24RGB rows
  qvtest::TempDir dir;
  qvtest::ScopedGlobalSettings settings;
  settings->TempFolder = dir.Str();
  if (backend == Backend::kFile) settings->BitmapMinFileSize = 0;
  // One block of the image cannot be had, chunks of a quarter of it can.
  std::optional<BlockLimit> limit;
  // A quarter of the 60000 bytes is 15000, under the 16384 limit.
  if (backend == Backend::kSegments) limit.emplace(16384);
  // 600 bytes per row is already a multiple of 4, so the buffer holds 100 unpadded rows.
  std::vector<uint8_t> callerPixels(static_cast<size_t>(600 * kHeight));

  TImBitmap b;
  // The location is set before Allocate, so the store is a desktop bitmap from the start.
  if (backend == Backend::kDesktop) b.SetLocation(imTBitmap);
  if (backend == Backend::kCaller) {
    b.EncapsulateMemory(callerPixels.data(), kWidth, kHeight, im24RGB, 0);
  } else {
    EXPECT_TRUE(b.Allocate(kWidth, kHeight, im24RGB));
  }
  switch (backend) {
    case Backend::kBlock:
      EXPECT_EQ(b.Location(), imMemory);
      EXPECT_FALSE(b.IsSegmented());
      break;
    case Backend::kSegments:
      EXPECT_EQ(b.Location(), imMemory);
      EXPECT_TRUE(b.IsSegmented());
      break;
    case Backend::kFile:
      EXPECT_EQ(b.Location(), imFile);
      break;
    case Backend::kDesktop:
      EXPECT_EQ(b.Location(), imTBitmap);
      EXPECT_NE(b.OsBitmapStore(), nullptr);
      break;
    case Backend::kCaller:
      // The caller's buffer is used with row order 0, so its first bytes are the last row.
      EXPECT_EQ(b.Scanline(kHeight - 1), callerPixels.data());
      break;
  }

  std::vector<Snapshot> steps;
  // 0x00336699 gives blue 0x33, green 0x66 and red 0x99 in the 0x00BBGGRR order.
  b.Fill(0x00336699);
  for (int y = 0; y < kHeight; y += 3) {
    // Every third row gets a pixel every 11 columns, starting at (y * 7) % 11, so the pattern
    // shifts between rows.
    for (int x = (y * 7) % 11; x < kWidth; x += 11) {
      b.SetPixel(x, y, MakeRGB(static_cast<uint8_t>(x), static_cast<uint8_t>(y * 2), 200));
    }
  }
  // Rows written straight through Scanline land where Pixel reads them.
  for (int y = 0; y < kHeight; ++y) b.Scanline(y)[3 * (y % kWidth)] = static_cast<uint8_t>(y + 1);
  b.SetAlpha(5, 6, 77);
  // (199, 99) is the last pixel of the picture.
  b.SetAlpha(199, 99, 3);
  steps.push_back(Take(b));

  // Renumbering flips the picture vertically, so this snapshot differs from the first.
  b.SetRowOrder(1);  // the same rows numbered from the other end
  steps.push_back(Take(b));
  // Row order is set back to 0 before the remaining steps.
  b.SetRowOrder(0);

  // Widening to 211 adds columns and the new height of 93 drops the last 7 rows.
  b.SetWidth(211);
  b.SetHeight(93);
  steps.push_back(Take(b));

  // The negative left coordinate reaches outside the picture, which is where the fill value
  // 0x000000FF, red in the 0x00BBGGRR order, comes in.
  EXPECT_TRUE(b.Crop(-3, 10, 180, 101, 0x000000FF));
  steps.push_back(Take(b));

  EXPECT_TRUE(b.ConvertTo(im8g));
  steps.push_back(Take(b));
  return steps;
}

TEST(BitmapStorage, EveryStoreGivesTheSamePicture) {
  // The single-block store in memory gives the reference snapshots.
  const std::vector<Snapshot> expected = RunOnBackend(Backend::kBlock);
  ASSERT_EQ(expected.size(), 5u);
  // Row 0 has its first set pixel at column 11, MakeRGB(11, 0, 200), and the Scanline write in row
  // 0 only touches pixel 0.
  EXPECT_EQ(expected[0].pixels[11], MakeRGB(11, 0, 200));
  // Index 6 * 200 + 5 = 1205 is pixel (5, 6), given alpha 77 in the first step.
  EXPECT_EQ(expected[0].alpha[6 * 200 + 5], 77);
  EXPECT_NE(expected[0], expected[1]);
  const struct {
    Backend backend;
    const char* name;
  } kCases[] = {{Backend::kSegments, "segments"},
                {Backend::kFile, "temporary file"},
                {Backend::kDesktop, "desktop bitmap"},
                {Backend::kCaller, "caller memory"}};
  for (const auto& c : kCases) {
    // Failures are labelled with the store, then with the step index.
    SCOPED_TRACE(c.name);
    const std::vector<Snapshot> got = RunOnBackend(c.backend);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      EXPECT_EQ(got[i].width, expected[i].width);
      EXPECT_EQ(got[i].height, expected[i].height);
      EXPECT_EQ(got[i].format, expected[i].format);
      EXPECT_TRUE(got[i].pixels == expected[i].pixels);
      EXPECT_TRUE(got[i].alpha == expected[i].alpha);
    }
  }
}

}  // namespace
