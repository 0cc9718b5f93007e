/*
 * Recognizes the objects file by content: a signature after the first four bytes, then a
 * little-endian offset pointing to a versioned section marker.
 */
#include "codecs/objects_probe.h"

#include <cstring>

namespace qv::objects {

bool IsAll(ByteReader& in) {
  const int64_t start = in.Tell();
  uint8_t head[17];
  if (in.Peek(head, 17) != 17 || std::memcmp(head + 4, "LAYEREDCANVAS", 13) != 0) return false;
  const int64_t offset = static_cast<int64_t>(head[0]) | (static_cast<int64_t>(head[1]) << 8) |
                         (static_cast<int64_t>(head[2]) << 16) |
                         (static_cast<int64_t>(head[3]) << 24);
  // The offset must lie past the 17 bytes read and inside the input from start.
  if (offset < 17 || offset > in.Size() - start) return false;
  uint8_t vof[4];
  if (!in.Seek(start + offset) || in.Peek(vof, 4) != 4) return false;
  return std::memcmp(vof, "VOF", 3) == 0 && vof[3] >= '1' && vof[3] <= 'W';
}

}  // namespace qv::objects
