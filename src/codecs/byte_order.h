// Multi-byte values from memory in an explicit byte order (headers already read into a buffer;
// streams use ByteReader's U16LE … instead).
#pragma once

#include <cstdint>

namespace qv {

inline uint16_t LoadU16(const uint8_t* p, bool littleEndian) {
  return littleEndian ? static_cast<uint16_t>(p[0] | p[1] << 8)
                      : static_cast<uint16_t>(p[0] << 8 | p[1]);
}
inline uint32_t LoadU32(const uint8_t* p, bool littleEndian) {
  const uint32_t a = LoadU16(p, littleEndian), b = LoadU16(p + 2, littleEndian);
  return littleEndian ? (a | b << 16) : (a << 16 | b);
}
inline uint64_t LoadU64(const uint8_t* p, bool littleEndian) {
  const uint64_t a = LoadU32(p, littleEndian), b = LoadU32(p + 4, littleEndian);
  return littleEndian ? (a | b << 32) : (a << 32 | b);
}
inline uint16_t LoadU16LE(const uint8_t* p) {
  return LoadU16(p, true);
}
inline uint32_t LoadU32LE(const uint8_t* p) {
  return LoadU32(p, true);
}
inline int16_t LoadI16LE(const uint8_t* p) {
  return static_cast<int16_t>(LoadU16LE(p));
}
inline int32_t LoadI32LE(const uint8_t* p) {
  return static_cast<int32_t>(LoadU32LE(p));
}

}  // namespace qv
