// PackBits: the codes the encoder chooses, and the decoder's handling of no-ops, clipped runs and
// data that end early.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& data) {
  Bytes out;
  qv::packbits::Encode(data.data(), data.size(), out);
  return out;
}

TEST(PackBitsTest, EncoderCodes) {
  struct Case {
    Bytes row, code;
  };
  const Case cases[] = {
      {Bytes(8, 7), {0xF9, 7}},                       // a run of 8: 1 - 8 = -7
      {{5, 5, 5}, {2, 5, 5, 5}},                      // a run of 3 stays literal
      {{1, 2, 2, 2, 2, 3}, {0, 1, 0xFD, 2, 0, 3}},    // a run of 4 between literals
      {Bytes(130, 9), {0x81, 9, 1, 9, 9}},            // 128 + 2: a full run, then literals
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.row), c.code);
  // A literal stretch longer than 128 bytes is split.
  Bytes ramp(200);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  const Bytes code = Encode(ramp);
  ASSERT_EQ(code.size(), 202u);
  EXPECT_EQ(code[0], 127);
  EXPECT_EQ(code[129], 71);
}

TEST(PackBitsTest, DecoderSkipsNoOpsClipsRunsAndReportsEarlyEnds) {
  {
    const Bytes code = {0x80, 0xFE, 4, 0x80, 1, 8, 9};  // no-op, 3 × 4, no-op, literal 8 9
    Bytes out(5);
    qv::ByteReader in = qv::ByteReader::FromMemory(code.data(), code.size());
    EXPECT_TRUE(qv::packbits::Decode(in, out.data(), out.size()));
    EXPECT_EQ(out, (Bytes{4, 4, 4, 8, 9}));
  }
  {
    const Bytes code = {0xF0, 6, 2, 1, 2, 3};  // a run of 17 into 4 bytes is clipped
    Bytes out(4);
    qv::ByteReader in = qv::ByteReader::FromMemory(code.data(), code.size());
    EXPECT_TRUE(qv::packbits::Decode(in, out.data(), out.size()));
    EXPECT_EQ(out, (Bytes{6, 6, 6, 6}));
  }
  {
    const Bytes code = {3, 1, 2};  // a literal of 4 with 2 bytes left
    Bytes out(4, 0xEE);
    qv::ByteReader in = qv::ByteReader::FromMemory(code.data(), code.size());
    EXPECT_FALSE(qv::packbits::Decode(in, out.data(), out.size()));
  }
  // Whatever the encoder writes decodes back.
  Bytes row;
  for (int i = 0; i < 500; ++i) row.push_back(static_cast<uint8_t>((i / 5) % 3 == 0 ? 1 : i * 13));
  const Bytes code = Encode(row);
  Bytes back(row.size());
  qv::ByteReader in = qv::ByteReader::FromMemory(code.data(), code.size());
  EXPECT_TRUE(qv::packbits::Decode(in, back.data(), back.size()));
  EXPECT_EQ(back, row);
}

}  // namespace
