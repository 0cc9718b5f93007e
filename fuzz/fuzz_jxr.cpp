// Fuzz target of the JPEG XR binding: every input must load or fail through the aborting flag,
// without crashing, hanging or taking unbounded memory. jxrlib's decoder itself is not ours; this
// covers the glue (limits, buffer sizes, pixel formats).
#include <cstddef>
#include <cstdint>

#include "codecs/codec.h"
#include "codecs/jxr.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;
  TImBitmap bitmap;
  TIOParams params;
  qvfuzz::CheckedRead(qv::jxr::Read, data, size, bitmap, params);
  return 0;
}
