// Fuzz target of the DDS reader: every input must load or fail through the aborting flag, without
// crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/codec.h"
#include "codecs/dds.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;
  TImBitmap bitmap;
  TIOParams params;
  qvfuzz::CheckedRead(qv::dds::Read, data, size, bitmap, params);
  return 0;
}
