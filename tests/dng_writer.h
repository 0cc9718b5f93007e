// A small DNG written by the tests themselves: a 16-bit Bayer (RGGB) sensor picture, uncompressed,
// with a colour matrix that makes the camera's colours those of sRGB, so that a developed picture
// keeps the colours painted on the sensor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

// Colour of sensor site (x, y) of an RGGB pattern: 0 red, 1 green, 2 blue.
inline int BayerColour(int x, int y) {
  return (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
}

// Builds the DNG: `level(x, y, colour)` gives each site's 12-bit value (white level 4095).
// `thumbnail` (width × height × 3 RGB bytes, may be empty) goes into the first directory as the
// camera's preview, with the sensor picture in a sub-directory, as cameras write them.
inline std::vector<uint8_t> MakeBayerDng(int width, int height,
                                         const std::function<int(int x, int y, int c)>& level,
                                         int thumbWidth = 0, int thumbHeight = 0,
                                         const std::vector<uint8_t>& thumbnail = {}) {
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // the value's bytes, little-endian
  };
  auto shorts = [](std::vector<uint16_t> v) {
    std::vector<uint8_t> b;
    for (uint16_t s : v) b.insert(b.end(), {static_cast<uint8_t>(s), static_cast<uint8_t>(s >> 8)});
    return b;
  };
  auto longs = [](std::vector<uint32_t> v) {
    std::vector<uint8_t> b;
    for (uint32_t l : v) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(l >> (8 * i)));
    }
    return b;
  };
  auto text = [](const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
  };
  auto srationals = [&](std::vector<int32_t> numerators, int32_t denominator) {
    std::vector<uint32_t> v;
    for (int32_t n : numerators) {
      v.push_back(static_cast<uint32_t>(n));
      v.push_back(static_cast<uint32_t>(denominator));
    }
    return longs(v);
  };
  enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };

  std::vector<uint8_t> sensor;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = level(x, y, BayerColour(x, y));
      sensor.push_back(static_cast<uint8_t>(v));
      sensor.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  const bool withThumb = !thumbnail.empty();

  // Lays out the header, the directories (each followed by its out-of-line values) and the pixel
  // data; offsets are patched once known.
  std::vector<uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto writeIfd = [&](std::vector<Entry> entries, uint32_t next) {
    const size_t start = file.size();
    const size_t count = entries.size();
    std::vector<uint8_t> extra;
    const size_t extraStart = start + 2 + count * 12 + 4;
    file.push_back(static_cast<uint8_t>(count));
    file.push_back(static_cast<uint8_t>(count >> 8));
    for (const Entry& e : entries) {
      const std::vector<uint8_t> t = shorts({e.tag, e.type});
      file.insert(file.end(), t.begin(), t.end());
      const std::vector<uint8_t> c = longs({e.count});
      file.insert(file.end(), c.begin(), c.end());
      if (e.data.size() <= 4) {
        std::vector<uint8_t> inline4 = e.data;
        inline4.resize(4, 0);
        file.insert(file.end(), inline4.begin(), inline4.end());
      } else {
        const std::vector<uint8_t> o = longs({static_cast<uint32_t>(extraStart + extra.size())});
        file.insert(file.end(), o.begin(), o.end());
        extra.insert(extra.end(), e.data.begin(), e.data.end());
        if (extra.size() % 2 != 0) extra.push_back(0);
      }
    }
    const std::vector<uint8_t> n = longs({next});
    file.insert(file.end(), n.begin(), n.end());
    file.insert(file.end(), extra.begin(), extra.end());
    return start;
  };
  // Value offset field of tag `tag` in the directory at `ifd`.
  auto valueField = [&](size_t ifd, uint16_t tag) {
    const size_t count = file[ifd] | (file[ifd + 1] << 8);
    for (size_t i = 0; i < count; ++i) {
      const size_t at = ifd + 2 + i * 12;
      if ((file[at] | (file[at + 1] << 8)) == tag) return at + 8;
    }
    return size_t{0};
  };

  const std::vector<Entry> common = {
      {271, kAscii, 9, text("Quorvane")},
      {272, kAscii, 5, text("Test")},
  };
  std::vector<Entry> raw = {
      {254, kLong, 1, longs({0})},
      {256, kLong, 1, longs({static_cast<uint32_t>(width)})},
      {257, kLong, 1, longs({static_cast<uint32_t>(height)})},
      {258, kShort, 1, shorts({16})},
      {259, kShort, 1, shorts({1})},
      {262, kShort, 1, shorts({32803})},
      {273, kLong, 1, longs({0})},
      {277, kShort, 1, shorts({1})},
      {278, kLong, 1, longs({static_cast<uint32_t>(height)})},
      {279, kLong, 1, longs({static_cast<uint32_t>(sensor.size())})},
      {284, kShort, 1, shorts({1})},
      {33421, kShort, 2, shorts({2, 2})},
      {33422, kByte, 4, {0, 1, 1, 2}},
      {50717, kLong, 1, longs({4095})},
  };
  // XYZ → camera: the sRGB matrix, so the camera's primaries are sRGB's; D65.
  std::vector<Entry> colour = {
      {50706, kByte, 4, {1, 4, 0, 0}},
      {50708, kAscii, 14, text("Quorvane Test")},
      {50721, kSRational, 9,
       srationals({32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570}, 10000)},
      {50728, kRational, 3, longs({1, 1, 1, 1, 1, 1})},
      {50778, kShort, 1, shorts({21})},
  };

  std::vector<uint8_t> thumbStrip = thumbnail;
  if (!withThumb) {
    std::vector<Entry> ifd0 = raw;
    ifd0.insert(ifd0.end(), common.begin(), common.end());
    ifd0.insert(ifd0.end(), colour.begin(), colour.end());
    std::sort(ifd0.begin(), ifd0.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const size_t at = writeIfd(ifd0, 0);
    put32(valueField(at, 273), static_cast<uint32_t>(file.size()));
    file.insert(file.end(), sensor.begin(), sensor.end());
    return file;
  }
  std::vector<Entry> ifd0 = {
      {254, kLong, 1, longs({1})},
      {256, kLong, 1, longs({static_cast<uint32_t>(thumbWidth)})},
      {257, kLong, 1, longs({static_cast<uint32_t>(thumbHeight)})},
      {258, kShort, 3, shorts({8, 8, 8})},
      {259, kShort, 1, shorts({1})},
      {262, kShort, 1, shorts({2})},
      {271, kAscii, 9, text("Quorvane")},
      {272, kAscii, 5, text("Test")},
      {273, kLong, 1, longs({0})},
      {277, kShort, 1, shorts({3})},
      {278, kLong, 1, longs({static_cast<uint32_t>(thumbHeight)})},
      {279, kLong, 1, longs({static_cast<uint32_t>(thumbStrip.size())})},
      {284, kShort, 1, shorts({1})},
      {330, kLong, 1, longs({0})},
  };
  ifd0.insert(ifd0.end(), colour.begin(), colour.end());
  const size_t first = writeIfd(ifd0, 0);
  put32(valueField(first, 273), static_cast<uint32_t>(file.size()));
  file.insert(file.end(), thumbStrip.begin(), thumbStrip.end());
  if (file.size() % 2 != 0) file.push_back(0);
  put32(valueField(first, 330), static_cast<uint32_t>(file.size()));
  const size_t sub = writeIfd(raw, 0);
  put32(valueField(sub, 273), static_cast<uint32_t>(file.size()));
  file.insert(file.end(), sensor.begin(), sensor.end());
  return file;
}

}  // namespace qvtest
