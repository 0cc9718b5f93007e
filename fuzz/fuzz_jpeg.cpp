// Fuzz target of the JPEG reader (and, for what it loads, the writer): every input must load or
// fail through the aborting flag, without crashing, hanging or taking unbounded memory.
#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "image/global_settings.h"
#include "image/io_params.h"

namespace {

bool ReadOnce(const uint8_t* data, size_t size, uint8_t flags, TImBitmap& bitmap,
              TIOParams& params) {
  params.NativePixelFormat = (flags & 1) != 0;
  params.JpegScale = (flags >> 1) % 5;
  params.Width = params.Height = (flags & 0x10) ? 7 : 0;
  params.JpegDCTMethod = (flags >> 5) % 3;
  params.JpegEnableAdjustOrientation = (flags & 0x80) != 0;
  qv::ByteReader in = qv::ByteReader::FromMemory(data, size);
  qv::Progress progress;
  const bool ok = qv::jpeg::Read(in, bitmap, params, progress, false);
  if (ok == progress.Aborting()) __builtin_trap();  // the result and the flag must agree
  if (ok && (bitmap.Width() != params.Width || bitmap.Height() != params.Height)) __builtin_trap();
  qv::ByteReader header = qv::ByteReader::FromMemory(data, size);
  qv::Progress headerProgress;
  TImBitmap untouched;
  TIOParams headerParams;
  qv::jpeg::Read(header, untouched, headerParams, headerProgress, true);
  if (!untouched.IsEmpty()) __builtin_trap();  // a header read never decodes pixels
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep every image small enough for the fuzzer's memory limit and time.
  TImGlobalSettings::Instance().MaxBitmapBytes = int64_t{16} << 20;

  TImBitmap bitmap;
  TIOParams params;
  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  ReadOnce(data, size, 0, bitmap, params);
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
    qv::ByteWriter out;
    qv::Progress progress;
    if (!qv::jpeg::Write(out, bitmap, params, progress)) __builtin_trap();
    TImBitmap back;
    TIOParams read;
    qv::ByteReader in = qv::ByteReader::FromMemory(out.Bytes().data(), out.Bytes().size());
    qv::Progress readProgress;
    if (!qv::jpeg::Read(in, back, read, readProgress, false)) __builtin_trap();
    if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) __builtin_trap();
  }
  return 0;
}
