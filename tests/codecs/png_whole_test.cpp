// Plain RGB and RGBA PNGs read in one go: the same pixels, alpha and texts as libpng's row path
// over PngSuite and over larger images with every filter, unfiltering as the standard says for
// every pixel size, and files that are not clean (bad CRC, data going on, texts after the data)
// read exactly as the row path reads them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "codecs/png_idat.h"
#include "codecs/png_whole.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "png_stream.h"

namespace {

namespace fs = std::filesystem;
using qv::test::Be32;
using qv::test::Bytes;
using qv::test::Chunk;
using qv::test::Deflate;
using qv::test::Ihdr;

// Restores whole-image reading when a test ends.
struct RowPathOff {
  // The destructor turns whole-image reading back on whatever a test set, so a failed assertion
  // that leaves Load early still leaves the reader switched to whole images for the tests that
  // follow.
  ~RowPathOff() { qv::png::SetWholeImageReading(true); }
};

// What one read yields, kept so a whole-image read and a row read can be compared field by field;
// when ok is false only failure is filled.
struct Loaded {
  bool ok = false;
  std::string failure;
  int width = 0, height = 0;
  Bytes pixels, alpha;  // rows as held
  TIOStrings keys, values;
};

Loaded Load(const Bytes& png, bool whole) {
  // Declared before the switch is set, so its destructor runs on every return from Load, the early
  // one after a failed read included.
  RowPathOff restore;
  qv::png::SetWholeImageReading(whole);
  Loaded out;
  TImBitmap bitmap;
  TIOParams params;
  bool aborting = false;
  qv::CodecFailure failure;
  qv::Progress progress(&aborting, &failure, {});
  qv::ByteReader in = qv::ByteReader::FromMemory(png.data(), png.size());
  out.ok = qv::png::Read(in, bitmap, params, progress, false);
  out.failure = failure.ToString();
  // A failed read returns with no size, pixels or texts, so two failures are compared only by
  // their flag and their failure text.
  if (!out.ok) return out;
  out.width = bitmap.Width(), out.height = bitmap.Height();
  // Each copied row is width × 3 bytes and only im24RGB rows are gathered, so a bitmap in any
  // other format leaves pixels empty and is compared by alpha, size and texts alone.
  const size_t rowBytes = static_cast<size_t>(bitmap.Width()) * 3;
  const TImBitmap* a = bitmap.AlphaChannelIfAny();
  for (int y = 0; y < bitmap.Height(); ++y) {
    if (bitmap.PixelFormat() == im24RGB) {
      out.pixels.insert(out.pixels.end(), bitmap.Scanline(y), bitmap.Scanline(y) + rowBytes);
    }
    // Alpha rows are one byte per pixel of the alpha bitmap, copied whether or not the colour rows
    // were.
    if (a != nullptr) out.alpha.insert(out.alpha.end(), a->Scanline(y), a->Scanline(y) + a->Width());
  }
  out.keys = params.PngTextKeys;
  out.values = params.PngTextValues;
  return out;
}

// Reads the same bytes once whole and once through the row path and demands the same outcome; the
// ASSERT leaves only this helper, so the calling loop goes on to its next case.
void ExpectSameBothWays(const Bytes& png, const std::string& what) {
  const Loaded whole = Load(png, true);
  const Loaded rows = Load(png, false);
  ASSERT_EQ(whole.ok, rows.ok) << what << ": " << whole.failure << " / " << rows.failure;
  EXPECT_EQ(whole.failure, rows.failure) << what;
  EXPECT_EQ(whole.width, rows.width) << what;
  EXPECT_EQ(whole.height, rows.height) << what;
  EXPECT_TRUE(whole.pixels == rows.pixels) << what;
  EXPECT_TRUE(whole.alpha == rows.alpha) << what;
  EXPECT_EQ(whole.keys, rows.keys) << what;
  EXPECT_EQ(whole.values, rows.values) << what;
}

// A failed open or short read is recorded as a test failure, but whatever was read is still
// returned.
Bytes FileBytes(const fs::path& path) {
  qv::ByteReader in;
  EXPECT_TRUE(in.OpenFile(path.string()));
  Bytes out;
  EXPECT_TRUE(in.ReadBytes(out, in.Size()));
  return out;
}

// A PNG of `parts` (chunks) between the signature and IEND.
Bytes Png(const std::vector<Bytes>& parts) {
  // The eight signature bytes; the parts are appended as given with no check and an empty IEND
  // closes the file, so callers supply IHDR and IDAT themselves.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  const Bytes end = Chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// Deterministic bytes from a linear congruential step, taking bits 16 to 23 of each state, so one
// seed gives the same bytes on every run.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return v;
}

// Filtered image data: rows of smooth samples with a little noise, row y filtered with type
// y % 5 (as the standard defines the filters), the filter byte first.
Bytes FilteredRows(int width, int height, int bpp) {
  // Bytes, not pixels: width 777 at 8-bit RGBA (bpp 4) gives 3108 bytes, and each row in raw is
  // one more for its filter byte.
  const size_t rowBytes = static_cast<size_t>(width) * bpp;
  const Bytes noise = Noise(rowBytes * height, 5);
  Bytes raw, prev(rowBytes, 0), row(rowBytes);
  for (int y = 0; y < height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i)
      row[i] = static_cast<uint8_t>(i / bpp * 3 + y * 2 + (i % bpp) * 40 + noise[y * rowBytes + i] % 9);
    const int type = y % 5;
    raw.push_back(static_cast<uint8_t>(type));
    for (size_t i = 0; i < rowBytes; ++i) {
      // a, b and c are the left, upper and upper-left bytes of the unfiltered image, zero before
      // the first pixel and above the first row because prev starts as zeros.
      const int a = i >= static_cast<size_t>(bpp) ? row[i - bpp] : 0, b = prev[i];
      const int c = i >= static_cast<size_t>(bpp) ? prev[i - bpp] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Paeth ties go to a, then b, then c.
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int predictor[] = {0, a, b, (a + b) / 2, paeth};
      // The filtered byte is the sample minus its predictor modulo 256; the average predictor
      // floors (a + b) / 2 since both are non-negative ints.
      raw.push_back(static_cast<uint8_t>(row[i] - predictor[type]));
    }
    // The next row predicts from this row's unfiltered samples, not from the filtered bytes just
    // written.
    prev = row;
  }
  return raw;
}

TEST(PngWholeImage, PngSuiteReadsAsTheRowPathReads) {
  const fs::path suite = fs::path(QV_SHARED_FIXTURES) / "pngsuite";
  // A missing folder fails at once rather than passing with no files compared.
  ASSERT_TRUE(fs::exists(suite)) << suite;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    if (entry.path().extension() != ".png") continue;
    ++files;
    ExpectSameBothWays(FileBytes(entry.path()), entry.path().filename().string());
  }
  // At least 50 PNG files must have been compared, so an emptied folder is not a silent pass.
  EXPECT_GE(files, 50);
}

TEST(PngWholeImage, EveryFilterAndSampleSize) {
  struct Case {
    int colorType, depth, width, height;
  };
  // Every height is at least 5, so every row filter type from 0 to 4 appears; widths of 1 and 2
  // pixels keep most bytes in the first pixel, where a and c are zero.
  for (const Case& c : {Case{6, 8, 777, 23}, Case{2, 8, 1001, 17}, Case{6, 16, 301, 11},
                        Case{2, 16, 99, 12}, Case{6, 8, 1, 9}, Case{2, 8, 2, 6}}) {
    // Four channels for type 6 and three for type 2, times the bytes per sample: 8 for 16-bit
    // RGBA, 6 for 16-bit RGB.
    const int bpp = (c.colorType == 6 ? 4 : 3) * c.depth / 8;
    const Bytes raw = FilteredRows(c.width, c.height, bpp);
    const std::string what = "type " + std::to_string(c.colorType) + " depth " +
                             std::to_string(c.depth) + " width " + std::to_string(c.width);
    const Bytes ihdr = Chunk("IHDR", Ihdr(c.width, c.height, c.depth, c.colorType));
    ExpectSameBothWays(Png({ihdr, Chunk("IDAT", Deflate(raw))}), what);
    // The stream cut into several IDAT chunks.
    const Bytes z = Deflate(raw);
    // The cuts fall at arbitrary bytes, so the zlib header or a deflate block can span chunks; the
    // last chunk takes the remainder when the size is not a multiple of 3.
    const size_t third = z.size() / 3;
    ExpectSameBothWays(Png({ihdr, Chunk("IDAT", Bytes(z.begin(), z.begin() + third)),
                            Chunk("IDAT", Bytes(z.begin() + third, z.begin() + 2 * third)),
                            Chunk("IDAT", Bytes(z.begin() + 2 * third, z.end()))}),
                       what + ", three chunks");
  }
}

TEST(PngWholeImage, UnfilteringAsTheStandardSays) {
  // Filter distances of one to eight bytes, each length being one pixel, two pixels or 333 pixels.
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (int type = 0; type < 5; ++type) {
      for (int64_t n : {int64_t{bpp}, int64_t{bpp} * 2, int64_t{bpp} * 333}) {
        const Bytes prev = Noise(static_cast<size_t>(n), 11 + static_cast<uint32_t>(type));
        const Bytes coded = Noise(static_cast<size_t>(n), 17 + static_cast<uint32_t>(bpp));
        Bytes expected(coded.size());
        for (int64_t i = 0; i < n; ++i) {
          // The reference restores bytes in order: a reads already restored bytes of this row,
          // while b and c read prev as given.
          const int a = i >= bpp ? expected[i - bpp] : 0, b = prev[i];
          const int c = i >= bpp ? prev[i - bpp] : 0;
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          const int predictor[] = {0, a, b, (a + b) / 2, paeth};
          expected[i] = static_cast<uint8_t>(coded[i] + predictor[type]);
        }
        Bytes row = coded;
        // UnfilterRow works in place over n bytes of row, with prev as the unfiltered row above
        // and bpp as the left distance.
        ASSERT_TRUE(qv::png::UnfilterRow(type, row.data(), prev.data(), n, bpp));
        EXPECT_EQ(row, expected) << "bpp " << bpp << " filter " << type << " bytes " << n;
      }
    }
  }
  Bytes row(8), prev(8);
  // Type 5 is beyond the five defined filters, so the call must report failure.
  EXPECT_FALSE(qv::png::UnfilterRow(5, row.data(), prev.data(), 8, 4));
}

// Files that are not clean go to the row path and come out as before: the whole-image reader
// never decides a failure or drops anything.
TEST(PngWholeImage, UncleanFilesReadAsTheRowPathReads) {
  // 40 × 10 pixels of 8-bit RGBA: 160 bytes a row, 161 with the filter byte.
  const int w = 40, h = 10;
  const Bytes ihdr = Chunk("IHDR", Ihdr(w, h, 8, 6));
  const Bytes raw = FilteredRows(w, h, 4);
  const Bytes good = Png({ihdr, Chunk("IDAT", Deflate(raw))});
  // The unchanged file must read whole, so each case below differs from a readable file by its one
  // change only.
  ASSERT_TRUE(Load(good, true).ok);

  Bytes badCrc = good;
  // The file ends with the IDAT CRC and then IEND's 12 bytes (length, type and CRC, no data), so
  // size − 16 is the first CRC byte.
  badCrc[badCrc.size() - 12 - 4] ^= 0xFF;  // the CRC of IDAT, just before IEND
  Bytes badAdler = Deflate(raw);
  // The last byte of a zlib stream belongs to its Adler-32 checksum.
  badAdler.back() ^= 1;
  Bytes goesOn = Deflate(raw);
  // Four bytes after the end of the zlib stream, inside the same IDAT.
  goesOn.insert(goesOn.end(), {1, 2, 3, 4});
  Bytes moreRows = raw;
  // One extra row: 4 × 40 + 1 = 161 bytes, the first row with its filter byte.
  moreRows.insert(moreRows.end(), raw.begin(), raw.begin() + 4 * w + 1);
  Bytes badFilter = raw;
  // (4 × 40 + 1) × 3 = 483 is the filter byte of the fourth row (row 3); 7 is not one of the five
  // types.
  badFilter[(4 * w + 1) * 3] = 7;
  // A keyword K, its zero separator and the text v.
  const Bytes text = Chunk("tEXt", {'K', 0, 'v'});
  const Bytes zeroIdat = Chunk("IDAT", {});
  const Bytes z = Deflate(raw);
  struct Case {
    const char* name;
    Bytes png;
  };
  const std::vector<Case> cases = {
      {"bad CRC", badCrc},
      {"bad checksum", Png({ihdr, Chunk("IDAT", badAdler)})},
      {"compressed data go on", Png({ihdr, Chunk("IDAT", goesOn)})},
      {"more rows than the image", Png({ihdr, Chunk("IDAT", Deflate(moreRows))})},
      {"rows missing", Png({ihdr, Chunk("IDAT", Deflate(Bytes(raw.begin(), raw.end() - 50)))})},
      {"unknown filter", Png({ihdr, Chunk("IDAT", Deflate(badFilter))})},
      {"text after the data", Png({ihdr, Chunk("IDAT", z), text})},
      {"text before the data", Png({ihdr, text, Chunk("IDAT", z)})},
      {"an empty IDAT chunk", Png({ihdr, zeroIdat, Chunk("IDAT", z), zeroIdat})},
  };
  // Each case compares outcomes only, whether both paths load the file or both fail it.
  for (const Case& c : cases) ExpectSameBothWays(c.png, c.name);
  // cases[6] has the text after the image data: whole-image reading must still collect its
  // keyword.
  const Loaded after = Load(cases[6].png, true);
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.keys, TIOStrings{"K"});
}

// What our own writer makes (adaptive filters, long rows) reads back exactly both ways.
TEST(PngWholeImage, WrittenImagesReadBackBothWays) {
  TImBitmap image;
  // 1500 pixels of RGB make 4500-byte rows; the noise buffer of 1500 × 40 × 4 bytes covers every
  // index y × 4500 + x.
  ASSERT_TRUE(image.Allocate(1500, 40, im24RGB));
  const Bytes noise = Noise(1500 * 40 * 4, 3);
  auto alpha = std::make_unique<TImBitmap>();
  ASSERT_TRUE(alpha->Allocate(1500, 40, im8g));
  for (int y = 0; y < 40; ++y) {
    uint8_t* row = image.Scanline(y);
    for (int x = 0; x < 1500 * 3; ++x) row[x] = static_cast<uint8_t>(x / 7 + y + noise[y * 4500 + x] % 5);
    uint8_t* a = alpha->Scanline(y);
    // The first 200 columns are fully transparent, the rest follow x modulo 256.
    for (int x = 0; x < 1500; ++x) a[x] = static_cast<uint8_t>(x < 200 ? 0 : x % 256);
  }
  alpha->AlphaFull = false;
  image.ReplaceAlphaChannel(std::move(alpha));
  qv::ByteWriter out;
  TIOParams params;
  bool aborting = false;
  qv::CodecFailure failure;
  qv::Progress progress(&aborting, &failure, {});
  ASSERT_TRUE(qv::png::Write(out, image, params, progress)) << failure.ToString();
  const Loaded whole = Load(out.Bytes(), true);
  ASSERT_TRUE(whole.ok);
  for (int y = 0; y < 40; ++y) {
    // Each written RGB row must match the whole-image read byte for byte; the ASSERT stops at the
    // first differing row.
    ASSERT_TRUE(std::equal(image.Scanline(y), image.Scanline(y) + 4500,
                           whole.pixels.begin() + y * 4500))
        << "row " << y;
  }
  // The row path must then agree with the whole-image read as well.
  ExpectSameBothWays(out.Bytes(), "written");
}

}  // namespace
