// The WebP reader: files of cwebp, img2webp and webpmux against dwebp's pictures (or the frames
// an animation was made from), alpha, pages of an animation, scaled decoding for a reduced-size
// target, EXIF with its resolution, the
// content test, and cut or damaged files failing with a kind.
#include "codecs/webp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

// Fixture folder; good files are under good, damaged ones under bad.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "webp";

TEST(Webp, FilesOfOtherProgramsMatchDwebp) {
  struct Case {
    const char* file;
    const char* expected;
    int page, samples;
    bool alpha;
  };
  // Output is always 24-bit RGB, and alpha is a separate channel. SamplesPerPixel reports 4 when
  // alpha is present and 3 otherwise. The animation's pages 0 and 1 are matched against the frames
  // it was made from.
  const Case cases[] = {
      {"lossy.webp", "lossy.png", 0, 3, false},
      {"lossy-alpha.webp", "lossy-alpha.png", 0, 4, true},
      {"lossless-alpha.webp", "lossless-alpha.png", 0, 4, true},
      {"lossy-exif.webp", "lossy-exif.png", 0, 3, false},
      {"animation.webp", "animation-frame-1.png", 0, 3, false},
      {"animation.webp", "animation-frame-2.png", 1, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " page " + std::to_string(c.page));
    TImBitmap bitmap;
    TIOParams params;
    params.SetPageIndex(c.page);
    ASSERT_TRUE(qvtest::ReadWith(qv::webp::Read, kData / "good" / c.file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(params.BitsPerSample, 8);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    qvtest::ExpectMatchesPng(bitmap, kData / "good" / c.expected);
  }
}

TEST(Webp, PagesAreFramesAndAPageBeyondThemFails) {
  struct Case {
    const char* file;
    int pages;
  };
  // Pages are zero-based, so asking for the page equal to the count is one past the last and must
  // fail.
  for (const Case& c : {Case{"lossy.webp", 1}, Case{"animation.webp", 2}}) {
    qv::ByteReader in;
    ASSERT_TRUE(in.OpenFile((kData / "good" / c.file).string()));
    // PageCount works on a reader opened on the file, not through ReadWith.
    EXPECT_EQ(qv::webp::PageCount(in), c.pages) << c.file;
    TImBitmap bitmap;
    TIOParams params;
    params.SetPageIndex(c.pages);
    EXPECT_FALSE(qvtest::ReadWith(qv::webp::Read, kData / "good" / c.file, bitmap, params));
  }
}

TEST(Webp, ReducedSizeDecodingScalesWhileDecoding) {
  struct Case {
    const char* file;
    int targetWidth, targetHeight;
    int width, height;  // what comes in
    bool alpha;
  };
  // For 800 × 600 inside 500 × 500, the factor is 0.625, giving 500 × 375. Inside 200 × 400 the
  // width limits it, giving 200 × 150. Inside 1000 × 100 the height limits it: 800 / 6 = 133.3,
  // giving 133. A 0 × 0 target means no target.
  const Case cases[] = {
      // 800 x 600 fitted within the target.
      {"large.webp", 500, 500, 500, 375, false},
      {"large.webp", 200, 400, 200, 150, false},
      {"large.webp", 1000, 100, 133, 100, false},
      // Already within the target, or no target: the stored size.
      {"large.webp", 1000, 1000, 800, 600, false},
      {"large.webp", 0, 0, 800, 600, false},
      {"lossy-alpha.webp", 20, 20, 20, 12, true},
      {"lossless-alpha.webp", 10, 10, 10, 6, true},
      // An animation is composed at its canvas size.
      {"animation.webp", 20, 20, 40, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.targetWidth) + "x" +
                 std::to_string(c.targetHeight));
    const auto file = kData / "good" / c.file;
    TImBitmap reduced;
    TIOParams params;
    params.SysCodecTargetWidth = c.targetWidth;
    params.SysCodecTargetHeight = c.targetHeight;
    ASSERT_TRUE(qvtest::ReadWith(qv::webp::Read, file, reduced, params));
    EXPECT_EQ(reduced.Width(), c.width);
    EXPECT_EQ(reduced.Height(), c.height);
    // Width and Height in params give the delivered size. OriginalWidth and OriginalHeight must
    // equal a decode without a target.
    EXPECT_EQ(params.Width, c.width);
    EXPECT_EQ(params.Height, c.height);
    EXPECT_EQ(reduced.HasAlphaChannel(), c.alpha);
    TImBitmap full;
    TIOParams fullParams;
    ASSERT_TRUE(qvtest::ReadWith(qv::webp::Read, file, full, fullParams));
    EXPECT_EQ(params.OriginalWidth, full.Width());
    EXPECT_EQ(params.OriginalHeight, full.Height());
    // The scaled decode shows the picture: close to the full decode scaled to its size.
    if (!c.alpha) {
      EXPECT_LT(qvtest::MeanDifferenceFromScaled(reduced, full), 2.0);
    }
  }
}

TEST(Webp, ExifIsReadWithItsResolution) {
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(qvtest::ReadWith(qv::webp::Read, kData / "good" / "lossy-exif.webp", bitmap, params));
  EXPECT_TRUE(params.HasExif);
  EXPECT_EQ(params.ExifArtist, "Quorvane tests");
  EXPECT_EQ(params.DpiX(), 300);
  EXPECT_EQ(params.DpiY(), 300);
}

TEST(Webp, ContentTestWantsAWebpChunkInARiffFile) {
  auto riff = [](const char* form, const char* chunk) {
    // Builds 16 bytes: the RIFF tag, a little-endian size of 100, the form at offset 8 and the
    // first chunk's tag at offset 12. Only VP8, VP8L or VP8X in a WEBP form count. ALPH fails even
    // inside WEBP, as do other forms.
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 100, 0, 0, 0};
    b.reserve(16);  // else GCC 12 sees a write past 8 bytes (-Warray-bounds)
    b.insert(b.end(), form, form + 4);
    b.insert(b.end(), chunk, chunk + 4);
    return b;
  };
  struct Case {
    std::vector<uint8_t> head;
    bool webp;
  };
  const Case cases[] = {
      {riff("WEBP", "VP8 "), true},  {riff("WEBP", "VP8L"), true},  {riff("WEBP", "VP8X"), true},
      {riff("WEBP", "ALPH"), false}, {riff("AVI ", "LIST"), false}, {riff("WAVE", "fmt "), false},
  };
  for (const Case& c : cases) {
    qv::ByteReader in = qv::ByteReader::FromMemory(c.head.data(), c.head.size());
    EXPECT_EQ(qv::webp::IsWebp(in), c.webp);
  }
}

TEST(Webp, CutAndDamagedFilesFailWithAKind) {
  struct Case {
    const char* file;
    qv::FailKind kind;
  };
  const Case cases[] = {
      {"lossy-cut.webp", qv::FailKind::kTruncated},
      {"lossless-damaged.webp", qv::FailKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(
        qvtest::ReadWith(qv::webp::Read, kData / "bad" / c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
    // The failure must name the WebP format as well as the kind.
    EXPECT_EQ(failure.format, fmtWEBP);
  }
}

}  // namespace
