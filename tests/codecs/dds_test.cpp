// The DDS reader: files of ImageMagick against its own decoding, exact block decoding of BC1 to
// BC5 on made-up blocks (signed ones too), BC6H end points, the channel layouts of the DX10 header
// and of masks, the formats that must fail as unsupported, and cut or damaged files. The fixtures
// of tests/data/dds/good (BC6H and BC7 against Pillow) are checked by tests/io/fixtures_test.cpp.
#include "codecs/dds.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "dds";

void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A DDS file: the 128-byte header with the given pixel format, an optional DX10 header, data.
Bytes MakeDds(int width, int height, uint32_t pfFlags, const char* fourCC, uint32_t bits,
              const uint32_t masks[4], const Bytes& data, int dx10Format = -1) {
  Bytes b = {'D', 'D', 'S', ' '};
  Put32(b, 124);
  Put32(b, 0x1007);
  Put32(b, static_cast<uint32_t>(height));
  Put32(b, static_cast<uint32_t>(width));
  for (int i = 0; i < 3 + 11; ++i) Put32(b, 0);
  Put32(b, 32);
  Put32(b, pfFlags);
  Bytes cc(fourCC, fourCC + 4);
  b.insert(b.end(), cc.begin(), cc.end());
  Put32(b, bits);
  for (int i = 0; i < 4; ++i) Put32(b, masks[i]);
  for (int i = 0; i < 5; ++i) Put32(b, i == 0 ? 0x1000 : 0);
  if (dx10Format >= 0) {
    Put32(b, static_cast<uint32_t>(dx10Format));
    Put32(b, 3);
    Put32(b, 0);
    Put32(b, 1);
    Put32(b, 0);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

bool Load(const Bytes& file, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
  qv::Progress progress;
  const bool ok = qv::dds::Read(in, bitmap, params, progress, false);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

const uint32_t kNoMasks[4] = {0, 0, 0, 0};

TEST(Dds, FilesOfImageMagickMatchItsOwnDecoding) {
  struct Case {
    const char* file;
    bool alpha;
  };
  const Case cases[] = {
      {"rgb-none.dds", false},
      {"rgba-none.dds", true},
      {"rgb-dxt1.dds", true},
      {"rgba-dxt5.dds", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = kData / "good" / c.file;
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::dds::Read, file, bitmap, params));
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.alpha);
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"));
  }
}

TEST(Dds, BlocksDecodeExactly) {
  // Colour end points: pure red (F800) and pure blue (001F).
  // Indices for the 16 texels: 0,1,2,3 repeated (0b11100100 = 0xE4 per row).
  const Bytes colour4 = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  // End points swapped (c0 <= c1): three colours and transparent black.
  const Bytes colour3 = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4};
  // An alpha block: end points 255 and 0 (8 values), indices 0,1,…,7 then 0,1,…,7.
  Bytes alpha8 = {255, 0};
  {
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(i & 7) << (3 * i);
    for (int i = 0; i < 6; ++i) alpha8.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  struct Expect {
    uint8_t r, g, b, a;
  };
  struct Case {
    const char* name;
    const char* fourCC;
    Bytes block;
    Expect texel[4];  // texels 0 … 3 of the first row
    bool grey;
  };
  Bytes bc3 = alpha8;
  bc3.insert(bc3.end(), colour4.begin(), colour4.end());
  Bytes bc2 = {0x10, 0x32, 0, 0, 0, 0, 0, 0};  // 4-bit alphas 0,1,2,3 in the first row
  bc2.insert(bc2.end(), colour4.begin(), colour4.end());
  Bytes bc5 = alpha8;
  bc5.insert(bc5.end(), {0, 255, 0, 0, 0, 0, 0, 0});  // green end points 0 and 255, index 0
  const Case cases[] = {
      {"BC1 four colours",
       "DXT1",
       colour4,
       {{255, 0, 0, 255}, {0, 0, 255, 255}, {170, 0, 85, 255}, {85, 0, 170, 255}},
       false},
      {"BC1 three colours",
       "DXT1",
       colour3,
       {{0, 0, 255, 255}, {255, 0, 0, 255}, {127, 0, 127, 255}, {0, 0, 0, 0}},
       false},
      {"BC2",
       "DXT3",
       bc2,
       {{255, 0, 0, 0}, {0, 0, 255, 17}, {170, 0, 85, 34}, {85, 0, 170, 51}},
       false},
      {"BC3",
       "DXT5",
       bc3,
       {{255, 0, 0, 255}, {0, 0, 255, 0}, {170, 0, 85, 218}, {85, 0, 170, 182}},
       false},
      {"BC4",
       "ATI1",
       alpha8,
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {218, 218, 218, 255}, {182, 182, 182, 255}},
       true},
      {"BC5",
       "ATI2",
       bc5,
       {{255, 0, 0, 255}, {0, 0, 0, 255}, {218, 0, 0, 255}, {182, 0, 0, 255}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeDds(4, 4, 0x4, c.fourCC, 0, kNoMasks, c.block), bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), c.grey ? im8g : im24RGB);
    for (int x = 0; x < 4; ++x) {
      const TRGB p = bitmap.Pixel(x, 0);
      const int a = bitmap.HasAlphaChannel() ? bitmap.Alpha(x, 0) : 255;
      EXPECT_EQ(p.r, c.texel[x].r) << x;
      EXPECT_EQ(p.g, c.texel[x].g) << x;
      EXPECT_EQ(p.b, c.texel[x].b) << x;
      EXPECT_EQ(a, c.texel[x].a) << x;
    }
  }
}

TEST(Dds, MaskedPixelsScaleEachChannelToEightBits) {
  // 2 x 1 pixels of 16 bits, 5:6:5: white and pure green.
  const uint32_t masks565[4] = {0xF800, 0x07E0, 0x001F, 0};
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(MakeDds(2, 1, 0x40, "\0\0\0\0", 16, masks565, {0xFF, 0xFF, 0xE0, 0x07}), bitmap,
                   params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(bitmap.Pixel(1, 0), MakeRGB(0, 255, 0));
  EXPECT_EQ(params.SamplesPerPixel, 3);

  // 8-bit luminance.
  const uint32_t lum[4] = {0xFF, 0, 0, 0};
  ASSERT_TRUE(Load(MakeDds(3, 1, 0x20000, "\0\0\0\0", 8, lum, {0, 128, 255}), bitmap, params));
  EXPECT_EQ(bitmap.PixelFormat(), im8g);
  EXPECT_EQ(bitmap.Scanline(0)[1], 128);
  EXPECT_EQ(params.SamplesPerPixel, 1);

  // DX10 R8G8B8A8: red 10, green 20, blue 30, alpha 40.
  ASSERT_TRUE(Load(MakeDds(1, 1, 0x4, "DX10", 0, kNoMasks, {10, 20, 30, 40}, 28), bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(10, 20, 30));
  EXPECT_EQ(bitmap.Alpha(0, 0), 40);
}

// One pixel of a bitmap as red, green, blue, alpha (255 without an alpha channel).
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
Rgba PixelAt(const TImBitmap& bitmap, int x, int y) {
  const TRGB p = bitmap.Pixel(x, y);
  return Rgba{p.r, p.g, p.b, bitmap.HasAlphaChannel() ? bitmap.Alpha(x, y) : 255};
}
std::ostream& operator<<(std::ostream& os, const Rgba& p) {
  return os << p.r << " " << p.g << " " << p.b << " " << p.a;
}

TEST(Dds, EveryChannelLayoutOfTheDx10HeaderReadsAsEightBits) {
  struct Case {
    const char* name;
    int format;
    Bytes pixel;
    Rgba expected;
    int samples;  // 1 or 3, and one more where the layout has alpha
  };
  const Case cases[] = {
      {"R8G8B8A8_TYPELESS", 27, {10, 20, 30, 40}, {10, 20, 30, 40}, 4},
      {"R8G8B8A8_UNORM_SRGB", 29, {10, 20, 30, 40}, {10, 20, 30, 40}, 4},
      {"R8G8B8A8_SNORM", 31, {0x81, 0, 127, 0x80}, {0, 128, 255, 0}, 4},
      {"B8G8R8A8_UNORM", 87, {10, 20, 30, 40}, {30, 20, 10, 40}, 4},
      {"B8G8R8X8_UNORM", 88, {10, 20, 30, 40}, {30, 20, 10, 255}, 3},
      {"R8_UNORM", 61, {200}, {200, 200, 200, 255}, 1},
      {"R8_SNORM", 63, {0}, {128, 128, 128, 255}, 1},
      {"A8_UNORM", 65, {77}, {77, 77, 77, 255}, 1},
      {"R8G8_UNORM", 49, {200, 100}, {200, 100, 0, 255}, 3},
      {"R8G8_SNORM", 51, {0x81, 127}, {0, 255, 0, 255}, 3},
      {"R16_UNORM", 55, {0x00, 0x80}, {128, 128, 128, 255}, 1},
      {"R16_SNORM", 57, {0x01, 0x80}, {0, 0, 0, 255}, 1},
      {"R16_FLOAT", 54, {0x00, 0x38}, {128, 128, 128, 255}, 1},
      {"R32_FLOAT", 41, {0x00, 0x00, 0x80, 0x3E}, {64, 64, 64, 255}, 1},
      {"R16G16_UNORM", 35, {0xFF, 0xFF, 0x00, 0x00}, {255, 0, 0, 255}, 3},
      {"R16G16B16A16_UNORM", 11, {0xFF, 0xFF, 0, 0, 0x00, 0x80, 0xFF, 0xFF}, {255, 0, 128, 255}, 4},
      // Half floats 1.0, −1.0, 0.25 (clamped to 0 … 1), alpha 0.5.
      {"R16G16B16A16_FLOAT",
       10,
       {0x00, 0x3C, 0x00, 0xBC, 0x00, 0x34, 0x00, 0x38},
       {255, 0, 64, 128},
       4},
      // Float 2.0 clamps to 1; NaN (0x7FC00000) counts as 0.
      {"R32G32B32A32_FLOAT",
       2,
       {0, 0, 0, 0x40, 0, 0, 0xC0, 0x7F, 0, 0, 0x80, 0x3E, 0, 0, 0x80, 0x3F},
       {255, 0, 64, 255},
       4},
      // Red 1023, green 0, blue 512, alpha 3.
      {"R10G10B10A2_UNORM", 24, {0xFF, 0x03, 0x00, 0xE0}, {255, 0, 128, 255}, 4},
      {"B5G6R5_UNORM", 85, {0x1F, 0xF8}, {255, 0, 255, 255}, 3},
      {"B5G5R5A1_UNORM", 86, {0x00, 0x7C}, {255, 0, 0, 0}, 4},
      {"B4G4R4A4_UNORM", 115, {0xF0, 0x8F}, {255, 255, 0, 136}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeDds(1, 1, 0x4, "DX10", 0, kNoMasks, c.pixel, c.format), bitmap, params));
    EXPECT_EQ(PixelAt(bitmap, 0, 0), c.expected);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
  }

  // The same layouts named by their Direct3D 9 numbers in place of a four-character code: 113 is
  // A16B16G16R16F, 36 A16B16G16R16.
  TImBitmap bitmap;
  TIOParams params;
  const char d3d113[5] = {113, 0, 0, 0, 0}, d3d36[5] = {36, 0, 0, 0, 0};
  ASSERT_TRUE(Load(MakeDds(1, 1, 0x4, d3d113, 0, kNoMasks, cases[16].pixel), bitmap, params));
  EXPECT_EQ(PixelAt(bitmap, 0, 0), cases[16].expected);
  ASSERT_TRUE(Load(MakeDds(1, 1, 0x4, d3d36, 0, kNoMasks, cases[15].pixel), bitmap, params));
  EXPECT_EQ(PixelAt(bitmap, 0, 0), cases[15].expected);
}

TEST(Dds, EveryVariantOfABlockFormatDecodesTheSameBlocks) {
  // A BC1 block, and a BC7 mode 6 block (random bits with the mode set).
  const Bytes bc1 = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  const Bytes bc7 = {0x40, 0x9A, 0x12, 0x77, 0xC3, 0x05, 0xEE, 0x31,
                     0x8B, 0x64, 0x2F, 0xD0, 0x19, 0xA7, 0x5C, 0x03};
  struct Case {
    Bytes block;
    std::vector<int> formats;
    const char* fourCC;  // the same blocks under the older header, "" when there is none
  };
  const Case cases[] = {{bc1, {70, 71, 72}, "DXT1"}, {bc7, {97, 98, 99}, ""}};
  for (const Case& c : cases) {
    TImBitmap first;
    TIOParams params;
    ASSERT_TRUE(
        Load(MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, c.block, c.formats[0]), first, params));
    std::vector<std::pair<std::string, Bytes>> twins;
    for (int format : c.formats)
      twins.emplace_back(std::to_string(format),
                         MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, c.block, format));
    if (*c.fourCC != 0)
      twins.emplace_back(c.fourCC, MakeDds(4, 4, 0x4, c.fourCC, 0, kNoMasks, c.block));
    for (const auto& [name, file] : twins) {
      SCOPED_TRACE(name);
      TImBitmap other;
      ASSERT_TRUE(Load(file, other, params));
      for (int i = 0; i < 16; ++i)
        EXPECT_EQ(PixelAt(other, i & 3, i >> 2), PixelAt(first, i & 3, i >> 2));
    }
  }
}

TEST(Dds, SignedBlocksMapMinusOneToOneOntoTheByteRange) {
  // Signed end points 100 and −100 with the eight indices 0 … 7 twice: six values between them
  // (interpolated as signed numbers); then −100 and 100: four between, and −1 and 1 themselves.
  auto channelBlock = [](int8_t e0, int8_t e1) {
    Bytes b = {static_cast<uint8_t>(e0), static_cast<uint8_t>(e1)};
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(i & 7) << (3 * i);
    for (int i = 0; i < 6; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return b;
  };
  const int eight[8] = {228, 27, 199, 170, 142, 113, 85, 56};
  const int six[8] = {27, 228, 67, 107, 148, 188, 0, 255};
  for (const char* fourCC : {"BC4S", "DX10"}) {
    SCOPED_TRACE(fourCC);
    TImBitmap bitmap;
    TIOParams params;
    const int dx10 = std::string(fourCC) == "DX10" ? 81 : -1;
    ASSERT_TRUE(Load(MakeDds(4, 4, 0x4, fourCC, 0, kNoMasks, channelBlock(100, -100), dx10), bitmap,
                     params));
    EXPECT_EQ(bitmap.PixelFormat(), im8g);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bitmap.Scanline(i >> 2)[i & 3], eight[i]) << i;
  }
  // BC5: red from the first block, green from the second, blue 0.
  Bytes bc5 = channelBlock(-100, 100);
  const Bytes green = channelBlock(100, -100);
  bc5.insert(bc5.end(), green.begin(), green.end());
  for (const char* fourCC : {"BC5S", "DX10"}) {
    SCOPED_TRACE(fourCC);
    TImBitmap bitmap;
    TIOParams params;
    const int dx10 = std::string(fourCC) == "DX10" ? 84 : -1;
    ASSERT_TRUE(Load(MakeDds(4, 4, 0x4, fourCC, 0, kNoMasks, bc5, dx10), bitmap, params));
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(PixelAt(bitmap, i & 3, i >> 2), (Rgba{six[i], eight[i], 0, 255})) << i;
  }
}

// Bits of a 16-byte block written from the lowest up.
class BlockWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i, ++pos_) {
      if ((value >> i) & 1)
        bytes_[pos_ / 8] = static_cast<uint8_t>(bytes_[pos_ / 8] | 1 << (pos_ % 8));
    }
  }
  Bytes Block() const { return Bytes(bytes_, bytes_ + 16); }

 private:
  uint8_t bytes_[16] = {};
  int pos_ = 0;
};

TEST(Dds, Bc6hEndPointsAreSignExtendedOnlyInSignedSurfaces) {
  // Mode 12 (bits 00111): one subset, end points of 11 bits stored as w and the difference x − w
  // in 9 bits. w = 2038 and a difference of 255 give x = 245 (wrapped at 11 bits). Pixel 0 takes
  // w (its index 0), the others x (index 15).
  BlockWriter w;
  w.Put(0x07, 5);
  for (int c = 0; c < 3; ++c) w.Put(2038 & 1023, 10);
  for (int c = 0; c < 3; ++c) {
    w.Put(255, 9);
    w.Put(2038 >> 10, 1);
  }
  w.Put(0, 3);
  for (int i = 1; i < 16; ++i) w.Put(15, 4);
  // Unsigned, w is 2038 of 2047 (a large half float: 255) and x = 245 a tiny one (0). Signed, w is
  // −10 (below 0: 0) and x = 245 about 0.0056 (1).
  struct Case {
    int format;
    int atW, atX;
  };
  for (const Case& c : {Case{95, 255, 0}, Case{96, 0, 1}}) {
    SCOPED_TRACE(c.format);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, w.Block(), c.format), bitmap, params));
    EXPECT_FALSE(bitmap.HasAlphaChannel());
    EXPECT_EQ(PixelAt(bitmap, 0, 0), (Rgba{c.atW, c.atW, c.atW, 255}));
    for (int i = 1; i < 16; ++i)
      EXPECT_EQ(PixelAt(bitmap, i & 3, i >> 2), (Rgba{c.atX, c.atX, c.atX, 255})) << i;
  }
}

TEST(Dds, MaskBitsBeyondThePixelSizeAreIgnored) {
  // 8-bit luminance whose masks claim 16 bits (0xFFFF), and 16-bit luminance with alpha whose
  // masks claim 32.
  const uint32_t wide[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0};
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(MakeDds(3, 1, 0x20000, "\0\0\0\0", 8, wide, {0, 128, 255}), bitmap, params));
  EXPECT_EQ(bitmap.PixelFormat(), im8g);
  EXPECT_EQ(bitmap.Scanline(0)[1], 128);
  EXPECT_EQ(bitmap.Scanline(0)[2], 255);
  const uint32_t withAlpha[4] = {0xFF00FF, 0, 0, 0xFFFFFF00};
  ASSERT_TRUE(Load(MakeDds(1, 1, 0x20001, "\0\0\0\0", 16, withAlpha, {90, 40}), bitmap, params));
  EXPECT_EQ(PixelAt(bitmap, 0, 0), (Rgba{90, 90, 90, 40}));
}

TEST(Dds, UnreadableFilesFailWithAKind) {
  struct Case {
    const char* name;
    Bytes file;
    qv::FailKind kind;
  };
  const Bytes block(16, 0);
  const Bytes dx10Header = MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, {}, 98);
  const Case cases[] = {
      {"R11G11B10_FLOAT", MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, block, 26),
       qv::FailKind::kUnsupported},
      {"a DX10 header cut off", Bytes(dx10Header.begin(), dx10Header.end() - 8),
       qv::FailKind::kTruncated},
      {"a BC7 surface cut off", MakeDds(8, 4, 0x4, "DX10", 0, kNoMasks, block, 98),
       qv::FailKind::kTruncated},
      {"unknown four-cc", MakeDds(4, 4, 0x4, "ABCD", 0, kNoMasks, block),
       qv::FailKind::kUnsupported},
      {"a huge image in a small file", MakeDds(60000, 60000, 0x4, "DXT1", 0, kNoMasks, block),
       qv::FailKind::kTruncated},
      {"no size", MakeDds(0, 4, 0x4, "DXT1", 0, kNoMasks, block), qv::FailKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
  }
  struct FileCase {
    const char* file;
    qv::FailKind kind;
  };
  for (const FileCase& c : {FileCase{"rgb-dxt1-cut.dds", qv::FailKind::kTruncated},
                            FileCase{"rgb-bad-header.dds", qv::FailKind::kCorrupt}}) {
    SCOPED_TRACE(c.file);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(qvtest::ReadWith(qv::dds::Read, kData / "bad" / c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
    EXPECT_EQ(failure.format, fmtDDS);
  }
}

}  // namespace
