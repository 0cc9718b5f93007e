// Fuzz target of the WBMP reader (and, for what it loads, the writer): every input must load or
// fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/wbmp.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  TImBitmap bitmap;
  TIOParams params;
  if (qvfuzz::CheckedRead(qv::wbmp::Read, data, size, bitmap, params) && bitmap.Width() <= 255 &&
      bitmap.Height() <= 255) {
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::wbmp::Write, qv::wbmp::Read, bitmap, params, back);
  }
  return 0;
}
