// The PBM/PGM/PPM reader and writer: files of other programs in all six variants against an
// independent decoder, the scaling of maxima, comments, the writer's exact bytes, and the files
// that must fail cleanly.
#include "codecs/pxm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "fixture_compare.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

// Fixture directory for this codec. Its "good" subfolder pairs each file with a PNG twin holding
// the expected pixels.
const std::filesystem::path kData = std::filesystem::path(QV_TEST_DATA) / "pxm";

// The result must agree with the abort flag both ways, and the failure is copied out when asked
// for. The text is read as its raw bytes, embedded zeros included.
bool Load(const std::string& text, TImBitmap& bitmap, TIOParams& params,
          qv::CodecFailure* failure = nullptr) {
  qv::ByteReader in = qv::ByteReader::FromMemory(text.data(), text.size());
  qv::Progress progress;
  const bool ok = qv::pxm::Read(in, bitmap, params, progress, false);
  EXPECT_EQ(ok, !progress.Aborting());
  if (failure != nullptr) *failure = progress.Failure();
  return ok;
}

// Returns the written bytes as a string so that whole files can be compared exactly.
std::string Save(TImBitmap& bitmap, TIOParams& params) {
  qv::ByteWriter out;
  qv::Progress progress;
  EXPECT_TRUE(qv::pxm::Write(out, bitmap, params, progress)) << progress.Failure().ToString();
  return std::string(out.Bytes().begin(), out.Bytes().end());
}

TEST(Pxm, FilesOfOtherProgramsMatchAnIndependentDecoder) {
  const auto files = qvtest::FixtureFiles(kData / "good", {".pbm", ".pgm", ".ppm"});
  ASSERT_GE(files.size(), 12u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(qvtest::ReadWith(qv::pxm::Read, file, bitmap, params));
    qvtest::ExpectMatchesPng(bitmap, std::filesystem::path(file).replace_extension(".png"));
  }
}

TEST(Pxm, SamplesAreScaledFromTheMaximum) {
  struct Case {
    const char* name;
    std::string file;
    int bits, samples;
    std::vector<TRGB> pixels;
  };
  // Samples are scaled from the file's maximum to 0–255, rounded to nearest. 7 of 15 gives 119,
  // 500 of 1000 gives 128, 2 of 1000 gives 1, 32 of 63 gives 130 and 511 of 1023 gives 127.
  // Samples above the maximum come out as 255. A maximum above 255 reports 16 bits per sample.
  const Case cases[] = {
      {"P2 max 15", "P2 3 1 15 15 7 0", 8, 1, {MakeRGB(255, 255, 255), MakeRGB(119, 119, 119), {}}},
      {"P2 above max", "P2 2 1 15 16 99", 8, 1, {MakeRGB(255, 255, 255), MakeRGB(255, 255, 255)}},
      {"P3 max 1000", "P3 1 1 1000 1000 500 2", 8, 3, {MakeRGB(255, 128, 1)}},
      {"P5 max 3",
       std::string("P5 2 1 3\n\x01\x03", 11),
       8,
       1,
       {MakeRGB(85, 85, 85), MakeRGB(255, 255, 255)}},
      {"P6 max 63", std::string("P6 1 1 63\n\x3F\x20\x00", 13), 8, 3, {MakeRGB(255, 130, 0)}},
      {"P5 16 bits max 1023",
       std::string("P5 2 1 1023\n\x03\xFF\x01\xFF", 16),
       16,
       1,
       {MakeRGB(255, 255, 255), MakeRGB(127, 127, 127)}},
      // Full-range 16-bit colour keeps the high byte.
      {"P6 16 bits",
       std::string("P6 1 1 65535\n\x80\xFF\x12\x34\x00\x01", 19),
       16,
       3,
       {MakeRGB(0x80, 0x12, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    ASSERT_TRUE(Load(c.file, bitmap, params));
    // Without NativePixelFormat, these grey and colour variants all load as 24-bit RGB.
    EXPECT_EQ(bitmap.PixelFormat(), im24RGB);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    ASSERT_EQ(bitmap.Width(), static_cast<int>(c.pixels.size()));
    for (size_t x = 0; x < c.pixels.size(); ++x) EXPECT_EQ(bitmap.Pixel(int(x), 0), c.pixels[x]);
  }
}

TEST(Pxm, SixteenBitSamplesStayInTheNativeFormats) {
  TImBitmap bitmap;
  TIOParams params;
  params.NativePixelFormat = true;
  // With NativePixelFormat, a 16-bit grey sample, big-endian in the file, is held low byte first
  // in im16g.
  ASSERT_TRUE(Load(std::string("P5 1 1 65535\n\x12\x34", 15), bitmap, params));
  ASSERT_EQ(bitmap.PixelFormat(), im16g);
  EXPECT_EQ(bitmap.Scanline(0)[0], 0x34);
  EXPECT_EQ(bitmap.Scanline(0)[1], 0x12);

  // The same bitmap and params are reused. The colour file becomes imRGB48, with each sample's two
  // bytes swapped the same way.
  ASSERT_TRUE(Load(std::string("P6 1 1 65535\n\x12\x34\x56\x78\x9A\xBC", 19), bitmap, params));
  ASSERT_EQ(bitmap.PixelFormat(), imRGB48);
  const uint8_t* p = bitmap.Scanline(0);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 6),
            (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}));
}

TEST(Pxm, TextAndBinaryBitmapsLoadIdenticallyAndCommentsAreKept) {
  TImBitmap text, binary;
  TIOParams textParams, binaryParams;
  // Both comments are kept without their "#" and following space. The whitespace inside "00000000
  // 01" separates digits and is otherwise ignored.
  ASSERT_TRUE(Load("P1\n# first\n#second\n10 2\n1010101011\n00000000 01", text, textParams));
  // Binary rows are padded to whole bytes. 0xAA 0xC0 carry the ten bits 1010101011 and 0x00 0x40
  // carry 0000000001, the same rows as the text file.
  ASSERT_TRUE(Load(std::string("P4 10 2\n\xAA\xC0\x00\x40", 12), binary, binaryParams));
  ASSERT_EQ(text.PixelFormat(), im1g);
  ASSERT_EQ(binary.PixelFormat(), im1g);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(text.Pixel(x, y), binary.Pixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(text.Pixel(0, 0), MakeRGB(0, 0, 0));  // "1" is black
  EXPECT_EQ(text.Pixel(1, 0), MakeRGB(255, 255, 255));
  // Comments come back in file order.
  EXPECT_EQ(textParams.PxmComments, (TIOStrings{"first", "second"}));
}

TEST(Pxm, WriterChoosesTheVariantAndWritesExactBytes) {
  TImBitmap colour;
  colour.Allocate(2, 1, im24RGB);
  colour.SetPixel(0, 0, MakeRGB(1, 2, 3));
  colour.SetPixel(1, 0, MakeRGB(200, 100, 50));
  TImBitmap bits;
  bits.Allocate(3, 1, im1g);
  bits.Scanline(0)[0] = 0xA0;  // white, black, white
  TImBitmap grey;
  grey.Allocate(2, 1, im24RGB);
  grey.SetPixel(0, 0, MakeRGB(9, 9, 9));
  grey.SetPixel(1, 0, MakeRGB(250, 250, 250));

  struct Case {
    const char* name;
    TImBitmap* image;
    int bits, samples;
    TIOStrings comments;
    std::string expected;
  };
  // Colour at 8 bits becomes P6. At 16 bits each 8-bit sample is written twice, so 0xC8 becomes
  // 0xC8C8, that is × 257. With one sample the grey image becomes P5, its comment going after the
  // magic number as a "# " line. The 1-bit image becomes P4 whatever bits and samples say. Its
  // bits are inverted, because the bitmap's 1 is white and the file's 1 is black, so 101 is
  // written as 0x40.
  const Case cases[] = {
      {"P6", &colour, 8, 3, {}, std::string("P6 2 1 255\n\x01\x02\x03\xC8\x64\x32", 17)},
      {"P6 16 bits",
       &colour,
       16,
       3,
       {},
       std::string("P6 2 1 65535\n\x01\x01\x02\x02\x03\x03\xC8\xC8\x64\x64\x32\x32", 25)},
      {"P5", &grey, 8, 1, {"made here"}, std::string("P5 \n# made here\n2 1 255\n\x09\xFA", 26)},
      {"P4", &bits, 8, 3, {}, std::string("P4 3 1\n\x40", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams params;
    params.BitsPerSample = c.bits;
    params.SamplesPerPixel = c.samples;
    params.PxmComments = c.comments;
    const std::string file = Save(*c.image, params);
    EXPECT_EQ(file, c.expected);
    TImBitmap back;
    TIOParams backParams;
    ASSERT_TRUE(Load(file, back, backParams));
    // Reading each file back must give the pixels and comments it was written from.
    for (int x = 0; x < c.image->Width(); ++x) EXPECT_EQ(back.Pixel(x, 0), c.image->Pixel(x, 0));
    EXPECT_EQ(backParams.PxmComments, c.comments);
  }
}

TEST(Pxm, DamagedFilesFailCleanly) {
  struct Case {
    const char* name;
    std::string file;
    qv::FailKind kind;
  };
  // A maximum of 0 or above 65535, a width of 0, a missing size and the magic P7 are all corrupt.
  // Data short of width × height × samples is truncated. The 2 × 2 P6 needs 12 bytes and has 3,
  // and the 2 × 1 P3 needs 6 numbers but has 5 before its spaces. The 30000 × 30000 P4 holding one
  // byte must also report truncation.
  const Case cases[] = {
      {"maximum 0", "P2 1 1 0 0", qv::FailKind::kCorrupt},
      {"maximum above 65535", "P5 1 1 65536 \x01", qv::FailKind::kCorrupt},
      {"width 0", "P6 0 1 255 ", qv::FailKind::kCorrupt},
      {"unknown magic", "P7 1 1 255 ", qv::FailKind::kCorrupt},
      {"binary rows cut", std::string("P6 2 2 255\n\x01\x02\x03", 14), qv::FailKind::kTruncated},
      {"text samples cut", "P3 2 1 255 1 2 3 4 5          ", qv::FailKind::kTruncated},
      {"huge claim", "P4 30000 30000\n\x01", qv::FailKind::kTruncated},
      {"no size", "P1", qv::FailKind::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImBitmap bitmap;
    TIOParams params;
    qv::CodecFailure failure;
    EXPECT_FALSE(Load(c.file, bitmap, params, &failure));
    EXPECT_EQ(failure.kind, c.kind) << failure.ToString();
  }
}

}  // namespace
