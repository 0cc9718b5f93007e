/*
 * Reads and writes the stream headers that may stand in front of image data in a stream. A table
 * pairs each four-character tag with its format. Peek looks ahead without moving the reader, and
 * Write emits the tag, the data length and then the data.
 */
#include "io/stream_header.h"

#include <cstring>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"

namespace qv::streamheader {

namespace {

struct Tag {
  char text[4];
  int format;
};
constexpr Tag kTags[] = {{{'J', 'F', 'I', 'F'}, fmtJPEG},
                         {{'P', 'C', 'X', '2'}, fmtPCX},
                         {{'T', 'I', 'F', 'F'}, fmtTIFF}};

}  // namespace

bool HasTag(int format) {
  for (const Tag& tag : kTags) {
    if (tag.format == format) return true;
  }
  return false;
}

bool Peek(ByteReader& in, Header& header) {
  uint8_t head[12];
  const int64_t have = in.Peek(head, sizeof head);
  // The old four-byte PCX tag is tested before the 12-byte minimum, because its data may be
  // shorter than eight bytes.
  if (have >= 4 && std::memcmp(head, "PCX\0", 4) == 0) {
    header = Header{fmtPCX, 4, -1};
    return true;
  }
  if (have < 12) return false;
  for (const Tag& tag : kTags) {
    if (std::memcmp(head, tag.text, 4) != 0) continue;
    uint64_t length = 0;
    // The eight length bytes are little endian, so they are assembled from the last one down;
    // lengths above INT64_MAX are clamped.
    for (int i = 11; i >= 4; --i) length = length << 8 | head[i];
    header = Header{tag.format, 12, length > INT64_MAX ? INT64_MAX : static_cast<int64_t>(length)};
    return true;
  }
  return false;
}

bool Write(ByteWriter& out, int format, const std::vector<uint8_t>& data) {
  for (const Tag& tag : kTags) {
    if (tag.format != format) continue;
    out.Write(tag.text, 4);
    uint8_t length[8];
    uint64_t n = data.size();
    for (uint8_t& b : length) {
      b = static_cast<uint8_t>(n);
      n >>= 8;
    }
    out.Write(length, 8);
    return out.Write(data.data(), static_cast<int64_t>(data.size()));
  }
  // Formats without a tag get nothing written.
  return false;
}

}  // namespace qv::streamheader
