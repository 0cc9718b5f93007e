// Fuzz target of the JPEG XL binding: every input must load or fail through the aborting flag,
// without crashing, hanging or taking unbounded memory, as must counting its pages. libjxl is fuzzed
// by its own project; this covers our glue (limits, frames and pages, boxes, pixel layouts).
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/jxl.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image (and libjxl's working memory, bounded by the same limit) small enough for
  // the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  qv::ByteReader pages = qv::ByteReader::FromMemory(data, size);
  const int count = qv::jxl::PageCount(pages);
  TImBitmap bitmap;
  TIOParams params;
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  // The file's own kind of samples (16-bit, grey) or 8-bit colour.
  params.NativePixelFormat = (choice & 1) != 0;
  if (count > 1) params.SetPageIndex((choice >> 1) % count);
  qvfuzz::CheckedRead(qv::jxl::Read, data, size, bitmap, params);
  return 0;
}
