// The WBMP reader and writer: files of another program against its decoder, multi-byte sizes, the
// scaling of large images to the size limit, and the files that must fail cleanly.
#include "codecs/wbmp.h"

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
// Fixture folder for the WBMP tests; the first test reads its good subfolder.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "wbmp";

// Decodes a file held in memory. It also checks that the result agrees with the progress object: a
// failed read must leave progress aborting, and a successful one must not. When asked, it copies
// the failure out so the caller can check its kind.
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  const bool ok = qv::wbmp::Read(in, bitmap, params, progress, false);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// Writes with default parameters. A failed write adds the failure text to the test output and
// still returns whatever bytes were written.
Bytes Save(TImBitmap& bitmap) {
  qv::ByteWriter out;
  qv::Progress progress;
  TIOParams params;
  EXPECT_TRUE(qv::wbmp::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

TEST(Wbmp, FilesOfAnotherProgramMatchItsDecoder) {
  const auto files = qvtest::FixtureFiles(kData / "good", {".wbmp"});
  // At least two fixtures are required, so an empty or missing folder cannot pass with zero
  // comparisons.
  ASSERT_GE(files.size(), 2u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::wbmp::Read, file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im1g);
    // Each .wbmp is compared with the PNG of the same stem beside it.
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"));
  }
}

TEST(Wbmp, WidthOf200TakesTwoBytesAndReadsBack) {
  TImBitmap bitmap;
  bitmap.Allocate(200, 100, im1g);
  // Pixel 199 is bit 0 of byte 24 (24 × 8 + 7 = 199), so these two writes also check that bits go
  // most significant first.
  bitmap.Scanline(0)[0] = 0x80;    // top-left white
  bitmap.Scanline(99)[24] = 0x01;  // bottom-right white
  const Bytes file = Save(bitmap);
  // 200 = 1 × 128 + 72. The first byte is the continuation bit with 1 (0x81), then 72 (0x48). The
  // height 100 fits in one byte, after the type byte 0 and the fixed-header byte 0.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{0, 0, 0x81, 0x48, 100}));
  // 200 pixels pack into 25 bytes per row, for 100 rows, after the 5-byte header.
  EXPECT_EQ(file.size(), 5u + 25 * 100);
  TImBitmap back;
  TIOParams params;
  ASSERT_TRUE(Load(file, back, params));
  EXPECT_EQ(back.Width(), 200);
  EXPECT_EQ(back.Height(), 100);
  EXPECT_EQ(back.Pixel(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(back.Pixel(199, 99), MakeRGB(255, 255, 255));
  EXPECT_EQ(back.Pixel(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(params.BitsPerSample, 1);
}

TEST(Wbmp, LargeImagesAreScaledToTheLimitKeepingThePicture) {
  struct Case {
    int width, height, expectedWidth, expectedHeight;
  };
  // The limit is 255 per side with the aspect kept. For 600 × 300, 255 / 600 gives a height of
  // 127.5, read back as 128. For 100 × 510 the factor is 0.5, giving 50. An image at 255 × 255 is
  // unchanged.
  const Case cases[] = {{600, 300, 255, 128}, {100, 510, 50, 255}, {255, 255, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // Left half white, right half black: the scaled picture keeps that split, where cropping kept
    // only the white top-left corner.
    TImBitmap bitmap;
    // A 24-bit source, so writing also reduces it to one bit. The right half is left as allocated,
    // and the checks expect it to be black.
    bitmap.Allocate(c.width, c.height, im24RGB);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width / 2; ++x) bitmap.SetPixel(x, y, MakeRGB(255, 255, 255));
    }
    TImBitmap back;
    TIOParams params;
    ASSERT_TRUE(Load(Save(bitmap), back, params));
    EXPECT_EQ(back.Width(), c.expectedWidth);
    EXPECT_EQ(back.Height(), c.expectedHeight);
    const int w = back.Width(), h = back.Height();
    EXPECT_EQ(back.Pixel(0, 0), MakeRGB(255, 255, 255));
    // These probes sit two pixels either side of the middle, clear of the blended edge. They use
    // the bottom row, which a crop from the top-left would not keep split.
    EXPECT_EQ(back.Pixel(w / 2 - 2, h - 1), MakeRGB(255, 255, 255));
    EXPECT_EQ(back.Pixel(w / 2 + 2, h - 1), MakeRGB(0, 0, 0));
    EXPECT_EQ(back.Pixel(w - 1, 0), MakeRGB(0, 0, 0));
  }
}

TEST(Wbmp, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    Bytes file;
    qv::FailKind kind;
  };
  // Extension headers are flagged by 0x80 in the fixed-header byte. Four continuation bytes make
  // the size five bytes long. Rows cut: width 9 needs 2 bytes per row, so 2 rows need 4 bytes and
  // only 3 are given. Huge claim: 0x83 0xFF 0x7F is 65535 per side with one data byte, and it must
  // fail as truncated.
  const Case cases[] = {
      {"type 1", {1, 0, 1, 1, 0}, qv::FailKind::kCorrupt},
      {"extension headers", {0, 0x80, 1, 1, 0}, qv::FailKind::kCorrupt},
      {"width 0", {0, 0, 0, 1, 0}, qv::FailKind::kCorrupt},
      {"five-byte size", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x01, 1, 0}, qv::FailKind::kCorrupt},
      {"header cut", {0, 0, 0x81}, qv::FailKind::kTruncated},
      {"rows cut", {0, 0, 9, 2, 0xFF, 0xFF, 0xFF}, qv::FailKind::kTruncated},
      {"huge claim", {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F, 0}, qv::FailKind::kTruncated},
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
