// Fuzz target of the camera-raw reader over LibRaw: every input must load or fail through the
// aborting flag, a header read must decode no pixels, and a picture delivered must match the
// size the parameters report. (LibRaw itself is loaded at run time and not instrumented.) The
// seeds are DNG files written with tests/dng_writer.h, with and without an embedded preview.
#include <cstddef>
#include <cstdint>

#include "codecs/camera_raw.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  params.RawHalfSize = (flags & 1) != 0;
  params.RawGetEmbeddedThumbnail = (flags & 2) != 0;
  if (qvfuzz::CheckedRead(qv::camera_raw::Read, data, size, bitmap, params) &&
      (bitmap.Width() != params.Width || bitmap.Height() != params.Height ||
       bitmap.PixelFormat() != im24RGB)) {
    __builtin_trap();
  }
  return 0;
}
