// The JPEG binding: decoding against libjpeg-turbo's own djpeg, reduced decoding, colour spaces,
// density, markers, ICC chunks, metadata, damaged streams; the writer's settings as they show in
// the stream; the EXIF rewrite of a file.
#include "codecs/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/exif.h"
#include "image/bitmap.h"
#include "image/icc.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A picture with gradients, edges and some noise, so that every DCT method and scale differs.
void MakePicture(TImBitmap& b, int w, int h) {
  b.Allocate(w, h, im24RGB);
  // A fixed seed makes every call with the same size produce the same pixels, so the encoded bytes
  // can be reproduced and compared between calls.
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245 + 12345;
      // Only the top four bits of the 32-bit seed are kept, so the noise runs from 0 to 15.
      const int noise = static_cast<int>(seed >> 28);
      // Red is a horizontal ramp from 0 at x = 0 to 255 at x = w - 1. The max with 1 avoids a
      // division by zero when the picture is one pixel wide.
      row[3 * x] = static_cast<uint8_t>((x * 255) / std::max(w - 1, 1));
      // Green is a vertical ramp plus noise. The mask wraps overflow, so 250 + 10 = 260 becomes 4
      // and leaves a hard edge.
      row[3 * x + 1] = static_cast<uint8_t>(((y * 255) / std::max(h - 1, 1) + noise) & 255);
      // Blue is a checkerboard of 7 × 5 pixel cells that alternate between 0 and 200, plus noise.
      // The largest value is 215, so nothing wraps.
      row[3 * x + 2] = static_cast<uint8_t>(((x / 7 + y / 5) % 2) * 200 + noise);
    }
  }
}

Bytes Encode(TImBitmap& b, TIOParams& p) {
  qv::ByteWriter out;
  qv::Progress progress;
  // EXPECT is used rather than ASSERT because the helper returns a value. A failed write is
  // reported with the reason kept in progress, and whatever bytes were produced are still
  // returned.
  EXPECT_TRUE(qv::jpeg::Write(out, b, p, progress)) << progress.Failure().ToString();
  return out.TakeBytes();
}

// The colour space codes follow the cases below: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK. Quality
// is fixed at 85 so that streams from separate calls match.
Bytes EncodePicture(int w, int h, int colorSpace = 2, bool progressive = false) {
  TImBitmap b;
  MakePicture(b, w, h);
  TIOParams p;
  p.JpegColorSpace = colorSpace;
  p.JpegProgressive = progressive;
  p.JpegQuality = 85;
  return Encode(b, p);
}

// With paramsOnly set, only the header fields are filled in and the bitmap stays empty (see
// ParametersOnlyFillsTheHeaderWithoutPixels). The local progress object is dropped, so failure
// details are lost; tests that check them call jpeg::Read directly.
bool Decode(const Bytes& data, TImBitmap& b, TIOParams& p, bool paramsOnly = false) {
  qv::ByteReader in = qv::ByteReader::FromMemory(data.data(), data.size());
  qv::Progress progress;
  return qv::jpeg::Read(in, b, p, progress, paramsOnly);
}

void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool HaveTool(const char* tool) {
  // The POSIX shell builtin exits with 0 only when the tool is found on the PATH. All output is
  // discarded.
  const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The segments of a JPEG stream up to the start of scan: (marker, payload).
std::vector<std::pair<uint8_t, Bytes>> Segments(const Bytes& jpeg) {
  std::vector<std::pair<uint8_t, Bytes>> out;
  // Offset 2 skips the two-byte start-of-image marker, which has no length field.
  size_t at = 2;
  // The loop stops at the first byte that does not begin a marker, or when fewer than four bytes
  // remain for marker and length.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t m = jpeg[at + 1];
    // The big-endian length counts its own two bytes but not the marker. A length of 16 therefore
    // gives a payload of 14 bytes, from at + 4 to at + 18.
    const size_t length = static_cast<size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
    out.emplace_back(m, Bytes(jpeg.begin() + static_cast<long>(at) + 4,
                              jpeg.begin() + static_cast<long>(at + 2 + length)));
    // Entropy-coded data follows the start-of-scan segment and has no segment structure, so
    // parsing ends there with SOS as the last entry.
    if (m == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

// Returns the payload of the first segment with that marker, or null. The pointer refers into the
// vector and is valid only while the vector lives.
const Bytes* FindSegment(const std::vector<std::pair<uint8_t, Bytes>>& segments, uint8_t m) {
  for (const auto& s : segments) {
    if (s.first == m) return &s.second;
  }
  return nullptr;
}

// Pixels of a binary PPM or PGM file (as written by djpeg) as blue, green, red rows.
bool ReadPnm(const std::string& path, int* w, int* h, Bytes* bgr) {
  const Bytes f = ReadFile(path);
  if (f.size() < 3 || f[0] != 'P') return false;
  // P5 is the greyscale form; anything else is read as three samples per pixel.
  const bool grey = f[1] == '5';
  size_t at = 2;
  // Width, height and maximum value are read as decimal numbers with whitespace skipped in
  // between. Header comments are not handled.
  int values[3];
  for (int& v : values) {
    while (at < f.size() && std::isspace(f[at])) ++at;
    v = 0;
    while (at < f.size() && std::isdigit(f[at])) v = v * 10 + (f[at++] - '0');
  }
  // Skips the single whitespace byte that separates the maximum value from the sample data.
  ++at;
  *w = values[0];
  *h = values[1];
  const size_t n = static_cast<size_t>(*w) * *h;
  // One byte per sample is assumed, as for a maximum value up to 255. A file too short for w × h
  // pixels is rejected.
  if (f.size() < at + n * (grey ? 1 : 3)) return false;
  bgr->resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      (*bgr)[3 * i + c] = grey ? f[at + i] : f[at + 3 * i + (2 - c)];
    }
  }
  return true;
}

// ---- decoding against djpeg --------------------------------------------------------------------

struct DjpegCase {
  const char* name;
  // Uses the same codes as EncodePicture: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK.
  int colorSpace;  // of the file, as written
  bool progressive;
  // An index into the scale table below: 0 and 1 mean full size, then 2 is 1/2, 3 is 1/4 and 4 is
  // 1/8.
  int scale;  // JpegScale
  // An index into the DCT table below: 0 int, 1 fast, 2 float.
  int dct;    // JpegDCTMethod
  // The largest absolute difference allowed in any byte. Zero demands identical output.
  int tolerance;
};

class JpegDjpeg : public ::testing::TestWithParam<DjpegCase> {};

TEST_P(JpegDjpeg, DecodeEqualsDjpeg) {
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
  qvtest::ScopedGlobalSettings settings;
  settings->ColorManagedConversion = false;  // CMYK by the plain rule, as djpeg converts it
  const DjpegCase& c = GetParam();
  qvtest::TempDir dir;
  const std::string file = (dir / "in.jpg").string();
  const std::string pnm = (dir / "out.pnm").string();
  // 67 × 45 is not a multiple of 8 or 16, so the partial blocks at the right and bottom edges are
  // compared as well.
  WriteFile(file, EncodePicture(67, 45, c.colorSpace, c.progressive));

  const char* dct[] = {"int", "fast", "float"};
  // Index 0 is the automatic scale. With no Width or Height requested it settles on full size (see
  // the first ScaleTable case), which matches djpeg's 1/1.
  const char* scale[] = {"1/1", "1/1", "1/2", "1/4", "1/8"};
  const std::string command = std::string("djpeg -dct ") + dct[c.dct] + " -scale " +
                              scale[c.scale] + " -pnm -outfile " + pnm + " " + file;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  int w = 0, h = 0;
  Bytes expected;
  ASSERT_TRUE(ReadPnm(pnm, &w, &h, &expected));

  TImBitmap b;
  TIOParams p;
  p.JpegScale = c.scale;
  p.JpegDCTMethod = c.dct;
  // Decodes the bytes djpeg read, with the same scale and DCT method.
  ASSERT_TRUE(Decode(ReadFile(file), b, p));
  // Without NativePixelFormat, every colour space, grey and CMYK included, comes out as 24-bit
  // colour. This is what makes the byte comparison with the PPM rows possible.
  ASSERT_EQ(b.PixelFormat(), im24RGB);
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int i = 0; i < w * 3; ++i) {
      // Compares byte for byte with the rows from ReadPnm, so the bitmap's 24-bit rows must use
      // the same sample order as those rows.
      worst = std::max(worst, std::abs(row[i] - expected[static_cast<size_t>(y) * w * 3 + i]));
    }
  }
  EXPECT_LE(worst, c.tolerance);
}

// Each case name becomes the test name suffix. Only the CMYK and YCCK cases allow an off-by-one,
// for the reason given below.
INSTANTIATE_TEST_SUITE_P(
    Files, JpegDjpeg,
    ::testing::Values(
        DjpegCase{"YCbCr", 2, false, 1, 0, 0}, DjpegCase{"YCbCrFast", 2, false, 1, 1, 0},
        DjpegCase{"YCbCrFloat", 2, false, 1, 2, 0}, DjpegCase{"YCbCrHalf", 2, false, 2, 0, 0},
        DjpegCase{"YCbCrQuarter", 2, false, 3, 0, 0}, DjpegCase{"YCbCrEighth", 2, false, 4, 1, 0},
        DjpegCase{"Progressive", 2, true, 1, 0, 0}, DjpegCase{"ProgressiveHalf", 2, true, 2, 2, 0},
        DjpegCase{"Grey", 1, false, 1, 0, 0}, DjpegCase{"GreyQuarter", 1, true, 3, 0, 0},
        DjpegCase{"Rgb", 0, false, 1, 0, 0},
        // djpeg rounds C × K / 255; the image buffer's CMYK rule truncates.
        DjpegCase{"Cmyk", 3, false, 1, 0, 1}, DjpegCase{"Ycck", 4, false, 2, 0, 1}),
    [](const ::testing::TestParamInfo<DjpegCase>& param) { return param.param.name; });

// ---- reading -----------------------------------------------------------------------------------

TEST(JpegRead, AutomaticScalePicksTheLargestReductionStillCoveringTheRequest) {
  // 4000 × 3000 with a request of 500 × 500 decodes at 1/4.
  TImBitmap big;
  big.Allocate(4000, 3000, im24RGB);
  // Each band of 100 rows is one flat grey level, (y / 100) × 8, from 0 up to 232. The big picture
  // therefore compresses to a small stream.
  for (int y = 0; y < 3000; ++y) std::memset(big.Scanline(y), (y / 100) * 8, 4000 * 3);
  TIOParams wp;
  wp.JpegQuality = 30;
  const Bytes data = Encode(big, wp);
  TImBitmap b;
  TIOParams p;
  // Scale 0 picks the reduction automatically. At 1/8 the picture would be 500 × 375, and 375 is
  // below the requested 500. At 1/4 it is 1000 × 750, which covers both sides.
  p.JpegScale = 0;
  p.Width = p.Height = 500;
  ASSERT_TRUE(Decode(data, b, p));
  EXPECT_EQ(b.Width(), 1000);
  EXPECT_EQ(b.Height(), 750);
  // JpegScaleUsed reports the denominator of the reduction applied.
  EXPECT_EQ(p.JpegScaleUsed, 4);
  // OriginalWidth keeps the size stored in the file, while Width becomes the decoded width.
  EXPECT_EQ(p.OriginalWidth, 4000);
  EXPECT_EQ(p.Width, 1000);
}

TEST(JpegRead, ScaleTable) {
  const Bytes data = EncodePicture(67, 45);
  // Each case gives the scale index, the expected width and height, the requested square size and
  // the denominator reported. Reduced sizes round up: 67 / 2 = 33.5 gives 34, 45 / 4 = 11.25 gives
  // 12, and 67 / 8 = 8.375 gives 9.
  struct Case {
    int scale, w, h, request, used;
  } cases[] = {{0, 67, 45, 0, 1}, {1, 67, 45, 20, 1}, {2, 34, 23, 0, 2},  {3, 17, 12, 0, 4},
               {4, 9, 6, 0, 8},   {0, 17, 12, 10, 4}, {0, 67, 45, 40, 1}, {0, 9, 6, 1, 8}};
  // An explicit scale ignores the request, as in {1, …, 20}. Automatic with request 10 skips 1/8
  // (9 × 6) and takes 1/4 (17 × 12). Request 40 rejects even 1/2 (34 × 23) and stays at full size.
  // Request 1 takes the smallest, 1/8.
  for (const Case& c : cases) {
    TImBitmap b;
    TIOParams p;
    p.JpegScale = c.scale;
    p.Width = p.Height = c.request;
    ASSERT_TRUE(Decode(data, b, p)) << c.scale;
    EXPECT_EQ(b.Width(), c.w) << c.scale << " " << c.request;
    EXPECT_EQ(b.Height(), c.h) << c.scale << " " << c.request;
    EXPECT_EQ(p.JpegScaleUsed, c.used) << c.scale << " " << c.request;
  }
}

TEST(JpegRead, ColourSpacesAndNativeFormats) {
  struct Case {
    int written;
    bool native;
    TImPixelFormat format;
    int samples;
  } cases[] = {{0, false, im24RGB, 3}, {1, false, im24RGB, 1}, {1, true, im8g, 1},
               {2, true, im24RGB, 3},  {3, false, im24RGB, 4}, {3, true, imCMYK, 4},
               {4, true, imCMYK, 4}};
  for (const Case& c : cases) {
    const Bytes data = EncodePicture(16, 8, c.written);
    TImBitmap b;
    TIOParams p;
    p.NativePixelFormat = c.native;
    ASSERT_TRUE(Decode(data, b, p));
    // The colour space reported is the one written, so YCCK stays 4 and is not folded into CMYK.
    EXPECT_EQ(p.JpegColorSpace, c.written);
    EXPECT_EQ(b.PixelFormat(), c.format) << c.written;
    // SamplesPerPixel gives the file's component count, not the bitmap's. Grey read as colour
    // reports 1, and CMYK read as colour reports 4.
    EXPECT_EQ(p.SamplesPerPixel, c.samples);
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.ImageCount(), 1);
  }
}

TEST(JpegRead, GreyIsRepeatedIntoColour) {
  const Bytes data = EncodePicture(16, 8, 1);
  TImBitmap b;
  TIOParams p;
  ASSERT_TRUE(Decode(data, b, p));
  for (int y = 0; y < 8; ++y) {
    const uint8_t* row = b.Scanline(y);
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(row[3 * x], row[3 * x + 1]);
      EXPECT_EQ(row[3 * x], row[3 * x + 2]);
    }
  }
}

// A JPEG with its JFIF density set to (unit, x, y).
Bytes WithDensity(Bytes jpeg, int unit, int x, int y) {
  // SOI, then APP0 "JFIF\0", version (2 bytes), unit, X density, Y density.
  EXPECT_EQ(jpeg[3], 0xE0);
  // The offsets assume APP0 follows SOI directly: marker at 2–3, length at 4–5, "JFIF\0" at 6–10,
  // version at 11–12, then unit at 13 and two big-endian densities at 14–17.
  jpeg[13] = static_cast<uint8_t>(unit);
  jpeg[14] = static_cast<uint8_t>(x >> 8);
  jpeg[15] = static_cast<uint8_t>(x);
  jpeg[16] = static_cast<uint8_t>(y >> 8);
  jpeg[17] = static_cast<uint8_t>(y);
  // The stream is taken by value, so the caller's base copy is left unchanged across the cases.
  return jpeg;
}

// Unit 2 is dots per centimetre: 118 × 2.54 = 299.72, which is truncated to 299. Unit 1 is taken
// as dots per inch unchanged. Unit 0 always falls back to 300, whatever the densities.
TEST(JpegRead, DensityToDpi) {
  struct Case {
    int unit, x, y, dpiX, dpiY;
  } cases[] = {{2, 118, 118, 299, 299},
               {1, 72, 96, 72, 96},
               {0, 0, 0, 300, 300},
               // Unit 0 gives only the aspect ratio: no resolution, so the default DPI.
               {0, 1, 1, 300, 300},
               {0, 2, 1, 300, 300},
               {0, 72, 72, 300, 300}};
  const Bytes base = EncodePicture(8, 8);
  for (const Case& c : cases) {
    TImBitmap b;
    TIOParams p;
    // A header-only read is enough, because density comes from the header.
    ASSERT_TRUE(Decode(WithDensity(base, c.unit, c.x, c.y), b, p, true));
    EXPECT_EQ(p.DpiX(), c.dpiX) << c.unit << " " << c.x;
    EXPECT_EQ(p.DpiY(), c.dpiY) << c.unit << " " << c.y;
  }
}

// The cases show when EXIF wins. JFIF unit 0 with any density, or a 1 × 1 density in any unit,
// gives way to the EXIF resolution. A real inch density (unit 1, 96) is kept. An EXIF unit of
// centimetres converts 118 to 299.
TEST(JpegRead, ExifResolutionReplacesAOneByOneDensity) {
  struct Case {
    int jfifUnit;
    int jfif;  // JFIF X and Y density
    int exifUnit;
    double exifResolution;
    int dpi;
  } cases[] = {{0, 1, 2, 72, 72}, {0, 1, 3, 118, 299}, {0, 96, 2, 72, 72},
               {1, 1, 2, 72, 72}, {1, 96, 2, 72, 96},  {2, 1, 2, 72, 72}};
  for (const Case& c : cases) {
    TImBitmap b;
    MakePicture(b, 8, 8);
    TIOParams w;
    w.HasExif = true;
    w.SetDpi(static_cast<int>(c.exifResolution));
    const Bytes written = Encode(b, w);
    // The writer stores unit 2 (inches); a centimetre unit is patched into the block.
    Bytes data = WithDensity(written, c.jfifUnit, c.jfif, c.jfif);
    if (c.exifUnit == 3) {
      // ResolutionUnit entry: tag 296 (0x0128), type SHORT, count 1, value 2.
      const uint8_t entry[] = {0x28, 0x01, 3, 0, 1, 0, 0, 0, 2, 0};
      auto it = std::search(data.begin(), data.end(), std::begin(entry), std::end(entry));
      ASSERT_NE(it, data.end());
      // Byte 8 is the low byte of the entry's value, which turns unit 2 into 3.
      it[8] = 3;
    }
    TIOParams p;
    ASSERT_TRUE(Decode(data, b, p, true));
    EXPECT_EQ(p.DpiX(), c.dpi) << c.jfifUnit << " " << c.jfif << " " << c.exifUnit;
    EXPECT_EQ(p.DpiY(), c.dpi);
  }
}

TEST(JpegRead, MarkersInStreamOrderWithoutTheJfifHeader) {
  TImBitmap b;
  MakePicture(b, 8, 8);
  TIOParams w;
  // The input is unsorted, holds two comments in a fixed order and includes a second APP0 of its
  // own.
  w.JpegMarkers = {{0xFE, {'c', '1'}}, {0xE0, {'x', 'y'}}, {0xE5, {1, 2, 3}}, {0xFE, {'c', '2'}}};
  const Bytes data = Encode(b, w);
  TIOParams p;
  ASSERT_TRUE(Decode(data, b, p, true));
  // Written sorted by code; the JFIF APP0 the library writes is not listed, the second APP0 is.
  const std::vector<TImJpegMarker> expected = {
      {0xE0, {'x', 'y'}}, {0xE5, {1, 2, 3}}, {0xFE, {'c', '1'}}, {0xFE, {'c', '2'}}};
  // Markers come back in stream order. Because the writer sorts by code while keeping the order of
  // equal codes, the comments stay c1 then c2.
  EXPECT_EQ(p.JpegMarkers, expected);
}

// A JPEG carrying the given APP2 payloads.
Bytes WithApp2(const std::vector<Bytes>& chunks) {
  TImBitmap b;
  MakePicture(b, 8, 8);
  TIOParams w;
  // Every payload becomes its own APP2 segment. Since they share one code, the writer's sort keeps
  // them in the order given.
  for (const Bytes& c : chunks) w.JpegMarkers.push_back({0xE2, c});
  return Encode(b, w);
}

Bytes IccChunk(int number, int count, const Bytes& profile, size_t from, size_t to) {
  // The APP2 payload is the "ICC_PROFILE" name with its NUL, a one-based sequence number, the
  // total chunk count, then bytes [from, to) of the profile. That makes a 14-byte header.
  Bytes chunk = {'I',
                 'C',
                 'C',
                 '_',
                 'P',
                 'R',
                 'O',
                 'F',
                 'I',
                 'L',
                 'E',
                 0,
                 static_cast<uint8_t>(number),
                 static_cast<uint8_t>(count)};
  chunk.reserve(chunk.size() + (to - from));  // else GCC 12 sees a write past 14 (-Warray-bounds)
  chunk.insert(chunk.end(), profile.begin() + static_cast<long>(from),
               profile.begin() + static_cast<long>(to));
  return chunk;
}

TEST(JpegRead, IccChunksAreJoinedOnlyWhenNumbersAndCountsAgree) {
  TImICC srgb;
  srgb.AssignSRGB();
  const Bytes& profile = srgb.Raw();
  // The profile is split at half so the two-chunk cases carry complementary pieces.
  const size_t half = profile.size() / 2, end = profile.size();
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    bool kept;
  } cases[] = {
      {"two chunks", {IccChunk(1, 2, profile, 0, half), IccChunk(2, 2, profile, half, end)}, true},
      {"one chunk", {IccChunk(1, 1, profile, 0, end)}, true},
      {"number 0", {IccChunk(0, 2, profile, 0, half), IccChunk(2, 2, profile, half, end)}, false},
      {"number above count",
       {IccChunk(1, 2, profile, 0, half), IccChunk(3, 2, profile, half, end)},
       false},
      {"counts differ",
       {IccChunk(1, 2, profile, 0, half), IccChunk(2, 3, profile, half, end)},
       false},
      {"number twice",
       {IccChunk(1, 2, profile, 0, half), IccChunk(1, 2, profile, half, end)},
       false},
      {"chunk missing", {IccChunk(1, 2, profile, 0, half)}, false},
      {"count 0", {IccChunk(1, 0, profile, 0, end)}, false},
  };
  for (const Case& c : cases) {
    TImBitmap b;
    TIOParams p;
    // A bad chunk set is never a read failure. Only the profile is dropped.
    ASSERT_TRUE(Decode(WithApp2(c.chunks), b, p)) << c.name;
    // A profile is kept only when the chunk numbers run from 1 to a count above zero, each number
    // appears once, and all chunks agree on that count.
    EXPECT_EQ(p.InputICCProfile.IsValid(), c.kept) << c.name;
    if (c.kept) {
      // The joined chunks must reproduce the profile byte for byte, which also checks that they
      // are joined in number order.
      EXPECT_EQ(p.InputICCProfile.Raw(), profile) << c.name;
      // Without applying embedded profiles the pixels stay and the bitmap keeps the profile.
      EXPECT_EQ(b.ImageProfile().Raw(), profile) << c.name;
    }
  }
}

TEST(JpegRead, EmbeddedProfileAppliedOnlyWhenAsked) {
  TImICC srgb;
  srgb.AssignSRGB();
  const Bytes data = WithApp2({IccChunk(1, 1, srgb.Raw(), 0, srgb.Raw().size())});
  qvtest::ScopedGlobalSettings settings;
  TImBitmap plain, applied;
  TIOParams p1, p2;
  ASSERT_TRUE(Decode(data, plain, p1));
  // While embedded profiles are not applied, the APP2 segments stay in JpegMarkers, so a later
  // save can write them again.
  EXPECT_FALSE(p1.JpegMarkers.empty());
  // The scoped settings object is expected to restore the global settings when it goes out of
  // scope at the end of the test.
  settings->ApplyEmbeddedProfiles = true;
  ASSERT_TRUE(Decode(data, applied, p2));
  // sRGB to sRGB keeps the pixels (within rounding); the profile markers are gone.
  EXPECT_TRUE(p2.JpegMarkers.empty());
  EXPECT_FALSE(p2.InputICCProfile.IsValid());
  for (int y = 0; y < 8; ++y) {
    // A tolerance of one allows for rounding in the sRGB-to-sRGB transform.
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(plain.Scanline(y)[i], applied.Scanline(y)[i], 1);
  }
}

TEST(JpegRead, DamagedStreamsWarnOrFail) {
  const Bytes good = EncodePicture(64, 64);
  TImBitmap b;
  {
    TIOParams p;
    ASSERT_TRUE(Decode(good, b, p));
    // The reference stream must decode with no warnings, so the failures below come from the
    // damage alone.
    EXPECT_EQ(p.JpegWarningCount, 0);
  }
  {
    // Cut inside the header: fails through the aborting flag with a reason.
    const Bytes cut(good.begin(), good.begin() + 100);
    TIOParams p;
    qv::ByteReader in = qv::ByteReader::FromMemory(cut.data(), cut.size());
    qv::Progress progress;
    EXPECT_FALSE(qv::jpeg::Read(in, b, p, progress, false));
    EXPECT_TRUE(progress.Aborting());
    // The failure is attributed to the JPEG format, so callers can report which reader gave up.
    EXPECT_EQ(progress.Failure().format, fmtJPEG);
  }
  {
    Bytes bad = good;
    // The APP0 marker right after SOI is overwritten with SOF3.
    bad[2] = 0xFF;
    bad[3] = 0xC3;  // a lossless frame: not supported by the classic decoder
    // The inserted header has a big-endian length of 11, precision 8, height 8, width 8 and one
    // component with id 1, sampling 0x11 and table 0. The decoder must reject it rather than try
    // to decode it.
    bad.insert(bad.begin() + 4, {0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    TIOParams p;
    EXPECT_FALSE(Decode(bad, b, p));
  }
}

// A stream cut inside its scans fails as truncated: the library would fill the missing rows with
// grey and only warn. A stream that lacks nothing but its end-of-image marker keeps its pixels.
TEST(JpegRead, CutStreamsFailAsTruncated) {
  const Bytes baseline = EncodePicture(160, 120);
  const Bytes progressive = EncodePicture(160, 120, 2, true);
  struct Case {
    const char* name;
    const Bytes* data;
    size_t keep;  // bytes kept from the start
  };
  const Case cases[] = {
      {"baseline, two thirds", &baseline, baseline.size() * 2 / 3},
      {"baseline, all but 10 bytes of the scan", &baseline, baseline.size() - 12},
      {"progressive, half", &progressive, progressive.size() / 2},
      {"progressive, all but 10 bytes of the last scan", &progressive, progressive.size() - 12},
  };
  for (const Case& c : cases) {
    const Bytes cut(c.data->begin(), c.data->begin() + static_cast<long>(c.keep));
    TImBitmap b;
    TIOParams p;
    qv::ByteReader in = qv::ByteReader::FromMemory(cut.data(), cut.size());
    qv::Progress progress;
    EXPECT_FALSE(qv::jpeg::Read(in, b, p, progress, false)) << c.name;
    EXPECT_TRUE(progress.Aborting()) << c.name;
    // Every cut inside the scans must end as kTruncated, not as a success with filled-in rows.
    EXPECT_EQ(progress.Failure().kind, qv::FailKind::kTruncated) << c.name;
  }

  TImBitmap whole, noEnd;
  TIOParams wholeParams, noEndParams;
  ASSERT_TRUE(Decode(baseline, whole, wholeParams));
  // Only the final two bytes, the end-of-image marker, are dropped.
  const Bytes withoutEoi(baseline.begin(), baseline.end() - 2);
  ASSERT_TRUE(Decode(withoutEoi, noEnd, noEndParams));
  // The missing marker is still counted as a warning, even though the pixels are complete.
  EXPECT_GT(noEndParams.JpegWarningCount, 0);
  ASSERT_EQ(noEnd.Height(), whole.Height());
  for (int y = 0; y < whole.Height(); ++y) {
    // Rows are compared over width × 3 bytes, which is the 24-bit row without any padding.
    ASSERT_EQ(std::memcmp(noEnd.Scanline(y), whole.Scanline(y), whole.Width() * 3), 0) << y;
  }
}

// Sets the size in the first SOF segment of a stream.
void SetFrameSize(Bytes& data, int width, int height) {
  // The bound keeps i + 8, the last byte written, inside the buffer. Only baseline, extended and
  // progressive Huffman frames (C0, C1, C2) are matched.
  for (size_t i = 2; i + 9 < data.size(); ++i) {
    if (data[i] == 0xFF && (data[i + 1] == 0xC0 || data[i + 1] == 0xC1 || data[i + 1] == 0xC2)) {
      // After the marker come the length (i + 2, i + 3) and the precision (i + 4), then the
      // big-endian height and width.
      data[i + 5] = static_cast<uint8_t>(height >> 8);
      data[i + 6] = static_cast<uint8_t>(height);
      data[i + 7] = static_cast<uint8_t>(width >> 8);
      data[i + 8] = static_cast<uint8_t>(width);
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

// A small stream that claims a large picture fails before the pixels are allocated: every 8 × 8
// block costs at least one bit. Real streams of flat pictures (the densest there are) still load.
TEST(JpegRead, SizeClaimBeyondWhatTheDataCanHoldFailsBeforeAllocating) {
  for (bool progressive : {false, true}) {
    Bytes data = EncodePicture(16, 16, 2, progressive);
    // 4000 × 3000 needs 500 × 375 = 187500 luma blocks, which is at least 187500 bits or about 23
    // KB. A 16 × 16 stream is far smaller than that.
    SetFrameSize(data, 4000, 3000);
    TImBitmap b;
    TIOParams p;
    qv::ByteReader in = qv::ByteReader::FromMemory(data.data(), data.size());
    qv::Progress progress;
    EXPECT_FALSE(qv::jpeg::Read(in, b, p, progress, false)) << progressive;
    // The oversize claim is reported as truncation, the same kind as a stream cut short.
    EXPECT_EQ(progress.Failure().kind, qv::FailKind::kTruncated) << progress.Failure().ToString();
    // The bitmap is still empty, which shows the check ran before the pixel buffer was allocated.
    EXPECT_TRUE(b.IsEmpty()) << "allocated " << b.Width() << " x " << b.Height();
  }
  for (int colorSpace : {1, 2}) {
    for (bool progressive : {false, true}) {
      TImBitmap flat;
      flat.Allocate(1024, 768, im24RGB);
      // A flat mid-grey picture at quality 10 with optimal Huffman tables gives close to the
      // fewest bits per block. The 12288 luma blocks of 1024 × 768 test that the size check's
      // lower bound is not too strict.
      flat.Fill(0x808080);
      TIOParams p;
      p.JpegColorSpace = colorSpace;
      p.JpegProgressive = progressive;
      p.JpegOptimalHuffman = true;
      p.JpegQuality = 10;
      const Bytes data = Encode(flat, p);
      TImBitmap b;
      TIOParams read;
      EXPECT_TRUE(Decode(data, b, read)) << colorSpace << progressive << " " << data.size();
    }
  }
}

// A CMYK stream with its own profile becomes colour through that profile (as a CMYK image with
// that profile converts), not through the built-in one; the colour image does not carry the CMYK
// profile.
TEST(JpegRead, CmykStreamDecodesThroughItsOwnProfile) {
  // A CMYK profile different from the built-in one, read from the system's colour directory.
  const Bytes other = ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  ASSERT_GT(other.size(), 128u) << "the libgs-common package is missing (scripts/deps.sh)";
  TIOParams w;
  // A profile set as InputICCProfile on the write parameters is embedded in the written stream.
  ASSERT_TRUE(w.InputICCProfile.LoadFromBuffer(other.data(), other.size()));
  w.JpegColorSpace = 3;
  TImBitmap picture;
  MakePicture(picture, 24, 16);
  const Bytes data = Encode(picture, w);

  TImBitmap colour, cmyk;
  TIOParams colourParams, cmykParams;
  // A native decode keeps the CMYK samples and the embedded profile, which gives the reference for
  // both conversions below.
  cmykParams.NativePixelFormat = true;
  ASSERT_TRUE(Decode(data, colour, colourParams));
  ASSERT_TRUE(Decode(data, cmyk, cmykParams));
  ASSERT_EQ(cmyk.PixelFormat(), imCMYK);
  EXPECT_EQ(cmyk.ImageProfile().Raw(), other);
  // The colour result may carry a profile, but never a CMYK one.
  EXPECT_FALSE(colour.ImageProfile().IsValid() &&
               colour.ImageProfile().ColorSpace() == kIccSigCmyk);
  // expected converts the CMYK pixels through their own profile. plain clears the profile first,
  // so it goes through the built-in rule.
  TImBitmap expected, plain;
  expected.Assign(&cmyk, false);
  expected.ConvertTo(im24RGB);
  plain.Assign(&cmyk, false);
  plain.ImageProfile().Clear();
  plain.ConvertTo(im24RGB);
  int differs = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      // The colour decode must match the profile conversion exactly, pixel for pixel.
      ASSERT_EQ(colour.Pixel(x, y), expected.Pixel(x, y)) << x << "," << y;
      differs += expected.Pixel(x, y) != plain.Pixel(x, y);
    }
  }
  // At least one pixel differs between the two routes. Without this, the equality above would not
  // show which profile was used.
  EXPECT_GT(differs, 0);  // the two profiles give different colours
}

TEST(JpegRead, StartOfImageSearchedWithin150Bytes) {
  const Bytes good = EncodePicture(8, 8);
  // With 149 junk bytes, SOI starts at offset 149 and is found. With 150 it starts at 150 and is
  // not, so the search covers offsets 0 to 149.
  for (int prefix : {0, 149, 150}) {
    Bytes data(static_cast<size_t>(prefix), 'x');
    data.insert(data.end(), good.begin(), good.end());
    TImBitmap b;
    TIOParams p;
    EXPECT_EQ(Decode(data, b, p), prefix < 150) << prefix;
  }
}

TEST(JpegRead, ParametersOnlyFillsTheHeaderWithoutPixels) {
  const Bytes data = EncodePicture(67, 45, 2, true);
  TImBitmap b;
  TIOParams p;
  // Scale 3 is 1/4. A header-only read still reports the reduction it would apply.
  p.JpegScale = 3;
  ASSERT_TRUE(Decode(data, b, p, true));
  EXPECT_TRUE(b.IsEmpty());
  // Unlike a full decode (see AutomaticScale), a header-only read leaves Width at the stored size,
  // 67, rather than the reduced 17.
  EXPECT_EQ(p.Width, 67);
  EXPECT_EQ(p.Height, 45);
  EXPECT_EQ(p.OriginalWidth, 67);
  EXPECT_TRUE(p.JpegProgressive);
  EXPECT_EQ(p.JpegScaleUsed, 4);
}

TEST(JpegRead, AdjustOrientationTurnsTheImageUpright) {
  TImBitmap b;
  b.Allocate(2, 1, im24RGB);
  b.SetPixel(0, 0, MakeRGB(255, 0, 0));
  b.SetPixel(1, 0, MakeRGB(0, 0, 255));
  TIOParams w;
  w.HasExif = true;
  w.ExifOrientation = 6;
  // Top quality and colour space 0 (RGB) keep chroma subsampling from blending the two pixels.
  w.JpegQuality = 100;
  w.JpegColorSpace = 0;
  const Bytes data = Encode(b, w);
  TImBitmap r;
  TIOParams p;
  p.JpegEnableAdjustOrientation = true;
  ASSERT_TRUE(Decode(data, r, p));
  ASSERT_EQ(r.Width(), 1);
  ASSERT_EQ(r.Height(), 2);
  // Orientation 6 turns the 2 × 1 row into a 1 × 2 column, with the former left pixel (red) on top
  // and the blue one below it.
  EXPECT_GT(r.Pixel(0, 0).r, 200);  // the left pixel is on top after a quarter turn clockwise
  EXPECT_GT(r.Pixel(0, 1).b, 200);
  // Once the pixels are upright the orientation is reset to 1, so it is not applied a second time.
  // Width follows the turned bitmap.
  EXPECT_EQ(p.ExifOrientation, 1);
  EXPECT_EQ(p.Width, 1);
}

TEST(JpegRead, ExifThumbnailInsteadOfTheImage) {
  TImBitmap b;
  MakePicture(b, 64, 48);
  TIOParams w;
  w.HasExif = true;
  w.ExifThumbnail = std::make_unique<TImBitmap>();
  MakePicture(*w.ExifThumbnail, 16, 12);
  const Bytes withThumb = Encode(b, w);
  {
    TImBitmap r;
    TIOParams p;
    p.JpegGetExifThumbnail = true;
    ASSERT_TRUE(Decode(withThumb, r, p));
    EXPECT_EQ(r.Width(), 16);
    EXPECT_EQ(r.Height(), 12);
    // The flag stays set when a thumbnail was found and decoded in place of the image.
    EXPECT_TRUE(p.JpegGetExifThumbnail);
  }
  {
    // Without a thumbnail: a reduced decode towards 300 × 300 (none smaller covers it here).
    const Bytes plain = EncodePicture(1300, 700);
    TImBitmap r;
    TIOParams p;
    p.JpegGetExifThumbnail = true;
    ASSERT_TRUE(Decode(plain, r, p));
    // Towards 300 × 300, 1/2 gives 650 × 350, which covers both sides. 1/4 would give 325 × 175,
    // and 175 is below 300.
    EXPECT_EQ(r.Width(), 650);
    EXPECT_EQ(r.Height(), 350);
    EXPECT_EQ(p.JpegScale, 1);
    // The flag stays set even though the file had no thumbnail.
    EXPECT_TRUE(p.JpegGetExifThumbnail);
  }
}

TEST(JpegRead, ProgressReachesTheEnd) {
  const Bytes data = EncodePicture(32, 50);
  TImageIO io;
  std::vector<int> seen;
  io.OnProgress = [&](TImageIO&, int percent) { seen.push_back(percent); };
  qv::ByteReader in = qv::ByteReader::FromMemory(data.data(), data.size());
  // The read goes through TImageIO so that the OnProgress callback is called.
  ASSERT_TRUE(io.LoadFromStream(in, fmtJPEG));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  // is_sorted accepts repeated values, so progress must never fall but may report the same
  // percentage twice.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// ---- writing -----------------------------------------------------------------------------------

// The first entry of the first quantisation table of a stream.
int FirstLumaQuant(const Bytes& jpeg) {
  const auto segments = Segments(jpeg);
  const Bytes* dqt = FindSegment(segments, 0xDB);
  // The first payload byte holds precision and table id. Byte 1 is the first table entry, read as
  // an 8-bit value. -1 means there was no DQT segment.
  return dqt == nullptr ? -1 : (*dqt)[1];
}

TEST(JpegWrite, QualityScalesTheQuantisationTables) {
  struct Case {
    int quality, first;
  } cases[] = {{10, 80}, {50, 16}, {75, 8}, {100, 1}};
  for (const Case& c : cases) {
    TImBitmap b;
    MakePicture(b, 16, 16);
    TIOParams p;
    p.JpegQuality = c.quality;
    EXPECT_EQ(FirstLumaQuant(Encode(b, p)), c.first) << c.quality;
  }
  // Higher quality is closer to the source.
  double previous = 1e9;
  for (int quality : {20, 60, 95}) {
    TImBitmap b, r;
    MakePicture(b, 64, 64);
    TIOParams p, rp;
    p.JpegQuality = quality;
    ASSERT_TRUE(Decode(Encode(b, p), r, rp));
    double error = 0;
    for (int y = 0; y < 64; ++y) {
      for (int i = 0; i < 64 * 3; ++i) error += std::abs(b.Scanline(y)[i] - r.Scanline(y)[i]);
    }
    // The summed absolute error must fall strictly from 20 to 60 to 95.
    EXPECT_LT(error, previous) << quality;
    previous = error;
  }
}

TEST(JpegWrite, FrameFollowsColourSpaceSubsamplingAndProgressive) {
  struct Case {
    int colorSpace, subsampling;
    bool progressive;
    int components;
    uint8_t lumaSampling;
    uint8_t frame;
    bool jfif, adobe;
  } cases[] = {
      {2, 0, false, 3, 0x21, 0xC0, true, false}, {2, 1, false, 3, 0x22, 0xC0, true, false},
      {2, 2, true, 3, 0x11, 0xC2, true, false},  {1, 1, false, 1, 0x11, 0xC0, true, false},
      {0, 1, false, 3, 0x11, 0xC0, false, true}, {3, 1, false, 4, 0x11, 0xC0, false, true},
      {4, 1, true, 4, 0x22, 0xC2, false, true},  // YCCK keeps the library's sampling
  };
  for (const Case& c : cases) {
    TImBitmap b;
    MakePicture(b, 24, 16);
    TIOParams p;
    p.JpegColorSpace = c.colorSpace;
    p.JpegChromaSubsampling = c.subsampling;
    p.JpegProgressive = c.progressive;
    const auto segments = Segments(Encode(b, p));
    const Bytes* sof = FindSegment(segments, c.frame);
    ASSERT_NE(sof, nullptr) << c.colorSpace;
    // In the SOF payload, byte 5 is the component count and byte 7 is the first component's
    // sampling factors. Bytes 0 to 4 hold precision, height and width.
    EXPECT_EQ((*sof)[5], c.components) << c.colorSpace;
    EXPECT_EQ((*sof)[7], c.lumaSampling) << c.colorSpace << " " << c.subsampling;
    EXPECT_EQ(FindSegment(segments, 0xE0) != nullptr, c.jfif) << c.colorSpace;
    EXPECT_EQ(FindSegment(segments, 0xEE) != nullptr, c.adobe) << c.colorSpace;
  }
}

TEST(JpegWrite, DensityInDotsPerInch) {
  TImBitmap b;
  MakePicture(b, 8, 8);
  for (int dpi : {72, 0}) {
    TIOParams p;
    p.SetDpi(dpi);
    const auto segments = Segments(Encode(b, p));
    const Bytes* app0 = FindSegment(segments, 0xE0);
    ASSERT_NE(app0, nullptr);
    const int expected = dpi == 0 ? 300 : dpi;
    // Payload byte 7 is the unit, where 1 means dots per inch. Bytes 8–11 are the big-endian X and
    // Y densities. A DPI of 0 is written as 300.
    EXPECT_EQ((*app0)[7], 1);
    EXPECT_EQ((*app0)[8] << 8 | (*app0)[9], expected);
    EXPECT_EQ((*app0)[10] << 8 | (*app0)[11], expected);
  }
}

TEST(JpegWrite, OptimisedHuffmanTablesAreSmaller) {
  TImBitmap b;
  MakePicture(b, 128, 128);
  TIOParams standard, optimal, smooth;
  optimal.JpegOptimalHuffman = true;
  smooth.JpegSmooth = 50;
  const Bytes a = Encode(b, standard), c = Encode(b, optimal), s = Encode(b, smooth);
  EXPECT_LT(c.size(), a.size());
  // Smoothing at 50 must change the bytes, and both variant streams must still decode.
  EXPECT_NE(s, a);
  TImBitmap r;
  TIOParams rp;
  EXPECT_TRUE(Decode(c, r, rp));
  EXPECT_TRUE(Decode(s, r, rp));
}

TEST(JpegWrite, OneBitAndAlphaImagesAreWrittenThroughACopy) {
  TImBitmap bits;
  bits.Allocate(16, 4, im1g);
  // 0xF0 sets the first four pixels of each row. Per the existing note they read as white, so the
  // set bit is white and bits run from the high end.
  for (int y = 0; y < 4; ++y) bits.Scanline(y)[0] = 0xF0;  // 4 white, 12 black
  TIOParams p;
  p.JpegQuality = 100;
  const Bytes data = Encode(bits, p);
  // The source keeps its 1-bit format, so the conversion for writing is made on a copy.
  EXPECT_EQ(bits.PixelFormat(), im1g);
  TImBitmap r;
  TIOParams rp;
  ASSERT_TRUE(Decode(data, r, rp));
  // The thresholds leave room for DCT ringing at the edge between pixels 3 and 4.
  EXPECT_GT(r.Pixel(1, 1).g, 230);
  EXPECT_LT(r.Pixel(12, 1).g, 25);

  TImBitmap alpha;
  alpha.Allocate(8, 8, im24RGB);
  alpha.Fill(0);                  // black
  alpha.AlphaChannel()->Fill(0);  // fully transparent: white after composing
  ASSERT_TRUE(Decode(Encode(alpha, p), r, rp));
  EXPECT_GT(r.Pixel(4, 4).r, 240);
  // The source keeps its alpha channel and its black pixels, so compositing onto white also
  // happens on a copy.
  ASSERT_TRUE(alpha.HasAlphaChannel());
  EXPECT_EQ(alpha.Alpha(4, 4), 0);
  EXPECT_EQ(alpha.Pixel(4, 4).r, 0);
}

TEST(JpegWrite, EmptyImageFails) {
  TImBitmap empty;
  TIOParams p;
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_FALSE(qv::jpeg::Write(out, empty, p, progress));
  // A failed write sets the aborting flag, as a failed read does.
  EXPECT_TRUE(progress.Aborting());
}

TEST(JpegWrite, MarkersSortedExifFirstAndAdobeMarkerNotCopied) {
  TImBitmap b;
  MakePicture(b, 8, 8);
  TIOParams p;
  p.JpegMarkers = {
      {0xFE, {'z'}},
      {0xE1, {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e',
              '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/', '1', '.', '0', '/', 0,   'x'}},
      {0xEE, {'A', 'd', 'o', 'b', 'e'}},
      {0xE1, {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}},
      {0xE2, {1}}};
  // Straight to the encoder: the dispatch would first rebuild the XMP segment from Xmp().
  qv::ByteWriter out;
  qv::Progress progress;
  ASSERT_TRUE(qv::jpeg::WriteJpegStream(out, b, p, progress));
  const auto segments = Segments(out.Bytes());
  std::vector<uint8_t> codes;
  // Collects the segment codes in stream order, for the ordering checks that follow.
  for (const auto& s : segments) codes.push_back(s.first);
  // SOI is not listed; JFIF APP0, then APP1 EXIF, APP1 XMP, APP2, COM, then the tables.
  ASSERT_GE(codes.size(), 6u);
  EXPECT_EQ(codes[0], 0xE0);
  EXPECT_EQ(codes[1], 0xE1);
  // The EXIF APP1 comes first, even though it was given after the XMP one.
  EXPECT_EQ(segments[1].second[0], 'E');
  EXPECT_EQ(codes[2], 0xE1);
  EXPECT_EQ(codes[3], 0xE2);
  EXPECT_EQ(codes[4], 0xFE);
  // The Adobe APP14 from the list is dropped, and none appears anywhere before the scan.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0xEE), 0);
}

TEST(JpegWrite, MetadataRoundTripThroughFiles) {
  qvtest::TempDir dir;
  const std::string file = (dir / "meta.jpg").string();
  TImageIO io;
  MakePicture(*io.Bitmap(), 20, 10);
  TIOParams& p = io.Params();
  // Each IPTC item holds a record number, a dataset number and its bytes.
  p.IptcItems = {{2, 5, {'T', 'i', 't', 'l', 'e'}}, {2, 25, {'k', 'w'}}};
  // Without this flag the IPTC items would not be written.
  p.IptcUserChanged = true;
  p.SetXmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  p.Annotations = {1, 2, 3};
  p.JpegMarkers.push_back({0xFE, {'n', 'o', 't', 'e'}});
  ASSERT_TRUE(io.SaveToFile(file)) << io.LastFailure().ToString();

  TImageIO reader;
  ASSERT_TRUE(reader.LoadFromFile(file)) << reader.LastFailure().ToString();
  const TIOParams& r = reader.Params();
  EXPECT_EQ(r.FileType, fmtJPEG);
  EXPECT_EQ(r.IptcItems, p.IptcItems);
  EXPECT_EQ(r.Xmp(), p.Xmp());
  EXPECT_EQ(r.Annotations, p.Annotations);
  // ReadHeader fills the parameters from the header, including the width.
  ASSERT_TRUE(reader.ReadHeader(file));
  EXPECT_EQ(reader.Params().Width, 20);

  // Writing the same metadata again keeps one segment of each kind.
  TImageIO again;
  ASSERT_TRUE(again.LoadFromFile(file));
  // Marking IPTC as changed again makes the loaded items be written once more, which would
  // duplicate the APP13 segment if the writer appended instead of replacing it.
  again.Params().IptcUserChanged = true;
  const std::string copy = (dir / "copy.jpg").string();
  ASSERT_TRUE(again.SaveToFile(copy));
  const auto segments = Segments(ReadFile(copy));
  EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                          [](const auto& s) { return s.first == 0xED; }),
            1);
  // Nothing sets HasExif here, so both APP1 segments must come from the XMP and the annotations.
  EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                          [](const auto& s) { return s.first == 0xE1; }),
            2);  // XMP and annotations
}

TEST(JpegWrite, WrittenFilesDecodeCleanlyWithDjpeg) {
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg is not installed";
  qvtest::TempDir dir;
  for (int cs = 0; cs < 5; ++cs) {
    for (bool progressive : {false, true}) {
      TImBitmap b;
      MakePicture(b, 33, 17);
      TIOParams p;
      p.JpegColorSpace = cs;
      p.JpegProgressive = progressive;
      // Optimal Huffman tables are tested only together with progressive mode, so each colour
      // space gets one stream of each style.
      p.JpegOptimalHuffman = progressive;
      p.HasExif = true;
      p.ExifMake = std::string("m");  // moved in: GCC 12 misjudges the copy (-Wrestrict)
      const std::string file = (dir / "w.jpg").string();
      WriteFile(file, Encode(b, p));
      const std::string err = (dir / "err.txt").string();
      // djpeg's error output goes to a file, so any warning text, not just a failing exit code,
      // fails the case. Each iteration overwrites the same files.
      const std::string command = "djpeg -outfile /dev/null " + file + " 2>" + err;
      EXPECT_EQ(std::system(command.c_str()), 0) << cs;
      EXPECT_TRUE(ReadFile(err).empty())
          << cs << ": " << std::string(ReadFile(err).begin(), ReadFile(err).end());
    }
  }
}

// ---- the EXIF rewrite --------------------------------------------------------------------------

TEST(JpegExifRewrite, ReplacesTheBlockAndKeepsEverythingElse) {
  qvtest::TempDir dir;
  const std::string file = (dir / "a.jpg").string();
  TImBitmap b;
  MakePicture(b, 24, 24);
  TIOParams w;
  w.HasExif = true;
  w.ExifMake = "Old";
  w.JpegMarkers.push_back({0xFE, {'k', 'e', 'e', 'p'}});
  const Bytes original = Encode(b, w);
  WriteFile(file, original);

  TImageIO io;
  io.Params().HasExif = true;
  io.Params().ExifMake = "New";
  io.Params().ExifModel = "Model";
  // The EXIF in io's parameters replaces the block in the file on disk. No pixels are read or
  // re-encoded.
  ASSERT_TRUE(io.CopyExifIntoJPEGFile(file));
  const Bytes rewritten = ReadFile(file);
  TImBitmap before, after;
  TIOParams pb, pa;
  ASSERT_TRUE(Decode(original, before, pb));
  ASSERT_TRUE(Decode(rewritten, after, pa));
  EXPECT_EQ(pa.ExifMake, "New");
  EXPECT_EQ(pa.ExifModel, "Model");
  // 72 bytes is 24 pixels × 3, a full row. The scan data must survive the rewrite unchanged.
  for (int y = 0; y < 24; ++y) EXPECT_EQ(std::memcmp(before.Scanline(y), after.Scanline(y), 72), 0);
  const auto segments = Segments(rewritten);
  // There is exactly one APP1 segment, so the old block was replaced rather than joined by the new
  // one.
  EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                          [](const auto& s) { return s.first == 0xE1; }),
            1);
  ASSERT_NE(FindSegment(segments, 0xFE), nullptr);
  // The block follows the JFIF header.
  EXPECT_EQ(segments[0].first, 0xE0);
  EXPECT_EQ(segments[1].first, 0xE1);

  // Without EXIF the block is dropped.
  TImageIO none;
  // Fresh parameters have no EXIF, so the rewrite removes the block entirely.
  ASSERT_TRUE(none.CopyExifIntoJPEGFile(file));
  TIOParams pn;
  ASSERT_TRUE(Decode(ReadFile(file), after, pn, true));
  EXPECT_FALSE(pn.HasExif);
}

TEST(JpegExifRewrite, FileWithoutApp0OrApp1StaysAsItWas) {
  qvtest::TempDir dir;
  const std::string file = (dir / "cmyk.jpg").string();
  const Bytes original = EncodePicture(8, 8, 3);  // Adobe APP14 only
  WriteFile(file, original);
  TImageIO io;
  io.Params().HasExif = true;
  // The CMYK stream has neither APP0 nor APP1 to place a block after, so the call reports failure
  // and the file is left byte for byte as it was.
  EXPECT_FALSE(io.CopyExifIntoJPEGFile(file));
  EXPECT_EQ(ReadFile(file), original);
  // Not a JPEG at all.
  const std::string text = (dir / "t.jpg").string();
  WriteFile(text, Bytes{'h', 'e', 'l', 'l', 'o', 0xFF, 0x05});
  // Bytes that do not begin with a JPEG start marker are refused, and the file keeps its seven
  // bytes.
  EXPECT_FALSE(io.CopyExifIntoJPEGFile(text));
  EXPECT_EQ(ReadFile(text).size(), 7u);
}

// The largest EXIF payload (65533 bytes) is written; one byte more would wrap the 16-bit segment
// length, so such a block is not written and the file stays valid.
TEST(JpegExifRewrite, PayloadCappedAtTheSegmentLimit) {
  // Maker notes of that size, movable (offsets from their own start).
  auto note = [](size_t size) {
    Bytes bytes(size, 7);
    std::memcpy(bytes.data(), "FUJIFILM", 8);
    return bytes;
  };
  TIOParams probe;
  probe.HasExif = true;
  probe.ExifTags = {37500};
  probe.ExifMakerNote = note(1000);
  // The fixed overhead is the block size minus the 1000 note bytes. Giving each case a note of
  // payload − base bytes makes the whole block exactly payload bytes, assuming the overhead does
  // not change with the note's size.
  const size_t base = qv::exif::BuildExif(probe).size() - 1000;
  for (size_t payload : {size_t{65533}, size_t{65534}, size_t{65535}}) {
    TIOParams p;
    p.HasExif = true;
    p.ExifTags = {37500};
    p.ExifMakerNote = note(payload - base);
    const Bytes block = qv::exif::BuildExif(p);
    // 65533 is the largest payload, since 65535 minus the two bytes of the length field leaves
    // 65533. Above that, BuildExif returns an empty block.
    EXPECT_EQ(block.empty(), payload > 65533) << payload;

    const Bytes jpeg = EncodePicture(8, 8);
    qv::ByteReader in = qv::ByteReader::FromMemory(jpeg.data(), jpeg.size());
    qv::ByteWriter out;
    qv::Progress progress;
    // The rewrite succeeds even when the block is too large. The file simply goes without one.
    ASSERT_TRUE(qv::jpeg::RewriteExif(in, out, p, progress)) << payload;
    TImBitmap b;
    TIOParams r;
    ASSERT_TRUE(Decode(out.Bytes(), b, r)) << payload;
    // No warnings means the segment lengths stay consistent in every case, including the ones
    // where the block is dropped.
    EXPECT_EQ(r.JpegWarningCount, 0) << payload;
    EXPECT_EQ(r.HasExif, payload <= 65533) << payload;
    if (r.HasExif) {
      EXPECT_EQ(r.ExifMakerNote.size(), payload - base);
    }
  }
}

// A JPEG with EXIF written by another tool, converted to JPEG with the EXIF kept (load, save,
// copy the block into the new file), keeps every tag exiftool sees.
TEST(JpegExifRewrite, KeptExifSurvivesConversionAsExiftoolSeesIt) {
  if (!HaveTool("exiftool") || !HaveTool("cjpeg")) GTEST_SKIP() << "exiftool or cjpeg missing";
  qvtest::TempDir dir;
  const std::string source = (dir / "source.jpg").string();
  const std::string ppm = (dir / "source.ppm").string();
  {
    // A 32 × 16 binary PPM. The sample bytes i × 7 wrap at 8 bits and give a varied picture.
    std::string header = "P6\n32 16\n255\n";
    Bytes data(header.begin(), header.end());
    for (int i = 0; i < 32 * 16 * 3; ++i) data.push_back(static_cast<uint8_t>(i * 7));
    WriteFile(ppm, data);
  }
  const std::string tags =
      "-Make=Camera -Model='Model X' -Artist=Someone -Copyright='(c) 2024' "
      "-DateTimeOriginal='2024:05:06 07:08:09' -ExposureTime=1/125 -FNumber=5.6 -ISO=400 "
      "-FocalLength=35 -MeteringMode#=5 -ExposureCompensation=-0.7 -LensModel='Lens 1' "
      "-UserComment='kept comment' -XPTitle='Titel Ü' -GPSLatitude=48.1375 -GPSLatitudeRef=N "
      "-GPSLongitude=11.575 -GPSLongitudeRef=E -GPSAltitude=519 -GPSAltitudeRef=0 "
      "-GPSDateStamp=2024:05:06 -Orientation#=3";
  // The reference data comes from outside: cjpeg encodes the PPM, then exiftool writes the tags
  // into that file in place.
  ASSERT_EQ(std::system(("cjpeg -outfile " + source + " " + ppm).c_str()), 0);
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original " + tags + " " + source).c_str()), 0);

  const std::string output = (dir / "output.jpg").string();
  TImageIO reader;
  ASSERT_TRUE(reader.LoadFromFile(source));
  ASSERT_TRUE(reader.Params().HasExif);
  // The writer is built over the reader's bitmap, and JpegQuality is set to 90 before saving.
  TImageIO writer(reader.Bitmap());
  writer.Params().JpegQuality = 90;
  // The save comes first, with parameters that do not hold the loaded EXIF. The block is copied
  // into the finished file afterwards.
  ASSERT_TRUE(writer.SaveToFile(output));
  // The writer takes over all of the reader's parameters, EXIF included, before the block is
  // copied into the saved file.
  writer.Params().Assign(reader.Params());
  ASSERT_TRUE(writer.CopyExifIntoJPEGFile(output));

  // The tags set above, and those exiftool adds that the EXIF fields carry.
  const std::string listing =
      "exiftool -a -s -s -G1 -Make -Model -Orientation -Artist -Copyright -YCbCrPositioning "
      "-ExposureTime -FNumber -ISO -ExifVersion -DateTimeOriginal -ExposureCompensation "
      "-FocalLength -MeteringMode -UserComment -FlashpixVersion -ColorSpace -LensModel -XPTitle "
      "-GPS:all ";
  const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string();
  ASSERT_EQ(std::system((listing + source + " > " + a).c_str()), 0);
  ASSERT_EQ(std::system((listing + output + " > " + b).c_str()), 0);
  const Bytes before = ReadFile(a), after = ReadFile(b);
  // The two exiftool listings must match as text, tag for tag and value for value.
  EXPECT_EQ(std::string(before.begin(), before.end()), std::string(after.begin(), after.end()));
  // 48.1375° is 48° plus 0.1375 × 60 = 8.25 minutes, which is 8′ plus 0.25 × 60 = 15 seconds. This
  // checks that the latitude survives as exiftool formats it.
  EXPECT_NE(std::string(after.begin(), after.end()).find("GPSLatitude: 48 deg 8' 15.00\""),
            std::string::npos);
}

}  // namespace
