// PCX and DCX: files written by other programs against an independent decoder, the writer's exact
// bytes, every depth written and read back, damaged headers, and DCX page selection, insertion and
// merged documents.
#include "codecs/pcx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sample files written by other programs; each case name has a .pcx file here and a .png of the
// same picture made by an independent decoder.
const std::string kGood = std::string(QV_TEST_DATA) + "/pcx/good/";

// The braces fill the colour in blue, green, red order: kRed comes out of the one-bit test's PCX
// palette as the bytes 255, 0, 0.
constexpr TRGB kRed{0, 0, 255}, kBlue{255, 0, 0}, kBlack{0, 0, 0}, kWhite{255, 255, 255};

// Little-endian 16-bit read, the byte order PCX and DCX store their numbers in: the bytes 4, 0
// give 4.
uint16_t Get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Little-endian 32-bit read made of two 16-bit halves, the low half first.
uint32_t Get32(const Bytes& b, size_t at) {
  return Get16(b, at) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// A PCX header for the tests: bits per plane, planes, size, bytes per line, encoding.
Bytes Header(int bits, int planes, int width, int height, int bytesPerLine, int encoding = 1) {
  // Every byte not set below stays zero, so xmin, ymin, both resolutions and the 16-entry header
  // palette are zero unless a test writes them itself.
  Bytes h(128, 0);
  // Byte 0 is the manufacturer value the reader accepts (11 fails as corrupt in the damaged-header
  // test); byte 1 is the version.
  h[0] = 10;
  h[1] = 5;
  h[2] = static_cast<uint8_t>(encoding);
  h[3] = static_cast<uint8_t>(bits);
  // The size is stored as xmax and ymax with xmin and ymin at zero, so a width of 4 is written as
  // 3 and a height of 65536 as 0xFFFF.
  h[8] = static_cast<uint8_t>(width - 1);
  h[9] = static_cast<uint8_t>((width - 1) >> 8);
  h[10] = static_cast<uint8_t>(height - 1);
  h[11] = static_cast<uint8_t>((height - 1) >> 8);
  h[65] = static_cast<uint8_t>(planes);
  h[66] = static_cast<uint8_t>(bytesPerLine);
  h[67] = static_cast<uint8_t>(bytesPerLine >> 8);
  return h;
}

// Runs any codec read function on the bytes in memory. The returned result must agree with the
// progress object, which is where a reader records a failure; that failure is copied out when the
// caller asks for it.
bool LoadWith(qv::ReadFn read, const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
              qv::CodecFailure* failure = nullptr, bool paramsOnly = false) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  qv::Progress progress;
  const bool ok = read(in, bitmap, params, progress, paramsOnly);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}
bool Load(const Bytes& bytes, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  return LoadWith(qv::pcx::Read, bytes, bitmap, params, failure);
}

// Writes through the PCX writer into memory; a failed write fails the test and prints the reason
// recorded in the progress object.
Bytes Save(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::pcx::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return out.Bytes();
}

// Inserts `bitmap` into the DCX `existing` at `index`; returns the new document (empty on failure).
Bytes Insert(const Bytes& existing, TImBitmap& bitmap, int index, bool* ok = nullptr,
             qv::CodecFailure* failure = nullptr) {
  // The writer starts as a copy of the existing document while InsertPage reads the old one from
  // `in`, so a failed insertion returns the original bytes, which the failure test compares
  // against.
  qv::ByteReader in = qv::ByteReader::FromMemory(existing.data(), existing.size());
  qv::ByteWriter out;
  if (!existing.empty()) out.Write(existing.data(), static_cast<int64_t>(existing.size()));
  TIOParams params;
  // Where the page goes; the insertion test shows that an index at or past the page count appends
  // and a negative one puts the page first.
  params.DcxImageIndex = index;
  // The inserted page is written as 24-bit colour: 8 bits in each of 3 samples.
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  qv::Progress progress;
  const bool done = qv::dcx::InsertPage(in, out, bitmap, params, progress);
  EXPECT_EQ(done, !progress.Aborting());
  if (ok != nullptr) *ok = done;
  if (failure != nullptr) *failure = progress.Failure();
  return out.Bytes();
}

// Compares the size, then every pixel's colour and alpha against the reference PNG; only the first
// three differing pixels are reported one by one, then the total count.
void ExpectSamePicture(const TImBitmap& got, const std::string& png, const std::string& what) {
  TImageIO io;
  ASSERT_TRUE(io.LoadFromFile(png)) << png;
  const TImBitmap& want = *io.Bitmap();
  ASSERT_EQ(got.Width(), want.Width()) << what;
  ASSERT_EQ(got.Height(), want.Height()) << what;
  int wrong = 0;
  for (int y = 0; y < want.Height(); ++y) {
    for (int x = 0; x < want.Width(); ++x) {
      if (got.Alpha(x, y) != want.Alpha(x, y) || !(got.Pixel(x, y) == want.Pixel(x, y))) {
        if (++wrong <= 3) ADD_FAILURE() << what << " differs at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

// An image of `colors` distinct colours in a pattern, in the given pixel format.
void Fill(TImBitmap& bitmap, int colors, int seed) {
  // Seeded, so the same seed always gives the same picture; with 2 colours it is black and white,
  // otherwise each pixel takes a colour made from a random index below `colors`.
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      const int i = static_cast<int>(rng() % static_cast<unsigned>(colors));
      bitmap.SetPixel(x, y,
                      colors == 2
                          ? (i ? kWhite : kBlack)
                          : MakeRGB(static_cast<uint8_t>(i * 53), static_cast<uint8_t>(i * 7),
                                    static_cast<uint8_t>(200 - i)));
    }
  }
}

}  // namespace

// ---- files written by other programs -----------------------------------------------------------

TEST(Pcx, FilesOfOtherProgramsLoadAsAnIndependentDecoderShowsThem) {
  // What each loaded file must report: the bitmap's pixel format, bits per sample, samples per
  // pixel and the colour map size (0 for files without a palette).
  struct Case {
    const char* name;
    TImPixelFormat format;
    int bits, samples, colorMap;
  };
  const Case cases[] = {
      {"im-8bit", im24RGB, 8, 1, 256},
      {"im-24bit", im24RGB, 8, 3, 0},
      {"im-24bit-raw", im24RGB, 8, 3, 0},
      {"im-32bit-alpha", im24RGB, 8, 4, 0},
      {"netpbm-1bit", im1g, 1, 1, 2},
      {"netpbm-16colors-planes", im24RGB, 4, 1, 16},
      {"netpbm-16colors-packed", im24RGB, 4, 1, 16},
      {"netpbm-4colors-2planes", im24RGB, 2, 1, 4},
      {"netpbm-8colors-3planes", im24RGB, 3, 1, 8},
  };
  for (const Case& c : cases) {
    TImageIO io;
    ASSERT_TRUE(io.LoadFromFile(kGood + c.name + ".pcx")) << c.name;
    EXPECT_EQ(io.Params().FileType, fmtPCX);
    EXPECT_EQ(io.Bitmap()->PixelFormat(), c.format) << c.name;
    EXPECT_EQ(io.Params().BitsPerSample, c.bits) << c.name;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.samples) << c.name;
    EXPECT_EQ(io.Params().ColorMapCount, c.colorMap) << c.name;
    // The pixel check includes alpha, so a file with a fourth sample must also agree with the
    // PNG's alpha.
    ExpectSamePicture(*io.Bitmap(), kGood + c.name + ".png", c.name);
  }
}

TEST(Dcx, PagesOfAnotherProgramsFileLoadByIndex) {
  const std::string dcx = kGood + "im-3pages.dcx";
  TImageIO io;
  // The sample document holds three pages.
  EXPECT_EQ(io.FramesCount(dcx), 3);
  // Page 10 lies past the last page, so it is read as page 2.
  for (int page : {0, 1, 2, 10}) {
    io.Params().SetPageIndex(page);
    ASSERT_TRUE(io.LoadFromFile(dcx)) << io.LastFailure().ToString();
    EXPECT_EQ(io.Params().FileType, fmtDCX);
    EXPECT_EQ(io.Params().ImageCount(), 3);
    const int shown = std::min(page, 2);  // a page beyond the last reads the last
    // DcxImageIndex reports the page actually read, not the one asked for.
    EXPECT_EQ(io.Params().DcxImageIndex, shown);
    ExpectSamePicture(*io.Bitmap(), kGood + "im-3pages-" + std::to_string(shown) + ".png",
                      "page " + std::to_string(page));
  }
}

// ---- reading -----------------------------------------------------------------------------------

TEST(Pcx, RunsCrossLinesAndPlanesAndOddDepthsPadTheirPalette) {
  // 24 bits, 3 × 1 pixels, 4 bytes per line: a run of 6 fills the red line and goes on into the
  // green one, a run of 2 starts the blue line.
  Bytes file = Header(8, 3, 3, 1, 4);
  // 0xC6 is a run of 6 of 0x10. With 4 bytes per line it fills the red line (three pixels and the
  // pad byte) and the first two green bytes; 0x20 and 0x30 end the green line; 0xC2 0x99 gives
  // blue 0 and 1, 0x50 blue 2 and 0x60 the pad. So pixel 0 is 0x10, 0x10, 0x99 and pixel 2 is
  // 0x10, 0x20, 0x50.
  file.insert(file.end(), {0xC6, 0x10, 0x20, 0x30, 0xC2, 0x99, 0x50, 0x60});
  TImBitmap bitmap;
  TIOParams params;
  ASSERT_TRUE(Load(file, bitmap, params));
  EXPECT_EQ(bitmap.Pixel(0, 0), MakeRGB(0x10, 0x10, 0x99));
  EXPECT_EQ(bitmap.Pixel(2, 0), MakeRGB(0x10, 0x20, 0x50));

  // 5 bits in one plane: 32 table entries, of which the header holds 16; the rest are black and
  // nothing is read past the header's palette.
  Bytes five = Header(5, 1, 1, 1, 2);
  // The header palette starts at byte 16, three bytes per entry, so entry 15 holds the 46th to
  // 48th of the values 1 to 48 written here.
  for (int i = 0; i < 48; ++i) five[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  // Two bytes per line for the single pixel; 0 is below 0xC0 and therefore a literal byte.
  five.insert(five.end(), {0, 0});
  TIOParams p5;
  ASSERT_TRUE(Load(five, bitmap, p5));
  // 5 bits give 2^5 = 32 entries.
  ASSERT_EQ(p5.ColorMapCount, 32);
  EXPECT_EQ(p5.ColorMap[15], MakeRGB(46, 47, 48));
  EXPECT_EQ(p5.ColorMap[16], kBlack);
  EXPECT_EQ(p5.ColorMap[31], kBlack);
}

TEST(Pcx, DamagedHeadersFailWithAReason) {
  struct Case {
    const char* what;
    Bytes bytes;
    qv::FailKind kind;
  };
  // Returns a copy of the file with one byte replaced.
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  // 4 × 2 pixels, 8 bits, one plane; 0xC8 1 is a run of 8 ones that fills both 4-byte lines.
  Bytes good = Header(8, 1, 4, 2, 4);
  good.insert(good.end(), {0xC8, 1});
  // The xmin case sets byte 4 to 9, past xmax 3. The last case sets ymax to 0xFFFF (65536 lines)
  // and encoding 0, so 65536 × 4 raw bytes are needed where only 2 follow the header.
  const Case cases[] = {
      {"manufacturer 11", with(good, 0, 11), qv::FailKind::kCorrupt},
      {"encoding 2", with(good, 2, 2), qv::FailKind::kUnsupported},
      {"16 bits per plane", with(good, 3, 16), qv::FailKind::kUnsupported},
      {"xmax before xmin", with(good, 4, 9), qv::FailKind::kCorrupt},
      {"header cut off", Bytes(good.begin(), good.begin() + 100), qv::FailKind::kTruncated},
      {"3 bytes per line for 4 pixels", with(good, 66, 3), qv::FailKind::kCorrupt},
      {"a 65536-line raw image in 2 bytes", with(with(with(good, 10, 0xFF), 11, 0xFF), 2, 0),
       qv::FailKind::kTruncated},
  };
  for (const Case& c : cases) {
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(c.bytes, bitmap, params, &failure)) << c.what;
    EXPECT_EQ(failure.kind, c.kind) << c.what << ": " << failure.ToString();
  }
  TImBitmap bitmap;
  TIOParams params;
  // The undamaged file loads.
  EXPECT_TRUE(Load(good, bitmap, params));
  EXPECT_EQ(bitmap.Width(), 4);
  // Resolution 0 takes the default.
  EXPECT_EQ(params.DpiX(), TImGlobalSettings::Instance().DefaultDpiX);
}

// ---- writing -----------------------------------------------------------------------------------

TEST(Pcx, OddWidthAt24BitsWritesEachPlaneLineWithAZeroByte) {
  // Width 3 is odd, so the bytes per line are rounded up to 4 and each plane's line ends in a zero
  // pad byte.
  TImBitmap bitmap(3, 1, im24RGB);
  bitmap.SetPixel(0, 0, MakeRGB(1, 2, 3));
  bitmap.SetPixel(1, 0, MakeRGB(1, 2, 3));
  bitmap.SetPixel(2, 0, MakeRGB(200, 5, 6));
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.SetDpiX(96);
  params.SetDpiY(72);
  const Bytes b = Save(bitmap, params);
  // 13 data bytes: 5 for the red line and 4 for each of green and blue, as traced below.
  ASSERT_EQ(b.size(), 128u + 13);
  // Manufacturer, version, encoding 1, 8 bits; xmin and ymin 0, xmax 2, ymax 0; then the
  // resolutions 96 and 72.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16),
            (Bytes{10, 5, 1, 8, 0, 0, 0, 0, 2, 0, 0, 0, 96, 0, 72, 0}));
  EXPECT_EQ(b[65], 3);
  EXPECT_EQ(Get16(b, 66), 4);  // width + 1
  EXPECT_EQ(Get16(b, 68), 0);
  // 200 is at least 0xC0, so on its own it would read as a count; it is written as a run of 1
  // (0xC1 200). 5, 6 and the pad 0 are below 0xC0 and go bare.
  EXPECT_EQ(Bytes(b.begin() + 128, b.end()), (Bytes{0xC2, 1, 0xC1, 200, 0,  // red
                                                    0xC2, 2, 5, 0,          // green
                                                    0xC2, 3, 6, 0}));       // blue
  // Raw: bytes per line bytes, padded.
  params.PcxRleEncoding = false;
  const Bytes raw = Save(bitmap, params);
  // Encoding byte 0 marks raw data: each plane's 4-byte line as it is.
  EXPECT_EQ(raw[2], 0);
  EXPECT_EQ(Bytes(raw.begin() + 128, raw.end()), (Bytes{1, 1, 200, 0, 2, 2, 5, 0, 3, 3, 6, 0}));
}

TEST(Pcx, EightBitsWriteTheirPaletteAfterTheMarkerAndRunHighValues) {
  // 2 pixels of 8 bits: one plane, 2 bytes per line, and palette information 1 in bytes 68 and 69.
  TImBitmap bitmap(2, 1, im8p);
  for (int i = 0; i < 256; ++i) {
    bitmap.SetPaletteEntry(i, MakeRGB(static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i)));
  }
  bitmap.SetPaletteUsed(256);
  bitmap.Scanline(0)[0] = 200;
  bitmap.Scanline(0)[1] = 7;
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  const Bytes b = Save(bitmap, params);
  ASSERT_EQ(b.size(), 128u + 3 + 1 + 768);
  EXPECT_EQ(Get16(b, 66), 2);
  EXPECT_EQ(Get16(b, 68), 1);
  // Pixel 200 needs a count byte (0xC1 200); 7 does not.
  EXPECT_EQ(Bytes(b.begin() + 128, b.begin() + 131), (Bytes{0xC1, 200, 7}));
  // The marker byte 12 comes right after the image data, and 256 × 3 = 768 palette bytes follow
  // it, three per entry.
  EXPECT_EQ(b[131], 12);
  EXPECT_EQ(b[132 + 3 * 200], 200);
  // Entry 200 is MakeRGB(200, 0, 55): red at 132 + 600, and blue, 255 - 200 = 55, two bytes later.
  EXPECT_EQ(b[132 + 3 * 200 + 2], 55);
}

TEST(Pcx, EveryDepthWritesAndReadsBack) {
  struct Case {
    int bits, samples;
    bool rle;
    int colors;      // in the image
    int headerBits;  // bits per plane written
    int planes;
  };
  // bits and samples are what the caller asks for; headerBits and planes are what the header must
  // hold. Depths without a PCX layout of their own come out as 8 bits in one plane.
  const Case cases[] = {
      {1, 1, true, 2, 1, 1},
      {1, 1, false, 2, 1, 1},
      {4, 1, true, 16, 4, 1},
      {4, 1, false, 11, 4, 1},
      {8, 1, true, 256, 8, 1},
      {8, 1, false, 100, 8, 1},
      {8, 3, true, 1000, 8, 3},
      {8, 3, false, 1000, 8, 3},
      // 2, 3, 5, 6 and 7 bits become 8-bit palette images of that many colours.
      {2, 1, true, 4, 8, 1},
      {3, 1, true, 8, 8, 1},
      {5, 1, true, 32, 8, 1},
      {6, 1, false, 64, 8, 1},
      {7, 1, true, 128, 8, 1},
  };
  for (const Case& c : cases) {
    // Widths 1 and 13 are odd and exercise the padding; 8 fills whole bytes at one bit.
    for (int width : {1, 8, 13}) {
      TImBitmap bitmap(width, 5, im24RGB);
      Fill(bitmap, c.colors, width + c.bits);
      TIOParams params;
      params.BitsPerSample = c.bits;
      params.SamplesPerPixel = c.samples;
      params.PcxRleEncoding = c.rle;
      const Bytes b = Save(bitmap, params);
      EXPECT_EQ(b[3], c.headerBits);
      EXPECT_EQ(b[65], c.planes);
      // Bytes per line come out even for every width and depth here.
      EXPECT_EQ(Get16(b, 66) % 2, 0);
      TImBitmap back;
      TIOParams readParams;
      ASSERT_TRUE(Load(b, back, readParams)) << c.bits << " bits, width " << width;
      // The reader reports which encoding the file used.
      EXPECT_EQ(readParams.PcxRleEncoding, c.rle);
      ASSERT_EQ(back.Width(), width);
      int wrong = 0;
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < width; ++x) wrong += !(back.Pixel(x, y) == bitmap.Pixel(x, y));
      }
      EXPECT_EQ(wrong, 0) << c.bits << "x" << c.samples << " width " << width;
    }
  }
}

TEST(Pcx, TwoColoursAtOneBitKeepTheirColoursDarkerFirst) {
  TImBitmap bitmap(10, 1, im24RGB);
  // Every third pixel, starting at 0, takes the light colour; the rest are red.
  for (int x = 0; x < 10; ++x) bitmap.SetPixel(x, 0, x % 3 ? kRed : MakeRGB(250, 250, 200));
  TIOParams params;
  params.BitsPerSample = 1;
  const Bytes b = Save(bitmap, params);
  // One bit per plane. The data bytes 0x92 = 10010010 (pixels 0, 3 and 6) and 0x40 (pixel 9) are
  // both below 0xC0, so they need no count byte.
  EXPECT_EQ(b[3], 1);
  // The header palette lists red first as the darker colour, then 250, 250, 200.
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 22), (Bytes{255, 0, 0, 250, 250, 200}));
  // 10 pixels at one bit need 2 bytes, which is already even.
  EXPECT_EQ(Get16(b, 66), 2);
  // 1 where the lighter colour is: pixels 0, 3, 6, 9; the bits past the width are 0.
  EXPECT_EQ(Bytes(b.begin() + 128, b.end()), (Bytes{0x92, 0x40}));
}

// ---- DCX ---------------------------------------------------------------------------------------

namespace {

// A one-colour 2 × 1 image whose red value names it.
struct Page {
  // Both pixels carry the same colour, so either one identifies the page.
  explicit Page(uint8_t red) : bitmap(2, 1, im24RGB) {
    bitmap.SetPixel(0, 0, MakeRGB(red, 1, 2));
    bitmap.SetPixel(1, 0, MakeRGB(red, 1, 2));
  }
  TImBitmap bitmap;
};

// The red value of every page of a DCX, read back page by page.
std::vector<int> Pages(const Bytes& dcx) {
  std::vector<int> reds;
  qv::ByteReader in = qv::ByteReader::FromMemory(dcx.data(), dcx.size());
  // The count comes from the directory. Each page is then read by index through the DCX reader,
  // which must report the same count.
  const int count = qv::dcx::CountPages(in);
  for (int i = 0; i < count; ++i) {
    TImBitmap bitmap;
    TIOParams params;
    params.DcxImageIndex = i;
    EXPECT_TRUE(LoadWith(qv::dcx::Read, dcx, bitmap, params));
    EXPECT_EQ(params.ImageCount(), count);
    // Pixel (1, 0) carries the page's red value.
    reds.push_back(bitmap.Pixel(1, 0).r);
  }
  return reds;
}

}  // namespace

TEST(Dcx, InsertionPutsThePageAtItsIndexAndAppendsBeyondTheEnd) {
  Page a(10), b(20), c(30), d(40);
  // Into an empty document: the magic number, a directory with one offset (12 = 4 bytes of magic
  // plus two 4-byte entries) and its closing zero, then the page.
  Bytes three = Insert({}, a.bitmap, 0);
  EXPECT_EQ(Get32(three, 0), 987654321u);
  EXPECT_EQ(Get32(three, 4), 12u);  // magic, 2 entries, then the page
  EXPECT_EQ(Get32(three, 8), 0u);
  // Each insertion at the current page count appends.
  three = Insert(three, b.bitmap, 1);
  three = Insert(three, c.bitmap, 2);
  ASSERT_EQ(Pages(three), (std::vector<int>{10, 20, 30}));
  struct Case {
    int index;
    std::vector<int> pages;
  };
  // Index 3 equals the page count and 9 lies past it, so both append; -2 puts the page first.
  for (const Case& k :
       {Case{0, {40, 10, 20, 30}}, Case{1, {10, 40, 20, 30}}, Case{3, {10, 20, 30, 40}},
        Case{9, {10, 20, 30, 40}}, Case{-2, {40, 10, 20, 30}}}) {
    // Four offsets and the closing zero take 4 × 5 bytes after the 4-byte magic, so the first page
    // starts at byte 24 and the entry at 4 + 16 is the zero.
    const Bytes four = Insert(three, d.bitmap, k.index);
    EXPECT_EQ(Pages(four), k.pages) << k.index;
    // The directory: offsets of the four pages, then zeros.
    EXPECT_EQ(Get32(four, 4), 4u + 4 * 5);
    EXPECT_EQ(Get32(four, 4 + 4 * 4), 0u);
  }
}

TEST(Dcx, InvalidOrFullDirectoriesFailAndLeaveTheFileAsItWas) {
  Page a(10);
  Bytes one = Insert({}, a.bitmap, 0);
  Bytes beyond = one;
  // Byte 4 is the low byte of the first page's offset; 0xF0 points past the end of this one-page
  // file.
  beyond[4] = 0xF0;  // the first page lies past the end
  Bytes notDcx = one;
  // Flipping one bit of the magic number makes the bytes no DCX.
  notDcx[0] ^= 1;
  // 1024 pages, all at the same offset.
  Bytes full = {0xB1, 0x68, 0xDE, 0x3A};
  // The page sits right after a directory of 1024 entries with no closing zero: 4 + 4 × 1024 =
  // 4100.
  const uint32_t at = 4 + 4 * 1024;
  for (int i = 0; i < 1024; ++i) full.insert(full.end(), {uint8_t(at), uint8_t(at >> 8), 0, 0});
  // The page bytes of the one-page document, which start after its 12-byte directory.
  full.insert(full.end(), one.begin() + 12, one.end());
  qv::ByteReader fullIn = qv::ByteReader::FromMemory(full.data(), full.size());
  // A directory this full still counts as 1024 pages.
  EXPECT_EQ(qv::dcx::CountPages(fullIn), 1024);

  struct Case {
    const char* what;
    const Bytes* bytes;
    qv::FailKind kind;
  };
  for (const Case& c : {Case{"offset past the end", &beyond, qv::FailKind::kCorrupt},
                        Case{"no magic", &notDcx, qv::FailKind::kCorrupt},
                        Case{"directory full", &full, qv::FailKind::kUnsupported}}) {
    bool ok = true;
    qv::CodecFailure failure;
    // The returned document equals the input: a failed insertion leaves the copied bytes as they
    // were.
    EXPECT_EQ(Insert(*c.bytes, a.bitmap, 0, &ok, &failure), *c.bytes) << c.what;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_EQ(failure.kind, c.kind) << c.what;
    // The full directory is a readable DCX; only the other two must be rejected by the check, the
    // counter and the reader.
    if (c.bytes != &full) {
      qv::ByteReader in = qv::ByteReader::FromMemory(c.bytes->data(), c.bytes->size());
      EXPECT_FALSE(qv::dcx::IsDcx(in)) << c.what;
      EXPECT_EQ(qv::dcx::CountPages(in), 0);
      TImBitmap bitmap;
      TIOParams params;
      EXPECT_FALSE(LoadWith(qv::dcx::Read, *c.bytes, bitmap, params)) << c.what;
    }
  }
}

TEST(Dcx, MergingThreeSourcesGivesThreePagesInListOrder) {
  qvtest::TempDir dir;
  const std::string name = (dir / "merged.dcx").string();
  TImageIO io;
  for (int k = 1; k <= 3; ++k) {
    Page page(static_cast<uint8_t>(k * 50));
    // The page is attached by address and detached at the end of each pass, before that Page
    // object goes out of scope.
    io.AttachBitmap(&page.bitmap);
    io.Params().BitsPerSample = 8;
    io.Params().SamplesPerPixel = 3;
    if (k == 1) {
      // The first page creates the file.
      ASSERT_TRUE(io.WriteDCX(name));
      EXPECT_EQ(io.Params().FileType, fmtDCX);
    } else {
      // Index k - 1 is the current page count, so each page goes at the end.
      io.Params().SetPageIndex(k - 1);
      ASSERT_TRUE(io.AppendDCXPage(name)) << io.LastFailure().ToString();
    }
    io.DetachBitmap();
  }
  EXPECT_EQ(io.FramesCount(name), 3);
  const std::string text = qvtest::ReadFileText(name);
  // The pages come back in the order they were written.
  EXPECT_EQ(Pages(Bytes(text.begin(), text.end())), (std::vector<int>{50, 100, 150}));
  // A file that is not a DCX is left as it was.
  qvtest::WriteFileText(dir / "other.dcx", "not a DCX file at all");
  Page page(1);
  io.AttachBitmap(&page.bitmap);
  // The append is refused, and the next check shows the file keeps its text.
  EXPECT_FALSE(io.AppendDCXPage((dir / "other.dcx").string()));
  EXPECT_EQ(qvtest::ReadFileText(dir / "other.dcx"), "not a DCX file at all");
}
