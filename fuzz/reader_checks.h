// The rules every reader keeps, checked on each fuzz input: a broken rule stops the fuzzer as a
// crash would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace qvfuzz {

// Loads `data` with `read` and the reader settings in `params`; the result must agree with the
// aborting flag. Then reads the header alone with the same settings: that must never decode pixels.
inline bool CheckedRead(qv::ReadFn read, const uint8_t* data, size_t size, TImBitmap& bitmap,
                        TIOParams& params) {
  TIOParams headerParams;
  headerParams.Assign(params);
  qv::ByteReader in = qv::ByteReader::FromMemory(data, size);
  qv::Progress progress;
  const bool ok = read(in, bitmap, params, progress, false);
  if (ok == progress.Aborting()) __builtin_trap();
  qv::ByteReader header = qv::ByteReader::FromMemory(data, size);
  qv::Progress headerProgress;
  TImBitmap untouched;
  read(header, untouched, headerParams, headerProgress, true);
  if (!untouched.IsEmpty()) __builtin_trap();
  return ok;
}

// Reads `data` as CheckedRead does, once with LenientRead off (the reader settings in `params`)
// and once with it on: a file the default read takes loads leniently too, at the same size, and a
// file that loads only leniently says what it read past (a warning). `bitmap` receives the lenient
// read. Returns whether that succeeded.
inline bool CheckedLenientRead(qv::ReadFn read, const uint8_t* data, size_t size, TImBitmap& bitmap,
                               TIOParams& params) {
  TIOParams strictParams;
  strictParams.Assign(params);
  strictParams.LenientRead = false;
  TImBitmap strict;
  const bool strictOk = CheckedRead(read, data, size, strict, strictParams);
  params.LenientRead = true;
  qv::ByteReader in = qv::ByteReader::FromMemory(data, size);
  qv::Progress progress;
  const bool ok = read(in, bitmap, params, progress, false);
  if (ok == progress.Aborting()) __builtin_trap();
  if (strictOk && (!ok || bitmap.Width() != strict.Width() || bitmap.Height() != strict.Height()))
    __builtin_trap();
  if (ok && !strictOk && progress.Warning().Empty()) __builtin_trap();
  return ok;
}

// Writes what was read with the writer settings in `params` and reads it back: the writer must
// take every image the reader gives, and the reader must take what the writer wrote, at its size.
// `back` receives the image read back.
inline void CheckedWriteAndReadBack(qv::WriteFn write, qv::ReadFn read, TImBitmap& bitmap,
                                    TIOParams& params, TImBitmap& back) {
  qv::ByteWriter out;
  qv::Progress progress;
  if (!write(out, bitmap, params, progress)) __builtin_trap();
  TIOParams readParams;
  qv::ByteReader in = qv::ByteReader::FromMemory(out.Bytes().data(), out.Bytes().size());
  qv::Progress readProgress;
  if (!read(in, back, readParams, readProgress, false)) __builtin_trap();
  if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) __builtin_trap();
}

}  // namespace qvfuzz
