// Fuzz target of the PSD reader (and, for what it loads, the writer): every input must load or fail
// through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/psd.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  params.NativePixelFormat = flags & 1;
  params.GetThumbnail = (flags >> 1) & 1;
  if (qvfuzz::CheckedRead(qv::psd::Read, data, size, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    // Write what was read (in its own pixel format when native) and read it back.
    params.PsdLargeDocument = (flags >> 2) & 1;
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::psd::Write, qv::psd::Read, bitmap, params, back);
  }
  return 0;
}
