// Fuzz target of the JPEG 2000 reader (and, for what it loads, the writer): every input must load
// or fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg2000.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  TImBitmap bitmap;
  TIOParams params;
  if (!qvfuzz::CheckedRead(qv::jpeg2000::Read, data, size, bitmap, params) ||
      int64_t{bitmap.Width()} * bitmap.Height() > 4096) {
    return 0;
  }
  // Write what was read in one of the writer's forms and read it back.
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  const int bits[] = {1, 8, 12, 16};
  params.BitsPerSample = bits[choice & 3];
  params.J2000ColorSpace = (choice >> 2) % 3;
  params.J2000ProgressionOrder = (choice >> 4) & 1;
  params.J2000Rate = (choice & 0x20) != 0 ? 0.1 : 1.0;
  TImBitmap back;
  qvfuzz::CheckedWriteAndReadBack(
      (choice & 0x40) != 0 ? qv::jpeg2000::WriteJ2k : qv::jpeg2000::WriteJp2, qv::jpeg2000::Read,
      bitmap, params, back);
  return 0;
}
