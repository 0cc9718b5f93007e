// Fuzz target of the PNG reader (strict and lenient, and, for what it loads, the writer): every
// input must load or fail through the aborting flag, without crashing, hanging or taking unbounded
// memory.
//
// Each input is read as it is, and once more with the CRC of every chunk made right, so that the
// fuzzer reaches past libpng's checksum test into the chunk contents and the pixel data.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

namespace {

// A copy of the input with the CRC of every whole chunk recomputed.
std::vector<uint8_t> WithGoodCrcs(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  size_t pos = 8;
  while (pos + 12 <= copy.size()) {
    const uint32_t length = (uint32_t{copy[pos]} << 24) | (uint32_t{copy[pos + 1]} << 16) |
                            (uint32_t{copy[pos + 2]} << 8) | copy[pos + 3];
    if (length > copy.size() - pos - 12) break;
    const uLong crc = crc32(0, copy.data() + pos + 4, static_cast<uInt>(length + 4));
    uint8_t* at = copy.data() + pos + 8 + length;
    at[0] = static_cast<uint8_t>(crc >> 24);
    at[1] = static_cast<uint8_t>(crc >> 16);
    at[2] = static_cast<uint8_t>(crc >> 8);
    at[3] = static_cast<uint8_t>(crc);
    pos += 12 + length;
  }
  return copy;
}

bool ReadOnce(const uint8_t* data, size_t size, bool native, TImBitmap& bitmap, TIOParams& params) {
  params.NativePixelFormat = native;
  return qvfuzz::CheckedRead(qv::png::Read, data, size, bitmap, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  TImBitmap bitmap;
  TIOParams params;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  ReadOnce(data, size, false, bitmap, params);
  const std::vector<uint8_t> fixed = WithGoodCrcs(data, size);
  // Cut or broken pixel data kept as far as it decodes, and refused (the default).
  TIOParams lenientParams;
  TImBitmap lenient;
  qvfuzz::CheckedLenientRead(qv::png::Read, fixed.data(), fixed.size(), lenient, lenientParams);
  if (!ReadOnce(fixed.data(), fixed.size(), (flags & 1) != 0, bitmap, params) ||
      int64_t{bitmap.Width()} * bitmap.Height() > 4096) {
    return 0;
  }

  // Write what was read in one of the writer's forms and read it back.
  const uint8_t choice = size > 1 ? data[size - 2] : 0;
  const int bits[] = {1, 4, 8, 16};
  params.BitsPerSample = bits[choice & 3];
  params.SamplesPerPixel = (choice & 4) != 0 ? 3 : 1;
  params.PngInterlaced = (choice & 8) != 0;
  params.PngFilter = (choice >> 4) % 7;
  params.PngCompressionLevel = 1;
  TImBitmap back;
  qvfuzz::CheckedWriteAndReadBack(qv::png::Write, qv::png::Read, bitmap, params, back);
  // RGB output keeps every pixel and alpha value of an RGB image.
  if (params.SamplesPerPixel == 3 && params.BitsPerSample >= 8 && bitmap.PixelFormat() == im24RGB) {
    for (int y = 0; y < bitmap.Height(); ++y) {
      if (std::memcmp(back.Scanline(y), bitmap.Scanline(y), size_t{3} * bitmap.Width()) != 0) {
        __builtin_trap();
      }
      for (int x = 0; x < bitmap.Width(); ++x) {
        if (back.Alpha(x, y) != bitmap.Alpha(x, y)) __builtin_trap();
      }
    }
  }
  return 0;
}
