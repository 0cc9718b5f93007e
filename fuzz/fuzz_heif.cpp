// Fuzz target of the HEIF/AVIF binding: every input must load or fail through the aborting flag,
// without crashing, hanging or taking unbounded memory, as must counting its pages. libheif and
// its decoders are fuzzed by their own projects; this covers our glue (limits, metadata, pages,
// thumbnails, reduced-size decoding, 16-bit samples, orientation).
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/heif.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  qv::ByteReader pages = qv::ByteReader::FromMemory(data, size);
  const int count = qv::heif::PageCount(pages);
  const uint8_t choice = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  params.GetThumbnail = (choice & 1) != 0;
  // Deep images at 16 bits, and a preview's reduced size (thumbnail choice).
  params.NativePixelFormat = (choice & 2) != 0;
  if ((choice & 4) != 0) params.SysCodecTargetWidth = params.SysCodecTargetHeight = 24;
  if (count > 1) params.SetPageIndex((choice >> 3) % count);
  qvfuzz::CheckedRead(qv::heif::Read, data, size, bitmap, params);
  return 0;
}
