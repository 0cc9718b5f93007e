// Content detection: one minimal sample per format, the order of the probes, and file-level
// detection with its three modes.
#include "io/detect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs ints into bytes, keeping only the low 8 bits of each, so values such as tag >> 8 fit.
Bytes B(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<uint8_t>(v));
  return b;
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
// Concatenation by value: the left operand is a copy, so neither input changes.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// A little-endian TIFF whose first directory (at offset 8, or `ifdAt`) holds `tags` as shorts.
Bytes Tiff(std::vector<std::pair<int, int>> tags, const Bytes& head = B({'I', 'I', 42, 0}),
           int ifdAt = 8) {
  // Header, then the four-byte directory offset; resize pads with zeros up to ifdAt, and would cut
  // the header if ifdAt were below 8.
  Bytes b = head + B({ifdAt, 0, 0, 0});
  b.resize(static_cast<size_t>(ifdAt), 0);
  // The two-byte entry count holds only the low byte of the size, so fewer than 256 tags fit.
  b = b + B({static_cast<int>(tags.size()), 0});
  for (auto [tag, value] : tags) {
    // Each 12-byte entry: tag, type 3 (SHORT in TIFF), count 1, then the value in the first two
    // bytes of the four-byte value field.
    b = b + B({tag & 0xFF, tag >> 8, 3, 0, 1, 0, 0, 0, value & 0xFF, value >> 8, 0, 0});
  }
  // A zero next-directory offset ends the chain.
  return b + Zeros(4);
}

// Runs stream detection over the bytes through an in-memory reader starting at position 0.
int Detect(const Bytes& bytes) {
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  return FindStreamFormat(in);
}

TEST(Detect, OneSamplePerFormat) {
  const Bytes png = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Zeros(8);
  const Bytes ico =
      B({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}) + Zeros(40);
  Bytes cur = ico;
  cur[2] = 2;
  cur[10] = 5;  // hot spot where icons keep planes and bit count
  cur[12] = 9;
  Bytes hdPhoto =
      Tiff({{48256, 1}, {48257, 1}, {48129, 1}, {48320, 1}, {48321, 1}}, B({'I', 'I', 0xBC, 1}));
  // The directory starts at 16, leaving bytes 8 to 15 free for the marker written next; the same
  // tags at offset 8 detect as plain TIFF.
  Bytes cr2 = Tiff({{256, 10}, {257, 10}}, B({'I', 'I', 42, 0}), 16);
  cr2[8] = 'C';
  cr2[9] = 'R';
  struct Case {
    const char* name;
    Bytes bytes;
    int format;
  };
  // The JPEG XL codestream carrying a JPEG start of image in its first bytes still detects as JPEG
  // XL, so that probe wins over the JPEG search, which finds a start of image after 149 leading
  // bytes but not after 150.
  const Case cases[] = {
      {"JFIF stream header of exactly 12 bytes", Text("JFIF") + Zeros(8), fmtJPEG},
      {"GIF", Text("GIF89a") + Zeros(7), fmtGIF},
      {"PCX2 stream header", Text("PCX2") + Zeros(8), fmtPCX},
      {"PCX stream header", B({'P', 'C', 'X', 0}), fmtPCX},
      {"BMP", Text("BM") + Zeros(12), fmtBMP},
      {"PCX", B({10, 5}) + Zeros(126), fmtPCX},
      {"TIFF stream header", Text("TIFF") + Zeros(8), fmtTIFF},
      {"HD Photo", hdPhoto, fmtHDP},
      {"TIFF", Tiff({{256, 10}, {257, 10}}), fmtTIFF},
      {"big-endian TIFF", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2, 1, 0, 0,  3, 0, 0, 0, 1, 0,
                                10,  0,   0, 1,  1, 0, 3, 0, 0, 0, 1, 0, 10, 0, 0, 0, 0, 0, 0},
       fmtTIFF},
      {"CR2: TIFF with the camera-raw header", cr2, fmtRAW},
      {"DNG without a camera-raw decoder", Tiff({{256, 10}, {257, 10}, {262, 32803}}), fmtUnknown},
      {"PNG", png, fmtPNG},
      {"DICOM", Zeros(128) + Text("DICM"), fmtDICOM},
      {"icon", ico, fmtICO},
      {"cursor", cur, fmtCUR},
      {"TGA", B({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3}), fmtTGA},
      {"PPM", Text("P6\n# comment\n2 3\n255\n") + Zeros(18), fmtPXM},
      {"JP2", B({0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}), fmtJP2},
      {"J2K", B({0xFF, 0x4F, 0xFF, 0x51}) + Zeros(4), fmtJ2K},
      {"AVI", Text("RIFF") + Zeros(4) + Text("AVI "), fmtAVI},
      {"DCX", B({0xB1, 0x68, 0xDE, 0x3A, 12, 0, 0, 0, 0, 0, 0, 0}) + Zeros(4), fmtDCX},
      {"DCX with a page beyond the end", B({0xB1, 0x68, 0xDE, 0x3A, 99, 0, 0, 0, 0, 0, 0, 0}),
       fmtUnknown},
      {"placeable WMF", B({0xD7, 0xCD, 0xC6, 0x9A}) + Zeros(18), fmtWMF},
      {"plain WMF", B({1, 0, 9, 0, 0, 3}) + Zeros(12), fmtWMF},
      {"EMF", B({1, 0, 0, 0}) + Zeros(36) + Text(" EMF"), fmtEMF},
      {"PSD", Text("8BPS") + B({0, 1}), fmtPSD},
      {"vector objects", Text("VOFW") + Zeros(4), fmtVOF},
      {"layered image", Text("LAYEREDCANVAS"), fmtLYR},
      {"vector advanced file", B({17, 0, 0, 0}) + Text("LAYEREDCANVAS") + Text("VOFW"), fmtALL},
      {"JPEG XL codestream", B({0xFF, 0x0A, 0xFA, 0x1F}) + Zeros(8), fmtJXL},
      {"JPEG XL codestream holding a JPEG start of image",
       B({0xFF, 0x0A, 0xFA, 0x1F, 0xFF, 0xD8, 0xFF, 0xE0}) + Zeros(8), fmtJXL},
      {"JPEG XL container",
       B({0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}) + Zeros(4), fmtJXL},
      {"JPEG", B({0xFF, 0xD8, 0xFF, 0xE0}) + Zeros(16), fmtJPEG},
      {"JPEG after 149 other bytes", Bytes(149, 'x') + B({0xFF, 0xD8, 0xFF, 0xE0}), fmtJPEG},
      {"JPEG after 150 other bytes", Bytes(150, 'x') + B({0xFF, 0xD8, 0xFF, 0xE0}), fmtUnknown},
      {"empty", Bytes(), fmtUnknown},
      {"a GIF too short for its probe", Text("GIF89a"), fmtUnknown},
      {"text", Text("hello, world, this is not an image"), fmtUnknown},
  };
  // The case name is printed with a failure, since all cases share one loop.
  for (const Case& c : cases) EXPECT_EQ(Detect(c.bytes), c.format) << c.name;
}

TEST(Detect, ThePositionIsLeftAsItWas) {
  const Bytes bytes = Text("junk!") + Text("BM") + Zeros(12);
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  // Detection starts at the current position, past the five junk bytes, and must restore it
  // without setting the failure state.
  in.Seek(5);
  EXPECT_EQ(FindStreamFormat(in), fmtBMP);
  EXPECT_EQ(in.Tell(), 5);
  EXPECT_FALSE(in.Failed());
}

TEST(Detect, FileModes) {
  qvtest::TempDir dir;
  // Writes the bytes to a file in the temporary folder and returns its path.
  auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  const Bytes png = B({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + Zeros(8);
  const Bytes bmp = Text("BM") + Zeros(40);
  const Bytes ico =
      B({0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0}) + Zeros(40);
  Bytes cur = ico;
  cur[2] = 2;
  // File names whose extension disagrees with the content, agrees with it, or has no recognisable
  // content behind it.
  const std::string pngAsJpg = write("a.jpg", png);
  const std::string bmpAsDat = write("b.dat", bmp);
  const std::string junkBmp = write("c.bmp", Text("nothing to see"));
  const std::string curAsIco = write("d.ico", cur);
  const std::string tiffAsCr2 = write("e.cr2", Tiff({{256, 10}, {257, 10}}));
  const std::string pngAsPng = write("f.png", png);

  struct Case {
    std::string file;
    int mode0, mode1, mode2;
  };
  // Mode 0 goes by content alone; mode 1 gives fmtUnknown when content and extension disagree,
  // except that an .ico file holding a cursor is taken as an icon; mode 2 falls back to the
  // extension when the content is unrecognised, but not for a missing file. A plain TIFF named
  // .cr2 is camera raw in every mode.
  const Case cases[] = {
      {pngAsJpg, fmtPNG, fmtUnknown, fmtPNG},
      {bmpAsDat, fmtBMP, fmtUnknown, fmtBMP},
      {junkBmp, fmtUnknown, fmtUnknown, fmtBMP},
      {curAsIco, fmtCUR, fmtICO, fmtCUR},
      {tiffAsCr2, fmtRAW, fmtRAW, fmtRAW},
      {pngAsPng, fmtPNG, fmtPNG, fmtPNG},
      {(dir / "missing.png").string(), fmtUnknown, fmtUnknown, fmtUnknown},
      {"", fmtUnknown, fmtUnknown, fmtUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindFileFormat(c.file, 0), c.mode0) << c.file;
    EXPECT_EQ(FindFileFormat(c.file, 1), c.mode1) << c.file;
    EXPECT_EQ(FindFileFormat(c.file, 2), c.mode2) << c.file;
  }
}

}  // namespace
