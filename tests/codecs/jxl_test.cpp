// The JPEG XL reader: files of cjxl against djxl's pictures (or the frames an animation was made
// from), alpha, grey, 16-bit and floating-point samples in both pixel-format rules, pages of an
// animation whose layers are composed, the colour profile, EXIF and XMP from compressed boxes, the
// content test, limits, and cut or damaged files failing with a kind.
#include "codecs/jxl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/pxm.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "test_util.h"

namespace {

const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "jxl";

std::vector<uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Jxl, FilesOfCjxlMatchDjxl) {
  struct Case {
    const char* file;
    const char* expected;
    int page, bits, samples;
    bool alpha;
    int tolerance;
  };
  const Case cases[] = {
      {"lossy.jxl", "lossy.png", 0, 8, 3, false, 0},
      {"lossless.jxl", "lossless.png", 0, 8, 3, false, 0},
      {"codestream.jxl", "codestream.png", 0, 8, 3, false, 0},
      {"alpha-lossless.jxl", "alpha-lossless.png", 0, 8, 4, true, 0},
      {"alpha-lossy.jxl", "alpha-lossy.png", 0, 8, 4, true, 0},
      {"grey.jxl", "grey.png", 0, 8, 1, false, 0},
      {"icc-a98.jxl", "icc-a98.png", 0, 8, 3, false, 0},
      {"icc-a98-lossy.jxl", "icc-a98-lossy.png", 0, 8, 3, false, 0},
      {"from-jpeg.jxl", "from-jpeg.png", 0, 8, 3, false, 0},
      // djxl's 16-bit pictures read at 8 bits.
      {"deep16.jxl", "deep16.png", 0, 16, 3, false, 1},
      {"float.jxl", "float.png", 0, 32, 3, false, 1},
      // The second page is the third frame composed over the second, which lasts no time.
      {"animation.jxl", "animation.png", 0, 8, 4, true, 0},
      {"animation.jxl", "animation-second-page.png", 1, 8, 4, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page));
    TImBitmap bitmap;
    TIOParams params;
    params.SetPageIndex(c.page);
    ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / c.file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(params.Width, bitmap.Width());
    EXPECT_EQ(params.Height, bitmap.Height());
    qvtest::ExpectMatchesPng(bitmap, kData / "good" / c.expected, c.tolerance);
  }
}

TEST(Jxl, DeepAndGreySamplesKeepTheirKindWithTheirOwnPixelFormat) {
  struct Case {
    const char* file;
    TImPixelFormat format;
  };
  const Case cases[] = {
      {"deep16.jxl", imRGB48}, {"float.jxl", imRGB48},  {"grey.jxl", im8g},
      {"lossy.jxl", im24RGB},  {"alpha-lossless.jxl", im24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImBitmap bitmap;
    TIOParams params;
    params.NativePixelFormat = true;
    ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / c.file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), c.format);
    // The same picture as the 8-bit decode, within rounding.
    TImBitmap eight;
    TIOParams eightParams;
    ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / c.file, eight, eightParams));
    bitmap.ConvertTo(im24RGB);
    for (int y = 0; y < eight.Height(); ++y) {
      for (int x = 0; x < eight.Width(); ++x) {
        const TRGB a = bitmap.Pixel(x, y), b = eight.Pixel(x, y);
        ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3)
            << x << "," << y;
      }
    }
  }
  // The lossless 16-bit file gives the samples it was made from, exactly.
  TImBitmap deep;
  TIOParams deepParams;
  deepParams.NativePixelFormat = true;
  ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / "deep16.jxl", deep, deepParams));
  TImBitmap source;
  TIOParams sourceParams;
  sourceParams.NativePixelFormat = true;
  ASSERT_TRUE(
      qvtest::ReadWith(qv::pxm::Read, kData / "good" / "deep16-source.ppm", source, sourceParams));
  ASSERT_EQ(source.PixelFormat(), imRGB48);
  ASSERT_EQ(deep.Width(), source.Width());
  ASSERT_EQ(deep.Height(), source.Height());
  for (int y = 0; y < deep.Height(); ++y) {
    const auto* got = reinterpret_cast<const uint16_t*>(deep.Scanline(y));
    const auto* want = reinterpret_cast<const uint16_t*>(source.Scanline(y));
    for (int i = 0; i < 3 * deep.Width(); ++i) ASSERT_EQ(got[i], want[i]) << i << " of row " << y;
  }
}

TEST(Jxl, ShownFramesArePagesAndAPageBeyondThemFails) {
  struct Case {
    const char* file;
    int pages;
  };
  for (const Case& c : {Case{"lossy.jxl", 1}, Case{"codestream.jxl", 1},
                        Case{"animation.jxl", 2}}) {
    SCOPED_TRACE(c.file);
    qv::ByteReader in;
    ASSERT_TRUE(in.OpenFile((kData / "good" / c.file).string()));
    EXPECT_EQ(qv::jxl::PageCount(in), c.pages);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / c.file, bitmap, params));
    EXPECT_EQ(params.ImageCount(), c.pages);
    params.SetPageIndex(c.pages);
    qv::CodecFailure failure;
    EXPECT_FALSE(
        qvtest::ReadWith(qv::jxl::Read, kData / "good" / c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.what, "no such page");
  }
}

TEST(Jxl, ProfileExifAndXmpAreRead) {
  // A JPEG recompressed by cjxl: EXIF and XMP in Brotli-compressed boxes.
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / "from-jpeg.jxl", bitmap, params));
  EXPECT_TRUE(params.HasExif);
  EXPECT_EQ(params.ExifArtist, "Quorvane tests");
  EXPECT_EQ(params.DpiX(), 300);
  EXPECT_EQ(params.DpiY(), 300);
  EXPECT_EQ(params.ExifOrientation, 1);
  EXPECT_NE(params.Xmp().find("JPEG XL fixture"), std::string::npos) << params.Xmp();
  EXPECT_FALSE(params.InputICCProfile.IsValid()) << "sRGB needs no profile";

  // A lossless file keeps its own profile, byte for byte.
  TImBitmap a98;
  TIOParams a98Params;
  ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / "icc-a98.jxl", a98, a98Params));
  const std::vector<uint8_t> profile = FileBytes("/usr/share/color/icc/ghostscript/a98.icc");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(a98Params.InputICCProfile.Raw(), profile);
  EXPECT_EQ(a98.ImageProfile().Raw(), profile);
  // Lossily coded, its pixels are asked for in sRGB, which needs no profile.
  TImBitmap lossy;
  TIOParams lossyParams;
  ASSERT_TRUE(
      qvtest::ReadWith(qv::jxl::Read, kData / "good" / "icc-a98-lossy.jxl", lossy, lossyParams));
  EXPECT_FALSE(lossyParams.InputICCProfile.IsValid());

  // A header read gives the same without pixels.
  TImBitmap none;
  TIOParams header;
  qv::ByteReader in;
  ASSERT_TRUE(in.OpenFile((kData / "good" / "from-jpeg.jxl").string()));
  qv::Progress progress;
  ASSERT_TRUE(qv::jxl::Read(in, none, header, progress, true));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(header.Width, 48);
  EXPECT_EQ(header.Height, 32);
  EXPECT_EQ(header.ExifArtist, "Quorvane tests");
}

TEST(Jxl, ContentTestWantsTheCodestreamOrContainerSignature) {
  struct Case {
    std::vector<uint8_t> head;
    bool jxl;
  };
  const Case cases[] = {
      {{0xFF, 0x0A, 0xFA, 0x1F}, true},
      {{0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}, true},
      // The JPEG 2000 signature box, a JPEG start of image, a cut container signature.
      {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, false},
      {{0xFF, 0xD8, 0xFF, 0xE0}, false},
      {{0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A}, false},
      {{0xFF}, false},
  };
  for (const Case& c : cases) {
    qv::ByteReader in = qv::ByteReader::FromMemory(c.head.data(), c.head.size());
    EXPECT_EQ(qv::jxl::IsJxl(in), c.jxl);
  }
}

TEST(Jxl, AnImageBeyondTheLimitFailsBeforeDecoding) {
  qvtest::ScopedGlobalSettings settings;
  settings->MaxBitmapBytes = 1000;  // less than the 48 x 32 picture
  TImBitmap bitmap;
  TIOParams params;
  qv::CodecFailure failure;
  EXPECT_FALSE(
      qvtest::ReadWith(qv::jxl::Read, kData / "good" / "lossy.jxl", bitmap, params, &failure));
  EXPECT_EQ(failure.kind, qv::FailKind::kTooLarge) << failure.ToString();
  EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(Jxl, CutAndDamagedFilesFailWithAKind) {
  struct Case {
    const char* file;
    qv::FailKind kind;
  };
  const Case cases[] = {
      {"lossy-cut.jxl", qv::FailKind::kTruncated},
      {"container-cut.jxl", qv::FailKind::kTruncated},
      {"lossless-damaged.jxl", qv::FailKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(qvtest::ReadWith(qv::jxl::Read, kData / "bad" / c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
    EXPECT_EQ(failure.format, fmtJXL);
  }
}

}  // namespace
