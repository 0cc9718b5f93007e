// Fuzz target of the GIF reader (frame choice, composition, frame alone, damaged frames read
// leniently or refused) and, for what it loads, the writer: every input must load or fail through
// the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/format_table.h"
#include "codecs/gif.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;
  qv::InstallCodecHooks();  // the LZW coder, as TImageIO's start-up puts it there

  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  qvfuzz::CheckedRead(qv::gif::Read, data, size, bitmap, params);
  TIOParams chosen;
  chosen.SetPageIndex(flags & 7);
  chosen.GifFrameOnly = (flags & 8) != 0;
  chosen.NativePixelFormat = (flags & 16) != 0;
  // Damaged frames kept as far as they decode, and refused (the default), for the chosen frame.
  if (qvfuzz::CheckedLenientRead(qv::gif::Read, data, size, bitmap, chosen) &&
      int64_t{bitmap.Width()} * bitmap.Height() <= 4096) {
    const uint8_t choice = size > 1 ? data[size - 2] : 0;
    chosen.BitsPerSample = 1 + (choice & 7);
    chosen.GifInterlaced = (choice & 8) != 0;
    chosen.GifXPos = chosen.GifYPos = 0;
    TImBitmap back;
    qvfuzz::CheckedWriteAndReadBack(qv::gif::Write, qv::gif::Read, bitmap, chosen, back);
  }
  return 0;
}
