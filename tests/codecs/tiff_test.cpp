// The TIFF codec: files written by libtiff's tools load with the pixels libtiff's own decoder
// gives; every compression and pixel form the writer makes reads back as written and passes
// libtiff (tiffinfo -D, tiff2rgba); pages are counted, chosen and inserted in order; damaged
// structures fail cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/ccitt.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "codecs/tiff.h"
#include "codecs/tiff_ifd.h"
#include "codecs/tiff_lzw.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kData = std::string(QV_TEST_DATA) + "/tiff/";

Bytes FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void SaveBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class TiffTest : public ::testing::Test {
 protected:
  void SetUp() override { qv::InstallTiffLzwCoders(); }

  static bool ReadTiff(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
                       qv::CodecFailure* failure = nullptr) {
    qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    qv::Progress progress;
    const bool ok = qv::tiff::Read(in, bitmap, params, progress, false);
    EXPECT_EQ(ok, !progress.Aborting());
    if (failure != nullptr) *failure = progress.Failure();
    return ok;
  }
  static bool ReadPngFile(const std::string& path, TImBitmap& bitmap) {
    const Bytes bytes = FileBytes(path);
    qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    qv::Progress progress;
    TIOParams params;
    return qv::png::Read(in, bitmap, params, progress, false);
  }
  static Bytes WriteTiff(TImBitmap& bitmap, TIOParams& params) {
    qv::ByteWriter out;
    qv::Progress progress;
    EXPECT_TRUE(qv::tiff::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
    return out.TakeBytes();
  }
  // Largest difference of the colour and alpha of two images of the same size. With alpha the
  // colours are compared multiplied by alpha (libtiff's decoder hands them out that way, and a
  // colour under alpha 0 is not seen).
  static int MaxDifference(const TImBitmap& a, const TImBitmap& b, bool withAlpha = true) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    if (a.Width() != b.Width() || a.Height() != b.Height()) return 999;
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
      for (int x = 0; x < a.Width(); ++x) {
        const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
        const int alphaA = withAlpha ? a.Alpha(x, y) : 255,
                  alphaB = withAlpha ? b.Alpha(x, y) : 255;
        auto diff = [&](int u, int v) { return std::abs(u * alphaA / 255 - v * alphaB / 255); };
        worst = std::max({worst, diff(p.r, q.r), diff(p.g, q.g), diff(p.b, q.b)});
        if (withAlpha) worst = std::max(worst, std::abs(alphaA - alphaB));
      }
    }
    return worst;
  }
};

// ---- files written by libtiff
// --------------------------------------------------------------------

TEST_F(TiffTest, FilesOfLibtiffLoadAsLibtiffDecodesThem) {
  struct Case {
    const char* name;
    TImPixelFormat format;  // as loaded without NativePixelFormat
    int tolerance;          // 0 but for JPEG data and 16-bit samples
  };
  const Case cases[] = {
      {"rgb-none", im24RGB, 0},
      {"rgb-lzw-predictor", im24RGB, 0},
      {"rgb-zip", im24RGB, 0},
      {"rgb-packbits-bigendian", im24RGB, 0},
      {"rgb-lzw-tiled", im24RGB, 0},
      {"rgb-zip-planar", im24RGB, 0},
      {"rgb16-zip-predictor-bigendian", im24RGB, 1},
      {"rgba-lzw-bigtiff", im24RGB, 1},  // alpha multiplied in, rounded
      {"rgba-packbits", im24RGB, 1},
      {"ycbcr-jpeg", im24RGB, 2},
      {"grey-jpeg-tiled", im24RGB, 0},
      {"grey4-lzw", im24RGB, 0},
      {"palette4-packbits", im24RGB, 0},
      {"cmyk-lzw", im24RGB, 1},
      {"bw-none-fillorder2", im1g, 0},
      {"bw-g3", im1g, 0},
      {"bw-g3-2d", im1g, 0},
      {"bw-g4", im1g, 0},
      {"bw-g4-fillorder2", im1g, 0},
      {"bw-fax2tiff-g3-lsb", im1g, 0},
      {"three-pages-lzw", im24RGB, 0},
      // L*a*b* under the file's D65 white point to sRGB by the CIE formulas (make_variants.py).
      {"cielab-zip", im24RGB, 1},
      {"grey-float-predictor3", im24RGB, 1},      // decoded by ImageMagick, rounded
      {"rgb-half-float-predictor3", im24RGB, 1},  // decoded by ImageMagick
      {"grey-half-float-bigendian", im24RGB, 1},  // decoded by ImageMagick
      {"rgb-lzma-predictor", im24RGB, 0},
      {"rgba-zstd-tiled", im24RGB, 1},
      {"rgb-webp", im24RGB, 0},
      {"rgba-webp", im24RGB, 1},
      {"ycbcr-bt709-lzw", im24RGB, 1},
      {"rgba16-associated-zip", im24RGB, 1},  // decoded by ImageMagick
      {"cmyka-lzw", im24RGB, 1},              // decoded by ImageMagick
      {"greya-zip", im24RGB, 1},
      {"grey16-signed", im24RGB, 1},     // decoded by ImageMagick
      {"ojpeg-no-samples", im24RGB, 2},  // the JPEG stream decoded by djpeg
      {"bw-g4-t4options", im1g, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap image, expected;
    TIOParams params;
    ASSERT_TRUE(ReadTiff(FileBytes(kData + "good/" + c.name + ".tif"), image, params));
    ASSERT_TRUE(ReadPngFile(kData + "good/" + c.name + ".png", expected));
    EXPECT_EQ(image.PixelFormat(), c.format);
    EXPECT_LE(MaxDifference(image, expected), c.tolerance);
  }
}

TEST_F(TiffTest, NativeFormatsKeepTheSamples) {
  struct Case {
    const char* name;
    TImPixelFormat format;
  };
  for (const Case& c : {Case{"rgb16-zip-predictor-bigendian", imRGB48}, Case{"cmyk-lzw", imCMYK},
                        Case{"palette4-packbits", im24RGB}, Case{"grey-jpeg-tiled", im8g}}) {
    SCOPED_TRACE(c.name);
    TImBitmap image, expected;
    TIOParams params;
    params.NativePixelFormat = true;
    ASSERT_TRUE(ReadTiff(FileBytes(kData + "good/" + c.name + ".tif"), image, params));
    EXPECT_EQ(image.PixelFormat(), c.format);
    ASSERT_TRUE(ReadPngFile(kData + "good/" + c.name + ".png", expected));
    EXPECT_LE(MaxDifference(image, expected, false), 1);
  }
}

TEST_F(TiffTest, PagesAreCountedAndChosen) {
  const Bytes file = FileBytes(kData + "good/three-pages-lzw.tif");
  qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
  EXPECT_EQ(qv::tiff::PageCount(in), 3);
  const TImPixelFormat formats[] = {im24RGB, im24RGB, im1g};
  for (int page = 0; page < 3; ++page) {
    TImBitmap image;
    TIOParams params;
    params.TiffImageIndex = page;
    ASSERT_TRUE(ReadTiff(file, image, params));
    EXPECT_EQ(params.ImageCount(), 3);
    EXPECT_EQ(image.PixelFormat(), formats[page]);
    EXPECT_EQ(image.Width(), page == 2 ? 61 : 45);
  }
  TImBitmap image;
  TIOParams params;
  params.TiffImageIndex = 3;
  qv::CodecFailure failure;
  EXPECT_FALSE(ReadTiff(file, image, params, &failure));
  EXPECT_EQ(failure.kind, qv::FailKind::kCorrupt);
}

// ---- writing
// --------------------------------------------------------------------------------------

// A picture with gradients and (unless `smooth`) hard one-pixel lines, 37 × 21; with `alpha` a
// ramp of alpha values.
void MakePicture(TImBitmap& image, bool alpha, bool smooth = false) {
  image.Allocate(37, 21, im24RGB);
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 37; ++x) {
      const int blue = smooth ? (x + y) * 4 : (x + y) % 5 == 0 ? 255 : 40;
      image.SetPixel(x, y,
                     MakeRGB(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 12),
                             static_cast<uint8_t>(blue)));
    }
  }
  if (alpha) {
    for (int y = 0; y < 21; ++y) {
      for (int x = 0; x < 37; ++x) image.SetAlpha(x, y, static_cast<uint8_t>(x * 7));
    }
  }
}

void MakeBilevel(TImBitmap& image) {
  image.Allocate(70, 19, im1g);
  for (int y = 0; y < 19; ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < 70; ++x) {
      const bool white = (x / 9 + y / 4) % 2 == 0 || x == y;
      if (white) row[x / 8] = static_cast<uint8_t>(row[x / 8] | 0x80 >> (x % 8));
    }
  }
}

// What libtiff makes of a file: tiffinfo -D must pass without errors and tiff2rgba's output is
// read back. False (with a message) when the tools are missing or refuse the file.
bool LibtiffDecode(const Bytes& file, TImBitmap& decoded, std::string* message) {
  qvtest::TempDir dir;
  const std::string in = (dir / "in.tif").string(), out = (dir / "out.tif").string();
  const std::string err = (dir / "err.txt").string();
  SaveBytes(in, file);
  if (std::system(("tiffinfo -D '" + in + "' >/dev/null 2>'" + err + "'").c_str()) != 0) {
    *message = "tiffinfo -D failed: " + qvtest::ReadFileText(err);
    return false;
  }
  const std::string errors = qvtest::ReadFileText(err);
  if (errors.find("rror") != std::string::npos) {
    *message = "tiffinfo -D: " + errors;
    return false;
  }
  if (std::system(("tiff2rgba -c none '" + in + "' '" + out + "' 2>'" + err + "'").c_str()) != 0) {
    *message = "tiff2rgba failed: " + qvtest::ReadFileText(err);
    return false;
  }
  TIOParams params;
  const Bytes rgba = FileBytes(out);
  qv::ByteReader r = qv::ByteReader::FromMemory(rgba.data(), rgba.size());
  qv::Progress progress;
  if (!qv::tiff::Read(r, decoded, params, progress, false)) {
    *message = "cannot read tiff2rgba's output: " + progress.Failure().ToString();
    return false;
  }
  return true;
}

bool HaveLibtiffTools() {
  return std::system(
             "tiffinfo >/dev/null 2>&1; command -v tiffinfo >/dev/null && command -v "
             "tiff2rgba >/dev/null") == 0;
}

TEST_F(TiffTest, EveryCompressionWritesWhatLibtiffAndWeReadBack) {
  ASSERT_TRUE(HaveLibtiffTools()) << "libtiff-tools (scripts/deps.sh) are needed";
  struct Case {
    const char* what;
    int compression;
    bool bilevel;
    bool alpha;
    int photometricWritten;
    int tolerance;
    int strips = 0;  // TiffStripCount
  };
  const Case cases[] = {
      {"RGB none", 0, false, false, 2, 0},
      {"RGB LZW", 5, false, false, 2, 0},
      {"RGBA LZW", 5, false, true, 2, 0},
      {"RGBA none", 0, false, true, 2, 0},
      {"RGB PackBits", 8, false, false, 2, 0},
      {"RGBA PackBits", 8, false, true, 2, 0},
      {"RGB Deflate", 9, false, false, 2, 0},
      {"RGB Adobe Deflate", 10, false, false, 2, 0},
      {"RGB JPEG", 7, false, false, 6, 12},
      {"bilevel none", 0, true, false, 1, 0},
      {"bilevel MH", 1, true, false, 0, 0},
      {"bilevel G3", 2, true, false, 0, 0},
      {"bilevel G3 2-D", 3, true, false, 0, 0},
      {"bilevel G4", 4, true, false, 0, 0},
      {"bilevel LZW", 5, true, false, 1, 0},
      {"bilevel PackBits", 8, true, false, 1, 0},
      {"RGB LZW, 4 strips", 5, false, false, 2, 0, 4},
      {"RGBA PackBits, 3 strips", 8, false, true, 2, 0, 3},
      {"bilevel G3 2-D, 3 strips", 3, true, false, 0, 0, 3},
      {"bilevel G4, 5 strips", 4, true, false, 0, 0, 5},
      {"RGB LZMA", 12, false, false, 2, 0},
      {"RGBA LZMA, 3 strips", 12, false, true, 2, 0, 3},
      {"RGB Zstandard", 13, false, false, 2, 0},
      {"RGBA Zstandard", 13, false, true, 2, 0},
      {"RGB WebP", 14, false, false, 2, 0},
      {"RGBA WebP, 2 strips", 14, false, true, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImBitmap image;
    TIOParams params;
    if (c.bilevel) {
      MakeBilevel(image);
      params.BitsPerSample = 1;
      params.SamplesPerPixel = 1;
    } else {
      MakePicture(image, c.alpha, c.compression == 7);
    }
    params.TiffCompression = c.compression;
    params.TiffStripCount = c.strips;
    const Bytes file = WriteTiff(image, params);

    TImBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(ReadTiff(file, back, readParams));
    EXPECT_EQ(back.PixelFormat(), c.bilevel ? im1g : im24RGB);
    EXPECT_EQ(back.HasAlphaChannel(), c.alpha);
    EXPECT_LE(MaxDifference(image, back), c.tolerance);
    EXPECT_EQ(readParams.TiffCompression, c.compression == 10 ? 9 : c.compression);

    TImTIFFIFDReader ifd;
    ASSERT_TRUE(ifd.ReadHeader(qv::ByteReader::FromMemory(file.data(), file.size()), 0));
    ASSERT_TRUE(ifd.LoadDirectory(0));
    EXPECT_TRUE(ifd.LittleEndian());
    EXPECT_EQ(ifd.ReadInteger(262, -1), c.photometricWritten);
    const bool predictor = c.compression == 5 || c.compression == 12 || c.compression == 13;
    EXPECT_EQ(ifd.ReadInteger(317, 1), predictor && !c.bilevel && !c.alpha ? 2 : 1);
    EXPECT_EQ(ifd.ReadInteger(277, -1), c.bilevel ? 1 : c.alpha ? 4 : 3);
    // Rows per strip: height ÷ strips, one more strip for the rest.
    const int64_t height = image.Height(), strips = std::max(c.strips, 1);
    const int64_t rps = c.strips > 0 ? height / strips : height;
    EXPECT_EQ(ifd.ReadInteger(278, -1), rps);
    EXPECT_EQ(ifd.ReadIntegers(273).size(), static_cast<size_t>((height + rps - 1) / rps));
    if (c.alpha) {
      EXPECT_EQ(ifd.ReadInteger(338, -1), 2);
    }

    TImBitmap viaLibtiff;
    std::string message;
    ASSERT_TRUE(LibtiffDecode(file, viaLibtiff, &message)) << message;
    EXPECT_LE(MaxDifference(back, viaLibtiff), c.compression == 7 || c.alpha ? 1 : 0);
  }
}

TEST_F(TiffTest, FaxTagsOfAGroup4Page) {
  TImBitmap image;
  MakeBilevel(image);
  TIOParams params;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.TiffCompression = 4;
  const Bytes file = WriteTiff(image, params);
  TImTIFFIFDReader ifd;
  ASSERT_TRUE(ifd.ReadHeader(qv::ByteReader::FromMemory(file.data(), file.size()), 0));
  ASSERT_TRUE(ifd.LoadDirectory(0));
  EXPECT_EQ(ifd.ReadInteger(259, -1), 4);
  EXPECT_EQ(ifd.ReadInteger(262, -1), 0);
  EXPECT_EQ(ifd.ReadInteger(266, -1), 1);
  EXPECT_EQ(ifd.ReadInteger(284, -1), 1);
  EXPECT_EQ(ifd.ReadInteger(327, -1), 0);
  EXPECT_EQ(ifd.ReadInteger(293, -1), 0);
  // The strip ends with EOFB: two EOL codes, then zero padding.
  const int64_t offset = ifd.ReadInteger(273, 0), count = ifd.ReadInteger(279, 0);
  ASSERT_GT(count, 3);
  uint32_t tail = 0;
  for (int64_t i = offset + count - 4; i < offset + count; ++i)
    tail = tail << 8 | file[static_cast<size_t>(i)];
  uint32_t bits = tail;
  while ((bits & 1) == 0) bits >>= 1;
  EXPECT_EQ(bits & 0xFFFFFF, 0x001001u);
}

TEST_F(TiffTest, GreyAndPalettePagesReadBackAsWritten) {
  // A grey ramp of 16 levels written with 4 bits per sample reads back exactly: level i is i × 17,
  // the grey every reader gives 4-bit samples.
  TImBitmap grey;
  grey.Allocate(16, 3, im24RGB);
  for (int x = 0; x < 16; ++x) {
    for (int y = 0; y < 3; ++y) {
      const auto v = static_cast<uint8_t>(x * 17);
      grey.SetPixel(x, y, MakeRGB(v, v, v));
    }
  }
  for (int compression : {0, 5, 8, 9}) {
    SCOPED_TRACE(compression);
    TIOParams params;
    params.BitsPerSample = 4;
    params.SamplesPerPixel = 1;
    params.TiffCompression = compression;
    const Bytes file = WriteTiff(grey, params);
    TImBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(ReadTiff(file, back, readParams));
    EXPECT_EQ(readParams.BitsPerSample, 4);
    EXPECT_EQ(readParams.TiffPhotometric, 1);
    EXPECT_EQ(MaxDifference(grey, back), 0);
    TImBitmap viaLibtiff;
    std::string message;
    ASSERT_TRUE(LibtiffDecode(file, viaLibtiff, &message)) << message;
    EXPECT_EQ(MaxDifference(back, viaLibtiff), 0);
  }
  // A picture of six colours as 8-bit palette keeps its colours; with compression 10 it is written
  // uncompressed.
  TImBitmap picture;
  picture.Allocate(23, 9, im24RGB);
  const TRGB six[] = {MakeRGB(255, 0, 0),    MakeRGB(0, 128, 0),     MakeRGB(1, 2, 3),
                      MakeRGB(200, 200, 10), MakeRGB(255, 255, 255), MakeRGB(90, 0, 200)};
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 23; ++x) picture.SetPixel(x, y, six[(x / 3 + y) % 6]);
  }
  for (int compression : {9, 10}) {
    TIOParams params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.TiffCompression = compression;
    const Bytes file = WriteTiff(picture, params);
    TImBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(ReadTiff(file, back, readParams));
    EXPECT_EQ(readParams.TiffPhotometric, 3);
    EXPECT_EQ(readParams.TiffCompression, compression == 10 ? 0 : 9);
    EXPECT_EQ(MaxDifference(picture, back), 0);
    TImBitmap viaLibtiff;
    std::string message;
    ASSERT_TRUE(LibtiffDecode(file, viaLibtiff, &message)) << message;
    EXPECT_EQ(MaxDifference(back, viaLibtiff), 0);
  }
}

TEST_F(TiffTest, AlphaIsComposedOverWhiteWhereThePageCannotHoldIt) {
  TImBitmap picture;
  MakePicture(picture, true);
  for (int compression : {7, 9}) {
    TIOParams params;
    params.TiffCompression = compression;
    const Bytes file = WriteTiff(picture, params);
    TImBitmap back;
    TIOParams readParams;
    ASSERT_TRUE(ReadTiff(file, back, readParams));
    EXPECT_FALSE(back.HasAlphaChannel());
    // Fully transparent column 0 comes out white, not the hidden colour.
    const TRGB corner = back.Pixel(0, 0);
    EXPECT_GE(corner.r, 250);
    EXPECT_GE(corner.g, 250);
    EXPECT_GE(corner.b, 250);
  }
}

// ---- multi-page files
// ------------------------------------------------------------------------------

// A page whose width tells which one it is.
void MakePage(TImBitmap& image, int width) {
  image.Allocate(width, 5, im24RGB);
  image.Fill(0x336699);
}

TEST_F(TiffTest, PagesAreInsertedInOrder) {
  qvtest::TempDir dir;
  const std::string path = (dir / "merged.tif").string();
  TImageIO io;
  TImBitmap page;
  io.AttachBitmap(&page);
  io.Params().TiffCompression = 5;
  const auto widths = [&] {
    std::vector<int> out;
    const int count = io.FramesCount(path);
    for (int i = 0; i < count; ++i) {
      TImBitmap b;
      TIOParams params;
      params.TiffImageIndex = i;
      EXPECT_TRUE(ReadTiff(FileBytes(path), b, params));
      out.push_back(b.Width());
    }
    return out;
  };
  MakePage(page, 10);
  ASSERT_TRUE(io.WriteTIFF(path));
  MakePage(page, 11);
  io.Params().SetPageIndex(1);
  ASSERT_TRUE(io.AppendTIFFPage(path));
  MakePage(page, 12);
  io.Params().SetPageIndex(2);
  ASSERT_TRUE(io.AppendTIFFPage(path));
  EXPECT_EQ(widths(), (std::vector<int>{10, 11, 12}));
  // Index 1: the new page becomes the second one.
  MakePage(page, 13);
  io.Params().SetPageIndex(1);
  ASSERT_TRUE(io.AppendTIFFPage(path));
  EXPECT_EQ(widths(), (std::vector<int>{10, 13, 11, 12}));
  // Beyond the last page: appended.
  MakePage(page, 14);
  io.Params().SetPageIndex(9);
  ASSERT_TRUE(io.AppendTIFFPage(path));
  EXPECT_EQ(widths(), (std::vector<int>{10, 13, 11, 12, 14}));
  // Index 0: first.
  MakePage(page, 15);
  io.Params().SetPageIndex(0);
  ASSERT_TRUE(io.AppendTIFFPage(path));
  EXPECT_EQ(widths(), (std::vector<int>{15, 10, 13, 11, 12, 14}));
  std::string message;
  TImBitmap viaLibtiff;
  EXPECT_TRUE(LibtiffDecode(FileBytes(path), viaLibtiff, &message)) << message;
}

TEST_F(TiffTest, BigEndianFilesAreLeftUnchanged) {
  qvtest::TempDir dir;
  const std::string path = (dir / "be.tif").string();
  const Bytes original = FileBytes(kData + "good/rgb-packbits-bigendian.tif");
  SaveBytes(path, original);
  TImageIO io;
  TImBitmap page;
  MakePage(page, 9);
  io.AttachBitmap(&page);
  io.Params().SetPageIndex(1);
  EXPECT_FALSE(io.AppendTIFFPage(path));
  EXPECT_EQ(io.LastFailure().kind, qv::FailKind::kUnsupported);
  EXPECT_EQ(FileBytes(path), original);
}

// ---- hand-made structures
// -------------------------------------------------------------------------

// A little-endian file of one 4 × 2 grey page (8 bits, uncompressed) with extra entries.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};
Bytes HandMade(std::vector<Entry> entries, uint32_t next = 0, const Bytes& tail = {}) {
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  u16(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(e.count);
    u32(e.value);
  }
  u32(next);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST_F(TiffTest, DamagedStructuresFailCleanly) {
  // Directory at 8 with 9 entries: data follow at 8 + 2 + 9 × 12 + 4 = 122.
  const Bytes pixels = {0, 50, 100, 150, 200, 250, 255, 1};
  std::vector<Entry> base = {{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 8},
                             {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, 122},
                             {277, 3, 1, 1}, {278, 3, 1, 2}, {279, 4, 1, 8}};
  {
    TImBitmap image;
    TIOParams params;
    ASSERT_TRUE(ReadTiff(HandMade(base, 0, pixels), image, params));
    EXPECT_EQ(image.Pixel(1, 0).r, 50);
    EXPECT_EQ(image.Pixel(2, 1).r, 255);
  }
  struct Case {
    const char* what;
    uint16_t tag;
    uint32_t count, value;
    qv::FailKind kind;
    size_t keep;  // bytes of the pixel data kept
  };
  const Case cases[] = {
      // One row per strip needs two strips; the offsets list one.
      {"strip missing", 278, 1, 1, qv::FailKind::kCorrupt, 8},
      {"strip beyond the end", 273, 1, 5000, qv::FailKind::kTruncated, 8},
      {"strip cut off", 279, 1, 8, qv::FailKind::kTruncated, 5},
      {"no width", 256, 1, 0, qv::FailKind::kCorrupt, 8},
      {"huge claim", 256, 1, 60000, qv::FailKind::kTruncated, 8},
      {"unknown compression", 259, 1, 12345, qv::FailKind::kUnsupported, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Entry> entries = base;
    for (Entry& e : entries) {
      if (e.tag == c.tag) e.count = c.count, e.value = c.value;
    }
    TImBitmap image;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(ReadTiff(
        HandMade(entries, 0, Bytes(pixels.begin(), pixels.begin() + static_cast<long>(c.keep))),
        image, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
  }
  // A chain that loops back to the first directory ends: one page.
  const Bytes loop = HandMade(base, 8, pixels);
  qv::ByteReader in = qv::ByteReader::FromMemory(loop.data(), loop.size());
  EXPECT_EQ(qv::tiff::PageCount(in), 1);
  TImBitmap image;
  TIOParams params;
  EXPECT_TRUE(ReadTiff(loop, image, params));
  EXPECT_EQ(params.ImageCount(), 1);
}

TEST_F(TiffTest, ResolutionInCentimetres) {
  // 11811 / 100 pixels per centimetre is 300 DPI.
  const Bytes pixels = {0, 50, 100, 150, 200, 250, 255, 1};
  const Bytes rational = {0x23, 0x2E, 0, 0, 100, 0, 0, 0};  // 11811 / 100
  Bytes tail = pixels;
  tail.insert(tail.end(), rational.begin(), rational.end());
  // 12 entries: data at 8 + 2 + 144 + 4 = 158; the rational at 166.
  const Bytes file = HandMade({{256, 3, 1, 4},
                               {257, 3, 1, 2},
                               {258, 3, 1, 8},
                               {259, 3, 1, 1},
                               {262, 3, 1, 1},
                               {273, 4, 1, 158},
                               {277, 3, 1, 1},
                               {278, 3, 1, 2},
                               {279, 4, 1, 8},
                               {282, 5, 1, 166},
                               {283, 5, 1, 166},
                               {296, 3, 1, 3}},
                              0, tail);
  TImBitmap image;
  TIOParams params;
  ASSERT_TRUE(ReadTiff(file, image, params));
  EXPECT_EQ(params.DpiX(), 300);
  EXPECT_EQ(params.DpiY(), 300);
}

}  // namespace

namespace {

TEST_F(TiffTest, TextsAndExifFieldsRoundTrip) {
  TImBitmap image;
  MakePage(image, 6);
  TIOParams params;
  params.TiffCompression = 5;
  params.TiffImageDescription = "a test page";
  params.TiffDocumentName = "doc";
  params.TiffPageName = "page one";
  params.TiffPageNumber = 2;
  params.TiffPageCount = 7;
  params.SetDpiX(150);
  params.SetDpiY(75);
  params.HasExif = true;
  params.ExifMake = "Maker";
  params.ExifFNumber = 2.8;
  params.ExifTags = {33437};
  const Bytes file = WriteTiff(image, params);
  TImBitmap back;
  TIOParams read;
  ASSERT_TRUE(ReadTiff(file, back, read));
  EXPECT_EQ(read.TiffImageDescription, "a test page");
  EXPECT_EQ(read.TiffDocumentName, "doc");
  EXPECT_EQ(read.TiffPageName, "page one");
  EXPECT_EQ(read.TiffPageNumber, 2);
  EXPECT_EQ(read.TiffPageCount, 7);
  EXPECT_EQ(read.DpiX(), 150);
  EXPECT_EQ(read.DpiY(), 75);
  EXPECT_TRUE(read.HasExif);
  EXPECT_EQ(read.ExifMake, "Maker");
  EXPECT_DOUBLE_EQ(read.ExifFNumber, 2.8);
  std::string message;
  TImBitmap viaLibtiff;
  EXPECT_TRUE(LibtiffDecode(file, viaLibtiff, &message)) << message;
}

// IPTC records go into tag 33723 as LONG words (the records padded with zeros) and come back as
// they were; a file that stores them as UNDEFINED bytes reads the same.
TEST_F(TiffTest, IptcRecordsRoundTrip) {
  TImBitmap image;
  MakePage(image, 6);
  TIOParams params;
  params.TiffCompression = 5;
  params.IptcItems = {{2, 5, {'T', 'i', 't', 'l', 'e'}},
                      {2, 25, {'k', 'e', 'y'}},
                      {2, 120, std::vector<uint8_t>(40000, 'x')}};
  const Bytes file = WriteTiff(image, params);
  TImBitmap back;
  TIOParams read;
  ASSERT_TRUE(ReadTiff(file, back, read));
  EXPECT_EQ(read.IptcItems, params.IptcItems);
  EXPECT_FALSE(read.IptcUserChanged);
  std::string message;
  TImBitmap viaLibtiff;
  EXPECT_TRUE(LibtiffDecode(file, viaLibtiff, &message)) << message;

  // The entry of tag 33723 made UNDEFINED, its count in bytes.
  Bytes undefined = file;
  const uint32_t ifd = undefined[4] | undefined[5] << 8 | undefined[6] << 16 | undefined[7] << 24;
  const int entries = undefined[ifd] | undefined[ifd + 1] << 8;
  bool patched = false;
  for (int i = 0; i < entries; ++i) {
    uint8_t* e = undefined.data() + ifd + 2 + 12 * i;
    if ((e[0] | e[1] << 8) != 33723) continue;
    ASSERT_EQ(e[2] | e[3] << 8, 4);  // LONG
    const uint32_t count = (e[4] | e[5] << 8 | e[6] << 16 | e[7] << 24) * 4u;
    e[2] = 7, e[3] = 0;
    for (int k = 0; k < 4; ++k) e[4 + k] = static_cast<uint8_t>(count >> (8 * k));
    patched = true;
  }
  ASSERT_TRUE(patched);
  TIOParams again;
  ASSERT_TRUE(ReadTiff(undefined, back, again));
  EXPECT_EQ(again.IptcItems, params.IptcItems);
}

}  // namespace

#include "codecs/tiff_jpeg.h"

namespace {

TEST_F(TiffTest, OldStyleJpegPagesReadTheInterchangeStream) {
  // A 16 × 8 picture in smooth colours as one YCbCr JPEG stream, referred to by tags 513 and 514.
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      rgb.push_back(static_cast<uint8_t>(60 + x * 4));
      rgb.push_back(static_cast<uint8_t>(40 + y * 8));
      rgb.push_back(120);
    }
  }
  Bytes stream;
  std::string error;
  ASSERT_TRUE(qv::tiffjpeg::Encode(rgb.data(), 16, 8, 3, true, 95, stream, &error)) << error;
  // 9 entries: the stream follows at 8 + 2 + 108 + 4 = 122.
  const Bytes file = HandMade({{256, 3, 1, 16},
                               {257, 3, 1, 8},
                               {258, 3, 1, 8},
                               {259, 3, 1, 6},
                               {262, 3, 1, 6},
                               {277, 3, 1, 3},
                               {512, 3, 1, 1},
                               {513, 4, 1, 122},
                               {514, 4, 1, static_cast<uint32_t>(stream.size())}},
                              0, stream);
  TImBitmap image;
  TIOParams params;
  ASSERT_TRUE(ReadTiff(file, image, params));
  EXPECT_EQ(params.TiffCompression, 6);
  ASSERT_EQ(image.Width(), 16);
  int worst = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      const TRGB p = image.Pixel(x, y);
      const uint8_t* q = rgb.data() + (y * 16 + x) * 3;
      worst = std::max({worst, std::abs(p.r - q[0]), std::abs(p.g - q[1]), std::abs(p.b - q[2])});
    }
  }
  EXPECT_LE(worst, 8);
}

}  // namespace

namespace {

// Alpha stays with grey and CMYK pages read in their own pixel format, and with CMYK pages
// converted to RGB.
TEST_F(TiffTest, AlphaIsKeptForGreyAndCmykPages) {
  struct Case {
    const char* name;
    bool native;
    TImPixelFormat format;
  };
  for (const Case& c : {Case{"greya-zip", true, im8g}, Case{"cmyka-lzw", true, imCMYK},
                        Case{"cmyka-lzw", false, im24RGB}}) {
    SCOPED_TRACE(std::string(c.name) + (c.native ? " native" : ""));
    TImBitmap image, expected;
    TIOParams params;
    params.NativePixelFormat = c.native;
    ASSERT_TRUE(ReadTiff(FileBytes(kData + "good/" + c.name + ".tif"), image, params));
    EXPECT_EQ(image.PixelFormat(), c.format);
    ASSERT_TRUE(image.HasAlphaChannel());
    ASSERT_TRUE(ReadPngFile(kData + "good/" + c.name + ".png", expected));
    image.ConvertTo(im24RGB);
    EXPECT_LE(MaxDifference(image, expected), 1);
  }
}

// 16-bit colours stored multiplied by alpha are divided at 16 bits: a faint pixel (alpha 300 of
// 65535, red 150) is half red, not the full red that 8-bit values (1 and 1) would give.
TEST_F(TiffTest, AssociatedAlphaIsDividedOutAtTheFilesPrecision) {
  // 2 × 1 RGBA, 16 bits, associated alpha; 11 entries: the samples follow at 8 + 2 + 132 + 4 =
  // 146, the bits per sample at 162.
  Bytes tail;
  auto u16 = [&](int v) {
    tail.push_back(static_cast<uint8_t>(v));
    tail.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (int v : {150, 0, 0, 300, 30000, 15000, 0, 60000}) u16(v);
  for (int i = 0; i < 4; ++i) u16(16);
  const Bytes file = HandMade({{256, 3, 1, 2},
                               {257, 3, 1, 1},
                               {258, 3, 4, 162},
                               {259, 3, 1, 1},
                               {262, 3, 1, 2},
                               {273, 4, 1, 146},
                               {277, 3, 1, 4},
                               {278, 3, 1, 1},
                               {279, 4, 1, 16},
                               {338, 3, 1, 1},
                               {339, 3, 1, 1}},
                              0, tail);
  TImBitmap image;
  TIOParams params;
  ASSERT_TRUE(ReadTiff(file, image, params));
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.Alpha(0, 0), 1);
  EXPECT_EQ(image.Pixel(0, 0).r, 128);
  EXPECT_EQ(image.Alpha(1, 0), 233);
  EXPECT_EQ(image.Pixel(1, 0).r, 128);
  EXPECT_EQ(image.Pixel(1, 0).g, 64);
}

// The colour tags of a page without an EXIF directory are read from the page itself, and do not
// make the page one with EXIF data.
TEST_F(TiffTest, ColourTagsOfThePageItself) {
  TImBitmap image;
  TIOParams params;
  ASSERT_TRUE(ReadTiff(FileBytes(kData + "good/ycbcr-bt709-lzw.tif"), image, params));
  EXPECT_NEAR(params.ExifYCbCrCoefficients[0], 0.2126, 1e-4);
  EXPECT_NEAR(params.ExifYCbCrCoefficients[1], 0.7152, 1e-4);
  EXPECT_FALSE(params.HasExif);
  TIOParams lab;
  ASSERT_TRUE(ReadTiff(FileBytes(kData + "good/cielab-zip.tif"), image, lab));
  EXPECT_NEAR(lab.ExifWhitePoint[0], 0.3127, 1e-4);
  EXPECT_NEAR(lab.ExifPrimaryChromaticities[0], 0.64, 1e-4);
}

// Group 3 1-D strips may leave out the EOL codes (rows back to back); they read as the rows with
// them do.
TEST_F(TiffTest, Group3OneDimensionalStripsWithoutEol) {
  TImBitmap image;
  MakeBilevel(image);
  const int width = image.Width(), height = image.Height();
  const int stride = (width + 7) / 8;
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < stride; ++x)  // im1g holds white as 1; the coder takes black as 1
      rows[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(~image.Scanline(y)[x]);
  }
  Bytes strip;
  qv::ccitt::Options options;
  options.scheme = qv::ccitt::Scheme::kGroup3_1D;
  options.eol = false;
  qv::ccitt::Encode(rows.data(), width, height, stride, options, strip);
  // 9 entries: the strip follows at 122.
  const Bytes file = HandMade({{256, 3, 1, static_cast<uint32_t>(width)},
                               {257, 3, 1, static_cast<uint32_t>(height)},
                               {258, 3, 1, 1},
                               {259, 3, 1, 3},
                               {262, 3, 1, 0},
                               {273, 4, 1, 122},
                               {277, 3, 1, 1},
                               {279, 4, 1, static_cast<uint32_t>(strip.size())},
                               {292, 4, 1, 0}},
                              0, strip);
  TImBitmap back;
  TIOParams params;
  ASSERT_TRUE(ReadTiff(file, back, params));
  EXPECT_EQ(params.TiffCompression, 2);
  EXPECT_EQ(MaxDifference(image, back), 0);
}

TEST_F(TiffTest, SubImagesAreChosenByIndexWithinTheirCount) {
  // Page: 4 × 2 grey, pixels at 134; its SubIFDs tag lists one directory at 142, a 2 × 1 grey
  // image with pixels at 256.
  Bytes tail = {0, 50, 100, 150, 200, 250, 255, 1};
  const Bytes sub = HandMade({{256, 3, 1, 2},
                              {257, 3, 1, 1},
                              {258, 3, 1, 8},
                              {259, 3, 1, 1},
                              {262, 3, 1, 1},
                              {273, 4, 1, 256},
                              {277, 3, 1, 1},
                              {278, 3, 1, 1},
                              {279, 4, 1, 2}},
                             0, {77, 88});
  tail.insert(tail.end(), sub.begin() + 8, sub.end());  // its directory without the header
  const Bytes file = HandMade({{256, 3, 1, 4},
                               {257, 3, 1, 2},
                               {258, 3, 1, 8},
                               {259, 3, 1, 1},
                               {262, 3, 1, 1},
                               {273, 4, 1, 134},
                               {277, 3, 1, 1},
                               {278, 3, 1, 2},
                               {279, 4, 1, 8},
                               {330, 4, 1, 142}},
                              0, tail);
  struct Case {
    int subIndex;
    bool ok;
    int width;
    uint8_t first;
  };
  for (const Case& c : {Case{-1, true, 4, 0}, Case{0, true, 2, 77}, Case{1, false, 0, 0}}) {
    SCOPED_TRACE(c.subIndex);
    TImBitmap image;
    TIOParams params;
    params.TiffSubIndex = c.subIndex;
    qv::CodecFailure failure;
    ASSERT_EQ(ReadTiff(file, image, params, &failure), c.ok) << failure.ToString();
    if (!c.ok) {
      EXPECT_EQ(failure.kind, qv::FailKind::kCorrupt);
      continue;
    }
    EXPECT_EQ(image.Width(), c.width);
    EXPECT_EQ(image.Pixel(0, 0).r, c.first);
  }
}

}  // namespace

namespace {

TEST_F(TiffTest, EveryBadFileFailsWithAReason) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kData + "bad")) {
    SCOPED_TRACE(entry.path().filename().string());
    TImBitmap image;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(ReadTiff(FileBytes(entry.path().string()), image, params, &failure));
    EXPECT_FALSE(failure.Empty());
    EXPECT_EQ(failure.format, fmtTIFF);
    ++files;
  }
  EXPECT_EQ(files, 10);
}

// Files of libtiff's tools cut off in the middle of a strip or tile (make_bad.py): refused by
// default (above), read leniently up to the cut. The rows kept are libtiff's decode of the whole
// file; from the first row the data did not reach on, the page is white (transparent with alpha),
// and the warning names that row.
TEST_F(TiffTest, FilesCutOffInAStripAreReadLenientlyUpToTheCut) {
  struct Case {
    const char* name;
    const char* whole;           // the file before the cut, with libtiff's decode beside it
    int damagedFrom, damagedTo;  // rows of the strip (or tile row) that was cut
    qv::FailKind kind;
    int tolerance;
    bool alpha;
  };
  const Case cases[] = {
      {"cut-none", "rgb-none", 14, 21, qv::FailKind::kTruncated, 0, false},
      {"cut-lzw", "rgb-lzw-predictor", 14, 21, qv::FailKind::kCorrupt, 0, false},
      {"cut-zip", "rgb-zip", 8, 16, qv::FailKind::kTruncated, 0, false},
      {"cut-packbits", "rgba-packbits", 0, 29, qv::FailKind::kTruncated, 1, true},
      // The tiles left of the cut in the tile row decode; the row is blank from its first one.
      {"cut-jpeg-tiled", "grey-jpeg-tiled", 16, 16, qv::FailKind::kTruncated, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = FileBytes(kData + "bad/" + c.name + ".tif");
    qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    qv::Progress progress;
    TImBitmap image, expected;
    TIOParams params;
    params.LenientRead = true;
    ASSERT_TRUE(qv::tiff::Read(in, image, params, progress, false))
        << progress.Failure().ToString();
    ASSERT_TRUE(ReadPngFile(kData + "good/" + c.whole + ".png", expected));
    const qv::CodecFailure& warning = progress.Warning();
    EXPECT_EQ(warning.kind, c.kind);
    const size_t at = warning.what.find(": rows ");
    ASSERT_NE(at, std::string::npos) << warning.what;
    const int firstBlank = std::atoi(warning.what.c_str() + at + 7) - 1;
    EXPECT_NE(warning.what.find(" to 29 of 29 left blank"), std::string::npos) << warning.what;
    EXPECT_GE(firstBlank, c.damagedFrom);
    EXPECT_LE(firstBlank, c.damagedTo);
    ASSERT_EQ(image.Height(), 29);
    const bool alpha = c.alpha;
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        const TRGB p = image.Pixel(x, y), q = expected.Pixel(x, y);
        const bool tiled = c.damagedFrom == c.damagedTo;
        if (y >= firstBlank && (!tiled || p == TRGB{255, 255, 255})) {
          ASSERT_EQ(p, (TRGB{255, 255, 255})) << x << "," << y;
          ASSERT_EQ(image.Alpha(x, y), alpha ? 0 : 255) << x << "," << y;
          continue;
        }
        // As libtiff hands them out: colours multiplied by alpha.
        const int a = alpha ? expected.Alpha(x, y) : 255, b = image.Alpha(x, y);
        ASSERT_LE(std::abs(b - a), c.tolerance) << x << "," << y;
        auto near = [&](int u, int v) {
          return std::abs(u * b / 255 - v * a / 255) <= c.tolerance;
        };
        ASSERT_TRUE(near(p.r, q.r) && near(p.g, q.g) && near(p.b, q.b)) << x << "," << y;
      }
    }
  }
  // Uncompressed data show exactly how far they go: 472 of the 945 bytes of strip 2 hold three of
  // its rows of 135 bytes.
  TImBitmap image;
  TIOParams params;
  params.LenientRead = true;
  const Bytes bytes = FileBytes(kData + "bad/cut-none.tif");
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  ASSERT_TRUE(qv::tiff::Read(in, image, params, progress, false));
  EXPECT_EQ(progress.Warning().ToString(), "TIFF: strip 2 cut off at byte " +
                                               std::to_string(bytes.size() - 472) +
                                               ": rows 18 to 29 of 29 left blank");
}

}  // namespace
