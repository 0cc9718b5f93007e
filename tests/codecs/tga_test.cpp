// The TGA reader and writer: files of other programs against an independent decoder, orientation,
// run-length packets across rows, colour-map bounds, alpha, the extension area, the writer's
// exact header bytes, and files that must fail cleanly.
#include "codecs/tga.h"

#include <gtest/gtest.h>

#include <cstring>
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
// Root of the TGA fixtures; the fixture test reads its files from the "good" folder below it.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "tga";

// Writes the low byte first, as TGA header fields are little-endian: 300 becomes 44, 1.
void Put16(Bytes& b, int v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Shift binds tighter than |, so this is b[at] + 256 * b[at + 1]: the bytes 0xEF, 0x01 give 495.
int Get16(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}

// An 18-byte header, then the map and the pixel bytes as given.
Bytes MakeTga(int type, int depth, int width, int height, uint8_t descriptor, const Bytes& pixels,
              int mapFirst = 0, const Bytes& map = {}, int mapLength = 0, int entrySize = 24) {
  // Byte 0 is the image-id length (always 0 here), byte 1 marks a colour map only when map bytes
  // are given, and byte 2 is the image type. Then come map first index (3-4), map length (5-6),
  // entry size (7, 0 without a map), the two origins (8-11), width (12-13), height (14-15), depth
  // (16) and descriptor (17). mapLength is taken apart from the map bytes, so a header can claim
  // any count.
  Bytes b = {0, static_cast<uint8_t>(map.empty() ? 0 : 1), static_cast<uint8_t>(type)};
  Put16(b, mapFirst);
  Put16(b, mapLength);
  b.push_back(static_cast<uint8_t>(map.empty() ? 0 : entrySize));
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, width);
  Put16(b, height);
  b.push_back(static_cast<uint8_t>(depth));
  b.push_back(descriptor);
  // With an id length of 0, the map bytes follow the header directly and the pixels follow the
  // map.
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Reads from memory rather than a file. Every call also checks that the return value agrees with
// the progress object: a failed read must leave it aborting and a successful one must not.
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  const bool ok = qv::tga::Read(in, bitmap, params, progress, false);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// Writes into memory and returns the whole file; on failure the recorded reason is printed.
Bytes Save(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::tga::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

// A 3 x 2 picture of six different colours.
void MakePicture(TImBitmap& bitmap) {
  // Colour i goes to x = i % 3, y = i / 3, so the top row is red, green, blue. Six distinct
  // colours fit even an 8-entry palette.
  bitmap.Allocate(3, 2, im24RGB);
  const TRGB colors[6] = {MakeRGB(255, 0, 0),  MakeRGB(0, 255, 0),    MakeRGB(0, 0, 255),
                          MakeRGB(10, 20, 30), MakeRGB(200, 100, 50), MakeRGB(255, 255, 255)};
  for (int i = 0; i < 6; ++i) bitmap.SetPixel(i % 3, i / 3, colors[i]);
}

// The ASSERTs return only from this helper, so after a size mismatch the calling test goes on.
void ExpectSamePixels(const TImBitmap& a, const TImBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) EXPECT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
  }
}

// At least 12 files are required, so an empty or misplaced folder cannot pass with no checks. Each
// file is compared with the PNG of the same name.
TEST(Tga, FilesOfOtherProgramsMatchAnIndependentDecoder) {
  const auto files = qvtest::FixtureFiles(kData / "good", {".tga"});
  ASSERT_GE(files.size(), 12u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::tga::Read, file, bitmap, params));
    // 5-bit channels: we scale by 8, the reference decoder to the full range.
    const int tolerance = file.filename() == "im-rgb16.tga" ? 7 : 0;
    // Worked number: the 5-bit maximum 31 becomes 248 here and 255 in the reference, a gap of 7.
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"),
                             tolerance);
  }
}

// Bit 5 (0x20) of the descriptor selects top row first and bit 4 (0x10) right to left. Each
// pixel's three bytes are equal, so its red value is its stored number. For 0x10 the first stored
// row becomes the bottom and is mirrored, so bottom-left is pixel 2.
TEST(Tga, OnlyBit5PutsTheFirstRowOnTopAndBit4MirrorsRows) {
  // 2 x 2, stored pixels a b / c d (blue, green, red).
  const Bytes pixels = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  struct Case {
    uint8_t descriptor;
    uint8_t topLeft, topRight, bottomLeft, bottomRight;
  };
  const Case cases[] = {
      {0x00, 3, 4, 1, 2},  // bottom row first
      {0x20, 1, 2, 3, 4},  // top row first
      {0x10, 4, 3, 2, 1},  // bottom row first, right to left
      {0x30, 2, 1, 4, 3},  // top row first, right to left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.descriptor));
    TImBitmap bitmap;
    TIOParams params;
    // Type 2 is uncompressed true colour; 24 bits means three bytes per pixel in blue, green, red
    // order.
    ASSERT_TRUE(Load(MakeTga(2, 24, 2, 2, c.descriptor, pixels), bitmap, params));
    EXPECT_EQ(bitmap.Pixel(0, 0).r, c.topLeft);
    EXPECT_EQ(bitmap.Pixel(1, 0).r, c.topRight);
    EXPECT_EQ(bitmap.Pixel(0, 1).r, c.bottomLeft);
    EXPECT_EQ(bitmap.Pixel(1, 1).r, c.bottomRight);
  }
}

// Type 10 is run-length true colour. 0x83 has the high bit set, so it is a run of 3 + 1 = 4 copies
// of the pixel 0, 0, 255 (red). 0x01 is a raw packet of 1 + 1 = 2 pixels: green, then blue. That
// gives 6 pixels for 3 x 2.
TEST(Tga, RunLengthPacketsRunOnIntoTheNextRow) {
  // 3 x 2 top-down: a run of 4 red pixels covers row 0 and the first pixel of row 1, then a raw
  // packet of 2 pixels.
  const Bytes data = {0x83, 0, 0, 255, 0x01, 0, 255, 0, 255, 0, 0};
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(MakeTga(10, 24, 3, 2, 0x20, data), bitmap, params));
  for (int x = 0; x < 3; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(0, 1), MakeRGB(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(1, 1), MakeRGB(0, 255, 0));
  EXPECT_EQ(bitmap.Pixel(2, 1), MakeRGB(0, 0, 255));
}

// Entry i is stored as blue i, green i, red 100 + i, and entry 0 sits at index 250. So index 250
// gives (100, 0, 0) and index 255 gives entry 5, (105, 5, 5). ColorMapCount reports the header's
// 10 entries, not 256.
TEST(Tga, ColourMapEntriesAreBoundedAndMissingOnesComeFromTheDefaultMap) {
  // A map of 10 entries starting at index 250: entries 256 … 259 have no slot; index 5 has no
  // entry and takes the default map's (red 28, green 60, blue 124).
  Bytes map;
  for (int i = 0; i < 10; ++i) map.insert(map.end(), {uint8_t(i), uint8_t(i), uint8_t(100 + i)});
  const Bytes pixels = {250, 255, 5};
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(MakeTga(1, 8, 3, 1, 0x20, pixels, 250, map, 10), bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(100, 0, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(105, 5, 5));
  EXPECT_EQ(bitmap.Pixel(2, 0), MakeRGB(28, 60, 124));
  EXPECT_EQ(params.ColorMapCount, 10);
  EXPECT_FALSE(params.TgaGrayLevel);
}

TEST(Tga, ColourMappedFilesWithoutAMapTakeTheDefaultMap) {
  // Red in 8 steps of 32 from 28, green the same, blue in 4 steps of 64 from 60, blue fastest:
  // index 0 is (28, 28, 60), 255 is (252, 252, 252), 0b101'011'10 is (188, 124, 188). Run-length
  // coded files too.
  struct Case {
    int type;
    Bytes pixels;
  };
  // Type 1 is raw colour-mapped and type 9 run-length colour-mapped. 0x02 is a raw packet of 3
  // indices, the same three as the raw case.
  for (const Case& c : {Case{1, {0, 255, 0xAE}}, Case{9, {0x02, 0, 255, 0xAE}}}) {
    SCOPED_TRACE(c.type);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeTga(c.type, 8, 3, 1, 0x20, c.pixels), bitmap, params));
    EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(28, 28, 60));
    EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(252, 252, 252));
    EXPECT_EQ(bitmap.Pixel(2, 0), MakeRGB(188, 124, 188));
    EXPECT_EQ(params.ColorMapCount, 256);
    ASSERT_EQ(params.ColorMap.size(), 256u);
    EXPECT_EQ(params.ColorMap[255], MakeRGB(252, 252, 252));
    EXPECT_FALSE(params.TgaGrayLevel);
    EXPECT_FALSE(bitmap.HasAlphaChannel());
  }
}

// Type 3 is raw grey and type 11 run-length grey. A 10-pixel row takes 2 bytes. Because descriptor
// 0 stores the bottom row first, the first stored row ends up in scanline 1. In the run-length
// case, 0x80 repeats 0xF0 once and 0x02 is a raw packet of the next 3 bytes. Mirroring 0xA5 0xC0
// (1010010111) gives 1110100101: 0xE9 and 0x40.
TEST(Tga, OneBitFilesLoadAsBlackAndWhite) {
  // 10 x 2, bottom row first: rows of two bytes, 1 = white.
  struct Case {
    const char* name;
    int type;
    uint8_t descriptor;
    Bytes data;
    uint8_t top0, top1, bottom0;
  };
  const Case cases[] = {
      {"raw", 3, 0x00, {0xF0, 0x00, 0xA5, 0xC0}, 0xA5, 0xC0, 0xF0},
      {"run-length", 11, 0x00, {0x80, 0xF0, 0x02, 0x00, 0xA5, 0xC0}, 0xA5, 0xC0, 0xF0},
      {"right to left", 3, 0x10, {0xF0, 0x00, 0xA5, 0xC0}, 0xE9, 0x40, 0x03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeTga(c.type, 1, 10, 2, c.descriptor, c.data), bitmap, params));
    ASSERT_EQ(bitmap.PixelFormat(), im1g);
    EXPECT_EQ(bitmap.Scanline(0)[0], c.top0);
    // Only the top two bits of a row's second byte hold pixels 8 and 9, so the padding bits are
    // masked off.
    EXPECT_EQ(bitmap.Scanline(0)[1] & 0xC0, c.top1 & 0xC0);
    EXPECT_EQ(bitmap.Scanline(1)[0], c.bottom0);
    EXPECT_EQ(params.BitsPerSample, 1);
  }
}

// Little-endian 16-bit pixels hold blue in bits 0-4, green in bits 5-9 and red in bits 10-14. Each
// channel is multiplied by 8, so 31 becomes 248 and 0x03E0 = 31 << 5 is pure green.
TEST(Tga, SixteenBitPixelsAreFiveBitsEachTimesEight) {
  // 0x7FFF is white as 248; 0x001F blue; 0x7C00 red; 0x03E0 green.
  const Bytes pixels = {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C, 0xE0, 0x03};
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(MakeTga(2, 16, 4, 1, 0x20, pixels), bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(248, 248, 248));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(0, 0, 248));
  EXPECT_EQ(bitmap.Pixel(2, 0), MakeRGB(248, 0, 0));
  EXPECT_EQ(bitmap.Pixel(3, 0), MakeRGB(0, 248, 0));
  EXPECT_EQ(params.BitsPerSample, 5);
  EXPECT_EQ(params.SamplesPerPixel, 3);
}

// The descriptor's low four bits count alpha bits (8 in 0x28). Alpha is dropped when every value
// is 255, or when no alpha bits are declared and the alpha bytes are 0. SamplesPerPixel stays 4
// either way, and the colour bytes 4, 5, 6 still read as red 6, green 5, blue 4.
TEST(Tga, AlphaThatSaysNothingIsDropped) {
  struct Case {
    uint8_t descriptor;
    uint8_t alpha0, alpha1;
    bool keeps;
  };
  const Case cases[] = {
      {0x28, 255, 255, false},  // all opaque
      {0x20, 0, 0, false},      // no alpha bits declared and every fourth byte 0
      {0x28, 0, 0, true},       // declared alpha, fully transparent
      {0x28, 128, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.alpha0));
    TImBitmap bitmap;
    TIOParams params;
    const Bytes pixels = {1, 2, 3, c.alpha0, 4, 5, 6, c.alpha1};
    ASSERT_TRUE(Load(MakeTga(2, 32, 2, 1, c.descriptor, pixels), bitmap, params));
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.keeps);
    if (c.keeps) {
      EXPECT_EQ(bitmap.Alpha(0, 0), c.alpha0);
    }
    EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(6, 5, 4));
    EXPECT_EQ(params.SamplesPerPixel, 4);
  }
}

TEST(Tga, WithoutFooterTheExtensionFieldsTakeTheirDefaults) {
  TImBitmap bitmap;
  TIOParams params;
  params.TgaAuthor = "old";
  params.TgaGamma = 1.0;
  ASSERT_TRUE(Load(MakeTga(3, 8, 1, 1, 0, {7}), bitmap, params));
  EXPECT_EQ(params.TgaAuthor, "");
  EXPECT_EQ(params.TgaJobName, "");
  EXPECT_EQ(params.TgaAspectRatio, 1.0);
  EXPECT_EQ(params.TgaGamma, 2.2);
  EXPECT_TRUE(params.TgaGrayLevel);
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(7, 7, 7));
}

// Although compression is requested, the header's type 2 shows uncompressed output. The header
// also carries id length 3 ("id" and its terminator), x origin 5 at bytes 8-9, and descriptor 0x28
// (top row first, 8 alpha bits).
TEST(Tga, AlphaImageIsWrittenUncompressedAt32BitsWithItsExtensionArea) {
  TImBitmap bitmap;
  MakePicture(bitmap);
  bitmap.AlphaChannel()->Scanline(0)[1] = 77;
  TIOParams params;
  params.TgaCompressed = true;
  params.TgaImageId = "id";
  params.TgaAuthor = "Ann";
  params.TgaJobName = "job";
  params.TgaDate = TImDateTime{2024, 2, 29, 13, 14, 15};
  params.TgaKeyColor = MakeRGB(1, 2, 3);
  params.TgaGamma = 2.2;
  params.TgaAspectRatio = 1.0;
  params.TgaXPos = 5;
  const Bytes file = Save(bitmap, params);
  const Bytes header(file.begin(), file.begin() + 18);
  EXPECT_EQ(header, (Bytes{3, 0, 2, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 2, 0, 32, 0x28}));
  EXPECT_EQ(std::string(file.begin() + 18, file.begin() + 21), std::string("id\0", 3));
  // Top row first, blue, green, red, alpha.
  EXPECT_EQ(Bytes(file.begin() + 21, file.begin() + 29), (Bytes{0, 0, 255, 255, 0, 255, 0, 77}));
  // Pixels start at 21 and take 6 x 4 bytes, so the extension area begins at 45. It is 495 bytes
  // long and is followed by a 26-byte footer.
  const size_t ext = 21 + 6 * 4;
  ASSERT_EQ(file.size(), ext + 495 + 26);
  EXPECT_EQ(Get16(file, ext), 495);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[ext + 2])), "Ann");
  EXPECT_EQ(Get16(file, ext + 367), 2);
  EXPECT_EQ(Get16(file, ext + 369), 29);
  EXPECT_EQ(Get16(file, ext + 371), 2024);
  EXPECT_EQ(Get16(file, ext + 377), 15);
  EXPECT_EQ(Bytes(file.begin() + ext + 470, file.begin() + ext + 474), (Bytes{0, 1, 2, 3}));
  // Aspect ratio and gamma are each stored as numerator and denominator: 10000 / 10000 is 1.0 and
  // 22000 / 10000 is 2.2.
  EXPECT_EQ(Get16(file, ext + 474), 10000);
  EXPECT_EQ(Get16(file, ext + 476), 10000);
  EXPECT_EQ(Get16(file, ext + 478), 22000);
  EXPECT_EQ(Get16(file, ext + 480), 10000);
  EXPECT_EQ(file[ext + 494], 3);
  const size_t footer = ext + 495;
  // The footer starts with the extension area's offset. The 18-byte signature follows at +8, which
  // completes the 26 bytes.
  EXPECT_EQ(Get16(file, footer), static_cast<int>(ext));
  EXPECT_EQ(std::string(file.begin() + footer + 8, file.end()),
            std::string("TRUEVISION-XFILE.\0", 18));

  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(Load(file, back, backParams));
  ExpectSamePixels(bitmap, back);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.Alpha(1, 0), 77);
  EXPECT_EQ(back.Alpha(0, 0), 255);
  EXPECT_EQ(backParams.TgaAuthor, "Ann");
  EXPECT_EQ(backParams.TgaJobName, "job");
  EXPECT_EQ(backParams.TgaImageId, "id");
  EXPECT_EQ(backParams.TgaDate, (TImDateTime{2024, 2, 29, 13, 14, 15}));
  EXPECT_EQ(backParams.TgaKeyColor, MakeRGB(1, 2, 3));
  EXPECT_DOUBLE_EQ(backParams.TgaGamma, 2.2);
  EXPECT_EQ(backParams.TgaXPos, 5);
}

// Each case checks the type byte (2), the depth (16) and the map length (bytes 5-6). Below 8 bits
// the map has 2^bits entries: 4 bits give 16 and 3 bits give 8.
TEST(Tga, EveryWrittenDepthReadsBack) {
  struct Case {
    const char* name;
    int bits, samples;
    bool compressed, greyLevel;
    int type, depth, mapLength;
  };
  const Case cases[] = {
      {"24 raw", 8, 3, false, false, 2, 24, 0},
      {"24 rle", 8, 3, true, false, 10, 24, 0},
      {"8 mapped rle", 8, 1, true, false, 9, 8, 256},
      {"8 mapped raw", 8, 1, false, false, 1, 8, 256},
      // 2 … 7 bits: an 8-bit colour-mapped file with 2^bits colours.
      {"4 bits as 8 mapped", 4, 1, true, false, 9, 8, 16},
      {"3 bits as 8 mapped", 3, 1, false, false, 1, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    MakePicture(bitmap);
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.TgaCompressed = c.compressed;
    params.TgaGrayLevel = c.greyLevel;
    const Bytes file = Save(bitmap, params);
    EXPECT_EQ(file[2], c.type);
    EXPECT_EQ(file[16], c.depth);
    EXPECT_EQ(Get16(file, 5), c.mapLength);
    TImBitmap back;
    TIOParams backParams;
    ASSERT_TRUE(Load(file, back, backParams));
    ExpectSamePixels(bitmap, back);  // six colours fit every palette
  }
}

// x * 80 gives the grey levels 0, 80, 160, 240. Map type 0 and image type 3 show grey written
// without a palette, and the pixels are read from one byte past the 18-byte header.
TEST(Tga, GreyAndBlackAndWhiteImagesAreWrittenWithoutMap) {
  TImBitmap grey;
  grey.Allocate(4, 1, im24RGB);
  for (int x = 0; x < 4; ++x)
    grey.SetPixel(x, 0, TRGB{uint8_t(x * 80), uint8_t(x * 80), uint8_t(x * 80)});
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  params.TgaGrayLevel = true;
  params.TgaCompressed = false;
  Bytes file = Save(grey, params);
  EXPECT_EQ(file[1], 0);
  EXPECT_EQ(file[2], 3);
  EXPECT_EQ(Bytes(file.begin() + 19, file.begin() + 23), (Bytes{0, 80, 160, 240}));

  // Black and white: grey levels 0 and 255 (readers that take no 1-bit files take these).
  TImBitmap bits;
  bits.Allocate(10, 1, im1g);
  bits.Scanline(0)[0] = 0xA5;
  bits.Scanline(0)[1] = 0xC0;
  params.BitsPerSample = 1;
  // Bits 1010010111 from 0xA5 0xC0 become the bytes 255, 0, 255, 0, 0, 255, 0, 255, 255, 255 at
  // depth 8. Compressing switches the type to 11, and the file still reads back pixel for pixel.
  file = Save(bits, params);
  EXPECT_EQ(file[1], 0);
  EXPECT_EQ(file[2], 3);
  EXPECT_EQ(file[16], 8);
  EXPECT_EQ(Bytes(file.begin() + 19, file.begin() + 29),
            (Bytes{255, 0, 255, 0, 0, 255, 0, 255, 255, 255}));
  params.TgaCompressed = true;
  file = Save(bits, params);
  EXPECT_EQ(file[2], 11);
  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(Load(file, back, backParams));
  for (int x = 0; x < 10; ++x) EXPECT_EQ(back.Pixel(x, 0), bits.Pixel(x, 0)) << x;
}

// Raw cut needs 2 x 2 x 3 = 12 bytes but has 7. In the RLE cut, 0x03 announces 4 raw pixels (12
// bytes) but 3 follow. The huge claim announces 4000 x 4000 x 4 bytes with only 4 present, and the
// header cut is 5 of 18 bytes. Each must report the listed kind of failure.
TEST(Tga, DamagedAndUndecodableFilesFailCleanly) {
  struct Case {
    const char* name;
    Bytes file;
    qv::FailKind kind;
  };
  const Case cases[] = {
      {"type 0", MakeTga(0, 24, 1, 1, 0, {1, 2, 3}), qv::FailKind::kUnsupported},
      {"depth 12", MakeTga(2, 12, 1, 1, 0, {1, 2}), qv::FailKind::kUnsupported},
      {"4-bit indices", MakeTga(1, 4, 2, 1, 0, {0x01}, 0, {1, 2, 3, 4, 5, 6}, 2),
       qv::FailKind::kUnsupported},
      {"true colour at 8 bits", MakeTga(2, 8, 1, 1, 0, {1}), qv::FailKind::kUnsupported},
      {"mapped 16-bit indices", MakeTga(1, 16, 1, 1, 0, {1, 0}), qv::FailKind::kUnsupported},
      {"raw rows cut", MakeTga(2, 24, 2, 2, 0, {1, 2, 3, 4, 5, 6, 7}), qv::FailKind::kTruncated},
      {"rle cut", MakeTga(10, 24, 4, 1, 0, {0x03, 1, 2, 3}), qv::FailKind::kTruncated},
      {"huge claim", MakeTga(2, 32, 4000, 4000, 0, {1, 2, 3, 4}), qv::FailKind::kTruncated},
      {"header cut", Bytes{0, 0, 2, 0, 0}, qv::FailKind::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
  }
}

}  // namespace
