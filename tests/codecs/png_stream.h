// Building PNG streams byte by byte for the PNG tests: big-endian numbers, chunks with their CRC,
// zlib-compressed image data.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

using Bytes = std::vector<uint8_t>;

inline void Be32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk: length, type, body and the CRC of type and body.
inline Bytes Chunk(const std::string& type, const Bytes& body) {
  Bytes out;
  out.reserve(12 + body.size());  // else GCC 12 sees writes past the length (-Wstringop-overflow)
  Be32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  if (!body.empty()) crc = crc32(crc, body.data(), static_cast<uInt>(body.size()));
  Be32(out, static_cast<uint32_t>(crc));
  return out;
}

inline Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
  out.resize(size);
  return out;
}

// The body of an IHDR chunk (compression, filter and interlace methods 0).
inline Bytes Ihdr(uint32_t width, uint32_t height, int depth, int colorType) {
  Bytes b;
  Be32(b, width);
  Be32(b, height);
  b.insert(b.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(colorType), 0, 0, 0});
  return b;
}

}  // namespace qv::test
