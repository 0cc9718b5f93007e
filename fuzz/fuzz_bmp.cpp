// Fuzz target of the BMP reader (and, for what it loads, the writer): every input must load or
// fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/bmp.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

namespace {

// Reads `data` once with the given reader settings; returns the bitmap when it loaded.
bool ReadOnce(const uint8_t* data, size_t size, bool native, bool keepAlpha, bool noFileHeader,
              TImBitmap& bitmap, TIOParams& params) {
  params.NativePixelFormat = native;
  params.BmpKeepAlpha = keepAlpha;
  params.BmpNoFileHeader = noFileHeader;
  return qvfuzz::CheckedRead(qv::bmp::Read, data, size, bitmap, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  TImBitmap bitmap;
  TIOParams params;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  ReadOnce(data, size, false, false, false, bitmap, params);
  ReadOnce(data, size, true, true, false, bitmap, params);
  if (ReadOnce(data, size, flags & 1, true, true, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    // Write what was read in one of the writer's forms and read it back.
    const uint8_t choice = size > 1 ? data[size - 2] : 0;
    const int bits[] = {1, 4, 8, 24};
    params.BitsPerSample = bits[choice & 3];
    params.SamplesPerPixel = (choice & 3) == 3 ? 3 : 1;
    params.BmpRleCompression = (choice >> 2) & 1;
    params.BmpHeaderVersion = 1 + ((choice >> 3) % 3);
    params.BmpKeepAlpha = (choice >> 5) & 1;
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::bmp::Write, qv::bmp::Read, bitmap, params, back);
  }
  return 0;
}
