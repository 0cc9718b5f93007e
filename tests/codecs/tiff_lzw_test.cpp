// The TIFF LZW coder: rows coded strip by strip through the hooks decode back exactly, across the
// code width changes and table resets; the hooks are installed by the image I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "codecs/tiff_lzw.h"
#include "image/global_settings.h"
#include "io/image_io.h"

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed, int alphabet) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>((seed >> 16) % static_cast<uint32_t>(alphabet));
  }
  return v;
}

TEST(TiffLzwTest, RowsRoundTripThroughTheHooks) {
  struct Case {
    size_t rowLen;
    int rows;
    int alphabet;  // 256: hardly compressible, many table resets; 2: long strings
  };
  for (const Case& c :
       {Case{1, 1, 256}, Case{7, 40, 3}, Case{300, 200, 256}, Case{5000, 30, 2}, Case{64, 64, 1}}) {
    const std::vector<uint8_t> data = Noise(c.rowLen * static_cast<size_t>(c.rows), 7, c.alphabet);
    std::vector<uint8_t> code;
    void* state = nullptr;
    for (int y = 0; y < c.rows; ++y) {
      qv::tifflzw::TiffLzwEncode(data.data() + y * c.rowLen, static_cast<int64_t>(c.rowLen), &code,
                                 &state);
    }
    qv::tifflzw::TiffLzwEncode(nullptr, 0, &code, &state);
    EXPECT_EQ(state, nullptr);
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0], 0x80);  // the clear code 256 in 9 bits opens the strip
    void* dstate = nullptr;
    for (int y = 0; y < c.rows; ++y) {
      const uint8_t* row = qv::tifflzw::TiffLzwDecode(code.data(), code.size(),
                                                      static_cast<int64_t>(c.rowLen), &dstate, 1);
      ASSERT_NE(row, nullptr) << "row " << y;
      ASSERT_TRUE(std::equal(row, row + c.rowLen, data.begin() + y * static_cast<long>(c.rowLen)))
          << "row " << y << " of rows of " << c.rowLen;
    }
    // The end code: no further row.
    EXPECT_EQ(qv::tifflzw::TiffLzwDecode(code.data(), code.size(), 1, &dstate, 1), nullptr);
    qv::tifflzw::TiffLzwDecode(nullptr, 0, 0, &dstate, 1);
    EXPECT_EQ(dstate, nullptr);
  }
}

TEST(TiffLzwTest, KnownCodesAndTheWidthSwitch) {
  // Clear, 'A', 'B', 258 ("AB"), end, in 9 bits: 100000000 001000001 001000010 100000010 100000001
  const std::vector<uint8_t> code = {0x80, 0x10, 0x48, 0x50, 0x28, 0x08};
  std::vector<uint8_t> out(4);
  EXPECT_EQ(qv::tifflzw::DecodeStrip(code.data(), code.size(), out.data(), out.size(), false), 4u);
  EXPECT_EQ(out, (std::vector<uint8_t>{'A', 'B', 'A', 'B'}));
  // 600 distinct pairs push the table past 511 entries: codes switch to 10 bits on the way.
  std::vector<uint8_t> data;
  for (int i = 0; i < 600; ++i) {
    data.push_back(static_cast<uint8_t>(i));
    data.push_back(static_cast<uint8_t>(i * 7 + 3));
  }
  std::vector<uint8_t> coded;
  qv::tifflzw::EncodeStream(data.data(), data.size(), coded);
  std::vector<uint8_t> back(data.size());
  EXPECT_EQ(qv::tifflzw::DecodeStrip(coded.data(), coded.size(), back.data(), back.size(), false),
            data.size());
  EXPECT_EQ(back, data);
  // A code beyond the next free one is damage: decoding stops, the rest stays zero.
  std::vector<uint8_t> bad = {0x80, 0x10, 0x7F, 0xE0};  // clear, 'A', then 511
  bool damaged = false;
  std::vector<uint8_t> out2(3, 9);
  EXPECT_EQ(
      qv::tifflzw::DecodeStrip(bad.data(), bad.size(), out2.data(), out2.size(), false, &damaged),
      1u);
  EXPECT_TRUE(damaged);
  EXPECT_EQ(out2, (std::vector<uint8_t>{'A', 0, 0}));
}

// A plain coder with the same rules as the one under test: strings found in an ordered map, codes
// written bit by bit, a clear code once the table reaches 4094 entries, the code width growing when
// the next code no longer fits, one string counted after the last code before the end code.
std::vector<uint8_t> ReferenceCode(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  int bits = 9, next = 258, filled = 0;
  uint8_t byte = 0;
  std::map<std::pair<int, int>, int> table;
  auto put = [&](int code) {
    for (int k = bits - 1; k >= 0; --k) {
      byte = static_cast<uint8_t>(byte << 1 | ((code >> k) & 1));
      if (++filled == 8) out.push_back(byte), filled = 0, byte = 0;
    }
  };
  auto added = [&] {
    if (next >= 4094) {
      put(256);
      table.clear();
      next = 258, bits = 9;
    } else if (next > (1 << bits) - 1) {
      ++bits;
    }
  };
  put(256);
  int ent = -1;
  for (uint8_t c : data) {
    if (ent < 0) {
      ent = c;
      continue;
    }
    const auto found = table.find({ent, c});
    if (found != table.end()) {
      ent = found->second;
      continue;
    }
    put(ent);
    table[{ent, c}] = next++;
    added();
    ent = c;
  }
  if (ent >= 0) {
    put(ent);
    ++next;
    added();
  }
  put(257);
  if (filled > 0) out.push_back(static_cast<uint8_t>(byte << (8 - filled)));
  return out;
}

TEST(TiffLzwTest, CodesAsThePlainCoderDoes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    size_t row;  // fed to the hook in rows of this many bytes (0: one call)
  };
  std::vector<uint8_t> ramp(70000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i * i >> 7);
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"one byte", {42}, 0},
      {"two bytes", {7, 7}, 1},
      {"a long run", std::vector<uint8_t>(100000, 9), 4096},
      // Random bytes fill the 4094-entry table every few thousand bytes: many clear codes.
      {"random", Noise(200000, 3, 256), 1000},
      {"random, odd rows", Noise(50001, 5, 256), 7},
      {"four letters", Noise(300000, 11, 4), 5760},
      {"a ramp", ramp, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> expected = ReferenceCode(c.data);
    std::vector<uint8_t> stream;
    qv::tifflzw::EncodeStream(c.data.data(), c.data.size(), stream);
    EXPECT_EQ(stream, expected) << c.name;
    // Through the hook, row by row, after bytes already in the output.
    std::vector<uint8_t> hooked = {1, 2, 3};
    void* state = nullptr;
    const size_t row = c.row == 0 ? std::max<size_t>(c.data.size(), 1) : c.row;
    for (size_t at = 0; at < c.data.size(); at += row) {
      qv::tifflzw::TiffLzwEncode(c.data.data() + at,
                                 static_cast<int64_t>(std::min(row, c.data.size() - at)), &hooked,
                                 &state);
    }
    static const uint8_t kNothing = 0;
    if (c.data.empty()) qv::tifflzw::TiffLzwEncode(&kNothing, 0, &hooked, &state);
    qv::tifflzw::TiffLzwEncode(nullptr, 0, &hooked, &state);
    ASSERT_GE(hooked.size(), 3u);
    EXPECT_TRUE(std::equal(hooked.begin() + 3, hooked.end(), expected.begin(), expected.end()))
        << c.name;
    std::vector<uint8_t> back(c.data.size() + 1, 0xEE);
    EXPECT_EQ(qv::tifflzw::DecodeStrip(stream.data(), stream.size(), back.data(), back.size(),
                                       false),
              c.data.size())
        << c.name;
    back.pop_back();
    EXPECT_EQ(back, c.data) << c.name;
  }
}

TEST(TiffLzwTest, TheImageIoInstallsTheHooks) {
  TImageIO io;
  EXPECT_EQ(TImGlobalSettings::Instance().TiffLzwDecoder, &qv::tifflzw::TiffLzwDecode);
  EXPECT_EQ(TImGlobalSettings::Instance().TiffLzwEncoder, &qv::tifflzw::TiffLzwEncode);
  EXPECT_EQ(io.Params().TiffLzwEncoder, &qv::tifflzw::TiffLzwEncode);
}

}  // namespace
