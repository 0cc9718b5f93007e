// The DDS reader: files of ImageMagick against its own decoding, exact block decoding of BC1 to
// BC5 on made-up blocks, luminance, the formats that must fail as unsupported, and cut or damaged
// files.
#include "codecs/dds.h"

#include <gtest/gtest.h>

#include <string>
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

TEST(Dds, UnreadableFilesFailWithAKind) {
  struct Case {
    const char* name;
    Bytes file;
    qv::FailKind kind;
  };
  const Bytes block(16, 0);
  const Case cases[] = {
      {"BC7", MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, block, 98), qv::FailKind::kUnsupported},
      {"BC6H", MakeDds(4, 4, 0x4, "DX10", 0, kNoMasks, block, 95), qv::FailKind::kUnsupported},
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
