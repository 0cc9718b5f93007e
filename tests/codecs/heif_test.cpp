// The HEIF/AVIF reader: files written by heif-enc against heif-convert's pictures, alpha, 10- and
// 12-bit input at 8 and 16 bits, pages of a collection, thumbnails for reduced-size decoding, EXIF orientation of files without container transforms, the
// content test, and cut or damaged files failing with a kind.
#include "codecs/heif.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "codecs/pxm.h"
#include "image/io_params.h"

namespace {

// Root of the HEIF fixtures; the tests read from its "good", "bad" and "deep16" subfolders.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "heif";

// Each case is read at default settings and must come out as 24-bit RGB whatever its coded depth.
// The recorded BitsPerSample and SamplesPerPixel must still describe the coded file, and the
// pixels are compared against the PNG of the same name.
TEST(Heif, FilesOfHeifEncMatchHeifConvert) {
  struct Case {
    const char* file;
    // tolerance is passed to ExpectMatchesPng; only the 10- and 12-bit cases get 1, since their
    // samples are scaled down to 8 bits.
    int bits, samples, tolerance;
    bool alpha;
  };
  const Case cases[] = {
      {"rgb.heic", 8, 3, 0, false},
      {"rgb-av1.avif", 8, 3, 0, false},
      {"rgba-lossless.heic", 8, 4, 0, true},
      // heif-convert writes 16 bits; we scale 10 and 12 bits down to 8.
      {"deep-10bit.heic", 10, 3, 1, false},
      {"deep-12bit.heic", 12, 3, 1, false},
      {"deep-10bit-av1.avif", 10, 3, 1, false},
      {"deep-12bit-av1.avif", 12, 3, 1, false},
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
    // For deep files this stays 10 or 12 even though the bitmap holds 8-bit samples.
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    // The header size in params must agree with the bitmap that was actually produced.
    EXPECT_EQ(params.Width, bitmap.Width());
    EXPECT_EQ(params.Height, bitmap.Height());
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"),
                             c.tolerance);
  }
}

// PageCount works on an open ByteReader without decoding, while Read picks a page through
// SetPageIndex. With two pages, index 1 reads the second and index 2 must fail, so indices run
// from 0.
TEST(Heif, EveryTopLevelImageIsAPage) {
  qv::ByteReader in;
  ASSERT_TRUE(in.OpenFile((kData / "good" / "two-pages.heic").string()));
  EXPECT_EQ(qv::heif::PageCount(in), 2);
  TImBitmap bitmap;
  TIOParams params;
  params.SetPageIndex(1);
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "two-pages.heic", bitmap, params));
  EXPECT_EQ(params.ImageCount(), 2);
  // The second page is portrait, 32 x 48, unlike the first page's 48 x 32.
  EXPECT_EQ(bitmap.Width(), 32);
  EXPECT_EQ(bitmap.Height(), 48);
  // The upright picture has a red square at its top left.
  const TRGB corner = bitmap.Pixel(2, 2);
  // A strong red sample with little green confirms the page is shown upright rather than turned.
  EXPECT_GT(corner.r, 200);
  EXPECT_LT(corner.g, 60);

  params.SetPageIndex(2);
  // failure is only passed so ReadWith has somewhere to report; this test checks just the false
  // result.
  qv::CodecFailure failure;
  EXPECT_FALSE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "two-pages.heic", bitmap, params,
                                &failure));
}

// With GetThumbnail set, the 16 x 10 thumbnail stored in the file comes back instead of the 48 x
// 32 first page.
TEST(Heif, TheFilesOwnThumbnailIsReadWhenAsked) {
  TImBitmap bitmap;
  TIOParams params;
  params.GetThumbnail = true;
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "two-pages.heic", bitmap, params));
  EXPECT_EQ(bitmap.Width(), 16);
  EXPECT_EQ(bitmap.Height(), 10);
}

// NativePixelFormat lets deep files keep 16 bits as imRGB48, checked sample by sample against the
// heif-convert PPM in "deep16".
TEST(Heif, DeepImagesKeepSixteenBitsWithTheirOwnPixelFormat) {
  // heif-convert's 16-bit pictures hold the coded value shifted up (v << (16 - bits)); we scale it
  // to the full range instead, so white stays 65535.
  struct Case {
    const char* file;
    int bits;
  };
  const Case cases[] = {{"deep-10bit.heic", 10},
                        {"deep-12bit.heic", 12},
                        {"deep-10bit-av1.avif", 10},
                        {"deep-12bit-av1.avif", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto file = kData / "good" / c.file;
    TImBitmap bitmap;
    TIOParams params;
    params.NativePixelFormat = true;
    ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, file, bitmap, params));
    ASSERT_EQ(bitmap.PixelFormat(), imRGB48);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    TImBitmap expected;
    TIOParams expectedParams;
    expectedParams.NativePixelFormat = true;
    const auto ppm = std::filesystem::path(kData / "deep16" / c.file).replace_extension(".ppm");
    ASSERT_TRUE(qvtest::ReadWith(qv::pxm::Read, ppm, expected, expectedParams));
    ASSERT_EQ(expected.PixelFormat(), imRGB48);
    ASSERT_EQ(bitmap.Width(), expected.Width());
    ASSERT_EQ(bitmap.Height(), expected.Height());
    // Worked example for 10 bits: shift is 6 and range is 1023. A reference sample of 32768 is
    // coded 512 and should read (512 * 65535 + 511) / 1023 = 32800, while coded 1023 gives exactly
    // 65535.
    const int shift = 16 - c.bits;
    const uint32_t range = (1u << c.bits) - 1;
    int wrong = 0;
    uint16_t highest = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
      const auto* got = reinterpret_cast<const uint16_t*>(bitmap.Scanline(y));
      const auto* want = reinterpret_cast<const uint16_t*>(expected.Scanline(y));
      for (int i = 0; i < 3 * bitmap.Width(); ++i) {
        // The low shift bits of every reference sample must be zero, or the reference is not in
        // the shifted form this conversion assumes.
        ASSERT_EQ(want[i] & ((1u << shift) - 1), 0u) << "not a shifted sample";
        const uint32_t v = want[i] >> shift;
        const uint32_t scaled = (v * 65535u + range / 2) / range;
        highest = std::max(highest, got[i]);
        // wrong caps the messages at five per file; one ADD_FAILURE already fails the test.
        if (got[i] != scaled && wrong++ < 5) {
          ADD_FAILURE() << "sample " << i << " of row " << y << ": " << got[i] << ", expected "
                        << scaled << " (coded " << v << ")";
        }
      }
    }
    // The red end of the gradient reaches the top of the range.
    EXPECT_GT(highest, 65535 - 65535 / 64);
  }

  // An 8-bit file stays im24RGB.
  TImBitmap bitmap;
  TIOParams params;
  // NativePixelFormat does not widen 8-bit files.
  params.NativePixelFormat = true;
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, kData / "good" / "rgb.heic", bitmap, params));
  EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
}

// The target size fits the picture with its aspect ratio kept, and the thumbnail is used only if
// it covers that fitted size. Fitting 800 x 600 into 600 x 600 gives 600 x 450, which the 560 x
// 420 thumbnail does not cover. Fitting 48 x 32 into 20 x 20 gives 20 x 13, wider than the 16 x 10
// thumbnail. A target of 0 x 0 or one larger than the picture means a full decode.
TEST(Heif, ReducedSizeDecodingTakesALargeEnoughThumbnail) {
  struct Case {
    const char* file;
    int targetWidth, targetHeight;
    int width, height;  // what comes in
    // The full picture's size is reported here even when the thumbnail is what was decoded.
    int originalWidth, originalHeight;
  };
  const Case cases[] = {
      // 800 x 600 with a 560 x 420 thumbnail: fitted in 500 x 500 the picture is 500 x 375.
      {"large-thumb.heic", 500, 500, 560, 420, 800, 600},
      {"large-thumb.heic", 560, 420, 560, 420, 800, 600},
      // The thumbnail is smaller than the picture shown at 600 x 600 would be: full decode.
      {"large-thumb.heic", 600, 600, 800, 600, 800, 600},
      {"large-thumb.heic", 0, 0, 800, 600, 800, 600},
      {"large-thumb.heic", 1000, 1000, 800, 600, 800, 600},
      // 48 x 32 with a 16 x 10 thumbnail.
      {"two-pages.heic", 8, 8, 16, 10, 48, 32},
      {"two-pages.heic", 20, 20, 48, 32, 48, 32},
      // No thumbnail at all.
      {"rgb.heic", 8, 8, 48, 32, 48, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.targetWidth) + "x" +
                 std::to_string(c.targetHeight));
    TImBitmap bitmap;
    TIOParams params;
    params.SysCodecTargetWidth = c.targetWidth;
    params.SysCodecTargetHeight = c.targetHeight;
    ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, kData / "good" / c.file, bitmap, params));
    EXPECT_EQ(bitmap.Width(), c.width);
    EXPECT_EQ(bitmap.Height(), c.height);
    EXPECT_EQ(params.Width, c.width);
    EXPECT_EQ(params.Height, c.height);
    EXPECT_EQ(params.OriginalWidth, c.originalWidth);
    EXPECT_EQ(params.OriginalHeight, c.originalHeight);
  }

  // The thumbnail shows the picture: close to the full decode scaled to its size.
  TImBitmap full, reduced;
  TIOParams fullParams, reducedParams;
  // At 500 x 500 the thumbnail is chosen, as in the first case above.
  reducedParams.SysCodecTargetWidth = reducedParams.SysCodecTargetHeight = 500;
  const auto file = kData / "good" / "large-thumb.heic";
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, file, full, fullParams));
  ASSERT_TRUE(qvtest::ReadWith(qv::heif::Read, file, reduced, reducedParams));
  // The mean difference from the full decode, scaled to the thumbnail's size, must stay under 3.0.
  EXPECT_LT(qvtest::MeanDifferenceFromScaled(reduced, full), 3.0);
}

// The stored picture is 48 x 32 and is turned by its EXIF orientation. The header already reports
// the upright 32 x 48 size and orientation 1, so callers do not turn it a second time.
TEST(Heif, ExifOrientationTurnsAFileWithoutContainerTransformsUpright) {
  const auto file = kData / "good" / "oriented.heic";
  TIOParams header;
  TImBitmap none;
  qv::ByteReader in;
  ASSERT_TRUE(in.OpenFile(file.string()));
  qv::Progress progress;
  // Read is called directly here with true as its last argument and an unused bitmap, to fill the
  // header fields checked below.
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

// IsHeif is fed synthetic heads and must accept a HEIF or AVIF brand in either the major or a
// compatible slot. It must reject MP4 brands and a box that is not ftyp, even when that box holds
// "heic".
TEST(Heif, ContentTestKnowsTheImageBrands) {
  struct Case {
    std::vector<uint8_t> head;
    bool heif;
  };
  auto ftyp = [](const char* major, const char* compatible) {
    // Box size 20 is the 8-byte header plus the major brand, a zero minor version and one
    // compatible brand, 4 bytes each.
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
  // Every HEIC and AVIF fixture in "good" must also pass the content test.
  for (const auto& file : qvtest::FixtureFiles(kData / "good", {".heic", ".avif"})) {
    qv::ByteReader in;
    ASSERT_TRUE(in.OpenFile(file.string()));
    EXPECT_TRUE(qv::heif::IsHeif(in)) << file;
  }
}

// Broken files must fail with the HEIF format and a kind: a cut file is reported as truncated, and
// a file without a primary item as corrupt.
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
    // ToString prints the whole failure when the kind differs.
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
    EXPECT_EQ(failure.format, fmtHEIF);
  }
}

}  // namespace
