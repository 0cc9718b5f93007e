// The HEIF/AVIF reader: files written by heif-enc against heif-convert's pictures, alpha, 10-bit
// input, pages of a collection, EXIF orientation of files without container transforms, the
// content test, and cut or damaged files failing with a kind.
#include "codecs/heif.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "heif";

TEST(Heif, FilesOfHeifEncMatchHeifConvert) {
  struct Case {
    const char* file;
    int bits, samples, tolerance;
    bool alpha;
  };
  const Case cases[] = {
      {"rgb.heic", 8, 3, 0, false},
      {"rgb-av1.avif", 8, 3, 0, false},
      {"rgba-lossless.heic", 8, 4, 0, true},
      // heif-convert writes 16 bits; we scale 10 bits down to 8.
      {"deep-10bit.heic", 10, 3, 1, false},
      {"two-pages.heic", 8, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = kData / "good" / c.file;
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(params.Width, bitmap.Width());
    EXPECT_EQ(params.Height, bitmap.Height());
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"),
                             c.tolerance);
  }
}

TEST(Heif, EveryTopLevelImageIsAPage) {
  qv::ByteReader in;
  ASSERT_TRUE(in.OpenFile((kData / "good" / "two-pages.heic").string()));
  EXPECT_EQ(qv::heif::PageCount(in), 2);
  TImBitmap bitmap;
  TIOParams params;
  params.SetPageIndex(1);
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "two-pages.heic", bitmap, params));
  EXPECT_EQ(params.ImageCount(), 2);
  EXPECT_EQ(bitmap.Width(), 32);
  EXPECT_EQ(bitmap.Height(), 48);
  // The upright picture has a red square at its top left.
  const TRGB corner = bitmap.Pixel(2, 2);
  EXPECT_GT(corner.r, 200);
  EXPECT_LT(corner.g, 60);

  params.SetPageIndex(2);
  qv::CodecFailure failure;
  EXPECT_FALSE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "two-pages.heic", bitmap, params,
                                &failure));
}

TEST(Heif, TheFilesOwnThumbnailIsReadWhenAsked) {
  TImBitmap bitmap;
  TIOParams params;
  params.GetThumbnail = true;
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "two-pages.heic", bitmap, params));
  EXPECT_EQ(bitmap.Width(), 16);
  EXPECT_EQ(bitmap.Height(), 10);
}

TEST(Heif, ExifOrientationTurnsAFileWithoutContainerTransformsUpright) {
  const auto file = kData / "good" / "oriented.heic";
  TIOParams header;
  TImBitmap none;
  qv::ByteReader in;
  ASSERT_TRUE(in.OpenFile(file.string()));
  qv::Progress progress;
  ASSERT_TRUE(qv::heif::Read(in, none, header, progress, true));
  EXPECT_TRUE(header.HasExif);
  EXPECT_EQ(header.Width, 32);
  EXPECT_EQ(header.Height, 48);
  EXPECT_EQ(header.OriginalWidth, 32);
  EXPECT_EQ(header.OriginalHeight, 48);
  EXPECT_EQ(header.ExifOrientation, 1);

  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, file, bitmap, params));
  // The expected picture is heif-convert's, turned a quarter clockwise by ImageMagick.
  qvtest::ExpectMatchesPng(bitmap, kData / "good" / "oriented.png");
  EXPECT_EQ(params.ExifOrientation, 1);
}

TEST(Heif, ContentTestKnowsTheImageBrands) {
  struct Case {
    std::vector<uint8_t> head;
    bool heif;
  };
  auto ftyp = [](const char* major, const char* compatible) {
    std::vector<uint8_t> b = {0, 0, 0, 20, 'f', 't', 'y', 'p'};
    b.insert(b.end(), major, major + 4);
    b.insert(b.end(), {0, 0, 0, 0});
    b.insert(b.end(), compatible, compatible + 4);
    return b;
  };
  const Case cases[] = {
      {ftyp("heic", "mif1"), true},
      {ftyp("avif", "mif1"), true},
      {ftyp("isom", "avif"), true},   // a compatible brand is enough
      {ftyp("isom", "mp41"), false},  // a video file
      {ftyp("mp42", "isom"), false},
      {{0, 0, 0, 20, 'm', 'o', 'o', 'v', 'h', 'e', 'i', 'c', 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    qv::ByteReader in = qv::ByteReader::FromMemory(c.head.data(), c.head.size());
    EXPECT_EQ(qv::heif::IsHeif(in), c.heif);
  }
  for (const auto& file : qvtest::FixtureFiles(kData / "good", {".heic", ".avif"})) {
    qv::ByteReader in;
    ASSERT_TRUE(in.OpenFile(file.string()));
    EXPECT_TRUE(qv::heif::IsHeif(in)) << file;
  }
}

TEST(Heif, CutAndDamagedFilesFailWithAKind) {
  struct Case {
    const char* file;
    qv::FailKind kind;
  };
  const Case cases[] = {
      {"rgb-cut.heic", qv::FailKind::kTruncated},
      {"rgb-no-primary.avif", qv::FailKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(
        qvtest::ReadWith(qv::heif::Read, kData / "bad" / c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
    EXPECT_EQ(failure.format, fmtHEIF);
  }
}

}  // namespace
