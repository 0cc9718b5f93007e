// The JPEG 2000 binding: files written by OpenJPEG's own tools decode to the samples its decoder
// gives; what we write decodes in opj_decompress and reads back exactly; grey deeper than 8 bits
// fills the 16-bit range; the rate and the progression order reach the encoder; damaged, hostile
// and unsupported files fail cleanly with their kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg2000.h"
#include "codecs/png.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Fixtures written by OpenJPEG's tools; each one has a .png beside it with the same stem.
const fs::path kGood = fs::path(QV_TEST_DATA) / "jp2" / "good";
// Damaged files; the failure kind each must give is taken from its name prefix.
const fs::path kBad = fs::path(QV_TEST_DATA) / "jp2" / "bad";

Bytes FileBytes(const fs::path& path) {
  const std::string text = qvtest::ReadFileText(path);
  return Bytes(text.begin(), text.end());
}

// A read's result together with the failure the progress recorded, so tests can check its kind and
// message.
struct Loaded {
  bool ok = false;
  qv::CodecFailure failure;
};

// With paramsOnly, only the header is read: params are filled and the bitmap stays empty.
Loaded ReadJ2k(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params, bool paramsOnly = false) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  Loaded result;
  result.ok = qv::jpeg2000::Read(in, bitmap, params, progress, paramsOnly);
  // Failure and the progress abort flag must agree, as in every codec.
  EXPECT_EQ(result.ok, !progress.Aborting());
  result.failure = progress.Failure();
  return result;
}

// Container 0 writes a JP2 file and 1 a bare code stream, as the signature checks below confirm.
Bytes WriteJ2k(TImBitmap& bitmap, TIOParams& params, int container) {
  qv::ByteWriter out;
  qv::Progress progress;
  // EXPECT rather than ASSERT, so the failure text is logged and the caller still gets the bytes
  // to check.
  EXPECT_TRUE(qv::jpeg2000::Write(out, bitmap, params, container, progress))
      << progress.Failure().ToString();
  return out.Bytes();
}

// A PNG file as the PNG reader gives it: grey in its own depth (im1g, im8g, im16g), colour as
// im24RGB with the alpha channel.
bool ReadPng(const fs::path& path, TImBitmap& bitmap) {
  qv::ByteReader in;
  if (!in.OpenFile(path.string())) return false;
  TIOParams params;
  // Keeps grey in its own depth instead of widening it, so it can be compared byte for byte with
  // what the JPEG 2000 reader gives.
  params.NativePixelFormat = true;
  qv::Progress progress;
  return qv::png::Read(in, bitmap, params, progress, false);
}

// Every pixel byte and alpha value of two bitmaps of the same format.
void ExpectSamePixels(TImBitmap& actual, TImBitmap& expected, const std::string& what) {
  ASSERT_EQ(actual.Width(), expected.Width()) << what;
  ASSERT_EQ(actual.Height(), expected.Height()) << what;
  ASSERT_EQ(actual.PixelFormat(), expected.PixelFormat()) << what;
  // Whole bytes of each row, then the pixels of a part-filled last byte of 1-bit rows.
  const int bits = actual.Width() * actual.BitCount();
  const int whole = bits / 8;
  // Keeps the top bits%8 bits of the last byte: at 1 bit and width 19, bits is 19, whole is 2, and
  // 0xFF00 >> 3 cast to a byte gives 0xE0; padding bits are ignored.
  const auto tailMask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
  for (int y = 0; y < actual.Height(); ++y) {
    const uint8_t* a = actual.Scanline(y);
    const uint8_t* e = expected.Scanline(y);
    ASSERT_EQ(std::memcmp(a, e, static_cast<size_t>(whole)), 0) << what << ": row " << y;
    if (bits % 8 != 0) {
      ASSERT_EQ(a[whole] & tailMask, e[whole] & tailMask) << what << ": row " << y;
    }
  }
  ASSERT_EQ(actual.HasAlphaChannel(), expected.HasAlphaChannel()) << what;
  // Alpha is compared only after both bitmaps are known to agree on having it.
  for (int y = 0; actual.HasAlphaChannel() && y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      ASSERT_EQ(actual.Alpha(x, y), expected.Alpha(x, y)) << what << " alpha at " << x << "," << y;
    }
  }
}

// Runs opj_decompress on `input` into `output`; true when it succeeded.
bool OpjDecompress(const fs::path& input, const fs::path& output) {
  // Paths are single-quoted for the shell and all output is discarded; only the exit status
  // counts.
  const std::string command = "opj_decompress -quiet -i '" + input.string() + "' -o '" +
                              output.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// ---- files written by opj_compress --------------------------------------------------------------

TEST(Jpeg2000Read, FilesOfOpenJpegDecodeToTheSamplesOfItsDecoder) {
  struct Case {
    const char* file;
    TImPixelFormat format;
    int bitsPerSample;
    int samplesPerPixel;
    bool alpha;
  };
  const Case cases[] = {
      {"grey8.jp2", im8g, 8, 1, false},
      // Deeper grey fills the 16-bit range: opj_decompress stretches it the same way for PNG.
      {"grey12.j2k", im16g, 12, 1, false},
      {"rgb-lossy-tiled.jp2", im24RGB, 8, 3, false},
      {"rgba.jp2", im24RGB, 8, 3, true},
      // 4:2:0 chroma, spread over the grid and turned into RGB.
      {"ycc420.j2k", im24RGB, 8, 3, false},
  };
  for (const Case& c : cases) {
    const fs::path file = kGood / c.file;
    const Bytes bytes = FileBytes(file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    TImBitmap header;
    TIOParams headerParams;
    // A header-only read must agree with the full read on size, depth and samples, and must
    // allocate nothing.
    ASSERT_TRUE(ReadJ2k(bytes, header, headerParams, true).ok) << c.file;
    EXPECT_TRUE(header.IsEmpty()) << c.file;

    TImBitmap bitmap;
    TIOParams params;
    const Loaded loaded = ReadJ2k(bytes, bitmap, params);
    ASSERT_TRUE(loaded.ok) << c.file << ": " << loaded.failure.ToString();
    EXPECT_EQ(bitmap.PixelFormat(), c.format) << c.file;
    EXPECT_EQ(params.BitsPerSample, c.bitsPerSample) << c.file;
    EXPECT_EQ(params.SamplesPerPixel, c.samplesPerPixel) << c.file;
    EXPECT_EQ(params.ImageCount(), 1) << c.file;
    // Every good fixture was made at 300 dpi.
    EXPECT_EQ(params.DpiX(), 300) << c.file;
    EXPECT_EQ(params.Width, bitmap.Width()) << c.file;
    EXPECT_EQ(params.OriginalHeight, bitmap.Height()) << c.file;
    EXPECT_EQ(headerParams.Width, params.Width) << c.file;
    EXPECT_EQ(headerParams.BitsPerSample, params.BitsPerSample) << c.file;
    EXPECT_EQ(headerParams.SamplesPerPixel, params.SamplesPerPixel) << c.file;

    TImBitmap expected;
    // replace_extension changes png in place, turning it into the reference PNG's path.
    fs::path png = file;
    ASSERT_TRUE(ReadPng(png.replace_extension(".png"), expected)) << c.file;
    ExpectSamePixels(bitmap, expected, c.file);
  }
}

TEST(Jpeg2000Read, TwelveBitGreyIsScaledToSixteenBits) {
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(ReadJ2k(FileBytes(kGood / "grey12.j2k"), bitmap, params).ok);
  ASSERT_EQ(bitmap.PixelFormat(), im16g);
  // The fixture's samples are (x × 700 + y × 1300) mod 4096; v becomes v × 65535 / 4095.
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      // For example x 1, y 0 gives 700, which must read back as 700 × 65535 / 4095 = 11202 after
      // integer division.
      const int v = (x * 700 + y * 1300) % 4096;
      const uint8_t* p = bitmap.Scanline(y) + 2 * x;
      // 16-bit grey samples are little-endian words.
      ASSERT_EQ(p[0] | (p[1] << 8), v * 65535 / 4095) << x << "," << y;
    }
  }
}

// ---- what we write ------------------------------------------------------------------------------

// A bitmap of `format` with a pattern in every sample, and an alpha ramp when asked.
void Pattern(TImBitmap& bitmap, TImPixelFormat format, int width, int height, bool alpha) {
  // ASSERT in a void helper only returns from it, so callers go on with an empty bitmap.
  ASSERT_TRUE(bitmap.Allocate(width, height, format));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    // Every byte RowLength counts for the row is filled, padding included, for any pixel format.
    const int64_t bytes = RowLength(width, bitmap.BitCount(), 8);
    for (int64_t i = 0; i < bytes; ++i)
      row[i] = static_cast<uint8_t>((i * 37 + y * 101) ^ (i >> 2));
  }
  if (alpha) {
    for (int y = 0; y < height; ++y) {
      // The ramp wraps past 255 and starts at 0, so the alpha channel holds values far from
      // opaque.
      for (int x = 0; x < width; ++x) bitmap.SetAlpha(x, y, static_cast<uint8_t>(x * 9 + y * 5));
    }
    bitmap.AlphaChannel()->AlphaFull = false;
  }
}

// colorSpace goes to J2000ColorSpace and bitsPerSample to BitsPerSample; readBack is the format
// the reader must give back.
struct WriteCase {
  const char* name;
  TImPixelFormat format;
  bool alpha;
  int colorSpace;
  int bitsPerSample;
  TImPixelFormat readBack;
};

// Lossless writes: each pixel format and setting, read back by us and by opj_decompress.
const WriteCase kLossless[] = {
    {"1-bit", im1g, false, 1, 8, im1g},
    {"8-bit grey written as one component whatever the colour space", im8g, false, 1, 8, im8g},
    {"16-bit grey", im16g, false, 1, 8, im16g},
    {"RGB", im24RGB, false, 1, 8, im24RGB},
    {"RGB with alpha", im24RGB, true, 1, 8, im24RGB},
    {"RGB as YCbCr colour space", im24RGB, false, 2, 8, im24RGB},
};

TEST(Jpeg2000Write, LosslessWritesReadBackExactlyInBothContainers) {
  for (const WriteCase& c : kLossless) {
    for (int container : {0, 1}) {
      TImBitmap source;
      Pattern(source, c.format, 19, 11, c.alpha);
      TIOParams params;
      // Rate 1.0 is lossless; the rate test treats anything below 1 as lossy.
      params.J2000Rate = 1.0;
      params.J2000ColorSpace = c.colorSpace;
      params.BitsPerSample = c.bitsPerSample;
      const Bytes bytes = WriteJ2k(source, params, container);
      qv::ByteReader probe = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
      EXPECT_EQ(container == 0 ? qv::jpeg2000::IsJp2(probe) : qv::jpeg2000::IsJ2k(probe), true)
          << c.name;
      TImBitmap back;
      TIOParams backParams;
      const Loaded loaded = ReadJ2k(bytes, back, backParams);
      ASSERT_TRUE(loaded.ok) << c.name << ": " << loaded.failure.ToString();
      // Alpha is not counted: RGB with alpha still reports three samples per pixel.
      EXPECT_EQ(backParams.SamplesPerPixel, c.readBack == im24RGB ? 3 : 1) << c.name;
      ExpectSamePixels(back, source, std::string(c.name) + (container == 0 ? " jp2" : " j2k"));
    }
  }
}

TEST(Jpeg2000Write, OurFilesDecodeInOpjDecompressToTheSameSamples) {
  qvtest::TempDir dir;
  for (const WriteCase& c : kLossless) {
    for (int container : {0, 1}) {
      TImBitmap source;
      Pattern(source, c.format, 21, 13, c.alpha);
      TIOParams params;
      params.J2000Rate = 1.0;
      params.J2000ColorSpace = c.colorSpace;
      const Bytes bytes = WriteJ2k(source, params, container);
      const fs::path file = dir / (container == 0 ? "out.jp2" : "out.j2k");
      const fs::path png = dir / "out.png";
      // Removes the previous case's PNG, so a failed decode cannot be hidden by reading an old
      // file.
      fs::remove(png);
      qvtest::WriteFileText(file, std::string(bytes.begin(), bytes.end()));
      ASSERT_TRUE(OpjDecompress(file, png)) << c.name << " (is libopenjp2-tools installed?)";
      TImBitmap decoded;
      ASSERT_TRUE(ReadPng(png, decoded)) << c.name;
      ExpectSamePixels(decoded, source, c.name);
    }
  }
}

TEST(Jpeg2000Write, GreyFromColourUsesTheGreyWeightsScaledToTheDepth) {
  TImBitmap source;
  ASSERT_TRUE(source.Allocate(4, 1, im24RGB));
  const TRGB colours[] = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(10, 20, 250),
                          MakeRGB(255, 255, 255)};
  for (int x = 0; x < 4; ++x) source.SetPixel(x, 0, colours[x]);
  struct Case {
    int bits;
    TImPixelFormat readBack;
    int expected[4];
  };
  // Grey = (R × 21 + G × 71 + B × 8) div 100, then × maximum div 255.
  const Case cases[] = {
      {8, im8g, {53, 181, 36, 255}},
      // 4 bits: 53 × 15 / 255 = 3; grey of 2 to 7 bits reads back as colour, top bits kept.
      {4, im24RGB, {3 << 4, 10 << 4, 2 << 4, 15 << 4}},
      // 12 bits: 53 × 4095 / 255 = 851, read back stretched to 16 bits (× 65535 / 4095).
      {12, im16g, {851 * 65535 / 4095, 2906 * 65535 / 4095, 578 * 65535 / 4095, 65535}},
  };
  for (const Case& c : cases) {
    TIOParams params;
    params.J2000Rate = 1.0;
    // Colour space 0 writes colour as one grey component, with the weights given below.
    params.J2000ColorSpace = 0;
    params.BitsPerSample = c.bits;
    TImBitmap copy;
    // The writer takes a non-const bitmap, so each case writes a copy and the source stays the
    // same for the next one.
    copy.Assign(&source);
    const Bytes bytes = WriteJ2k(copy, params, 1);
    TImBitmap back;
    TIOParams backParams;
    ASSERT_TRUE(ReadJ2k(bytes, back, backParams).ok);
    EXPECT_EQ(backParams.BitsPerSample, c.bits);
    ASSERT_EQ(back.PixelFormat(), c.readBack);
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = back.Scanline(0);
      // im8g has one byte per pixel, im24RGB the green of three equal bytes, and im16g a
      // little-endian word.
      const int v = c.readBack == im8g      ? p[x]
                    : c.readBack == im24RGB ? p[3 * x + 1]
                                            : p[2 * x] | (p[2 * x + 1] << 8);
      EXPECT_EQ(v, c.expected[x]) << c.bits << " bits, pixel " << x;
    }
  }
}

TEST(Jpeg2000Write, SixteenBitColourKeepsItsPrecision) {
  TImBitmap source;
  ASSERT_TRUE(source.Allocate(3, 2, imRGB48));
  const uint16_t words[] = {0x1234, 0xFFFF, 0x0001, 0x8080, 0x7F7F, 0xABCD};
  for (int y = 0; y < 2; ++y) {
    auto* row = reinterpret_cast<uint16_t*>(source.Scanline(y));
    // Each sample is a table word XORed with the sample index in both bytes, so the high and low
    // bytes differ from one sample to the next.
    for (int i = 0; i < 9; ++i) row[i] = static_cast<uint16_t>(words[(i + y) % 6] ^ (i * 0x0101));
  }
  TIOParams params;
  params.J2000Rate = 1.0;
  params.BitsPerSample = 16;
  TImBitmap copy;
  copy.Assign(&source);
  const Bytes bytes = WriteJ2k(copy, params, 0);
  TImBitmap back;
  TIOParams backParams;
  ASSERT_TRUE(ReadJ2k(bytes, back, backParams).ok);
  EXPECT_EQ(backParams.BitsPerSample, 16);
  // Although 16 bits are reported, colour is given back as 8-bit RGB.
  ASSERT_EQ(back.PixelFormat(), im24RGB);
  // Red, green, blue words read back as their high bytes, stored blue, green, red.
  for (int y = 0; y < 2; ++y) {
    const auto* row = reinterpret_cast<const uint16_t*>(source.Scanline(y));
    for (int x = 0; x < 3; ++x) {
      const TRGB p = back.Pixel(x, y);
      EXPECT_EQ(p.r, row[3 * x] >> 8);
      EXPECT_EQ(p.g, row[3 * x + 1] >> 8);
      EXPECT_EQ(p.b, row[3 * x + 2] >> 8);
    }
  }
}

// A picture that does not compress to nothing: a smooth part and a noisy part.
void Photo(TImBitmap& bitmap) {
  ASSERT_TRUE(bitmap.Allocate(96, 64, im24RGB));
  uint32_t seed = 12345;
  for (int y = 0; y < 64; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    // The first 144 bytes of each row, 48 of its 96 pixels, are a smooth ramp; the rest is noise
    // from a fixed-seed linear congruential generator, so every run writes the same picture.
    for (int i = 0; i < 96 * 3; ++i) {
      seed = seed * 1103515245 + 12345;
      row[i] = static_cast<uint8_t>(i < 144 ? i + y : (seed >> 16));
    }
  }
}

TEST(Jpeg2000Write, TheRateSetsTheCompressedSize) {
  const int64_t raw = 96 * 64 * 3;
  // Each lower rate must give a strictly smaller file than the one before.
  int64_t previous = INT64_MAX;
  for (double rate : {1.0, 0.5, 0.2, 0.05}) {
    TImBitmap source;
    Photo(source);
    TIOParams params;
    params.J2000Rate = rate;
    const auto size = static_cast<int64_t>(WriteJ2k(source, params, 1).size());
    EXPECT_LT(size, previous) << "rate " << rate;
    // Lossy rates land within the requested fraction (plus the headers).
    if (rate < 1) {
      // raw is 18432 bytes, so rate 0.2 allows 3686 + 256 = 3942 and rate 0.05 allows 921 + 256 =
      // 1177.
      EXPECT_LE(size, static_cast<int64_t>(raw * rate) + 256) << "rate " << rate;
    }
    previous = size;
  }
}

TEST(Jpeg2000Write, EncoderOptionsTextAndProgressionOrderInTheCodeStream) {
  struct Case {
    double rate;
    int order;
    const char* text;
    int codProgression;  // the COD marker's order byte: 0 LRCP, 1 RLCP
  };
  const Case cases[] = {
      {0.07, 0, "rate=0.07 prg=lrcp", 0},
      {0.2, 1, "rate=0.2 prg=rlcp", 1},
      {0.95, 3, "rate=0.95", 0},
  };
  for (const Case& c : cases) {
    TIOParams params;
    params.J2000Rate = c.rate;
    params.J2000ProgressionOrder = c.order;
    // Order 3 adds no prg= term and leaves the code stream at LRCP.
    EXPECT_EQ(qv::jpeg2000::EncoderOptions(params), c.text);
    TImBitmap source;
    Photo(source);
    const Bytes bytes = WriteJ2k(source, params, 1);
    // COD marker: two marker bytes, a 2-byte length and the Scod byte, so at[5] is the progression
    // order byte.
    const uint8_t cod[] = {0xFF, 0x52};
    const auto at = std::search(bytes.begin(), bytes.end(), cod, cod + 2);
    ASSERT_NE(at, bytes.end());
    EXPECT_EQ(at[5], c.codProgression) << c.text;
  }
}

TEST(Jpeg2000Write, SaveToFileChoosesTheContainerByExtension) {
  qvtest::TempDir dir;
  TImBitmap source;
  Pattern(source, im24RGB, 16, 16, false);
  for (const char* name : {"a.jp2", "b.j2k", "c.jpc"}) {
    TImageIO writer;
    writer.AttachBitmap(&source);
    writer.Params().J2000Rate = 1.0;
    // The extension alone picks the codec and container; no format is passed.
    ASSERT_TRUE(writer.SaveToFile((dir / name).string(), 0)) << name;
    const Bytes bytes = FileBytes(dir / name);
    qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    // Only .jp2 gets the box container; .j2k and .jpc are bare code streams, both read back as
    // fmtJ2K.
    EXPECT_EQ(qv::jpeg2000::IsJp2(in), std::string(name) == "a.jp2") << name;
    TImBitmap back;
    TImageIO reader;
    reader.AttachBitmap(&back);
    ASSERT_TRUE(reader.LoadFromFile((dir / name).string(), true)) << name;
    EXPECT_EQ(reader.Params().FileType, std::string(name) == "a.jp2" ? fmtJP2 : fmtJ2K);
    ExpectSamePixels(back, source, name);
  }
}

// ---- failures -----------------------------------------------------------------------------------

TEST(Jpeg2000Read, DamagedHostileAndUnsupportedFilesFailWithTheirKind) {
  const Bytes grey = FileBytes(kGood / "grey8.jp2");
  const Bytes stream = FileBytes(kGood / "grey12.j2k");
  ASSERT_FALSE(grey.empty());
  struct Case {
    std::string name;
    Bytes bytes;
    qv::FailKind kind;
  };
  std::vector<Case> cases = {
      {"empty", {}, qv::FailKind::kCorrupt},
      {"no signature", Bytes(64, 0x41), qv::FailKind::kCorrupt},
      {"cut in the header", Bytes(grey.begin(), grey.begin() + 60), qv::FailKind::kTruncated},
      {"cut in the code stream", Bytes(stream.begin(), stream.end() - 40),
       qv::FailKind::kTruncated},
  };
  // bad/<kind>-<what>.<ext>, written by make_fixtures.sh from the good files.
  for (const fs::path& file : fs::directory_iterator(kBad)) {
    const std::string name = file.filename().string();
    const qv::FailKind kind = name.starts_with("too-large")     ? qv::FailKind::kTooLarge
                              : name.starts_with("unsupported") ? qv::FailKind::kUnsupported
                                                                : qv::FailKind::kCorrupt;
    cases.push_back({name, FileBytes(file), kind});
  }
  // Four built cases plus the bad/ files, so this fails if a fixture is missing or one is added.
  ASSERT_EQ(cases.size(), 7u);
  for (const Case& c : cases) {
    TImBitmap bitmap;
    TIOParams params;
    const Loaded loaded = ReadJ2k(c.bytes, bitmap, params);
    EXPECT_FALSE(loaded.ok) << c.name;
    // A failed read must leave no partly decoded bitmap behind.
    EXPECT_TRUE(bitmap.IsEmpty()) << c.name;
    EXPECT_EQ(loaded.failure.kind, c.kind) << c.name << ": " << loaded.failure.ToString();
    EXPECT_FALSE(loaded.failure.what.empty()) << c.name;
  }
}

TEST(Jpeg2000Read, SignatureTests) {
  struct Case {
    Bytes bytes;
    bool jp2, j2k;
  };
  const Case cases[] = {
      {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, true, false},
      {{0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87}, false, false},  // one byte short
      {{0, 0, 0, 13, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}, false, false},
      {{0xFF, 0x4F, 0xFF, 0x51}, false, true},
      {{0xFF, 0x4F, 0xFF, 0x52}, false, false},
      {{0xFF, 0xD8, 0xFF, 0xE0}, false, false},
  };
  for (const Case& c : cases) {
    // Each probe gets its own reader starting at the first byte.
    qv::ByteReader a = qv::ByteReader::FromMemory(c.bytes.data(), c.bytes.size());
    qv::ByteReader b = qv::ByteReader::FromMemory(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(qv::jpeg2000::IsJp2(a), c.jp2);
    EXPECT_EQ(qv::jpeg2000::IsJ2k(b), c.j2k);
  }
}

TEST(Jpeg2000Read, ProgressReachesHundredAndCancelStops) {
  const Bytes bytes = FileBytes(kGood / "rgba.jp2");
  TImBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  qv::CodecFailure failure;
  int last = -1, calls = 0;
  // The callback records the last percentage and counts calls; the shared aborting flag stays
  // false for this read.
  qv::Progress progress(&aborting, &failure, [&](int percent) {
    last = percent;
    ++calls;
  });
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  ASSERT_TRUE(qv::jpeg2000::Read(in, bitmap, params, progress, false));
  EXPECT_EQ(last, 100);
  // At least eight progress reports for this file, ending at 100.
  EXPECT_GE(calls, 8);

  qv::Progress cancelling(&aborting, &failure, [&](int percent) {
    // Raising the shared flag from within the callback is how a cancel reaches the decoder, and
    // the read must then return false.
    if (percent >= 50) aborting = true;
  });
  TImBitmap cancelled;
  qv::ByteReader again = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  EXPECT_FALSE(qv::jpeg2000::Read(again, cancelled, params, cancelling, false));
}

}  // namespace
