// Fuzz target of the WebP binding: every input must load or fail through the aborting flag,
// without crashing, hanging or taking unbounded memory, as must counting its frames. libwebp is
// fuzzed by its own project; this covers our glue (limits, chunks, frames).
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/webp.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  qv::ByteReader frames = qv::ByteReader::FromMemory(data, size);
  const int count = qv::webp::PageCount(frames);
  TImBitmap bitmap;
  TIOParams params;
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  // Scaled decoding for a preview's reduced size.
  if ((choice & 1) != 0) params.SysCodecTargetWidth = params.SysCodecTargetHeight = 24;
  if (count > 1) params.SetPageIndex((choice >> 1) % count);
  qvfuzz::CheckedRead(qv::webp::Read, data, size, bitmap, params);
  return 0;
}
