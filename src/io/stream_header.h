// Stream headers: 12 bytes written in front of the JPEG, PCX and TIFF data of a stream (TImageIO's
// StreamHeaders), so that several images can follow one another in one stream and content
// detection knows each: a tag ("JFIF", "PCX2" or "TIFF") and the length of the data that follow
// (64 bits, little endian). Streams of older writers have a 4-byte "PCX" tag with a zero byte and
// no length: the PCX data then run to the end of the stream.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {
class ByteReader;
class ByteWriter;
}  // namespace qv

namespace qv::streamheader {

struct Header {
  int format = 0;      // fmtJPEG, fmtPCX or fmtTIFF
  int size = 0;        // bytes of the header itself (12, or 4 for the old PCX tag)
  int64_t length = 0;  // bytes of data after it (-1: up to the end)
};

// True when a header starts at the reader's position (which does not move).
bool Peek(ByteReader& in, Header& header);

// True when `format` gets a header.
bool HasTag(int format);

// Writes the header of `format` for `data` and the data.
bool Write(ByteWriter& out, int format, const std::vector<uint8_t>& data);

}  // namespace qv::streamheader
