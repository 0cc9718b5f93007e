// The BMP reader and writer: header variants, pixel layouts, RLE, alpha, the writer's exact bytes,
// and the damaged files that must fail cleanly.
#include "codecs/bmp.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Folder of the BMP sample files; the tests append "good/", "bad/" or a file name to it.
const std::string kData = std::string(QV_TEST_DATA) + "/bmp/";

// Little-endian, as every BMP field is: low byte first, so 0x1234 is written as 0x34, 0x12.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Two 16-bit halves, low half first, so 2835 (0x00000B13) becomes 13 0B 00 00.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// The top byte is widened to uint32_t before its shift, since a byte of 0x80 or more promoted to
// int and shifted by 24 would reach the int's sign bit.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// A BMP file with a 40-byte info header, optional masks after it, palette and pixels.
struct BmpSpec {
  // A negative height makes the file top-down: its first stored row is the top row.
  int32_t width = 1, height = 1;
  uint16_t bits = 24;
  // Written as is into the compression field: 0 plain, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields
  // with an alpha mask.
  uint32_t compression = 0;
  // Each entry is written as four bytes (blue, green, red, 0), and the entry count goes into the
  // colours-used field.
  std::vector<TRGB> palette;
  // Written straight after the info header and before the palette; nothing ties their count to
  // `compression`.
  std::vector<uint32_t> masks;
  // Raw pixel bytes, rows and padding as the caller lays them out; their size goes into the
  // image-size and file-size fields.
  Bytes pixels;
  // The written info header is cut or zero-padded to this size, so the masks always start at this
  // offset.
  uint32_t headerSize = 40;
  // Pixels per metre for both axes; 2835 is 72 dpi (72 / 0.0254 ≈ 2834.6, rounded).
  int32_t ppm = 2835;

  // Each setter returns the spec so a file reads as one chained expression.
  BmpSpec& Size(int32_t w, int32_t h) {
    width = w, height = h;
    return *this;
  }
  // Sets the compression too, so Bits(16) alone also resets it to 0.
  BmpSpec& Bits(uint16_t b, uint32_t c = 0) {
    bits = b, compression = c;
    return *this;
  }
  BmpSpec& Palette(std::vector<TRGB> p) {
    palette = std::move(p);
    return *this;
  }
  BmpSpec& Masks(std::vector<uint32_t> m) {
    masks = std::move(m);
    return *this;
  }
  BmpSpec& Pixels(Bytes p) {
    pixels = std::move(p);
    return *this;
  }
  BmpSpec& Ppm(int32_t v) {
    ppm = v;
    return *this;
  }
};

// Builds the 14-byte file header and the info header around the spec; with a 40-byte header, no
// masks and no palette the pixels start at 54, with a two-entry palette at 62.
Bytes MakeBmp(const BmpSpec& s) {
  Bytes info;
  Put32(info, s.headerSize);
  Put32(info, static_cast<uint32_t>(s.width));
  Put32(info, static_cast<uint32_t>(s.height));
  Put16(info, 1);
  Put16(info, s.bits);
  Put32(info, s.compression);
  // The image size is the byte count of `pixels` as given, even 0 when the pixels are appended
  // later.
  Put32(info, static_cast<uint32_t>(s.pixels.size()));
  Put32(info, static_cast<uint32_t>(s.ppm));
  Put32(info, static_cast<uint32_t>(s.ppm));
  Put32(info, static_cast<uint32_t>(s.palette.size()));
  Put32(info, 0);
  // The 40 bytes written above are cut or padded to `headerSize` here, before the masks follow.
  info.resize(s.headerSize, 0);
  for (uint32_t m : s.masks) Put32(info, m);
  for (const TRGB& c : s.palette) info.insert(info.end(), {c.b, c.g, c.r, 0});
  Bytes file = {'B', 'M'};
  // The file size covers everything; for the 1 x 2 top-down file below it is 14 + 40 + 8 = 62.
  Put32(file, static_cast<uint32_t>(14 + info.size() + s.pixels.size()));
  Put32(file, 0);
  // The pixel offset is everything before the pixels: the file header, info header, masks and
  // palette.
  Put32(file, static_cast<uint32_t>(14 + info.size()));
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

// Reads BMP bytes as the dispatch does; the bitmap and parameters are the caller's.
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  // Reads from the vector itself, so no temporary file is involved.
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  // The last argument false asks for the pixels as well; the zero-size test shows that true stops
  // after the header.
  const bool ok = qv::bmp::Read(in, bitmap, params, progress, false);
  // Every load through this helper checks that success and the aborting flag agree.
  EXPECT_EQ(ok, !progress.Aborting());
  // The failure is copied out only for the callers that pass somewhere to put it.
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// A failed write is reported by the EXPECT, and whatever bytes were produced are still returned.
Bytes Save(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::bmp::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

TEST(Bmp, TopDownFileLoadsUprightAndIsWrittenBottomUp) {
  // 1 x 2, first stored row red (the top row of a top-down file), second blue.
  const Bytes file = MakeBmp(BmpSpec().Size(1, -2).Pixels({0, 0, 255, 0, 255, 0, 0, 0}));
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(file, bitmap, params));
  // Stored bytes are blue, green, red, so 0, 0, 255 is red; each 3-byte row is padded with one 0
  // to 4 bytes.
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(0, 1), MakeRGB(0, 0, 255));
  EXPECT_EQ(params.Height, 2);

  const Bytes written = Save(bitmap, params);
  // Offset 22 is the height: 14 bytes of file header, then the header size and width of 4 bytes
  // each.
  EXPECT_EQ(static_cast<int32_t>(Get32(written, 22)), 2);  // positive height
  // Offset 10 holds where the pixel data starts.
  const uint32_t pixels = Get32(written, 10);
  // Blue's first byte (its blue channel) comes first; the red row starts 4 bytes on, its red byte
  // at +2.
  EXPECT_EQ(written[pixels + 0], 255);  // bottom row (blue) first, rows padded to 4 bytes
  EXPECT_EQ(written[pixels + 4], 0);
  EXPECT_EQ(written[pixels + 4 + 2], 255);
}

// 0x0F is 0000 1111, so with black at entry 0 the left four pixels are black; with the palette
// swapped 0xF0 draws the same picture.
TEST(Bmp, OneBitWhiteBlackPaletteLoadsAsTheSamePicture) {
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  // 8 pixels: the left half uses entry 0, the right half entry 1.
  const Bytes blackWhite =
      MakeBmp(BmpSpec().Size(8, 1).Bits(1).Palette({black, white}).Pixels({0x0F, 0, 0, 0}));
  const Bytes whiteBlack =
      MakeBmp(BmpSpec().Size(8, 1).Bits(1).Palette({white, black}).Pixels({0xF0, 0, 0, 0}));
  for (const Bytes* file : {&blackWhite, &whiteBlack}) {
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(*file, bitmap, params));
    // A black and white palette becomes im1g with 1 as white, whatever order the file's entries
    // had.
    EXPECT_EQ(bitmap.PixelFormat(), im1g);
    EXPECT_EQ(bitmap.Scanline(0)[0], 0x0F);  // 1 is white in both
  }
}

TEST(Bmp, OneBitColourPaletteKeepsItsColours) {
  const TRGB red{0, 0, 255}, blue{255, 0, 0};
  // 0x40 is 0100 0000: pixel 0 uses entry 0 and pixel 1 entry 1; two non-grey entries stay colours
  // instead of becoming im1g.
  const Bytes file =
      MakeBmp(BmpSpec().Size(2, 1).Bits(1).Palette({red, blue}).Pixels({0x40, 0, 0, 0}));
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(file, bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), red);
  EXPECT_EQ(bitmap.Pixel(1, 0), blue);
}

TEST(Bmp, SixteenBitsDefaultTo555AndFollowBitFields) {
  // p = 0x7FFF (all ones in 5-5-5) and r = 16, g = 0, b = 1.
  const Bytes plain = MakeBmp(BmpSpec().Size(2, 1).Bits(16).Pixels({0xFF, 0x7F, 0x01, 0x40}));
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(plain, bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(132, 0, 8));  // 16 → round(16 × 255 / 31), 1 → 8
  // The parameters report the file's own layout, 5 bits by 3 samples, not the 8 bits of the loaded
  // bitmap.
  EXPECT_EQ(params.BitsPerSample, 5);
  EXPECT_EQ(params.SamplesPerPixel, 3);

  // 5-6-5: green 0x07E0 keeps 6 bits; 32 of 63 → 130.
  const Bytes fields =
      MakeBmp(BmpSpec().Bits(16, 3).Masks({0xF800, 0x07E0, 0x001F}).Pixels({0x00, 0x04, 0, 0}));
  // The same bitmap and parameters are reused; the reader replaces the first picture with the
  // second.
  ASSERT_TRUE(Load(fields, bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(0, 130, 0));
}

TEST(Bmp, ThirtyTwoBitAlpha) {
  struct Case {
    uint8_t alpha0, alpha1;
    bool keepAlpha;
    bool expectAlpha;
  };
  // Alpha is kept only when asked for and when the alpha bytes are neither all 0 nor all 255.
  const Case cases[] = {
      {0, 0, true, false},      // all 0: the usual unused byte
      {255, 255, true, false},  // all opaque: nothing to keep
      {128, 255, true, true},
      {128, 255, false, false},  // alpha not asked for
  };
  for (const Case& c : cases) {
    const Bytes file =
        MakeBmp(BmpSpec().Size(2, 1).Bits(32).Pixels({1, 2, 3, c.alpha0, 4, 5, 6, c.alpha1}));
    TImBitmap bitmap;
    TIOParams params;
    params.BmpKeepAlpha = c.keepAlpha;
    ASSERT_TRUE(Load(file, bitmap, params));
    // Bytes 4, 5, 6 are blue, green, red, so the pixel reads as red 6, green 5, blue 4.
    EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(6, 5, 4));
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.expectAlpha) << int(c.alpha0);
    if (c.expectAlpha) {
      EXPECT_EQ(bitmap.Alpha(0, 0), 128);
    }
  }
}

TEST(Bmp, BitFieldMasksOfAnyWidthScaleToEightBits) {
  TImBitmap bitmap;
  TIOParams params;
  // Masks narrower than 8 bits together: each 1-bit channel gives 0 or 255.
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(kData + "good/narrow-masks.bmp")) << io.LastFailure().ToString();
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(0, 255, 0));
  // 10-bit channels (wider than 8) and a zero mask.
  const uint32_t p = (1023u << 20) | (512u << 10);
  const Bytes wide = MakeBmp(BmpSpec().Bits(32, 3).Masks({0x3FF00000, 0x000FFC00, 0}));
  // The pixel is appended after MakeBmp, so the size fields count none of its four bytes and the
  // load still has to succeed.
  Bytes file = wide;
  Put32(file, p);
  ASSERT_TRUE(Load(file, bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(255, 128, 0));
}

TEST(Bmp, RleJumpsLiteralsAndOverlongRuns) {
  TImBitmap bitmap;
  TImageIO io(&bitmap);
  // Keeps the palette indices as im8p so the rows can be compared with index tables byte by byte.
  io.Params().NativePixelFormat = true;
  ASSERT_TRUE(io.LoadFromFile(kData + "good/rle8-jumps.bmp")) << io.LastFailure().ToString();
  ASSERT_EQ(bitmap.PixelFormat(), im8p);
  const uint8_t expected[4][6] = {
      {2, 2, 2, 2, 2, 2}, {0, 0, 3, 3, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 2, 3, 1}};
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(0, std::memcmp(bitmap.Scanline(y), expected[y], 6)) << "row " << y;
  }
  // Reading an RLE8 file records the compression in the parameters.
  EXPECT_EQ(io.Params().BmpRleCompression, 1);

  // The same reader is used again, so its parameters still ask for the native pixel format.
  ASSERT_TRUE(io.LoadFromFile(kData + "good/rle4-literals.bmp")) << io.LastFailure().ToString();
  const uint8_t expected4[2][5] = {{2, 1, 2, 1, 2}, {1, 2, 3, 0, 1}};
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(0, std::memcmp(bitmap.Scanline(y), expected4[y], 5)) << "row " << y;
  }
  EXPECT_EQ(bitmap.PaletteEntry(3), MakeRGB(255, 255, 255));
}

// RLE files whose rows are coded up to the stored row length (as ImageMagick writes them): the
// runs past the width are dropped and the last column keeps its own pixels. Expected pixels from
// Pillow (good/make_good.sh).
TEST(Bmp, RleRunsPastTheWidthAreDropped) {
  for (const char* name : {"rle8-odd-width", "rle8-plasma-odd-width", "rle4-plasma-odd-width"}) {
    TImBitmap bitmap, expected;
    TImageIO io(&bitmap), png(&expected);
    ASSERT_TRUE(io.LoadFromFile(kData + "good/" + name + ".bmp")) << name;
    ASSERT_TRUE(png.LoadFromFile(kData + "good/" + name + ".png")) << name;
    ASSERT_EQ(bitmap.Width(), expected.Width()) << name;
    ASSERT_EQ(bitmap.Height(), expected.Height()) << name;
    int wrong = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
      // Each mismatching pixel adds 1 (a bool converted to int).
      for (int x = 0; x < bitmap.Width(); ++x) wrong += bitmap.Pixel(x, y) != expected.Pixel(x, y);
    }
    EXPECT_EQ(wrong, 0) << name;
  }
}

// A size claim that the RLE block cannot paint (a two-byte run paints at most 255 pixels) fails
// before the pixels are allocated; a block that can is decoded.
TEST(Bmp, RleSizeClaimBeyondWhatTheRunsCanPaintFails) {
  struct Case {
    int32_t width, height;
    uint16_t bits;
    uint32_t compression;
    size_t runs;  // two-byte runs of 255 pixels in the block
    bool loads;
  };
  // 12000 × 12000 is 144,000,000 pixels against 500 × 255 = 127,500; 255 × 100 = 25,500 is exactly
  // what 100 runs paint, while 255 × 101 = 25,755 is 255 too many.
  const Case cases[] = {
      {12000, 12000, 8, 1, 500, false}, {12000, 12000, 4, 2, 500, false},
      {255, 100, 8, 1, 100, true},      {255, 100, 4, 2, 100, true},
      {255, 101, 8, 1, 100, false},
  };
  for (const Case& c : cases) {
    Bytes block(c.runs * 2);
    // Each run is a count of 255 followed by the byte 1: index 1 for RLE8, nibbles 0 and 1
    // alternating for RLE4.
    for (size_t k = 0; k < c.runs; ++k) block[2 * k] = 255, block[2 * k + 1] = 1;
    const Bytes file = MakeBmp(BmpSpec()
                                   .Size(c.width, c.height)
                                   .Bits(c.bits, c.compression)
                                   .Palette({MakeRGB(0, 0, 0), MakeRGB(255, 0, 0)})
                                   .Pixels(block));
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_EQ(Load(file, bitmap, params, &failure), c.loads) << c.width << "x" << c.height;
    if (!c.loads) {
      // Truncated, and the bitmap still empty, shows the claim was refused before any pixels were
      // allocated.
      EXPECT_EQ(failure.kind, qv::FailKind::kTruncated) << failure.ToString();
      EXPECT_TRUE(bitmap.IsEmpty());
    }
  }
}

TEST(Bmp, DibWithoutFileHeader) {
  TImBitmap bitmap;
  TImageIO io(&bitmap);
  // The file starts at the info header, and the format is named to the loader rather than
  // detected.
  io.Params().BmpNoFileHeader = true;
  ASSERT_TRUE(io.LoadFromFileFormat(kData + "dib-no-file-header.dib", fmtBMP))
      << io.LastFailure().ToString();
  // Stored bottom row first: indices 0 1, then 1 0.
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(200, 100, 50));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(10, 20, 30));
  EXPECT_EQ(bitmap.Pixel(0, 1), MakeRGB(10, 20, 30));
  EXPECT_EQ(bitmap.Pixel(1, 1), MakeRGB(200, 100, 50));
}

TEST(Bmp, DamagedFilesFailWithAReason) {
  struct Case {
    std::string file;
    qv::FailKind kind;
  };
  const Case cases[] = {
      {"bad/rle-negative-length.bmp", qv::FailKind::kCorrupt},
      {"bad/huge-claim.bmp", qv::FailKind::kTruncated},
  };
  for (const Case& c : cases) {
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    EXPECT_FALSE(io.LoadFromFile(kData + c.file)) << c.file;
    EXPECT_TRUE(io.Aborting());
    // The failure records its kind and the BMP format, and the aborting flag is set.
    EXPECT_EQ(io.LastFailure().kind, c.kind) << c.file << ": " << io.LastFailure().ToString();
    EXPECT_EQ(io.LastFailure().format, fmtBMP);
  }
}

TEST(Bmp, IndexBeyondThePaletteReadsBlack) {
  TImBitmap bitmap;
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.LoadFromFile(kData + "good/index-beyond-palette.bmp"));
  // The index past the palette gives black instead of failing the load.
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(0, 255, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(0, 0, 0));
}

TEST(Bmp, VariantsThatCannotBeDecodedFail) {
  struct Case {
    uint16_t bits;
    uint32_t compression;
  };
  // 1-bit RLE, 8 bits with RLE4, 4 bits with RLE8, compressed 24 bits, JPEG and PNG content.
  const Case cases[] = {{1, 1}, {8, 2}, {4, 1}, {24, 1}, {24, 4}, {24, 5}, {64, 0}};
  for (const Case& c : cases) {
    // 64 zero bytes of pixels, so the failure comes from the variant and not from missing data.
    const Bytes file = MakeBmp(BmpSpec().Bits(c.bits, c.compression).Pixels(Bytes(64, 0)));
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(file, bitmap, params, &failure)) << c.bits << " " << c.compression;
    // Each refusal says "unsupported" in its text.
    EXPECT_NE(failure.what.find("unsupported"), std::string::npos) << failure.ToString();
  }
}

TEST(Bmp, ZeroSizeFailsALoadButNotAHeaderRead) {
  const Bytes file = MakeBmp(BmpSpec().Size(0, 5));
  TImBitmap bitmap;
  TIOParams params;
  // Width 0 fails a full load.
  EXPECT_FALSE(Load(file, bitmap, params));
  qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
  qv::Progress progress;
  // The header-only read of the same bytes succeeds and still fills the height in the parameters.
  EXPECT_TRUE(qv::bmp::Read(in, bitmap, params, progress, true));
  EXPECT_EQ(params.Height, 5);
}

TEST(Bmp, ResolutionIsReadAndWrittenInPixelsPerMetre) {
  TImBitmap bitmap(1, 1, im24RGB);
  TIOParams params;
  params.SetDpi(72);
  const Bytes written = Save(bitmap, params);
  // Offsets 14 + 24 and 14 + 28 are the horizontal and vertical pixels-per-metre fields; 72 dpi
  // gives 2835.
  EXPECT_EQ(Get32(written, 14 + 24), 2835u);
  EXPECT_EQ(Get32(written, 14 + 28), 2835u);
  TIOParams read;
  ASSERT_TRUE(Load(written, bitmap, read));
  // 2835 × 0.0254 = 72.009, read back as 72.
  EXPECT_EQ(read.DpiX(), 72);
  EXPECT_EQ(read.DpiY(), 72);

  qvtest::ScopedGlobalSettings settings;
  // With a resolution of 0 in the file the reader reports 300 dpi under the scoped settings.
  const Bytes noResolution = MakeBmp(BmpSpec().Ppm(0).Pixels({1, 2, 3, 0}));
  ASSERT_TRUE(Load(noResolution, bitmap, read));
  EXPECT_EQ(read.DpiX(), 300);
  EXPECT_EQ(read.DpiY(), 300);
}

TEST(Bmp, WriterProducesExactBytes) {
  // 2 x 2 colour image, 24 bits, 40-byte header.
  TImBitmap bitmap(2, 2, im24RGB);
  bitmap.SetPixel(0, 0, MakeRGB(1, 2, 3));
  bitmap.SetPixel(1, 0, MakeRGB(4, 5, 6));
  bitmap.SetPixel(0, 1, MakeRGB(7, 8, 9));
  bitmap.SetPixel(1, 1, MakeRGB(10, 11, 12));
  TIOParams params;
  const Bytes written = Save(bitmap, params);
  // 70 = 14 + 40 + 16, and the pixels start at 54; each row of 2 × 3 = 6 bytes is padded to 8, and
  // the default parameters write a resolution of 0.
  const Bytes expected = {
      'B', 'M', 70, 0,  0,  0,  0, 0, 0, 0, 54, 0, 0, 0,  // file header
      40,  0,   0,  0,  2,  0,  0, 0, 2, 0, 0,  0, 1, 0, 24,   0,
      0,   0,   0,  0,  16, 0,  0, 0,                                 // size … image size
      0,   0,   0,  0,  0,  0,  0, 0, 0, 0, 0,  0, 0, 0, 0x00, 0x01,  // ppm 0, used 0, important
      9,   8,   7,  12, 11, 10, 0, 0,  // bottom row first, padded to 8
      3,   2,   1,  6,  5,  4,  0, 0};
  // Colours important for 24 bits is 16777216 (0x01000000).
  EXPECT_EQ(written, expected);
}

TEST(Bmp, WriterRle4LayoutAndCoreHeader) {
  // 6 x 2 palette image: a run of 4 and a literal of 2 in each row.
  TImBitmap bitmap(6, 2, im8p);
  for (int i = 0; i < 4; ++i)
    bitmap.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>(60 * i), 0, 0));
  const uint8_t rows[2][6] = {{1, 1, 1, 1, 2, 3}, {0, 0, 0, 0, 3, 2}};
  for (int y = 0; y < 2; ++y) std::memcpy(bitmap.Scanline(y), rows[y], 6);
  TIOParams params;
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  // The RLE flag asks for compression, and 4 bits per sample make it RLE4 (compression 2).
  params.BmpRleCompression = 1;
  Bytes written = Save(bitmap, params);
  // Offsets 16, 32 and 20 past the file header are the compression, colours used and image size.
  EXPECT_EQ(Get32(written, 14 + 16), 2u);            // compression RLE4
  EXPECT_EQ(Get32(written, 14 + 32), 16u);           // colours used
  // 14 + 40 + 64 = 118: a 4-bit file always carries 16 entries, even though only 4 are set.
  EXPECT_EQ(Get32(written, 10), 14u + 40 + 16 * 4);  // 16 entries of 4 bytes
  const Bytes data(written.begin() + Get32(written, 10), written.end());
  // Each row ends with 0, 0 (end of line), and the data with 0, 1 (end of bitmap); the run of 2
  // holds the nibbles 3 and 2 alternating.
  const Bytes expected = {4, 0x00, 2, 0x32, 0, 0,  // bottom row: run of 4 zeros, then 3, 2
                          4, 0x11, 2, 0x23, 0, 0,  // top row
                          0, 1};
  EXPECT_EQ(data, expected);
  EXPECT_EQ(Get32(written, 14 + 20), expected.size());
  TImBitmap back;
  TIOParams read;
  ASSERT_TRUE(Load(written, back, read));
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(back.Pixel(x, y), bitmap.Pixel(x, y)) << x << "," << y;
  }

  // The 12-byte header: 3-byte palette entries and never compressed.
  params.BmpHeaderVersion = 2;
  written = Save(bitmap, params);
  EXPECT_EQ(Get32(written, 14), 12u);
  // In the core header the bit count sits at offset 10, after the 4-byte size, 2-byte width and
  // height and 2-byte planes.
  EXPECT_EQ(Get16(written, 14 + 10), 4);
  // 14 + 12 + 48 = 74: 16 palette entries of 3 bytes.
  EXPECT_EQ(Get32(written, 10), 14u + 12 + 16 * 3);
  // 6 pixels at 4 bits is 3 bytes, padded to 4, for 2 rows: the RLE flag is ignored with this
  // header.
  EXPECT_EQ(written.size(), 14u + 12 + 16 * 3 + 2 * 4);
  ASSERT_TRUE(Load(written, back, read));
  EXPECT_EQ(read.BmpHeaderVersion, 2);
  EXPECT_EQ(back.Pixel(5, 0), bitmap.Pixel(5, 0));
}

TEST(Bmp, Rle8WriterRunsLiteralsAndEvenPadding) {
  TImBitmap bitmap(9, 1, im8p);
  const uint8_t row[9] = {5, 5, 5, 7, 8, 9, 4, 6, 6};
  std::memcpy(bitmap.Scanline(0), row, 9);
  TIOParams params;
  params.SamplesPerPixel = 1;
  params.BmpRleCompression = 1;
  const Bytes written = Save(bitmap, params);
  EXPECT_EQ(Get32(written, 14 + 16), 1u);
  const Bytes data(written.begin() + Get32(written, 10), written.end());
  // Run of 3 fives; literal 0, 4 with 7, 8, 9, 4 (four bytes, even, so no pad byte); run of 2
  // sixes; end of line; end of bitmap.
  const Bytes expected = {3, 5, 0, 4, 7, 8, 9, 4, 2, 6, 0, 0, 0, 1};
  EXPECT_EQ(data, expected);
}

// Write, then read back: the same pixels for every form the writer takes.
TEST(Bmp, WriteThenReadKeepsThePixels) {
  struct Case {
    const char* name;
    TImPixelFormat format;
    int bitsPerSample, samplesPerPixel, rle, headerVersion;
    bool keepAlpha;
  };
  const Case cases[] = {
      {"24 from im24RGB", im24RGB, 8, 3, 0, 1, false},
      {"24 from im32RGB", im32RGB, 8, 3, 0, 1, false},
      {"24, OS/2 2.x header", im24RGB, 8, 3, 0, 3, false},
      {"24, core header", im24RGB, 8, 3, 0, 2, false},
      {"32 with alpha", im24RGB, 8, 3, 0, 1, true},
      {"8 from im8p", im8p, 8, 1, 0, 1, false},
      {"8 RLE from im8p", im8p, 8, 1, 1, 1, false},
      {"8 from im8g", im8g, 8, 1, 0, 1, false},
      {"8 from 24 with 200 colours", im24RGB, 8, 1, 0, 1, false},
      {"4 from im8p", im8p, 4, 1, 0, 1, false},
      {"4 RLE from 24 with 16 colours", im24RGB, 4, 1, 1, 1, false},
      {"1 from im1g", im1g, 1, 1, 0, 1, false},
      {"1 from two colours", im24RGB, 1, 1, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Width 37 needs row padding at every depth: 111 bytes become 112 at 24 bits, 19 become 20 at
    // 4 bits and 5 become 8 at 1 bit.
    const int width = 37, height = 5;
    TImBitmap source(width, height, c.format);
    // The case name picks the colour pattern: 16 levels of red, or two colours.
    const bool sixteen = std::string(c.name).find("16 colours") != std::string::npos;
    const bool two = std::string(c.name).find("two colours") != std::string::npos;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int i = y * width + x;
        // 4-bit cases cycle 16 values so the colours fit 16 entries; the others cycle 200, which
        // fits an 8-bit palette.
        uint8_t v = static_cast<uint8_t>(i % (c.bitsPerSample == 4 ? 16 : 200));
        TRGB color = MakeRGB(v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 3));
        if (sixteen) color = MakeRGB(static_cast<uint8_t>(16 * (i % 16)), 10, 20);
        if (two) color = (i % 3 == 0) ? MakeRGB(200, 10, 10) : MakeRGB(10, 10, 90);
        switch (c.format) {
          case im1g:
            // 1-bit rows hold the leftmost pixel in the top bit; pixels where i % 3 == 0 are set.
            source.Scanline(y)[x / 8] |= static_cast<uint8_t>((i % 3 == 0) << (7 - x % 8));
            break;
          case im8p:
            source.SetPaletteEntry(v, color);
            source.Scanline(y)[x] = v;
            break;
          case im8g:
            // 185 pixels give 185 different greys, all within one 8-bit row of levels.
            source.Scanline(y)[x] = static_cast<uint8_t>(i % 256);
            break;
          default:
            source.SetPixel(x, y, color);
            break;
        }
      }
    }
    if (c.keepAlpha) {
      // Creates the alpha channel before any alpha is set; only row 1 gets values (0 to 216), the
      // rest keep the default.
      source.AlphaChannel();
      for (int x = 0; x < width; ++x) source.SetAlpha(x, 1, static_cast<uint8_t>(x * 6));
    }
    TIOParams params;
    params.BitsPerSample = c.bitsPerSample;
    params.SamplesPerPixel = c.samplesPerPixel;
    params.BmpRleCompression = c.rle;
    params.BmpHeaderVersion = c.headerVersion;
    params.BmpKeepAlpha = c.keepAlpha;
    const Bytes written = Save(source, params);
    TImBitmap back;
    TIOParams read;
    // The reader must be asked for alpha as well, or it drops it, as in ThirtyTwoBitAlpha.
    read.BmpKeepAlpha = c.keepAlpha;
    ASSERT_TRUE(Load(written, back, read));
    ASSERT_EQ(back.Width(), width);
    ASSERT_EQ(back.Height(), height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        ASSERT_EQ(back.Pixel(x, y), source.Pixel(x, y)) << x << "," << y;
        if (c.keepAlpha) {
          ASSERT_EQ(back.Alpha(x, y), source.Alpha(x, y)) << x << "," << y;
        }
      }
    }
  }
}

TEST(Bmp, AlphaIsFlattenedOverWhiteWithoutTouchingTheBitmap) {
  TImBitmap bitmap(1, 1, im24RGB);
  bitmap.SetPixel(0, 0, MakeRGB(0, 0, 0));
  bitmap.AlphaChannel();
  bitmap.SetAlpha(0, 0, 128);
  TIOParams params;
  const Bytes written = Save(bitmap, params);
  EXPECT_EQ(Get16(written, 14 + 14), 24);
  TImBitmap back;
  TIOParams read;
  ASSERT_TRUE(Load(written, back, read));
  // Black at alpha 128 over white: 255 × (255 − 128) / 255 = 127 per channel, written at 24 bits
  // (offset 14 + 14).
  EXPECT_EQ(back.Pixel(0, 0), MakeRGB(127, 127, 127));
  // The flattening works on the output only: the source keeps its alpha and its black pixel.
  EXPECT_TRUE(bitmap.HasAlphaChannel());
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(0, 0, 0));
}

TEST(Bmp, OneColourImageKeepsItsColourAtOneBit) {
  for (TRGB color : {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255), MakeRGB(30, 60, 90)}) {
    TImBitmap bitmap(10, 3, im24RGB);
    bitmap.Fill(RGBToColor(color));
    TIOParams params;
    params.BitsPerSample = 1;
    TImBitmap back;
    TIOParams read;
    ASSERT_TRUE(Load(Save(bitmap, params), back, read));
    // A single colour fits a two-entry palette exactly, so even 30, 60, 90 comes back unchanged.
    EXPECT_EQ(back.Pixel(9, 2), color);
  }
}

TEST(Bmp, FourBitsFromManyGreysOrIndicesUseSixteenEntries) {
  TImBitmap grey(256, 1, im8g);
  for (int x = 0; x < 256; ++x) grey.Scanline(0)[x] = static_cast<uint8_t>(x);
  TImBitmap palette(200, 1, im8p);
  for (int x = 0; x < 200; ++x) {
    palette.SetPaletteEntry(x, MakeRGB(static_cast<uint8_t>(x), 0, static_cast<uint8_t>(255 - x)));
    palette.Scanline(0)[x] = static_cast<uint8_t>(x);
  }
  TIOParams params;
  params.BitsPerSample = 4;
  TImBitmap back;
  TIOParams read;
  ASSERT_TRUE(Load(Save(grey, params), back, read));
  for (int x = 0; x < 256; ++x) {
    // Each grey falls to the level below in steps of 16: x = 37 gives 32, x = 255 gives 240.
    const auto level = static_cast<uint8_t>(16 * (x / 16));  // the 16-step grey ramp
    ASSERT_EQ(back.Pixel(x, 0), MakeRGB(level, level, level)) << x;
  }
  // A palette image whose indices do not fit in 4 bits gets a palette of its colours instead of
  // truncated indices.
  ASSERT_TRUE(Load(Save(palette, params), back, read));
  EXPECT_EQ(read.ColorMapCount, 16);
  const TRGB want = palette.Pixel(0, 0), got = back.Pixel(0, 0);
  // The 16 chosen colours only approximate the 200, so the first pixel may differ by up to 24 over
  // its three channels.
  EXPECT_LE(std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b), 24);
}

TEST(Bmp, WriterRefusals) {
  TImBitmap empty;
  TIOParams params;
  qv::ByteWriter out;
  qv::Progress progress;
  // An empty bitmap is refused as an internal failure.
  EXPECT_FALSE(qv::bmp::Write(out, empty, params, progress));
  EXPECT_EQ(progress.Failure().kind, qv::FailKind::kInternal);

  // The 12-byte header holds 16-bit sizes.
  TImBitmap wide(40000, 1, im1g);
  // The parameters and writer are reused, with a fresh Progress so the second failure is not mixed
  // with the first.
  params.BmpHeaderVersion = 2;
  qv::Progress second;
  // A width of 40000 is refused as too large for the 12-byte header.
  EXPECT_FALSE(qv::bmp::Write(out, wide, params, second));
  EXPECT_EQ(second.Failure().kind, qv::FailKind::kTooLarge);
}

TEST(Bmp, AlphaMaskOnlyWhereTheHeaderLeavesRoomForIt) {
  // 40-byte header, bit fields, pixels right after the three masks: the bytes after them are
  // pixels, not an alpha mask.
  Bytes file = MakeBmp(BmpSpec()
                           .Size(2, 1)
                           .Bits(32, 3)
                           .Masks({0xFF0000, 0xFF00, 0xFF})
                           .Pixels({1, 2, 3, 0x80, 4, 5, 6, 0xFF}));
  TImBitmap bitmap;
  TIOParams params;
  params.BmpKeepAlpha = true;
  // With compression 3 and a 40-byte header only three masks follow, so the 0x80 byte is unused
  // padding and gives no alpha.
  ASSERT_TRUE(Load(file, bitmap, params));
  EXPECT_FALSE(bitmap.HasAlphaChannel());
  // Red mask 0xFF0000 picks the third byte, 3; blue 0xFF picks the first, 1.
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(3, 2, 1));
  // With compression 6 the fourth mask is there.
  file = MakeBmp(BmpSpec()
                     .Size(2, 1)
                     .Bits(32, 6)
                     .Masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000})
                     .Pixels({1, 2, 3, 0x80, 4, 5, 6, 0xFF}));
  // Compression 6 adds the alpha mask 0xFF000000, so the same 0x80 byte becomes the alpha of pixel
  // 0.
  ASSERT_TRUE(Load(file, bitmap, params));
  ASSERT_TRUE(bitmap.HasAlphaChannel());
  EXPECT_EQ(bitmap.Alpha(0, 0), 0x80);
}

TEST(Bmp, TwoColoursAreWrittenDarkerFirst) {
  TImBitmap bitmap(2, 1, im24RGB);
  bitmap.SetPixel(0, 0, MakeRGB(250, 250, 0));  // lighter
  bitmap.SetPixel(1, 0, MakeRGB(0, 0, 200));    // darker
  TIOParams params;
  params.BitsPerSample = 1;
  const Bytes written = Save(bitmap, params);
  const size_t palette = 14 + 40;
  // Entry 0 starts at 54 with its blue byte, 200 for the darker blue.
  EXPECT_EQ(written[palette + 0], 200);  // entry 0: blue, green, red of the darker colour
  // Entry 1 starts at 58, so +6 is its red byte, 250 for the lighter yellow.
  EXPECT_EQ(written[palette + 6], 250);  // entry 1: the lighter one
  // The lighter pixel comes first and uses entry 1, so the top bit is set: 0x80.
  EXPECT_EQ(written[Get32(written, 10)], 0x80);
}

TEST(Bmp, ProgressReachesTheEndAndAHandlerCanCancel) {
  TImBitmap bitmap(3, 50, im24RGB);
  TIOParams params;
  const Bytes file = Save(bitmap, params);
  bool aborting = false;
  qv::CodecFailure failure;
  std::vector<int> seen;
  // The Progress shares an aborting flag and a failure of the test's own and records every
  // percentage it reports.
  qv::Progress progress(&aborting, &failure, [&](int percent) { seen.push_back(percent); });
  qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
  ASSERT_TRUE(qv::bmp::Read(in, bitmap, params, progress, false));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  // The reports run from 0 to 100 over the 50 rows.
  EXPECT_EQ(seen.back(), 100);

  qv::Progress cancelling(&aborting, &failure, [&](int percent) {
    // The handler cancels through the shared flag, which the first read left false.
    if (percent >= 10) aborting = true;
  });
  // The reader is rewound so the second read starts at the file header again.
  in.Seek(0);
  EXPECT_FALSE(qv::bmp::Read(in, bitmap, params, cancelling, false));
}

}  // namespace
