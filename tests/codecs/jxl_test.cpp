// The JPEG XL reader: files of cjxl against djxl's pictures (or the frames an animation was made
// from), alpha, grey, 16-bit and floating-point samples in both pixel-format rules, pages of an
// animation whose layers are composed, the colour profile, EXIF and XMP from compressed boxes, the
// content test, limits, and cut or damaged files failing with a kind. The writer: every sample
// layout stored exactly by lossless coding and decoded by djxl, quality mapped to cjxl's distance,
// and JPEG streams recompressed so that djxl rebuilds them byte for byte.
#include "codecs/jxl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "codecs/pxm.h"
#include "document_tools.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "test_util.h"

namespace {

// Fixtures sit under QV_TEST_DATA/jxl: "good" for files that must decode, "bad" for files that
// must fail, and "jpeg" for sources of the JPEG recompression tests.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "jxl";

// Reads the whole file as bytes. If the file cannot be opened, the stream yields nothing and the
// result is empty, which is why the profile test asserts non-emptiness before comparing.
std::vector<uint8_t> FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file is read with default parameters, which always give 8-bit RGB. BitsPerSample and
// SamplesPerPixel report what the file stores, so deep16 reports 16 bits and float reports 32
// while the bitmap is still im24RGB.
TEST(Jxl, FilesOfCjxlMatchDjxl) {
  struct Case {
    const char* file;
    const char* expected;
    int page, bits, samples;
    bool alpha;
    int tolerance;
  };
  // The last field is the tolerance passed to ExpectMatchesPng. Only the 16-bit and floating-point
  // files get 1, because their reference pictures are deeper than the 8-bit decode.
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
    // Page indices start at 0, so page 1 of animation.jxl is its second shown page.
    params.SetPageIndex(c.page);
    ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / c.file, bitmap, params));
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    EXPECT_EQ(bitmap.HasAlphaChannel(), c.alpha);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    // The sizes in params must agree with the decoded bitmap, not just with the file header.
    EXPECT_EQ(params.Width, bitmap.Width());
    EXPECT_EQ(params.Height, bitmap.Height());
    qvtest::ExpectMatchesPng(bitmap, kData / "good" / c.expected, c.tolerance);
  }
}

// With NativePixelFormat set, 16-bit and float colour both come in as imRGB48 and grey as im8g.
// Files that are already 8-bit colour, with or without alpha, stay im24RGB.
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
    // The native picture is brought to 8 bits and compared pixel by pixel with a default decode.
    // The sum of the three channel differences may be at most 3; for example, off by one in each
    // of r, g and b (1+1+1) still passes.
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
    // Each imRGB48 row holds three uint16 samples per pixel, so i runs up to 3 × width.
    const auto* got = reinterpret_cast<const uint16_t*>(deep.Scanline(y));
    const auto* want = reinterpret_cast<const uint16_t*>(source.Scanline(y));
    for (int i = 0; i < 3 * deep.Width(); ++i) ASSERT_EQ(got[i], want[i]) << i << " of row " << y;
  }
}

// PageCount on the raw stream and ImageCount after a read must agree. Because pages count from 0,
// SetPageIndex(c.pages) asks for one past the last page; for animation.jxl that is index 2, and it
// must fail with the message "no such page".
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
    // Reuses the same bitmap and params, so only the page index differs from the successful read
    // above.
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
  // The EXIF resolution of the recompressed JPEG comes through as 300 dpi on both axes, and
  // orientation 1.
  EXPECT_EQ(params.DpiX(), 300);
  EXPECT_EQ(params.DpiY(), 300);
  EXPECT_EQ(params.ExifOrientation, 1);
  EXPECT_NE(params.Xmp().find("JPEG XL fixture"), std::string::npos) << params.Xmp();
  EXPECT_FALSE(params.InputICCProfile.IsValid()) << "sRGB needs no profile";

  // A lossless file keeps its own profile, byte for byte.
  TImBitmap a98;
  TIOParams a98Params;
  ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, kData / "good" / "icc-a98.jxl", a98, a98Params));
  // The reference profile comes from the system's ghostscript colour directory, so this test needs
  // that file to exist. The assertion below stops it from comparing against an empty vector.
  const std::vector<uint8_t> profile = FileBytes("/usr/share/color/icc/ghostscript/a98.icc");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(a98Params.InputICCProfile.Raw(), profile);
  // The embedded profile is attached both to the read parameters and to the decoded bitmap.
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
  // The final true asks for a header-only read. The bitmap must stay empty, while the size and
  // EXIF fields are still filled.
  ASSERT_TRUE(qv::jxl::Read(in, none, header, progress, true));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(header.Width, 48);
  EXPECT_EQ(header.Height, 32);
  EXPECT_EQ(header.ExifArtist, "Quorvane tests");
}

// IsJxl looks only at the leading bytes. A complete bare-codestream start or a complete 12-byte
// container signature box passes.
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
    // The test reads from memory, so the reader sees exactly these bytes and nothing after them.
    qv::ByteReader in = qv::ByteReader::FromMemory(c.head.data(), c.head.size());
    EXPECT_EQ(qv::jxl::IsJxl(in), c.jxl);
  }
}

TEST(Jxl, AnImageBeyondTheLimitFailsBeforeDecoding) {
  // At 24 bits the 48 × 32 picture needs 48 × 32 × 3 = 4608 bytes, well above the 1000-byte limit.
  qvtest::ScopedGlobalSettings settings;
  settings->MaxBitmapBytes = 1000;  // less than the 48 x 32 picture
  TImBitmap bitmap;
  TIOParams params;
  qv::CodecFailure failure;
  EXPECT_FALSE(
      qvtest::ReadWith(qv::jxl::Read, kData / "good" / "lossy.jxl", bitmap, params, &failure));
  // The failure must be reported as kTooLarge and leave the bitmap empty, so the size is checked
  // before any pixels are produced.
  EXPECT_EQ(failure.kind, qv::FailKind::kTooLarge) << failure.ToString();
  EXPECT_TRUE(bitmap.IsEmpty());
}

// A truncated bare codestream, a truncated container and a damaged lossless file must each fail
// with their own kind, and the failure must name the JXL format.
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

// ---- writing ------------------------------------------------------------------------------------

std::vector<uint8_t> Written(TImBitmap& bitmap, TIOParams& params) {
  // Written expects Write to succeed; on failure it prints the progress failure and still returns
  // whatever bytes the writer holds.
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::jxl::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

// A picture of every sample value of each channel, in `format`, with an alpha ramp when asked.
std::unique_ptr<TImBitmap> Ramp(TImPixelFormat format, bool alpha) {
  // Builds a 64 × 12 picture. Each row runs through v = (x·4 + y·37) mod 256 in steps of 4, and
  // rows are shifted by 37; for example, x = 10 and y = 2 give 40 + 74 = 114.
  auto picture = std::make_unique<TImBitmap>(64, 12, format);
  TImBitmap& bitmap = *picture;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      const int v = (x * 4 + y * 37) % 256;
      switch (format) {
        case im8g:
          row[x] = static_cast<uint8_t>(v);
          break;
        case im16g:
          // Scaling by 257 spreads the 8-bit value over the 16-bit range, and adding x makes the
          // low byte vary between neighbouring pixels.
          reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(v * 257 + x);
          break;
        case imRGB48:
          for (int c = 0; c < 3; ++c) {
            // The c·999 offset makes the three 16-bit channels of a pixel differ.
            reinterpret_cast<uint16_t*>(row)[3 * x + c] = static_cast<uint16_t>(v * 251 + c * 999);
          }
          break;
        default:
          // For 8-bit colour, red is v, green is 255 − v and blue steps by 20 per row, reaching
          // 220 on row 11.
          row[3 * x] = static_cast<uint8_t>(v);
          row[3 * x + 1] = static_cast<uint8_t>(255 - v);
          row[3 * x + 2] = static_cast<uint8_t>(y * 20);
          break;
      }
    }
  }
  if (alpha) {
    for (int y = 0; y < bitmap.Height(); ++y) {
      for (int x = 0; x < bitmap.Width(); ++x) {
        // Alpha rises with x, from 0 to 252.
        bitmap.AlphaChannel()->Scanline(y)[x] = static_cast<uint8_t>(x * 4);
      }
    }
    bitmap.AlphaFull = false;
  }
  return picture;
}

bool SameSamples(const TImBitmap& a, const TImBitmap& b) {
  if (a.PixelFormat() != b.PixelFormat() || a.Width() != b.Width() || a.Height() != b.Height() ||
      a.HasAlphaChannel() != b.HasAlphaChannel()) {
    return false;
  }
  // Only the bytes that the pixels occupy are compared: width × bits per pixel / 8. For example,
  // 64 imRGB48 pixels at 48 bits take 384 bytes, so anything the scanline holds past them is
  // ignored.
  const size_t rowBytes = static_cast<size_t>(a.Width()) * PixelFormatBitCount(a.PixelFormat()) / 8;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Scanline(y), b.Scanline(y), rowBytes) != 0) return false;
    // Alpha is compared value by value. The loop runs only when alpha exists, and the earlier
    // check already requires both bitmaps to agree on that.
    for (int x = 0; a.HasAlphaChannel() && x < a.Width(); ++x) {
      if (a.Alpha(x, y) != b.Alpha(x, y)) return false;
    }
  }
  return true;
}

TEST(JxlWrite, LosslessCodingStoresEverySampleLayoutExactly) {
  const bool djxl = qvtest::HaveTool("djxl");
  qvtest::TempDir dir;
  struct Case {
    TImPixelFormat format;
    bool alpha;
  };
  const Case cases[] = {{im24RGB, false}, {im24RGB, true}, {im8g, false},
                        {im8g, true},     {imRGB48, false}, {imRGB48, true},
                        {im16g, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(PixelFormatName(c.format)) + (c.alpha ? " with alpha" : ""));
    const auto picture = Ramp(c.format, c.alpha);
    TIOParams params;
    // Lossless coding at effort 3; the exact-match checks below rely on the lossless setting.
    params.JxlLossless = true;
    params.JxlEffort = 3;
    const std::vector<uint8_t> file = Written(*picture, params);
    // Read back in the picture's own layout (grey with alpha comes in as colour).
    TImBitmap back;
    TIOParams backParams;
    backParams.NativePixelFormat = true;
    qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
    qv::Progress progress;
    ASSERT_TRUE(qv::jxl::Read(in, back, backParams, progress, false));
    TImBitmap expected;
    expected.Assign(picture.get(), false);
    // Grey with alpha is read back as 8-bit colour, so the expected picture is converted to
    // im24RGB before comparing.
    if (c.format == im8g && c.alpha) expected.ConvertTo(im24RGB);
    // 16-bit grey may come back in another layout, so the expected picture follows whatever format
    // the reader chose.
    if (c.format == im16g && back.PixelFormat() != im16g) expected.ConvertTo(back.PixelFormat());
    EXPECT_TRUE(SameSamples(back, expected));
    // The djxl comparison runs only when the tool is installed and only for the 8-bit layouts.
    if (!djxl || c.format == imRGB48 || c.format == im16g) continue;
    // djxl's picture of an 8-bit file is the picture, exactly.
    const auto jxl = dir / "ramp.jxl";
    const auto png = dir / "ramp.png";
    // WriteFileText is given the bytes as a string, so the file holds exactly the encoded stream.
    qvtest::WriteFileText(jxl, std::string(file.begin(), file.end()));
    ASSERT_EQ(qvtest::RunTool("djxl " + jxl.string() + " " + png.string()).status, 0);
    TImBitmap eight;
    eight.Assign(picture.get(), false);
    qvtest::ExpectMatchesPng(eight, png);
  }
}

TEST(JxlWrite, QualityIsMappedToTheDistanceOfCjxl) {
  const auto picture = Ramp(im24RGB, false);
  struct Case {
    int quality;
    double distance;
  };
  // cjxl's own mapping: 0.1 + (100 - q) × 0.09 from 30 up, 6.4 + 2.5^((30 - q) / 5) / 6.25 below.
  for (const Case& c : {Case{90, 1.0}, Case{75, 2.35}, Case{30, 6.4}, Case{20, 7.4}}) {
    SCOPED_TRACE(c.quality);
    TIOParams byQuality;
    byQuality.JxlQuality = c.quality;
    TIOParams byDistance;
    byDistance.JxlDistance = c.distance;
    // Identical output bytes show that the quality was turned into exactly this distance.
    EXPECT_EQ(Written(*picture, byQuality), Written(*picture, byDistance));
  }
  // Quality 100 is lossless.
  TIOParams hundred;
  hundred.JxlQuality = 100;
  TIOParams lossless;
  lossless.JxlLossless = true;
  // Quality 100 must give the same bytes as an explicit lossless request.
  EXPECT_EQ(Written(*picture, hundred), Written(*picture, lossless));
}

TEST(JxlWrite, JpegStreamsAreRecompressedSoThatDjxlRebuildsThem) {
  // The rebuild check depends on djxl, so without it the test is skipped rather than failed.
  if (!qvtest::HaveTool("djxl")) GTEST_SKIP() << "djxl is not installed";
  qvtest::TempDir dir;
  const auto source = kData / "jpeg" / "tagged.jpg";
  qv::ByteReader jpeg;
  ASSERT_TRUE(jpeg.OpenFile(source.string()));
  qv::ByteWriter out;
  qv::Progress progress;
  TIOParams params;
  // WriteFromJpeg takes the JPEG stream itself rather than decoded pixels.
  ASSERT_TRUE(qv::jxl::WriteFromJpeg(jpeg, out, params, progress));
  const auto jxl = dir / "recompressed.jxl";
  qvtest::WriteFileText(jxl, std::string(out.Bytes().begin(), out.Bytes().end()));
  // The recompressed file must be smaller than the JPEG it came from.
  EXPECT_LT(out.Bytes().size(), std::filesystem::file_size(source));
  const auto rebuilt = dir / "rebuilt.jpg";
  ASSERT_EQ(qvtest::RunTool("djxl " + jxl.string() + " " + rebuilt.string()).status, 0);
  // djxl must rebuild the original JPEG exactly, byte for byte.
  EXPECT_EQ(FileBytes(rebuilt), FileBytes(source));
  // Our reader shows what libjxl decodes from the coefficients, as djxl does.
  TImBitmap bitmap;
  TIOParams back;
  ASSERT_TRUE(qvtest::ReadWith(qv::jxl::Read, jxl, bitmap, back));
  EXPECT_EQ(back.ExifArtist, "Quorvane tests");
  // The decoded picture must match the same reference as from-jpeg.jxl, and the EXIF artist must
  // survive recompression.
  qvtest::ExpectMatchesPng(bitmap, kData / "good" / "from-jpeg.png");
}

TEST(JxlWrite, AStreamLibjxlCannotRecompressIsCodedFromItsPixels) {
  // 4:1:1 sampling is not recompressed: the picture our JPEG reader shows is coded instead.
  const auto source = kData / "jpeg" / "sampled-411.jpg";
  qv::ByteReader jpeg;
  ASSERT_TRUE(jpeg.OpenFile(source.string()));
  qv::ByteWriter out;
  qv::Progress progress;
  TIOParams params;
  // With lossless coding on the fallback path, the result must equal the JPEG reader's pixels
  // exactly.
  params.JxlLossless = true;
  ASSERT_TRUE(qv::jxl::WriteFromJpeg(jpeg, out, params, progress))
      << progress.Failure().ToString();
  TImBitmap back;
  TIOParams backParams;
  qv::ByteReader in = qv::ByteReader::FromMemory(out.Bytes().data(), out.Bytes().size());
  qv::Progress readProgress;
  ASSERT_TRUE(qv::jxl::Read(in, back, backParams, readProgress, false));
  TImBitmap decoded;
  TIOParams decodedParams;
  ASSERT_TRUE(qvtest::ReadWith(qv::jpeg::Read, source, decoded, decodedParams));
  // SameSamples also requires the same pixel format and size, not just the same sample values.
  EXPECT_TRUE(SameSamples(back, decoded));

  // Data that is no JPEG stream at all fails cleanly.
  const std::vector<uint8_t> junk(100, 0x55);
  qv::ByteReader bad = qv::ByteReader::FromMemory(junk.data(), junk.size());
  qv::ByteWriter none;
  qv::Progress failing;
  EXPECT_FALSE(qv::jxl::WriteFromJpeg(bad, none, params, failing));
  EXPECT_TRUE(failing.Aborting());
}

}  // namespace
