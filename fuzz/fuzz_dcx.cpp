// Fuzz target of the DCX container: page selection, page counting and page insertion. A valid
// container must take one more page at any index and then count one page more; an invalid one
// must be refused without anything written.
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

  const uint8_t flags = size > 0 ? data[size - 1] : 0;
  TImBitmap bitmap;
  TIOParams params;
  params.SetPageIndex(flags & 15);
  qvfuzz::CheckedRead(qv::dcx::Read, data, size, bitmap, params);

  qv::ByteReader in = qv::ByteReader::FromMemory(data, size);
  const int pages = qv::dcx::CountPages(in);
  const bool valid = qv::dcx::IsDcx(in);
  if (!valid && pages != 0) __builtin_trap();
  TImBitmap page(3, 2, im24RGB);
  page.Fill(0.5);
  TIOParams insert;
  insert.DcxImageIndex = flags >> 4;
  insert.BitsPerSample = 8;
  insert.SamplesPerPixel = 3;
  qv::ByteWriter out;
  qv::Progress progress;
  const bool ok = qv::dcx::InsertPage(in, out, page, insert, progress);
  if (ok == progress.Aborting()) __builtin_trap();
  if (!ok) {
    if (out.Size() != 0) __builtin_trap();
    return 0;
  }
  if (size > 0 && !valid) __builtin_trap();
  qv::ByteReader result = qv::ByteReader::FromMemory(out.Bytes().data(), out.Bytes().size());
  if (qv::dcx::CountPages(result) != pages + 1) __builtin_trap();
  return 0;
}
