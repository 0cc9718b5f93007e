// PngSuite: every image loads with exactly the pixels and alpha of two decoders that do not go
// through our binding: a plain decoder written here from the PNG standard, and Qt's QImage (where
// Qt keeps to the standard). Also in the native mode, with the header fields each name spells
// out; and every image written back as RGB (with alpha where it has any) reads back unchanged.
#include <gtest/gtest.h>

#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSuite = fs::path(QV_SHARED_FIXTURES) / "pngsuite";

std::vector<fs::path> SuiteFiles() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What the suite's names say: "basn3p08" = colour type 3, depth 8. (A leading "i" marks the
// interlaced copies, though a few of them are not interlaced.)
struct NameInfo {
  int colorType;
  int depth;
  bool interlaced;
};
NameInfo InfoOf(const fs::path& file) {
  const std::string stem = file.stem().string();
  const std::string tail = stem.substr(stem.size() - 4);  // e.g. "3p08"
  return NameInfo{tail[0] - '0', std::stoi(tail.substr(2)), stem[0] == 'i'};
}

// ---- a plain decoder after the PNG standard
// ------------------------------------------------------

struct Rgba16 {
  uint16_t r = 0, g = 0, b = 0, a = 0;
};
struct Decoded {
  int width = 0, height = 0, colorType = 0, depth = 0;
  bool hasTrns = false;
  bool interlaced = false;
  std::vector<Rgba16> pixels;
  const Rgba16& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Every pixel as 16-bit red, green, blue, alpha (samples scaled to 0 … 65535; alpha from the alpha
// sample, or from tRNS).
Decoded DecodeStandard(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(stream)),
                               std::istreambuf_iterator<char>());
  Decoded out;
  int interlace = 0;
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<uint8_t> trns, idat;
  for (size_t pos = 8; pos + 12 <= d.size();) {
    const uint32_t length = Be32(&d[pos]);
    const std::string type(d.begin() + pos + 4, d.begin() + pos + 8);
    const uint8_t* body = &d[pos + 8];
    if (type == "IHDR") {
      out.width = static_cast<int>(Be32(body));
      out.height = static_cast<int>(Be32(body + 4));
      out.depth = body[8];
      out.colorType = body[9];
      interlace = body[12];
    } else if (type == "PLTE") {
      for (uint32_t i = 0; i + 2 < length; i += 3)
        palette.push_back({body[i], body[i + 1], body[i + 2]});
    } else if (type == "tRNS") {
      trns.assign(body, body + length);
    } else if (type == "IDAT") {
      idat.insert(idat.end(), body, body + length);
    }
    pos += 12 + length;
  }
  out.hasTrns = !trns.empty();
  out.interlaced = interlace != 0;
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  const int bitsPerPixel = channels[out.colorType] * out.depth;
  const int bpp = std::max(1, bitsPerPixel / 8);
  struct Pass {
    int x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      interlace ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                : std::vector<Pass>{{0, 0, 1, 1}};
  uLongf rawSize = 0;
  for (const Pass& p : passes) {
    const int w = (out.width - p.x0 + p.dx - 1) / p.dx, h = (out.height - p.y0 + p.dy - 1) / p.dy;
    if (w > 0 && h > 0) rawSize += static_cast<uLongf>(h) * (1 + (w * bitsPerPixel + 7) / 8);
  }
  std::vector<uint8_t> raw(rawSize);
  EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK) << file;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  const int max = (1 << out.depth) - 1;
  auto scale = [&](int v) { return static_cast<uint16_t>(int64_t{v} * 65535 / max); };
  size_t at = 0;
  for (const Pass& p : passes) {
    const int w = (out.width - p.x0 + p.dx - 1) / p.dx, h = (out.height - p.y0 + p.dy - 1) / p.dy;
    if (w <= 0 || h <= 0) continue;
    const size_t rowBytes = (static_cast<size_t>(w) * bitsPerPixel + 7) / 8;
    std::vector<uint8_t> prev(rowBytes, 0), row(rowBytes);
    for (int r = 0; r < h; ++r) {
      const int filter = raw[at++];
      for (size_t i = 0; i < rowBytes; ++i) {
        const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0, b = prev[i];
        const int c = i >= static_cast<size_t>(bpp) ? prev[i - bpp] : 0;
        const int predictor[] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
        row[i] = static_cast<uint8_t>(raw[at + i] + predictor[filter]);
      }
      at += rowBytes;
      for (int i = 0; i < w; ++i) {
        auto sample = [&](int k) {
          const int64_t bit = (int64_t{i} * channels[out.colorType] + k) * out.depth;
          if (out.depth == 16) return (row[bit / 8] << 8) | row[bit / 8 + 1];
          return (row[bit / 8] >> (8 - out.depth - bit % 8)) & max;
        };
        Rgba16 px;
        px.a = 65535;
        switch (out.colorType) {
          case 0:
          case 4:
            px.r = px.g = px.b = scale(sample(0));
            if (out.colorType == 4) px.a = scale(sample(1));
            if (out.colorType == 0 && !trns.empty() && sample(0) == ((trns[0] << 8) | trns[1]))
              px.a = 0;
            break;
          case 2:
          case 6:
            px.r = scale(sample(0)), px.g = scale(sample(1)), px.b = scale(sample(2));
            if (out.colorType == 6) px.a = scale(sample(3));
            if (out.colorType == 2 && trns.size() >= 6 && sample(0) == ((trns[0] << 8) | trns[1]) &&
                sample(1) == ((trns[2] << 8) | trns[3]) &&
                sample(2) == ((trns[4] << 8) | trns[5])) {
              px.a = 0;
            }
            break;
          case 3: {
            const int index = sample(0);
            const auto& e = palette.at(static_cast<size_t>(index));
            px.r = static_cast<uint16_t>(e[0] * 257), px.g = static_cast<uint16_t>(e[1] * 257);
            px.b = static_cast<uint16_t>(e[2] * 257);
            px.a = static_cast<uint16_t>(
                (static_cast<size_t>(index) < trns.size() ? trns[index] : 255) * 257);
            break;
          }
        }
        out.pixels[static_cast<size_t>(p.y0 + r * p.dy) * out.width + p.x0 + i * p.dx] = px;
      }
      prev = row;
    }
  }
  return out;
}

// Compares colour and alpha of every pixel with the standard decoder's, cut to 8 bits (the high
// byte, as the reader cuts 16-bit samples). Reports at most a few mismatches.
void ExpectMatches(const TImBitmap& bitmap, const Decoded& reference, const std::string& what) {
  ASSERT_EQ(bitmap.Width(), reference.width) << what;
  ASSERT_EQ(bitmap.Height(), reference.height) << what;
  int mismatches = 0;
  for (int y = 0; y < reference.height && mismatches < 5; ++y) {
    for (int x = 0; x < reference.width && mismatches < 5; ++x) {
      const Rgba16& e = reference.At(x, y);
      const TRGB got = bitmap.Pixel(x, y);
      const int gotAlpha = bitmap.Alpha(x, y);
      const TRGB expected = MakeRGB(e.r >> 8, e.g >> 8, e.b >> 8);
      if (got != expected || gotAlpha != e.a >> 8) {
        ADD_FAILURE() << what << " pixel (" << x << ", " << y << "): got " << int(got.r) << ","
                      << int(got.g) << "," << int(got.b) << " alpha " << gotAlpha << ", expected "
                      << int(expected.r) << "," << int(expected.g) << "," << int(expected.b)
                      << " alpha " << (e.a >> 8);
        ++mismatches;
      }
    }
  }
}

// The same against QImage, which departs from the standard in two ways here: it does not keep the
// colour of fully transparent pixels of some formats, and Qt 6.4 misreads 16-bit RGB files with
// tRNS (their pixels come out as unrelated RGBA values), so those are left to the standard
// decoder alone.
void ExpectMatchesQt(const TImBitmap& bitmap, const fs::path& file, const Decoded& standard) {
  if (standard.colorType == 2 && standard.depth == 16 && standard.hasTrns) return;
  QImage image(QString::fromStdString(file.string()));
  ASSERT_FALSE(image.isNull()) << file;
  image = image.convertToFormat(QImage::Format_RGBA64);
  ASSERT_EQ(bitmap.Width(), image.width());
  ASSERT_EQ(bitmap.Height(), image.height());
  int mismatches = 0;
  for (int y = 0; y < image.height() && mismatches < 5; ++y) {
    const auto* line = reinterpret_cast<const QRgba64*>(image.constScanLine(y));
    for (int x = 0; x < image.width() && mismatches < 5; ++x) {
      const QRgba64 e = line[x];
      const TRGB got = bitmap.Pixel(x, y);
      const bool colorOk =
          e.alpha() == 0 || got == MakeRGB(e.red() >> 8, e.green() >> 8, e.blue() >> 8);
      const bool alphaOk = bitmap.Alpha(x, y) == e.alpha() >> 8;
      if (!colorOk || !alphaOk) {
        ADD_FAILURE() << file.filename() << " differs from QImage at (" << x << ", " << y
                      << "): got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                      << " alpha " << int(bitmap.Alpha(x, y)) << ", QImage " << (e.red() >> 8)
                      << "," << (e.green() >> 8) << "," << (e.blue() >> 8) << " alpha "
                      << (e.alpha() >> 8);
        ++mismatches;
      }
    }
  }
}

TEST(PngSuite, EveryImageMatchesTheReferenceDecoders) {
  ASSERT_TRUE(fs::exists(kSuite)) << "PngSuite missing at " << kSuite;
  const std::vector<fs::path> files = SuiteFiles();
  ASSERT_GE(files.size(), 60u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Decoded standard = DecodeStandard(file);
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(file.string())) << io.LastFailure().ToString();
    EXPECT_EQ(io.Params().FileType, fmtPNG);
    ExpectMatches(bitmap, standard, file.filename().string());
    ExpectMatchesQt(bitmap, file, standard);

    const NameInfo info = InfoOf(file);
    ASSERT_EQ(info.colorType, standard.colorType);
    const TIOParams& p = io.Params();
    EXPECT_EQ(p.BitsPerSample, info.colorType == 3 ? 8 : info.depth);
    const int samples[] = {1, 0, 3, 1, 2, 0, 4};
    EXPECT_EQ(p.SamplesPerPixel, samples[info.colorType]);
    EXPECT_EQ(p.PngInterlaced, standard.interlaced);
    EXPECT_EQ(p.Width, 32);
    EXPECT_EQ(p.ImageCount(), 1);
    EXPECT_EQ(p.ColorMapCount > 0, info.colorType == 3);
    // 1-bit grey stays packed unless it has transparency; alpha comes with alpha or tRNS.
    const bool transparent = info.colorType >= 4 || standard.hasTrns;
    const bool bilevel = info.colorType == 0 && info.depth == 1 && !transparent;
    EXPECT_EQ(bitmap.PixelFormat(), bilevel ? im1g : im24RGB);
    EXPECT_EQ(bitmap.HasAlphaChannel(), transparent);
    if (bitmap.HasAlphaChannel()) {
      EXPECT_FALSE(bitmap.AlphaChannelIfAny()->AlphaFull);
    }
  }
}

// Native mode: 8- and 16-bit grey and 8-bit palettes keep their samples; the rest loads as usual.
TEST(PngSuite, NativeModeKeepsGreyAndPaletteSamples) {
  for (const fs::path& file : SuiteFiles()) {
    SCOPED_TRACE(file.filename().string());
    const NameInfo info = InfoOf(file);
    const Decoded standard = DecodeStandard(file);
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    io.SetNativePixelFormat(true);
    ASSERT_TRUE(io.LoadFromFile(file.string())) << io.LastFailure().ToString();
    TImPixelFormat expected = im24RGB;
    if (info.colorType == 3 && info.depth == 8) expected = im8p;
    if (info.colorType == 0 && info.depth == 8) expected = im8g;
    if (info.colorType == 0 && info.depth == 16) expected = im16g;
    if (info.colorType == 0 && info.depth == 1 && !standard.hasTrns) expected = im1g;
    ASSERT_EQ(bitmap.PixelFormat(), expected);
    if (expected == im16g || expected == im8g) {
      // Every sample as it is (all 16 bits); grey tRNS gives no alpha in the native mode.
      for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.Scanline(y);
        for (int x = 0; x < bitmap.Width(); ++x) {
          const int value = expected == im16g ? row[2 * x] | (row[2 * x + 1] << 8) : row[x];
          const int wanted = standard.At(x, y).r >> (expected == im16g ? 0 : 8);
          ASSERT_EQ(value, wanted) << x << "," << y;
        }
      }
      EXPECT_FALSE(bitmap.HasAlphaChannel());
    } else {
      // Palettes: the colour of each index, and the alpha channel from tRNS.
      ExpectMatches(bitmap, standard, file.filename().string() + " (native)");
      if (expected == im8p) {
        EXPECT_EQ(bitmap.PaletteUsed(), 256);
        EXPECT_EQ(bitmap.HasAlphaChannel(), standard.hasTrns);
      }
    }
  }
}

TEST(PngSuite, WrittenAsRgbReadsBackUnchanged) {
  for (const fs::path& file : SuiteFiles()) {
    SCOPED_TRACE(file.filename().string());
    TImBitmap bitmap;
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.LoadFromFile(file.string()));
    TIOParams params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
    params.PngInterlaced = InfoOf(file).interlaced;
    qv::ByteWriter out;
    qv::Progress progress;
    ASSERT_TRUE(qv::png::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
    qv::ByteReader in = qv::ByteReader::FromMemory(out.Bytes().data(), out.Bytes().size());
    TImBitmap back;
    TIOParams read;
    qv::Progress readProgress;
    ASSERT_TRUE(qv::png::Read(in, back, read, readProgress, false));
    EXPECT_EQ(back.HasAlphaChannel(), bitmap.HasAlphaChannel());
    ExpectMatches(back, DecodeStandard(file), file.filename().string() + " (written back)");
  }
}

}  // namespace
