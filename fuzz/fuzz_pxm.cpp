// Fuzz target of the PBM/PGM/PPM reader (and, for what it loads, the writer): every input must
// load or fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/pxm.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  TImBitmap bitmap;
  TIOParams params;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  params.NativePixelFormat = flags & 1;
  if (qvfuzz::CheckedRead(qv::pxm::Read, data, size, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    const int kinds[][2] = {{1, 1}, {8, 1}, {8, 3}, {16, 3}};
    const int k = (flags >> 1) & 3;
    params.BitsPerSample = kinds[k][0];
    params.SamplesPerPixel = kinds[k][1];
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::pxm::Write, qv::pxm::Read, bitmap, params, back);
  }
  return 0;
}
