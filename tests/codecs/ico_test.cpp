// The icon and cursor reader and the icon writer: every entry of files written by other programs
// against an independent decoder, entry selection past 16 entries, AND masks and the screen colour
// of 1-bit icons, hot spots, the writer's directory and masks, and files that must fail cleanly.
#include "codecs/ico.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Root of the icon fixtures; the first test expects each file under good/ to have one PNG per
// entry beside it, named stem-index.png.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "ico";

// Appends v little-endian, low byte first; bits above 16 are dropped, so Put16(b, 0x1234) appends
// 0x34 then 0x12.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, so 0x11223344 becomes the bytes 44 33 22 11, the order every ICO and DIB field
// uses.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Reads a little-endian 32-bit field at byte `at`; the top byte is widened to uint32_t before its
// shift into bits 24 to 31.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A DIB of an icon: 40-byte header (height doubled), palette, colour rows and AND rows as given.
Bytes MakeDib(int width, int height, int bits, const std::vector<TRGB>& palette, const Bytes& rows,
              const Bytes& andRows) {
  Bytes b;
  // The header size; the damaged-file test overwrites this field to make it invalid.
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height * 2));
  Put16(b, 1);
  // Planes is always 1; the bit count decides whether the palette and AND-mask paths are taken.
  Put16(b, static_cast<uint32_t>(bits));
  // Compression 0 is uncompressed rows, and the size field below counts both the colour rows and
  // the mask rows.
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(rows.size() + andRows.size()));
  // X and Y resolution, colours used and colours important are all zero, so the palette length
  // comes from the bit count.
  for (int i = 0; i < 4; ++i) Put32(b, 0);
  // Palette entries are stored blue, green, red, reserved, the reverse of TRGB's order.
  for (const TRGB& c : palette) b.insert(b.end(), {c.b, c.g, c.r, 0});
  // Rows are copied as given, so callers pass them bottom-up and padded to 4 bytes: a 1-pixel
  // 32-bit row is 4 bytes, and a 1-bit AND row of up to 32 pixels is also 4.
  b.insert(b.end(), rows.begin(), rows.end());
  b.insert(b.end(), andRows.begin(), andRows.end());
  return b;
}

// A directory of type 1 or 2 with one entry per image (16 x 16 and 32 bits as declared sizes, or
// the hot spot for cursors), then the images.
Bytes MakeIcon(const std::vector<Bytes>& images, int type = 1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, static_cast<uint32_t>(type));
  Put16(b, static_cast<uint32_t>(images.size()));
  // The first image follows the 6-byte header and one 16-byte entry per image; for 18 images that
  // is 6 + 288 = 294.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const Bytes& image : images) {
    // Every entry claims 16 x 16 whatever its DIB holds, so the tests that pass depend on the
    // reader taking the size from the image itself.
    b.insert(b.end(), {16, 16, 0, 0});
    // For cursors these two fields are the hot spot, x 7 and y 9, which the cursor test expects
    // back.
    Put16(b, type == 1 ? 1 : 7);
    Put16(b, type == 1 ? 32 : 9);
    Put32(b, static_cast<uint32_t>(image.size()));
    // Each offset is the running sum, so the images must be appended below in the same order as
    // their entries.
    Put32(b, offset);
    offset += static_cast<uint32_t>(image.size());
  }
  for (const Bytes& image : images) b.insert(b.end(), image.begin(), image.end());
  return b;
}

// Reads bytes from memory as a cursor or an icon and can hand back the failure the reader
// reported.
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params, bool cursor = false,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  const bool ok = cursor ? qv::ico::ReadCur(in, bitmap, params, progress, false)
                         : qv::ico::Read(in, bitmap, params, progress, false);
  // Success and the progress abort flag must agree: any failed read has to set Aborting, and a
  // successful one must leave it clear.
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

TEST(Ico, EveryEntryOfFilesOfOtherProgramsMatchesAnIndependentDecoder) {
  const auto files = qvtest::FixtureFiles(kData / "good", {".ico", ".cur"});
  // At least six fixtures, so an empty or missing directory cannot pass by looping over nothing.
  ASSERT_GE(files.size(), 6u);
  for (const auto& file : files) {
    const bool cursor = file.extension() == ".cur";
    qv::ByteReader in;
    ASSERT_TRUE(in.OpenFile(file.string()));
    const int count = qv::ico::PageCount(in);
    ASSERT_GE(count, 1) << file;
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(file.filename().string() + " entry " + std::to_string(i));
      TImBitmap bitmap;
      TIOParams params;
      // Entries are chosen here through the generic page index; other tests use IcoImageIndex.
      params.SetPageIndex(i);
      ASSERT_TRUE(
          qvtest::ReadWith(cursor ? qv::ico::ReadCur : qv::ico::Read, file, bitmap, params));
      EXPECT_EQ(params.ImageCount(), count);
      auto png = file.parent_path() / (file.stem().string() + "-" + std::to_string(i) + ".png");
      qvtest::ExpectMatchesPng(bitmap, png);
      if (file.filename() == "im-16-32-png256.ico") {
        // In this fixture only entry 2, the 256 x 256 one, is stored as PNG.
        EXPECT_EQ(params.IcoPngEncoded, i == 2);
      }
      if (cursor) {
        // Every cursor fixture was made with its hot spot at (3, 4).
        EXPECT_EQ(params.CurXHotSpot, 3);
        EXPECT_EQ(params.CurYHotSpot, 4);
      }
    }
  }
}

TEST(Ico, DirectoryFieldsOfTheFileRead) {
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(qvtest::ReadWith(qv::ico::Read, kData / "good" / "other-idle.ico", bitmap, params));
  EXPECT_EQ(params.ImageCount(), 7);
  EXPECT_EQ(params.IcoSizes[0], (TImIconSize{32, 32}));
  EXPECT_EQ(params.IcoSizes[4], (TImIconSize{48, 48}));
  EXPECT_EQ(params.IcoBitCounts[0], 4);
  EXPECT_EQ(params.IcoBitCounts[2], 8);
  EXPECT_EQ(params.IcoBitCounts[6], 32);
  // Slot 7 lies past the seven entries and must stay zero.
  EXPECT_EQ(params.IcoBitCounts[7], 0);
  // With no entry chosen, entry 0 is read, and it is the 4-bit one, which gives these sample
  // values.
  EXPECT_EQ(params.BitsPerSample, 4);
  EXPECT_EQ(params.SamplesPerPixel, 1);
  EXPECT_FALSE(params.IcoPngEncoded);

  // The 256 x 256 entry written as 0 in the directory.
  ASSERT_TRUE(
      qvtest::ReadWith(qv::ico::Read, kData / "good" / "im-16-32-png256.ico", bitmap, params));
  // params is reused from the first read; a width byte of 0 in the directory must read as 256.
  EXPECT_EQ(params.IcoSizes[2], (TImIconSize{256, 256}));
}

TEST(Ico, AnyEntryOfALargeDirectoryCanBeChosen) {
  // 18 one-pixel 32-bit images; image i has red = i.
  std::vector<Bytes> images;
  for (int i = 0; i < 18; ++i) {
    // Pixel bytes are blue, green, red, alpha, so image i has red i, with alpha 255 and an
    // all-clear AND row.
    images.push_back(MakeDib(1, 1, 32, {}, {0, 0, static_cast<uint8_t>(i), 255}, {0, 0, 0, 0}));
  }
  const Bytes file = MakeIcon(images);
  // 15 and 16 lie either side of a 16-entry limit, and 17 is the last entry.
  for (int index : {0, 15, 16, 17}) {
    TImBitmap bitmap;
    TIOParams params;
    params.IcoImageIndex = index;
    ASSERT_TRUE(Load(file, bitmap, params)) << index;
    EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(uint8_t(index), 0, 0));
    EXPECT_EQ(params.ImageCount(), 18);
  }
  TImBitmap bitmap;
  TIOParams params;
  // 18 is one past the last entry and must fail rather than wrap or clamp.
  params.IcoImageIndex = 18;
  qv::CodecFailure failure;
  EXPECT_FALSE(Load(file, bitmap, params, false, &failure));
}

TEST(Ico, ChoosingAnImageBeyondTheDirectoryFails) {
  const Bytes image = MakeDib(1, 1, 32, {}, {1, 2, 3, 255}, {0, 0, 0, 0});
  TImBitmap bitmap;
  TIOParams params;
  params.IcoImageIndex = 3;
  // With three entries, index 3 fails and index 2, the last, loads.
  EXPECT_FALSE(Load(MakeIcon({image, image, image}), bitmap, params));
  params.IcoImageIndex = 2;
  EXPECT_TRUE(Load(MakeIcon({image, image, image}), bitmap, params));
}

TEST(Ico, OneBitIconsShowTheScreenColourThroughTheMask) {
  // 4 x 1: colour bits 0 1 0 1, AND bits 0 0 1 1.
  const Bytes dib =
      MakeDib(4, 1, 1, {TRGB{0, 0, 0}, TRGB{255, 255, 255}}, {0x50, 0, 0, 0}, {0x30, 0, 0, 0});
  struct Case {
    TRGB screen;
    uint8_t third, fourth;  // grey levels of the masked pixels
  };
  // Masked pixels follow the screen colour: pixel 2 (colour 0, AND 1) shows the screen itself, and
  // pixel 3 (colour 1, AND 1) shows its inverse, so white gives 255 and 0 and black gives 0 and
  // 255.
  for (const Case& c : {Case{TRGB{255, 255, 255}, 255, 0}, Case{TRGB{0, 0, 0}, 0, 255}}) {
    TImBitmap bitmap;
    TIOParams params;
    params.IcoBackground = c.screen;
    ASSERT_TRUE(Load(MakeIcon({dib}), bitmap, params));
    // The icon stays 1-bit grey; the mask goes to the alpha channel, not into a colour format.
    ASSERT_EQ(bitmap.PixelFormat(), im1g);
    EXPECT_EQ(bitmap.Pixel(0, 0).r, 0);
    EXPECT_EQ(bitmap.Pixel(1, 0).r, 255);
    EXPECT_EQ(bitmap.Pixel(2, 0).r, c.third);
    EXPECT_EQ(bitmap.Pixel(3, 0).r, c.fourth);
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.Alpha(0, 0), 255);
    EXPECT_EQ(bitmap.Alpha(1, 0), 255);
    EXPECT_EQ(bitmap.Alpha(2, 0), 0);
    EXPECT_EQ(bitmap.Alpha(3, 0), 0);
  }
}

TEST(Ico, ThirtyTwoBitIconsUseTheAndMaskOnlyWhenEveryAlphaIsZero) {
  struct Case {
    uint8_t alpha0, alpha1;
    uint8_t expected0, expected1;
  };
  // AND byte 0x40 sets bit 6, which marks the second pixel; the mask is used only when both alpha
  // bytes are 0.
  const Case cases[] = {
      {0, 0, 255, 0},        // fourth bytes unused: the AND mask (second pixel masked)
      {128, 255, 128, 255},  // real alpha wins over the mask
  };
  for (const Case& c : cases) {
    const Bytes dib =
        MakeDib(2, 1, 32, {}, {1, 2, 3, c.alpha0, 4, 5, 6, c.alpha1}, {0x40, 0, 0, 0});
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeIcon({dib}), bitmap, params));
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.Alpha(0, 0), c.expected0);
    EXPECT_EQ(bitmap.Alpha(1, 0), c.expected1);
    // Colour bytes 4, 5, 6 are blue, green, red, and the colour is kept whichever source the alpha
    // came from.
    EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(6, 5, 4));
    EXPECT_EQ(params.SamplesPerPixel, 4);
  }
}

TEST(Ico, CursorsGiveTheirHotSpotAlsoAsAResource) {
  const Bytes dib = MakeDib(1, 1, 32, {}, {1, 2, 3, 255}, {0, 0, 0, 0});
  TImBitmap bitmap;
  TIOParams params;
  // Type 2 turns the planes and bit count fields into the hot spot, 7 and 9 as MakeIcon writes
  // them.
  ASSERT_TRUE(Load(MakeIcon({dib}, 2), bitmap, params, true));
  EXPECT_EQ(params.CurXHotSpot, 7);
  EXPECT_EQ(params.CurYHotSpot, 9);

  // A cursor resource is two 16-bit hot-spot words followed straight by the DIB, with no
  // directory; BmpNoFileHeader selects this form.
  Bytes resource;
  Put16(resource, 5);
  Put16(resource, 6);
  resource.insert(resource.end(), dib.begin(), dib.end());
  TIOParams resourceParams;
  resourceParams.BmpNoFileHeader = true;
  ASSERT_TRUE(Load(resource, bitmap, resourceParams, true));
  EXPECT_EQ(resourceParams.CurXHotSpot, 5);
  EXPECT_EQ(resourceParams.CurYHotSpot, 6);
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(3, 2, 1));
}

TEST(Ico, WrittenIconsHoldEveryEntryAndReadBack) {
  // 4 x 2: four colours on top, the bottom row transparent but its first pixel.
  TImBitmap bitmap;
  bitmap.Allocate(4, 2, im24RGB);
  const TRGB colors[4] = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255),
                          MakeRGB(9, 9, 9)};
  for (int x = 0; x < 4; ++x) {
    bitmap.SetPixel(x, 0, colors[x]);
    bitmap.SetPixel(x, 1, colors[x]);
  }
  TImBitmap* alpha = bitmap.AlphaChannel();
  for (int x = 1; x < 4; ++x) alpha->Scanline(1)[x] = x == 1 ? 100 : 0;

  TIOParams params;
  // Five bit counts give five entries; only the fifth has a size set, 8 x 4, so it is scaled up
  // from 4 x 2.
  params.IcoBitCounts = {4, 8, 24, 32, 32};
  params.IcoSizes[4] = TImIconSize{8, 4};
  qv::ByteWriter out;
  qv::Progress progress;
  ASSERT_TRUE(qv::ico::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  const Bytes file = out.Bytes();
  // Reserved 0, type 1 (icon) and count 5, each as a little-endian 16-bit value.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 6), (Bytes{0, 0, 1, 0, 5, 0}));
  // First entry: 4 x 2, 16 colours, planes 1, 4 bits, data right after the directory.
  EXPECT_EQ(Bytes(file.begin() + 6, file.begin() + 14), (Bytes{4, 2, 16, 0, 1, 0, 4, 0}));
  // The offset field at byte 12 of the first entry: 6 + 5 × 16 = 86.
  EXPECT_EQ(Get32(file, 6 + 12), 6u + 5 * 16);

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    TImBitmap back;
    TIOParams backParams;
    backParams.IcoImageIndex = i;
    ASSERT_TRUE(Load(file, back, backParams));
    EXPECT_EQ(backParams.ImageCount(), 5);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(back.Pixel(x, 0), colors[x]);
    EXPECT_EQ(back.Pixel(0, 1), colors[0]);
    ASSERT_TRUE(back.HasAlphaChannel());
    EXPECT_EQ(back.Alpha(0, 0), 255);
    EXPECT_EQ(back.Alpha(0, 1), 255);
    // AND masks mark every pixel that is not opaque; 32 bits keep the alpha itself.
    EXPECT_EQ(back.Alpha(1, 1), i == 3 ? 100 : 0);
    EXPECT_EQ(back.Alpha(3, 1), 0);
  }
  TImBitmap scaled;
  TIOParams scaledParams;
  scaledParams.IcoImageIndex = 4;
  ASSERT_TRUE(Load(file, scaled, scaledParams));
  EXPECT_EQ(scaled.Width(), 8);
  EXPECT_EQ(scaled.Height(), 4);
  EXPECT_EQ(scaled.Pixel(0, 0), colors[0]);
  // Doubling maps scaled x 7 back to source x 3.
  EXPECT_EQ(scaled.Pixel(7, 0), colors[3]);
}

TEST(Ico, PngEntriesAreWrittenAndReadThroughThePngCodec) {
  TImBitmap bitmap;
  bitmap.Allocate(300, 150, im24RGB);
  bitmap.Fill(0x0000FF);  // red
  TIOParams params;
  params.IcoPngEncoded = true;
  qv::ByteWriter out;
  qv::Progress progress;
  ASSERT_TRUE(qv::ico::Write(out, bitmap, params, progress));
  const Bytes file = out.Bytes();
  // Fitted into 256 x 256: 256 x 128, the 256 written as 0.
  EXPECT_EQ(file[6], 0);
  EXPECT_EQ(file[7], 128);
  // One entry puts the image at 6 + 16 = 22, where the PNG signature must begin.
  EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 26), (Bytes{0x89, 'P', 'N', 'G'}));
  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(Load(file, back, backParams));
  EXPECT_TRUE(backParams.IcoPngEncoded);
  EXPECT_EQ(back.Width(), 256);
  EXPECT_EQ(back.Height(), 128);
  EXPECT_EQ(back.Pixel(100, 100), MakeRGB(255, 0, 0));
}

TEST(Ico, TheImageHeaderDecidesHowLongItsImageIsWhenTheDirectoryClaimsLess) {
  // A 2 x 2 cursor of 24 bits whose AND mask makes the top-left pixel transparent; its directory
  // entry claims 0, 20 or 40 bytes, or only the colour rows without the mask.
  const Bytes rows = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
  // The upper AND row's 0x80 marks its first pixel, the top-left one.
  const Bytes andRows = {0x00, 0, 0, 0, 0x80, 0, 0, 0};  // bottom row first
  const Bytes dib = MakeDib(2, 2, 24, {}, rows, andRows);
  // The last claim is the DIB without the mask, so only the header's height can show that the mask
  // follows.
  for (uint32_t claimed : {0u, 20u, 40u, static_cast<uint32_t>(dib.size() - andRows.size())}) {
    SCOPED_TRACE(claimed);
    Bytes file = MakeIcon({dib}, 2);
    // Overwrites the size field at bytes 14 to 17 of the file, byte 8 of the only entry.
    for (int i = 0; i < 4; ++i) file[6 + 8 + i] = static_cast<uint8_t>(claimed >> (8 * i));
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(file, bitmap, params, true));
    ASSERT_TRUE(bitmap.HasAlphaChannel());
    EXPECT_EQ(bitmap.Alpha(0, 0), 0);
    EXPECT_EQ(bitmap.Alpha(1, 0), 255);
    // The bottom row's second pixel: bytes 40, 50, 60 as blue, green, red.
    EXPECT_EQ(bitmap.Pixel(1, 1), MakeRGB(60, 50, 40));
  }
}

TEST(Ico, DamagedFilesFailCleanly) {
  // 2 x 2, 32 bits: 16 colour bytes and two 4-byte AND rows, with the DIB at offset 22 in an
  // 86-byte file.
  const Bytes good = MakeIcon({MakeDib(2, 2, 32, {}, Bytes(16, 7), Bytes(8, 0))});
  Bytes offsetOutside = good;
  // The low byte of the offset becomes 0xF0, so the offset is 240, past the end of the 86-byte
  // file.
  offsetOutside[6 + 12] = 0xF0;
  Bytes badHeaderSize = good;
  // The DIB's header size becomes 0xFFFF instead of 40.
  badHeaderSize[22] = 0xFF;
  badHeaderSize[23] = 0xFF;
  Bytes hugeClaim = good;
  hugeClaim[22 + 4] = 0x00;
  hugeClaim[22 + 5] = 0x40;  // width 16384
  hugeClaim[22 + 9] = 0x80;  // height 32768 (doubled)
  struct Case {
    const char* name;
    Bytes file;
  };
  // The cut cases stop inside the 6-byte header, declare no entries, end inside the first entry at
  // byte 12, or end 18 bytes into the DIB header at byte 40.
  const Case cases[] = {
      {"directory cut", Bytes{0, 0, 1, 0}},
      {"no entries", Bytes{0, 0, 1, 0, 0, 0}},
      {"entry cut", Bytes(good.begin(), good.begin() + 12)},
      {"offset outside", offsetOutside},
      {"image header size", badHeaderSize},
      {"huge claim", hugeClaim},
      {"image cut", Bytes(good.begin(), good.begin() + 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    EXPECT_FALSE(Load(c.file, bitmap, params));
  }
}

}  // namespace
