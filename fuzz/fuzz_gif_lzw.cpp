// Fuzz target of the GIF LZW decoder alone: the first bytes choose the frame size and interlacing,
// the rest is the coded data. The decoder must never write outside the frame, must leave the
// stream at its start when it refuses the data, and what it decodes must encode and decode back
// to the same indices.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/gif_lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const bool interlaced = (data[2] & 1) != 0;
  qv::ByteReader in = qv::ByteReader::FromMemory(data + 3, size - 3);
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
  TImGifLzwContext context;
  context.in = &in;
  context.width = width;
  context.height = height;
  context.pixels = pixels.data();
  context.interlaced = interlaced;
  if (!qv::gif::GifLzwDecode(context)) {
    if (in.Tell() != 0) __builtin_trap();
    return 0;
  }
  // Indices wider than the code size cannot be encoded at that size: encode at 8 bits.
  qv::ByteWriter out;
  TImGifLzwContext encode = context;
  encode.in = nullptr;
  encode.out = &out;
  encode.bitsPerPixel = 8;
  if (!qv::gif::GifLzwEncode(encode)) __builtin_trap();
  qv::ByteReader again = qv::ByteReader::FromMemory(out.Bytes().data(), out.Bytes().size());
  std::vector<uint8_t> back(pixels.size(), 0);
  TImGifLzwContext decode = context;
  decode.in = &again;
  decode.pixels = back.data();
  if (!qv::gif::GifLzwDecode(decode) || back != pixels) __builtin_trap();
  if (again.Tell() != again.Size()) __builtin_trap();
  return 0;
}
