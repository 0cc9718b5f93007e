// Fuzz target of the icon and cursor readers (and, for what they load, the icon writer): every
// input must load or fail through the aborting flag, without crashing, hanging or taking unbounded
// memory.
#include <cstddef>
#include <cstdint>

#include "codecs/ico.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  params.SetPageIndex(flags & 3);
  params.NativePixelFormat = (flags >> 2) & 1;
  params.BmpNoFileHeader = (flags >> 3) & 1;
  qvfuzz::CheckedRead(qv::ico::ReadCur, data, size, bitmap, params);

  TIOParams iconParams;
  iconParams.SetPageIndex(flags & 3);
  iconParams.NativePixelFormat = (flags >> 2) & 1;
  if (qvfuzz::CheckedRead(qv::ico::Read, data, size, bitmap, iconParams) && bitmap.Width() <= 64 &&
      bitmap.Height() <= 64) {
    // Write what was read at its own size in one of the icon depths and read it back.
    const int bits[] = {1, 4, 8, 24, 32, 32, 8, 24};
    iconParams.IcoBitCounts = {bits[(flags >> 4) & 7]};
    iconParams.IcoSizes = {};
    iconParams.IcoPngEncoded = (flags >> 7) & 1;
    iconParams.SetPageIndex(0);
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::ico::Write, qv::ico::Read, bitmap, iconParams, back);
  }
  return 0;
}
