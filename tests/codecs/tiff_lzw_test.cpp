// The TIFF LZW coder: rows coded strip by strip through the hooks decode back exactly, across the
// code width changes and table resets; the hooks are installed by the image I/O.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(TiffLzwTest, TheImageIoInstallsTheHooks) {
  TImageIO io;
  EXPECT_EQ(TImGlobalSettings::Instance().TiffLzwDecoder, &qv::tifflzw::TiffLzwDecode);
  EXPECT_EQ(TImGlobalSettings::Instance().TiffLzwEncoder, &qv::tifflzw::TiffLzwEncode);
  EXPECT_EQ(io.Params().TiffLzwEncoder, &qv::tifflzw::TiffLzwEncode);
}

}  // namespace
