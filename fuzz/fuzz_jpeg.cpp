// Fuzz target of the JPEG reader (strict and lenient, and, for what it loads, the writer): every
// input must load or fail through the aborting flag, without crashing, hanging or taking unbounded
// memory.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, uint8_t flags, TImBitmap& bitmap,
              TIOParams& params) {
  params.NativePixelFormat = (flags & 1) != 0;
  params.JpegScale = (flags >> 1) % 5;
  params.Width = params.Height = (flags & 0x10) ? 7 : 0;
  params.JpegDCTMethod = (flags >> 5) % 3;
  params.JpegEnableAdjustOrientation = (flags & 0x80) != 0;
  const bool ok = qvfuzz::CheckedRead(qv::jpeg::Read, data, size, bitmap, params);
  if (ok && (bitmap.Width() != params.Width || bitmap.Height() != params.Height)) __builtin_trap();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit and time.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  TImBitmap bitmap;
  TIOParams params;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  // Cut or broken data kept as far as it decodes, and refused (the default).
  TIOParams lenientParams;
  TImBitmap lenient;
  qvfuzz::CheckedLenientRead(qv::jpeg::Read, data, size, lenient, lenientParams);
  if (ReadOnce(data, size, flags, bitmap, params) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    // Write what was read (with its markers and metadata) in one of the writer's forms and read
    // it back.
    const uint8_t choice = size > 1 ? data[size - 2] : 0;
    params.JpegColorSpace = choice % 5;
    params.JpegChromaSubsampling = (choice >> 3) % 3;
    params.JpegProgressive = (choice >> 5) & 1;
    params.JpegOptimalHuffman = (choice >> 6) & 1;
    params.JpegQuality = 1 + choice % 100;
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::jpeg::Write, qv::jpeg::Read, bitmap, params, back);
  }
  return 0;
}
