/*
 * Wraps the bitmap in a short-lived TImageIO for each load or save, copies the caller's parameters
 * in before the operation and copies the I/O object's parameters and last failure back out after
 * it. Success is read from the aborting flag rather than from the operation itself.
 */
#include "io/bitmap_io.h"

#include "image/bitmap.h"
#include "image/io_params.h"
#include "io/image_io.h"

namespace {

// A temporary I/O object on `bitmap` with the caller's parameters in it.
void Prepare(TImageIO& io, const TIOParams* params, int page) {
  if (params != nullptr) io.Params().Assign(*params);
  // Set after Assign so `page` overrides any page index in the copied parameters.
  io.Params().SetPageIndex(page);
}

bool Finish(TImageIO& io, TIOParams* params, qv::CodecFailure* failure) {
  if (params != nullptr) params->Assign(io.Params());
  if (failure != nullptr) *failure = io.LastFailure();
  return !io.Aborting();
}

}  // namespace

bool LoadBitmapFromFile(TImBitmap& bitmap, const std::string& fileName, TIOParams* params, int page,
                        qv::CodecFailure* failure) {
  TImageIO io(&bitmap);
  Prepare(io, params, page);
  io.LoadFromFile(fileName);
  return Finish(io, params, failure);
}

bool LoadBitmapFromStream(TImBitmap& bitmap, qv::ByteReader& in, TIOParams* params, int page,
                          qv::CodecFailure* failure) {
  TImageIO io(&bitmap);
  Prepare(io, params, page);
  io.LoadFromStream(in);
  return Finish(io, params, failure);
}

bool SaveBitmapToFile(TImBitmap& bitmap, const std::string& fileName, int format,
                      const TIOParams* params, qv::CodecFailure* failure) {
  TImageIO io(&bitmap);
  if (params != nullptr) io.Params().Assign(*params);
  io.SaveToFile(fileName, format);
  // Saves pass nullptr so the caller's const parameters are never written back.
  return Finish(io, nullptr, failure);
}

bool SaveBitmapToStream(TImBitmap& bitmap, qv::ByteWriter& out, int format, const TIOParams* params,
                        qv::CodecFailure* failure) {
  TImageIO io(&bitmap);
  if (params != nullptr) io.Params().Assign(*params);
  io.SaveToStream(out, format);
  return Finish(io, nullptr, failure);
}
