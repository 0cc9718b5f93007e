// The CCITT coder: every scheme codes rows that decode back bit for bit, with either bit order;
// the stream forms the TIFF writer relies on (EOL and tag bits of Group 3 2-D, EOFB of Group 4);
// damaged data stop the decoding without writing past the rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/ccitt.h"

namespace {

using qv::ccitt::Options;
using qv::ccitt::Scheme;

// Rows with long and short runs of both colours, runs across bytes, rows starting and ending
// black, an all-white and an all-black row, and a row longer than the 2560 make-up code.
std::vector<uint8_t> TestRows(int width, int height, int stride) {
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * height, 0);
  auto set = [&](int x, int y) {
    rows[static_cast<size_t>(y) * stride + x / 8] |= 0x80 >> (x % 8);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool black = false;
      switch (y % 6) {
        case 0:
          black = false;
          break;
        case 1:
          black = true;
          break;
        case 2:
          black = ((x * 7 + y) / 5) % 3 == 0;
          break;
        case 3:
          black = x < 3 || x >= width - 2 || (x / 70) % 2 == 1;
          break;
        case 4:
          black = (x % 2) == 0;
          break;
        default:
          black = x > y && x < y + 2700;
          break;
      }
      if (black) set(x, y);
    }
  }
  return rows;
}

struct SchemeCase {
  Scheme scheme;
  int k;
  bool eol;
  bool endOfBlock;
  bool byteAlignEol;
};

TEST(CcittTest, EverySchemeRoundTripsBitForBit) {
  const SchemeCase cases[] = {
      {Scheme::kModifiedHuffman, 0, false, false, false},
      {Scheme::kGroup3_1D, 0, true, false, false},
      {Scheme::kGroup3_1D, 0, false, false, false},
      {Scheme::kGroup3_1D, 0, true, true, true},
      {Scheme::kGroup3_2D, 4, true, false, false},
      {Scheme::kGroup3_2D, 0, true, true, false},
      {Scheme::kGroup4, 0, false, false, false},
      {Scheme::kGroup4, 0, false, true, false},
  };
  for (int width : {1, 13, 3000}) {
    const int height = 18, stride = (width + 7) / 8 + 3;
    const std::vector<uint8_t> rows = TestRows(width, height, stride);
    for (const SchemeCase& c : cases) {
      for (bool lsb : {false, true}) {
        Options o;
        o.scheme = c.scheme;
        o.k = c.k;
        o.eol = c.eol;
        o.endOfBlock = c.endOfBlock;
        o.byteAlignEol = c.byteAlignEol;
        o.lsbFirst = lsb;
        std::vector<uint8_t> code;
        qv::ccitt::Encode(rows.data(), width, height, stride, o, code);
        std::vector<uint8_t> back(rows.size(), 0xAA);
        ASSERT_EQ(
            qv::ccitt::Decode(code.data(), code.size(), back.data(), width, height, stride, o),
            height)
            << "scheme " << static_cast<int>(c.scheme) << " width " << width << " lsb " << lsb;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * stride + x / 8;
            ASSERT_EQ((back[at] >> (7 - x % 8)) & 1, (rows[at] >> (7 - x % 8)) & 1)
                << "scheme " << static_cast<int>(c.scheme) << " width " << width << " at " << x
                << "," << y;
          }
        }
      }
    }
  }
}

TEST(CcittTest, StreamFormsOfTheTiffWriter) {
  // Two white rows of 8 pixels. A white run of 8 is 10011.
  const std::vector<uint8_t> rows(2, 0);
  Options g32d;
  g32d.scheme = Scheme::kGroup3_2D;
  g32d.k = 0;
  std::vector<uint8_t> code;
  qv::ccitt::Encode(rows.data(), 8, 2, 1, g32d, code);
  // EOL, 1, 10011, EOL, 0, vertical 0 (1): 000000000001 1 10011 000000000001 0 1
  EXPECT_EQ(code, (std::vector<uint8_t>{0x00, 0x1C, 0xC0, 0x05}));

  Options g4;
  g4.endOfBlock = true;
  code.clear();
  qv::ccitt::Encode(rows.data(), 8, 2, 1, g4, code);
  // Two vertical-0 codes, then EOFB (two EOLs), padded: 11 000000000001 000000000001 00
  EXPECT_EQ(code, (std::vector<uint8_t>{0xC0, 0x04, 0x00, 0x40}));

  Options mh;
  mh.scheme = Scheme::kModifiedHuffman;
  code.clear();
  qv::ccitt::Encode(rows.data(), 8, 2, 1, mh, code);
  EXPECT_EQ(code, (std::vector<uint8_t>{0x98, 0x98}));  // each row on its own byte
}

TEST(CcittTest, DamagedDataStopWithinTheRows) {
  const int width = 40, height = 6, stride = 5;
  const std::vector<uint8_t> rows = TestRows(width, height, stride);
  Options g4;
  std::vector<uint8_t> code;
  qv::ccitt::Encode(rows.data(), width, height, stride, g4, code);
  // Cut short: fewer rows, never a write past the rows (the guard bytes stay).
  for (size_t keep : {size_t{0}, size_t{1}, code.size() / 2}) {
    std::vector<uint8_t> back(static_cast<size_t>(stride) * height + 8, 0x5A);
    const int got = qv::ccitt::Decode(code.data(), keep, back.data(), width, height, stride, g4);
    EXPECT_LT(got, height);
    for (size_t i = static_cast<size_t>(stride) * height; i < back.size(); ++i)
      EXPECT_EQ(back[i], 0x5A);
  }
  // Garbage: all zero bits and all one bits.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> junk(64, fill);
    std::vector<uint8_t> back(static_cast<size_t>(stride) * height, 0x5A);
    for (Scheme s :
         {Scheme::kModifiedHuffman, Scheme::kGroup3_1D, Scheme::kGroup3_2D, Scheme::kGroup4}) {
      Options o;
      o.scheme = s;
      EXPECT_LE(qv::ccitt::Decode(junk.data(), junk.size(), back.data(), width, height, stride, o),
                height);
    }
  }
}

// Uncompressed mode (the T.4 extension): entered from 2-D or 1-D coding, pixels coded one by one
// ("01" a white and a black pixel, "1" a black one, "000001" five white ones, "0001" three white
// and a black one), left by an exit code whose last bit gives the colour of the next run.
TEST(CcittTest, UncompressedModeIsDecoded) {
  struct Case {
    const char* what;
    Scheme scheme;
    const char* bits;
    uint8_t row[2];
  };
  // Code words apart by spaces.
  const Case cases[] = {
      // W B B W W W W W W W W B, the whole row uncompressed.
      {"2-D", Scheme::kGroup4, "0000001111 01 1 000001 0001 0000001 0", {0x60, 0x10}},
      {"1-D", Scheme::kGroup3_1D, "000000001111 01 1 000001 0001 0000001 0", {0x60, 0x10}},
      // A white run of 3, two black pixels uncompressed, exit into a white run of 7.
      {"1-D from a run", Scheme::kGroup3_1D, "1000 000000001111 1 1 0000001 0 1111", {0x18, 0}},
      // A black pixel, an exit after one white pixel into white, then vertical mode V0 against
      // the white reference row ends the row.
      {"2-D exit with white pixels", Scheme::kGroup4, "0000001111 1 00000001 0 1", {0x80, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data;
    int count = 0;
    uint8_t byte = 0;
    for (const char* p = c.bits; *p != 0; ++p) {
      if (*p == ' ') continue;
      byte = static_cast<uint8_t>(byte << 1 | (*p - '0'));
      if (++count % 8 == 0) data.push_back(byte), byte = 0;
    }
    if (count % 8 != 0) data.push_back(static_cast<uint8_t>(byte << (8 - count % 8)));
    Options o;
    o.scheme = c.scheme;
    uint8_t row[2] = {0xAA, 0xAA};
    EXPECT_EQ(qv::ccitt::Decode(data.data(), data.size(), row, 12, 1, 2, o), 1);
    EXPECT_EQ(row[0], c.row[0]);
    EXPECT_EQ(row[1] & 0xF0, c.row[1]);
  }
}

}  // namespace
