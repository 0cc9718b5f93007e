// Fuzz target of the TIFF reader (damaged strips refused and read leniently, and, for what it
// loads, the writer): every input must load or fail through the aborting flag, without crashing,
// hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/tiff.h"
#include "codecs/tiff_lzw.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "reader_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{64} << 20;
  qv::InstallTiffLzwCoders();

  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  params.NativePixelFormat = (flags & 1) != 0;
  params.TiffImageIndex = (flags >> 1) & 1;
  params.TiffSubIndex = (flags & 4) != 0 ? 0 : -1;
  params.TiffTileToRead = (flags & 8) != 0 ? 0 : -1;
  qv::ByteReader counter = qv::ByteReader::FromMemory(data, size);
  qv::tiff::PageCount(counter);
  // Damaged strips refused (the default) and read as far as they go.
  if (!qvfuzz::CheckedLenientRead(qv::tiff::Read, data, size, bitmap, params) ||
      int64_t{bitmap.Width()} * bitmap.Height() > 4096) {
    return 0;
  }
  // Write what was read with one of the compressions and read it back.
  const uint8_t choice = size > 1 ? data[size - 2] : 0;
  TIOParams writeParams;
  writeParams.TiffCompression = choice % 11;
  const int bits[] = {1, 4, 8, 16};
  writeParams.BitsPerSample = bits[(choice >> 4) & 3];
  writeParams.SamplesPerPixel = (choice & 0x40) != 0 ? 1 : 3;
  TImBitmap back;
  qvfuzz::CheckedWriteAndReadBack(qv::tiff::Write, qv::tiff::Read, bitmap, writeParams, back);
  return 0;
}
