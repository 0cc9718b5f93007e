// Fuzz target of the raw bitmap reader (and, for what it loads, the writer): every input must load
// or fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/raw_bitmap.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  TImBitmap bitmap;
  TIOParams params;
  // Every pixel format as it is held, or converted as other readers deliver it.
  params.NativePixelFormat = size > 0 && (data[size - 1] & 1) != 0;
  if (qvfuzz::CheckedRead(qv::raw_bitmap::Read, data, size, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::raw_bitmap::Write, qv::raw_bitmap::Read, bitmap, params,
                                    back);
  }
  return 0;
}
