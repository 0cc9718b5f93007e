// The PNG binding: what the writer makes of each pixel format and setting (checked in the chunks it
// writes and by reading back), texts, resolution, background, filters and compression, and how
// the reader handles damaged, hostile and unusual files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "codecs/png_idat.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "png_stream.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using qv::test::Be32;
using qv::test::Bytes;
using qv::test::Chunk;
using qv::test::Deflate;
using qv::test::Ihdr;

// ---- building and taking apart PNG streams
// -------------------------------------------------------

uint32_t Be32At(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Bytes Phys(uint32_t x, uint32_t y, uint8_t unit) {
  Bytes b;
  Be32(b, x);
  Be32(b, y);
  b.push_back(unit);
  return b;
}

// A PNG of the given header whose IDAT holds `idat` (already compressed), with `extra` chunks
// between the header and the data.
Bytes MakePng(const Bytes& ihdr, const Bytes& idat, const Bytes& extra = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& part : {Chunk("IHDR", ihdr), extra, Chunk("IDAT", idat), Chunk("IEND", {})}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// An 8-bit grey image, unfiltered rows of `width` samples (value x + y).
Bytes GreyRows(int width, int height) {
  Bytes raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) raw.push_back(static_cast<uint8_t>(x + y));
  }
  return raw;
}

struct Chunks {
  std::vector<std::pair<std::string, Bytes>> list;
  const Bytes* Find(const std::string& type) const {
    for (const auto& [t, body] : list) {
      if (t == type) return &body;
    }
    return nullptr;
  }
  int Count(const std::string& type) const {
    int n = 0;
    for (const auto& entry : list) n += entry.first == type ? 1 : 0;
    return n;
  }
  Bytes Inflated() const {  // the concatenated IDAT data, decompressed
    Bytes data;
    for (const auto& [t, body] : list) {
      if (t == "IDAT") data.insert(data.end(), body.begin(), body.end());
    }
    Bytes raw(1 << 22);
    uLongf size = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &size, data.data(), data.size()), Z_OK);
    raw.resize(size);
    return raw;
  }
};

Chunks Parse(const Bytes& png) {
  Chunks chunks;
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t length = Be32At(&png[pos]);
    chunks.list.emplace_back(std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                             Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + length));
    pos += 12 + length;
  }
  return chunks;
}

// ---- reading and writing through the codec
// -------------------------------------------------------

Bytes Write(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::png::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  EXPECT_FALSE(progress.Aborting());
  return out.TakeBytes();
}

// Reads `png`; returns the failure text, empty on success. The result and the flag must agree.
std::string Read(const Bytes& png, TImBitmap& bitmap, TIOParams& params, bool paramsOnly = false) {
  qv::ByteReader in = qv::ByteReader::FromMemory(png.data(), png.size());
  qv::Progress progress;
  const bool ok = qv::png::Read(in, bitmap, params, progress, paramsOnly);
  EXPECT_NE(ok, progress.Aborting());
  return ok ? std::string() : progress.Failure().ToString();
}

// A colour image with many colours, and one with only a few.
void FillGradient(TImBitmap& bitmap, int width, int height) {
  bitmap.Allocate(width, height, im24RGB);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bitmap.SetPixel(x, y,
                      MakeRGB(static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 7),
                              static_cast<uint8_t>(x * y)));
    }
  }
}
void FillFewColors(TImBitmap& bitmap, int width, int height) {
  const TRGB colors[] = {MakeRGB(200, 10, 10), MakeRGB(10, 200, 10), MakeRGB(10, 10, 200),
                         MakeRGB(240, 240, 0), MakeRGB(0, 0, 0)};
  bitmap.Allocate(width, height, im24RGB);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, colors[(x / 3 + y) % 5]);
  }
}

void ExpectSamePixels(const TImBitmap& a, const TImBitmap& b, bool withAlpha) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
      if (withAlpha) {
        ASSERT_EQ(a.Alpha(x, y), b.Alpha(x, y)) << x << "," << y;
      }
    }
  }
}

// ---- writer: one row per kind of output
// ----------------------------------------------------------

struct WriteCase {
  const char* name;
  std::function<void(TImBitmap&)> make;
  int bits, samples;
  int colorType, depth;  // expected in IHDR
  bool interlaced;
};

TEST(PngWrite, EachFormatAndSettingGivesItsKindAndReadsBackExactly) {
  const WriteCase cases[] = {
      {"rgb", [](TImBitmap& b) { FillGradient(b, 37, 11); }, 8, 3, 2, 8, false},
      {"rgb 16 bits asked", [](TImBitmap& b) { FillGradient(b, 5, 4); }, 16, 3, 2, 8, false},
      {"rgb interlaced", [](TImBitmap& b) { FillGradient(b, 13, 9); }, 8, 3, 2, 8, true},
      // The watermark picture: partial alpha survives as RGB with alpha.
      {"rgba",
       [](TImBitmap& b) {
         FillGradient(b, 19, 7);
         for (int y = 0; y < 7; ++y) {
           for (int x = 0; x < 19; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(x * 13 + y));
         }
       },
       8, 3, 6, 8, false},
      {"rgba interlaced",
       [](TImBitmap& b) {
         FillGradient(b, 9, 10);
         for (int y = 0; y < 10; ++y) b.SetAlpha(y % 9, y, static_cast<uint8_t>(y * 20));
       },
       8, 3, 6, 8, true},
      // An alpha channel whose rows were written directly, with its all-opaque flag left set.
      {"rgba stale full flag",
       [](TImBitmap& b) {
         FillGradient(b, 6, 3);
         b.AlphaChannel()->Scanline(1)[2] = 7;
       },
       8, 3, 6, 8, false},
      {"few colours as palette", [](TImBitmap& b) { FillFewColors(b, 17, 5); }, 8, 1, 3, 8, false},
      {"4 bits asked gives 8", [](TImBitmap& b) { FillFewColors(b, 4, 4); }, 4, 1, 3, 8, false},
      // A palette has at most 8 bits, whatever was asked.
      {"16 bits asked for colours", [](TImBitmap& b) { FillFewColors(b, 4, 4); }, 16, 1, 3, 8,
       false},
      {"im8p",
       [](TImBitmap& b) {
         b.Allocate(6, 2, im8p);
         for (int i = 0; i < 256; ++i) {
           b.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i)));
         }
         for (int x = 0; x < 6; ++x)
           b.Scanline(0)[x] = b.Scanline(1)[x] = static_cast<uint8_t>(x * 50);
       },
       8, 1, 3, 8, false},
      {"grey colours as grey",
       [](TImBitmap& b) {
         b.Allocate(5, 3, im24RGB);
         for (int x = 0; x < 5; ++x) b.SetPixel(x, 1, MakeRGB(x * 60, x * 60, x * 60));
       },
       8, 1, 0, 8, false},
      {"im8g",
       [](TImBitmap& b) {
         b.Allocate(7, 2, im8g);
         for (int x = 0; x < 7; ++x) b.Scanline(1)[x] = static_cast<uint8_t>(x * 37);
       },
       8, 1, 0, 8, false},
      {"im1g",
       [](TImBitmap& b) {
         b.Allocate(11, 3, im1g);
         b.Scanline(1)[0] = 0xA5;
         b.Scanline(2)[1] = 0xC0;
       },
       1, 1, 0, 1, false},
      {"im1g interlaced",
       [](TImBitmap& b) {
         b.Allocate(10, 9, im1g);
         for (int y = 0; y < 9; ++y) b.Scanline(y)[0] = static_cast<uint8_t>(0x35 * y);
       },
       1, 1, 0, 1, true},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap source;
    c.make(source);
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.PngInterlaced = c.interlaced;
    const Bytes png = Write(source, params);
    const Chunks chunks = Parse(png);
    const Bytes* ihdr = chunks.Find("IHDR");
    ASSERT_NE(ihdr, nullptr);
    EXPECT_EQ((*ihdr)[8], c.depth);
    EXPECT_EQ((*ihdr)[9], c.colorType);
    EXPECT_EQ((*ihdr)[12], c.interlaced ? 1 : 0);
    if (c.colorType == 3) {
      EXPECT_EQ(chunks.Find("PLTE")->size(), 256u * 3);
    }

    TImBitmap back;
    TIOParams read;
    ASSERT_EQ(Read(png, back, read), "");
    ExpectSamePixels(source, back, c.colorType == 6);
    EXPECT_EQ(read.PngInterlaced, c.interlaced);
  }
}

// Writes with one sample of `bits` bits and checks the depth and colour type of the header.
Bytes WriteOneSample(TImBitmap& source, int bits, int depth, int colorType) {
  TIOParams params;
  params.BitsPerSample = bits;
  params.SamplesPerPixel = 1;
  const Bytes png = Write(source, params);
  const Chunks chunks = Parse(png);
  EXPECT_EQ(chunks.Find("IHDR")->at(8), depth);
  EXPECT_EQ(chunks.Find("IHDR")->at(9), colorType);
  return png;
}

// 16-bit grey keeps all 16 bits of every sample (the low byte too).
TEST(PngWrite, Grey16KeepsEveryBit) {
  TImBitmap source(9, 2, im16g);
  for (int x = 0; x < 9; ++x) {
    const uint16_t v = static_cast<uint16_t>(x * 7001 + 3);
    source.Scanline(1)[2 * x] = static_cast<uint8_t>(v);
    source.Scanline(1)[2 * x + 1] = static_cast<uint8_t>(v >> 8);
  }
  const Bytes png = WriteOneSample(source, 16, 16, 0);
  TImBitmap back;
  TIOParams read;
  read.NativePixelFormat = true;
  ASSERT_EQ(Read(png, back, read), "");
  ASSERT_EQ(back.PixelFormat(), im16g);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(std::memcmp(back.Scanline(y), source.Scanline(y), 18), 0);
  }
}

// One sample with alpha: entry 0 is the background, transparent; opaque pixels keep their colour
// from entry 1 on, and every pixel that is not fully opaque takes entry 0.
TEST(PngWrite, PaletteWithAlphaHasTransparentBackgroundEntry) {
  TImBitmap source;
  FillFewColors(source, 8, 4);
  source.SetAlpha(1, 1, 0);
  source.SetAlpha(2, 1, 0);
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  params.PngBackground = MakeRGB(1, 2, 3);
  const Bytes png = Write(source, params);
  const Chunks chunks = Parse(png);
  EXPECT_EQ((*chunks.Find("IHDR"))[9], 3);
  const Bytes& plte = *chunks.Find("PLTE");
  ASSERT_EQ(plte.size(), 256u * 3);
  EXPECT_EQ(Bytes(plte.begin(), plte.begin() + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(*chunks.Find("tRNS"), Bytes{0});
  EXPECT_EQ(*chunks.Find("bKGD"), Bytes{0});

  TImBitmap back;
  TIOParams read;
  ASSERT_EQ(Read(png, back, read), "");
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool opaque = source.Alpha(x, y) == 255;
      EXPECT_EQ(back.Alpha(x, y), opaque ? 255 : 0) << x << "," << y;
      EXPECT_EQ(back.Pixel(x, y), opaque ? source.Pixel(x, y) : MakeRGB(1, 2, 3));
    }
  }
  EXPECT_EQ(read.PngBackground, MakeRGB(1, 2, 3));
}

// Partly transparent pixels keep their alpha: palette output gives them entries of their own
// right after the transparent entry 0, with their alpha values in tRNS; a grey image with partial
// alpha is written as grey and alpha.
TEST(PngWrite, PartialAlphaKeepsItsValues) {
  struct Case {
    bool grey;
    int colorType;
  };
  for (const Case& c : {Case{false, 3}, Case{true, 4}}) {
    TImBitmap source;
    FillFewColors(source, 8, 4);
    if (c.grey) source.ConvertTo(im8g), source.ConvertTo(im24RGB);
    const uint8_t alphas[] = {0, 128, 64, 200, 1, 254};
    for (int k = 0; k < 6; ++k) source.SetAlpha(k, 1, alphas[k]);
    source.SetAlpha(7, 3, 128);
    TIOParams params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.PngBackground = MakeRGB(1, 2, 3);
    const Bytes png = Write(source, params);
    const Chunks chunks = Parse(png);
    EXPECT_EQ((*chunks.Find("IHDR"))[9], c.colorType);
    if (!c.grey) {
      const Bytes& trns = *chunks.Find("tRNS");
      ASSERT_GE(trns.size(), 2u);
      EXPECT_EQ(trns[0], 0);
      const Bytes& plte = *chunks.Find("PLTE");
      EXPECT_EQ(Bytes(plte.begin(), plte.begin() + 3), (Bytes{1, 2, 3}));
    }
    TImBitmap back;
    TIOParams read;
    ASSERT_EQ(Read(png, back, read), "");
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint8_t a = source.Alpha(x, y);
        EXPECT_EQ(back.Alpha(x, y), a) << c.grey << " " << x << "," << y;
        if (a != 0) {
          EXPECT_EQ(back.Pixel(x, y), source.Pixel(x, y)) << x << "," << y;
        }
      }
    }
  }
}

// More pairs of colour and partial alpha than the palette has room for: each partly transparent
// pixel takes a near entry, never the fully transparent one.
TEST(PngWrite, ManyPartialAlphaPairsStayVisible) {
  TImBitmap source;
  FillGradient(source, 40, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x)
      source.SetAlpha(x, y, static_cast<uint8_t>(1 + (x * 30 + y) % 254));
  }
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  const Bytes png = Write(source, params);
  EXPECT_EQ((*Parse(png).Find("IHDR"))[9], 3);
  TImBitmap back;
  TIOParams read;
  ASSERT_EQ(Read(png, back, read), "");
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) EXPECT_GT(back.Alpha(x, y), 0) << x << "," << y;
  }
}

// A transparent logo written as one bit: transparent areas are white, whatever colour they hide.
TEST(PngWrite, OneBitComposesTransparencyOverWhite) {
  TImBitmap source(4, 2, im24RGB);
  source.Fill(0);  // black everywhere, also under the transparent pixels
  for (int x = 0; x < 4; ++x) source.SetAlpha(x, 0, x < 2 ? 0 : 255);
  for (int x = 0; x < 4; ++x) source.SetAlpha(x, 1, x == 0 ? 255 : 0);
  const Bytes png = WriteOneSample(source, 1, 1, 0);
  TImBitmap back;
  TIOParams read;
  ASSERT_EQ(Read(png, back, read), "");
  ASSERT_EQ(back.PixelFormat(), im1g);
  const int white[2][4] = {{1, 1, 0, 0}, {0, 1, 1, 1}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(back.Pixel(x, y), white[y][x] ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0))
          << x << "," << y;
    }
  }
}

// One bit: two colours become black (the darker) and white; other images are converted.
TEST(PngWrite, TwoColorsToOneBitPutTheDarkerAsBlack) {
  TImBitmap source(6, 2, im24RGB);
  for (int x = 0; x < 6; ++x) {
    source.SetPixel(x, 0, x % 2 ? MakeRGB(255, 0, 0) : MakeRGB(0, 0, 255));
    source.SetPixel(x, 1, MakeRGB(255, 0, 0));
  }
  const Bytes png = WriteOneSample(source, 1, 1, 0);
  TImBitmap back;
  TIOParams read;
  ASSERT_EQ(Read(png, back, read), "");
  ASSERT_EQ(back.PixelFormat(), im1g);
  for (int x = 0; x < 6; ++x) {
    // Blue is darker than red by the grey weights.
    EXPECT_EQ(back.Pixel(x, 0), x % 2 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0)) << x;
    EXPECT_EQ(back.Pixel(x, 1), MakeRGB(255, 255, 255));
  }
}

TEST(PngWrite, ResolutionAsPixelsPerMetre) {
  TImBitmap source;
  FillGradient(source, 3, 3);
  TIOParams params;
  params.SetDpiX(300);
  params.SetDpiY(72);
  const Bytes png = Write(source, params);
  EXPECT_EQ(*Parse(png).Find("pHYs"), Phys(11811, 2835, 1));
  TImBitmap back;
  TIOParams read;
  ASSERT_EQ(Read(png, back, read), "");
  EXPECT_EQ(read.DpiX(), 300);
  EXPECT_EQ(read.DpiY(), 72);

  // Unit 0 is an aspect ratio, not a resolution: the default DPI stands.
  const Bytes aspect =
      MakePng(Ihdr(2, 2, 8, 0), Deflate(GreyRows(2, 2)), Chunk("pHYs", Phys(3, 4, 0)));
  ASSERT_EQ(Read(aspect, back, read), "");
  EXPECT_EQ(read.DpiX(), 300);
  EXPECT_EQ(read.DpiY(), 300);
}

// Latin-1 texts go into tEXt, others into iTXt; all read back as they were, in order. A key
// without a value, and a value whose key has no keyword character, are left out.
TEST(PngWrite, TextChunksRoundTrip) {
  TImBitmap source;
  FillGradient(source, 2, 2);
  TIOParams params;
  params.PngTextKeys = {"Title", "", "Comment", "Author", "Unpaired"};
  params.PngTextValues = {"plain", "no usable key", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"};
  const Bytes png = Write(source, params);
  const Chunks chunks = Parse(png);
  EXPECT_EQ(chunks.Count("tEXt"), 2);
  EXPECT_EQ(chunks.Count("iTXt"), 1);
  const Bytes latin1 = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'c', 'a', 'f', 0xE9};
  bool found = false;
  for (const auto& [type, body] : chunks.list) found = found || (type == "tEXt" && body == latin1);
  EXPECT_TRUE(found);

  TImBitmap back;
  TIOParams read;
  read.PngTextKeys = {"stale"};
  ASSERT_EQ(Read(png, back, read), "");
  EXPECT_EQ(read.PngTextKeys, (TIOStrings{"Title", "Comment", "Author"}));
  EXPECT_EQ(read.PngTextValues, (TIOStrings{"plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}));
}

// bKGD holds the colour in the written depth: 8-bit RGB values, a grey level, a palette index.
TEST(PngWrite, BackgroundInTheWrittenDepth) {
  const TRGB back = MakeRGB(250, 128, 3);
  struct Case {
    int samples;
    std::function<void(TImBitmap&)> make;
    Bytes bkgd;
  };
  const Case cases[] = {
      {3, [](TImBitmap& b) { FillGradient(b, 4, 4); }, {0, 250, 0, 128, 0, 3}},
      {1,
       [](TImBitmap& b) { b.Allocate(4, 4, im8g); },
       {0, static_cast<uint8_t>((21 * 250 + 71 * 128 + 8 * 3) / 100)}},
  };
  for (const Case& c : cases) {
    TImBitmap source;
    c.make(source);
    TIOParams params;
    params.SamplesPerPixel = c.samples;
    params.PngBackground = back;
    const Bytes png = Write(source, params);
    EXPECT_EQ(*Parse(png).Find("bKGD"), c.bkgd);
    TImBitmap read;
    TIOParams readParams;
    ASSERT_EQ(Read(png, read, readParams), "");
    if (c.samples == 3) {
      EXPECT_EQ(readParams.PngBackground, back);
    }
  }
}

// Filter codes: 0 none, 1 Sub, 2 Paeth, 3 Up, 4 Average; every row carries the chosen filter.
TEST(PngWrite, FilterCodeChoosesTheRowFilter) {
  TImBitmap source;
  FillGradient(source, 20, 6);
  const int pngFilterType[] = {0, 1, 4, 2, 3};
  for (int code = 0; code <= 4; ++code) {
    TIOParams params;
    params.PngFilter = code;
    const Bytes raw = Parse(Write(source, params)).Inflated();
    ASSERT_EQ(raw.size(), 6u * (1 + 60));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(raw[y * 61], pngFilterType[code]) << code << " row " << y;
  }
  for (int code : {5, 6, -1}) {  // all filters, and the library's default
    TIOParams params;
    params.PngFilter = code;
    TImBitmap back;
    TIOParams read;
    ASSERT_EQ(Read(Write(source, params), back, read), "");
    ExpectSamePixels(source, back, false);
  }
}

// The five filters on a row of 3-byte pixels after a given row, worked out by hand; several
// allowed filters pick the smallest sum of the bytes taken as signed values, the earlier on a tie.
TEST(PngWrite, RowFiltersExactly) {
  const uint8_t previous[6] = {250, 20, 30, 250, 5, 100};
  const uint8_t row[6] = {12, 18, 40, 255, 0, 90};
  struct Case {
    unsigned filters;
    uint8_t expected[7];  // the filter type, then the filtered bytes
  };
  const Case cases[] = {
      {qv::png::kFilterNone, {0, 12, 18, 40, 255, 0, 90}},
      // Sub: each byte minus the byte one pixel (3 bytes) to the left.
      {qv::png::kFilterSub, {1, 12, 18, 40, 243, 238, 50}},
      // Up: each byte minus the byte above.
      {qv::png::kFilterUp, {2, 18, 254, 10, 5, 251, 246}},
      // Average: minus the floor of (left + above) / 2.
      {qv::png::kFilterAvg, {3, 143, 8, 25, 124, 245, 20}},
      // Paeth: minus whichever of left, above and upper left is nearest to left + above - upper
      // left (the left one at byte 3, the one above elsewhere).
      {qv::png::kFilterPaeth, {4, 18, 254, 10, 243, 251, 246}},
      // All: the sums are None 161, Sub 151, Up 50, Average 301, Paeth 58.
      {qv::png::kAllFilters, {2, 18, 254, 10, 5, 251, 246}},
      {qv::png::kFilterNone | qv::png::kFilterSub, {1, 12, 18, 40, 243, 238, 50}},
  };
  for (const Case& c : cases) {
    uint8_t out[7] = {};
    uint8_t scratch[6] = {};
    qv::png::FilterRow(row, previous, 6, 3, c.filters, out, scratch);
    EXPECT_EQ(Bytes(out, out + 7), Bytes(c.expected, c.expected + 7)) << c.filters;
  }
  // The first row: the row above is zeros, so Up gives None's sum and None, the earlier, wins.
  const uint8_t zeros[6] = {};
  uint8_t out[7] = {};
  uint8_t scratch[6] = {};
  qv::png::FilterRow(row, zeros, 6, 3, qv::png::kFilterNone | qv::png::kFilterUp, out, scratch);
  EXPECT_EQ(Bytes(out, out + 7), (Bytes{0, 12, 18, 40, 255, 0, 90}));
}

// Image data longer than one chunk is split over several IDAT chunks and reads back exactly;
// every level, stored included, makes a stream zlib takes.
TEST(PngWrite, LongImageDataSpansSeveralChunks) {
  TImBitmap noise(400, 300, im24RGB);
  uint32_t state = 12345;
  for (int y = 0; y < 300; ++y) {
    uint8_t* p = noise.Scanline(y);
    for (int x = 0; x < 1200; ++x) {
      state = state * 1664525u + 1013904223u;
      p[x] = static_cast<uint8_t>(state >> 24);
    }
  }
  for (int level : {0, 1, 6, 9, -1}) {
    TIOParams params;
    params.PngCompressionLevel = level;
    params.PngFilter = 2;
    const Bytes png = Write(noise, params);
    const Chunks chunks = Parse(png);
    EXPECT_GE(chunks.Count("IDAT"), 2) << level;
    EXPECT_EQ(chunks.list.back().first, "IEND") << level;
    EXPECT_EQ(chunks.Inflated().size(), 300u * (1 + 1200)) << level;
    TImBitmap back;
    TIOParams read;
    ASSERT_EQ(Read(png, back, read), "") << level;
    ExpectSamePixels(noise, back, false);
  }
}

TEST(PngWrite, CompressionLevel) {
  TImBitmap source;
  FillGradient(source, 64, 64);
  TIOParams stored;
  stored.PngCompressionLevel = 0;
  TIOParams best;
  best.PngCompressionLevel = 9;
  const size_t storedSize = Write(source, stored).size();
  EXPECT_GT(storedSize, 64u * 64 * 3);
  EXPECT_LT(Write(source, best).size(), storedSize);

  TIOParams wrong;
  wrong.PngCompressionLevel = 12;
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_FALSE(qv::png::Write(out, source, wrong, progress));
  EXPECT_TRUE(progress.Aborting());
  EXPECT_NE(progress.Failure().what.find("compression level"), std::string::npos);
}

TEST(PngWrite, EmptyImageFails) {
  TImBitmap empty;
  TIOParams params;
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_FALSE(qv::png::Write(out, empty, params, progress));
  EXPECT_TRUE(progress.Aborting());
}

// ---- reader
// --------------------------------------------------------------------------------------

// Damaged and hostile files fail through the flag with a reason.
TEST(PngRead, BadFilesFailCleanly) {
  const Bytes good = MakePng(Ihdr(8, 4, 8, 0), Deflate(GreyRows(8, 4)));
  Bytes truncated(good.begin(), good.begin() + 50);
  Bytes badCrc = good;
  badCrc[badCrc.size() - 12 - 4] ^= 0xFF;  // the CRC of IDAT, just before IEND
  Bytes badSignature = good;
  badSignature[1] = 'X';
  // 1,000,000 × 1,000,000 pixels claimed by a few dozen bytes.
  const Bytes huge = MakePng(Ihdr(1000000, 1000000, 8, 0), Deflate(GreyRows(8, 1)));
  // More than the deflate ratio allows: 20000 × 20000 in about 100 bytes.
  const Bytes overclaimed = MakePng(Ihdr(20000, 20000, 1, 0), Deflate(GreyRows(8, 1)));
  const Bytes noData = MakePng(Ihdr(8, 4, 8, 0), Deflate(GreyRows(8, 2)));
  const Bytes badDepth = MakePng(Ihdr(8, 4, 3, 0), Deflate(GreyRows(8, 4)));
  // A text chunk claiming 1.5 GB in a file of a hundred bytes: refused before anything is
  // allocated for it.
  Bytes longChunk;
  Be32(longChunk, 0x60000000);
  longChunk.insert(longChunk.end(), {'z', 'T', 'X', 't', 'K', 0, 0, 0x78, 0x9C});
  const Bytes hugeChunk = MakePng(Ihdr(8, 4, 8, 0), Deflate(GreyRows(8, 4)), longChunk);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* reason;  // part of the failure text
  };
  const Case cases[] = {
      {"empty", {}, "PNG: "},
      {"truncated", truncated, "past the end"},
      {"bad IDAT checksum", badCrc, "CRC"},
      {"not a PNG", badSignature, "PNG: "},
      {"huge", huge, "too large"},
      {"claims more than it holds", overclaimed, "compressed data too short"},
      {"rows missing", noData, "PNG: "},
      {"invalid depth", badDepth, "PNG: "},
      {"chunk longer than the file", hugeChunk, "past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    const std::string failure = Read(c.bytes, bitmap, params);
    EXPECT_EQ(failure.rfind("PNG: ", 0), 0u) << failure;
    EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
  }
  TImBitmap bitmap;
  TIOParams params;
  EXPECT_EQ(Read(good, bitmap, params), "");
}

// Compressed data that go on after the image is complete still load, without the flag.
TEST(PngRead, TrailingCompressedDataIsTolerated) {
  const Bytes moreRows = MakePng(Ihdr(8, 4, 8, 0), Deflate(GreyRows(8, 6)));
  Bytes afterStream = Deflate(GreyRows(8, 4));
  afterStream.insert(afterStream.end(), {1, 2, 3, 4, 5});
  for (const Bytes& png : {moreRows, MakePng(Ihdr(8, 4, 8, 0), afterStream)}) {
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_EQ(Read(png, bitmap, params), "");
    EXPECT_EQ(bitmap.Pixel(7, 3), MakeRGB(10, 10, 10));
  }
}

TEST(PngRead, ParametersOnlyDecodesNoPixels) {
  Bytes text = {'K', 0, 'v'};
  const Bytes png =
      MakePng(Ihdr(640, 480, 16, 6), Deflate(Bytes(480 * (1 + 640 * 8))), Chunk("tEXt", text));
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_EQ(Read(png, bitmap, params, true), "");
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(params.Width, 640);
  EXPECT_EQ(params.Height, 480);
  EXPECT_EQ(params.BitsPerSample, 16);
  EXPECT_EQ(params.SamplesPerPixel, 4);
  EXPECT_EQ(params.PngTextKeys, TIOStrings{"K"});
  EXPECT_EQ(params.ImageCount(), 1);
}

// Progress climbs to 100; a handler that sets the flag stops the read.
TEST(PngRead, ProgressAndCancel) {
  TImBitmap source;
  FillGradient(source, 30, 50);
  TIOParams writeParams;
  writeParams.PngInterlaced = true;
  const Bytes png = Write(source, writeParams);

  std::vector<int> seen;
  bool aborting = false;
  qv::CodecFailure failure;
  qv::Progress progress(&aborting, &failure, [&](int percent) { seen.push_back(percent); });
  qv::ByteReader in = qv::ByteReader::FromMemory(png.data(), png.size());
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(qv::png::Read(in, bitmap, params, progress, false));
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);

  bool cancel = false;
  qv::Progress cancelling(&cancel, &failure, [&](int percent) { cancel = percent >= 30; });
  qv::ByteReader again = qv::ByteReader::FromMemory(png.data(), png.size());
  EXPECT_FALSE(qv::png::Read(again, bitmap, params, cancelling, false));
}

// Through TImageIO, under a name that is not .png, as the watermark picture is kept: colour and
// alpha come back exactly.
TEST(PngImageIO, WatermarkPictureRoundTripsWithAlpha) {
  qvtest::TempDir dir;
  TImBitmap picture;
  FillGradient(picture, 40, 30);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) picture.SetAlpha(x, y, static_cast<uint8_t>((x * 6 + y) % 256));
  }
  const std::string name = (dir / "Wpng.w").string();
  TImageIO writer(&picture);
  ASSERT_TRUE(writer.SaveToFilePNG(name)) << writer.LastFailure().ToString();
  TImBitmap loaded;
  TImageIO reader(&loaded);
  ASSERT_TRUE(reader.LoadFromFilePNG(name)) << reader.LastFailure().ToString();
  EXPECT_EQ(reader.Params().FileType, fmtPNG);
  ASSERT_TRUE(loaded.HasAlphaChannel());
  ExpectSamePixels(picture, loaded, true);

  // A .png name and content detection find the format by themselves.
  const std::string png = (dir / "out.png").string();
  ASSERT_TRUE(writer.SaveToFile(png));
  TImBitmap detected;
  TImageIO byContent(&detected);
  ASSERT_TRUE(byContent.LoadFromFileFormat(png, fmtUnknown));
  ExpectSamePixels(picture, detected, true);
}

}  // namespace
