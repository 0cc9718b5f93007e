// Fuzz target of the strip decompressors of TIFF on their own: LZW, PackBits and each CCITT
// scheme decode any input into exactly the rows asked for, never reading or writing outside them.
// The last byte chooses the coder, the row width and the bit order.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/ccitt.h"
#include "codecs/packbits.h"
#include "codecs/tiff_lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[size - 1];
  const uint8_t* in = data;
  const size_t inLen = size - 1;
  const int width = 1 + (choice >> 3) * 37;  // 1 … 1148 pixels or bytes
  const int height = 1 + (data[size - 2] & 15);
  switch (choice & 7) {
    case 0: {  // LZW through the hook, row by row
      void* state = nullptr;
      for (int y = 0; y < height; ++y) {
        if (qv::tifflzw::TiffLzwDecode(in, inLen, width, &state, 1 + (choice >> 7)) == nullptr)
          break;
      }
      qv::tifflzw::TiffLzwDecode(nullptr, 0, 0, &state, 1);
      std::vector<uint8_t> out(static_cast<size_t>(width) * height);
      qv::tifflzw::DecodeStrip(in, inLen, out.data(), out.size(), false);
      // What decoded re-codes to a stream that decodes to the same bytes.
      std::vector<uint8_t> code, back(out.size());
      qv::tifflzw::EncodeStream(out.data(), out.size(), code);
      if (qv::tifflzw::DecodeStrip(code.data(), code.size(), back.data(), back.size(), false) !=
              out.size() ||
          back != out) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      std::vector<uint8_t> out(static_cast<size_t>(width) * height);
      qv::ByteReader r = qv::ByteReader::FromMemory(in, inLen);
      qv::packbits::Decode(r, out.data(), out.size());
      break;
    }
    default: {
      const qv::ccitt::Scheme schemes[] = {
          qv::ccitt::Scheme::kModifiedHuffman, qv::ccitt::Scheme::kGroup3_1D,
          qv::ccitt::Scheme::kGroup3_2D, qv::ccitt::Scheme::kGroup4};
      qv::ccitt::Options options;
      options.scheme = schemes[(choice & 7) % 4];
      options.lsbFirst = (choice & 0x80) != 0;
      const int stride = (width + 7) / 8;
      std::vector<uint8_t> rows(static_cast<size_t>(stride) * height);
      const int got = qv::ccitt::Decode(in, inLen, rows.data(), width, height, stride, options);
      if (got < 0 || got > height) __builtin_trap();
      // Decoded rows re-code and decode to themselves.
      std::vector<uint8_t> code, back(rows.size());
      qv::ccitt::Encode(rows.data(), width, height, stride, options, code);
      if (qv::ccitt::Decode(code.data(), code.size(), back.data(), width, height, stride,
                            options) != height) {
        __builtin_trap();
      }
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const size_t at = static_cast<size_t>(y) * stride + x / 8;
          if (((rows[at] ^ back[at]) >> (7 - x % 8)) & 1) __builtin_trap();
        }
      }
      break;
    }
  }
  return 0;
}
