// Fuzz target of the PCX reader (and, for what it loads, the writer): every input must load or
// fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/pcx.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;

  TImBitmap bitmap;
  TIOParams params;
  if (qvfuzz::CheckedRead(qv::pcx::Read, data, size, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    // Write what was read at one of the writer's depths and read it back.
    const uint8_t choice = size > 0 ? data[size - 1] : 0;
    const int bits[] = {1, 2, 4, 5, 8, 8, 8, 16};
    params.BitsPerSample = bits[choice & 7];
    params.SamplesPerPixel = (choice & 8) ? 3 : 1;
    params.PcxRleEncoding = (choice & 16) != 0;
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::pcx::Write, qv::pcx::Read, bitmap, params, back);
  }
  return 0;
}
