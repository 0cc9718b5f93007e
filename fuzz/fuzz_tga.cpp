// Fuzz target of the TGA reader (and, for what it loads, the writer): every input must load or
// fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/tga.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  TImBitmap bitmap;
  TIOParams params;
  if (qvfuzz::CheckedRead(qv::tga::Read, data, size, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    // Write what was read in one of the writer's forms and read it back.
    const uint8_t choice = size > 1 ? data[size - 2] : 0;
    const int bits[] = {1, 4, 8, 8};
    params.BitsPerSample = bits[choice & 3];
    params.SamplesPerPixel = (choice & 3) == 3 ? 3 : 1;
    params.TgaCompressed = (choice >> 2) & 1;
    params.TgaGrayLevel = (choice >> 3) & 1;
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::tga::Write, qv::tga::Read, bitmap, params, back);
  }
  return 0;
}
