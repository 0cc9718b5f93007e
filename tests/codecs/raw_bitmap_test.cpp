// Raw bitmaps (format id 21): every pixel format written and read back as held (palette,
// PaletteUsed, alpha channel), the conversion other readers make unless the file's own pixel
// format is asked for, rows of another alignment, detection by content, and damaged records.
#include "codecs/raw_bitmap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the bitmap as one record with default params and expects success.
Bytes Save(TImBitmap& bitmap) {
  qv::ByteWriter out;
  TIOParams params;
  qv::Progress progress;
  EXPECT_TRUE(qv::raw_bitmap::Write(out, bitmap, params, progress));
  return out.Bytes();
}

// With paramsOnly, only the header is read into params. The result must agree with the abort flag,
// and the failure is copied out when asked for.
bool Load(const Bytes& file, TImBitmap& bitmap, TIOParams& params, bool paramsOnly = false,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
  qv::Progress progress;
  const bool ok = qv::raw_bitmap::Read(in, bitmap, params, progress, paramsOnly);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// A bitmap of every byte pattern its rows hold (padding included, as held).
void Pattern(TImBitmap& bitmap, int width, int height, TImPixelFormat format) {
  ASSERT_TRUE(bitmap.Allocate(width, height, format));
  for (int y = 0; y < height; ++y) {
    // Each row byte gets y × 31 + i × 7, so any byte lost or moved in a round trip shows.
    for (int i = 0; i < bitmap.RowLen(); ++i)
      bitmap.Scanline(y)[i] = static_cast<uint8_t>(y * 31 + i * 7);
  }
}

// Compares only the bytes that hold pixels, so rows with different padding can still match. Five
// im24RGB pixels give 15 bytes whatever the row length.
void ExpectSameRows(const TImBitmap& a, const TImBitmap& b) {
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
  const int bytes = static_cast<int>(RowLength(a.Width(), PixelFormatBitCount(a.PixelFormat()), 8));
  for (int y = 0; y < a.Height(); ++y)
    EXPECT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), static_cast<size_t>(bytes)), 0) << y;
}

TEST(RawBitmap, EveryPixelFormatReadsBackAsHeld) {
  // Skips format 0, which the damaged-record test shows is rejected; every id after it is written
  // and read back.
  for (int f = 1; f < kPixelFormatCount; ++f) {
    const auto format = static_cast<TImPixelFormat>(f);
    SCOPED_TRACE(PixelFormatName(format));
    TImBitmap bitmap;
    Pattern(bitmap, 5, 3, format);
    if (format == im8p) {
      bitmap.SetPaletteLength(4);
      // Four entries (i × 60, 255 − i, i) make entry 3 (180, 252, 3). PaletteUsed and
      // ColorMapCount must both come back as 4.
      for (int i = 0; i < 4; ++i) bitmap.SetPaletteEntry(i, MakeRGB(i * 60, 255 - i, i));
      bitmap.SetPaletteUsed(4);
    }
    TIOParams params;
    // Asks for the record's own pixel format instead of a conversion.
    params.NativePixelFormat = true;
    TImBitmap back;
    ASSERT_TRUE(Load(Save(bitmap), back, params));
    ExpectSameRows(bitmap, back);
    // Pattern makes no alpha plane, and the round trip must not add one.
    EXPECT_FALSE(back.HasAlphaChannel());
    EXPECT_EQ(params.Width, 5);
    EXPECT_EQ(params.Height, 3);
    // Bits per sample times samples per pixel must equal the format's bit count.
    EXPECT_EQ(params.BitsPerSample * params.SamplesPerPixel, PixelFormatBitCount(format));
    if (format == im8p) {
      EXPECT_EQ(back.PaletteUsed(), 4);
      EXPECT_EQ(back.PaletteEntry(3), MakeRGB(180, 252, 3));
      EXPECT_EQ(params.ColorMapCount, 4);
    }
  }
}

TEST(RawBitmap, AlphaChannelTravelsWithItsFullFlag) {
  TImBitmap bitmap;
  Pattern(bitmap, 3, 2, im24RGB);
  // The plane is opaque except for 40 at (2, 1), and AlphaFull is cleared; both the values and the
  // flag must come back.
  bitmap.AlphaChannel()->Fill(255);
  bitmap.AlphaChannel()->Scanline(1)[2] = 40;
  bitmap.AlphaChannel()->AlphaFull = false;
  TIOParams params;
  TImBitmap back;
  ASSERT_TRUE(Load(Save(bitmap), back, params));
  ExpectSameRows(bitmap, back);
  ASSERT_TRUE(back.HasAlphaChannel());
  EXPECT_EQ(back.Alpha(2, 1), 40);
  EXPECT_EQ(back.Alpha(0, 0), 255);
  EXPECT_FALSE(back.AlphaChannelIfAny()->AlphaFull);
}

TEST(RawBitmap, OtherFormatsComeAsColourUnlessTheOwnFormatIsAsked) {
  // Grey levels 0 and 200 in a 16-bit grey image; black and white stays 1-bit.
  TImBitmap grey;
  ASSERT_TRUE(grey.Allocate(2, 1, im16g));
  grey.Scanline(0)[0] = grey.Scanline(0)[1] = 0;
  grey.Scanline(0)[2] = 0x48;
  grey.Scanline(0)[3] = 0xC8;  // 0xC848 = 200 × 257
  TIOParams params;
  TImBitmap back;
  // params leaves NativePixelFormat unset, so the 16-bit grey arrives as im24RGB with level 200.
  ASSERT_TRUE(Load(Save(grey), back, params));
  EXPECT_EQ(back.PixelFormat(), im24RGB);
  EXPECT_EQ(back.Pixel(1, 0), MakeRGB(200, 200, 200));
  TImBitmap bits;
  Pattern(bits, 9, 2, im1g);
  // A 1-bit record stays im1g even without NativePixelFormat.
  ASSERT_TRUE(Load(Save(bits), back, params));
  EXPECT_EQ(back.PixelFormat(), im1g);
}

TEST(RawBitmap, RowsOfAnotherAlignmentAreTakenAsTheyAre) {
  // Three im24RGB pixels in rows aligned to 8 bits: 9 bytes a row, no padding.
  TImBitmap bitmap;
  // The alignment is set before allocating, so the rows hold 3 × 3 = 9 bytes with no padding.
  bitmap.SetRowAlign(8);
  Pattern(bitmap, 3, 4, im24RGB);
  ASSERT_EQ(bitmap.RowLen(), 9);
  const Bytes file = Save(bitmap);
  TIOParams params;
  TImBitmap back;
  ASSERT_TRUE(Load(file, back, params));
  // Read realigns the rows to 12 bytes, the next multiple of 4 at or above 9.
  EXPECT_EQ(back.RowLen(), 12);
  ExpectSameRows(bitmap, back);
  // The objects file keeps the record's alignment.
  qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
  qv::raw_bitmap::RecordHeader header;
  qv::raw_bitmap::RecordOptions keep;
  keep.keepRowAlign = true;
  qv::Progress progress;
  TImBitmap kept;
  // The reader starts at byte 0, so the written file is the record itself. keepRowAlign keeps the
  // 9-byte rows.
  ASSERT_TRUE(qv::raw_bitmap::ReadRecord(in, kept, header, keep, progress));
  EXPECT_EQ(kept.RowLen(), 9);
  ExpectSameRows(bitmap, kept);
}

TEST(RawBitmap, IsFoundByItsContentAndWrittenByItsId) {
  TImBitmap bitmap;
  Pattern(bitmap, 4, 4, im24RGB);
  // The process id keeps the temporary name apart from other test processes running at the same
  // time.
  const std::string name = testing::TempDir() + "qv-raw-bitmap-" + std::to_string(getpid());
  TImageIO writer(&bitmap);
  ASSERT_TRUE(writer.SaveToFile(name, fmtBMPRAW)) << writer.LastFailure().ToString();
  TImBitmap back;
  TImageIO reader(&back);
  // No format is named here, so the loader must recognise the record by its content and report
  // fmtBMPRAW.
  ASSERT_TRUE(reader.LoadFromFile(name)) << reader.LastFailure().ToString();
  EXPECT_EQ(reader.Params().FileType, fmtBMPRAW);
  ExpectSameRows(bitmap, back);
  std::remove(name.c_str());
}

TEST(RawBitmap, HeaderAloneAllocatesNothing) {
  TImBitmap bitmap;
  Pattern(bitmap, 7, 2, im8g);
  TIOParams params;
  TImBitmap untouched;
  // Reading with paramsOnly fills the size and sample bits but leaves the bitmap empty.
  ASSERT_TRUE(Load(Save(bitmap), untouched, params, true));
  EXPECT_TRUE(untouched.IsEmpty());
  EXPECT_EQ(params.Width, 7);
  EXPECT_EQ(params.BitsPerSample, 8);
}

TEST(RawBitmap, DamagedRecordsFailWithAKind) {
  TImBitmap bitmap;
  Pattern(bitmap, 3, 2, im24RGB);
  // Filling the alpha plane makes the record end with alpha data after the rows, which the last
  // cases damage.
  bitmap.AlphaChannel()->Fill(7);
  const Bytes good = Save(bitmap);
  // Returns a copy of good with the listed bytes written in order from `at`.
  auto patched = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = good;
    for (uint8_t v : bytes) b[at++] = v;
    return b;
  };
  // Offsets: magic 0, version 12, palette count 16, width 20, height 24, format 28, alpha full 29,
  // palette used 30, held 34, row alignment 71, rows 75; the alpha flag after the rows.
  const size_t alphaFlag = 75 + 2 * 12;
  struct Case {
    const char* name;
    Bytes file;
    qv::FailKind kind;
  };
  // Each im24RGB row of 3 pixels takes 12 bytes, so the alpha flag sits at 75 + 24 = 99. These
  // values are corrupt: a version of -1, a palette of 257 (0x0101), pixel formats 0 and 11, a row
  // alignment of 12 and an alpha flag of 2. A size far beyond the bytes present, and a file cut in
  // its header, rows or alpha data, are truncated.
  const Case cases[] = {
      {"no magic", patched(0, {'X'}), qv::FailKind::kCorrupt},
      {"version -1", patched(12, {0xFF, 0xFF, 0xFF, 0xFF}), qv::FailKind::kCorrupt},
      {"palette of 257", patched(16, {0x01, 0x01}), qv::FailKind::kCorrupt},
      {"width 0", patched(20, {0}), qv::FailKind::kCorrupt},
      {"pixel format 0", patched(28, {0}), qv::FailKind::kCorrupt},
      {"pixel format 11", patched(28, {11}), qv::FailKind::kCorrupt},
      {"row alignment 12", patched(71, {12}), qv::FailKind::kCorrupt},
      {"alpha flag 2", patched(alphaFlag, {2}), qv::FailKind::kCorrupt},
      {"huge claim", patched(20, {0x00, 0x40, 0, 0, 0x00, 0x40}), qv::FailKind::kTruncated},
      {"header cut", Bytes(good.begin(), good.begin() + 40), qv::FailKind::kTruncated},
      {"rows cut", Bytes(good.begin(), good.begin() + 80), qv::FailKind::kTruncated},
      {"alpha cut", Bytes(good.begin(), good.end() - 5), qv::FailKind::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap back;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(c.file, back, params, false, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
    // Every failure names fmtBMPRAW as its format.
    EXPECT_EQ(failure.format, fmtBMPRAW);
  }
}

}  // namespace
