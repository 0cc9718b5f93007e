// Loading and saving one TImBitmap without keeping an I/O object: each call makes a temporary
// TImageIO attached to the bitmap. (The bitmap itself cannot do this: the image layer sits below
// the I/O layer.)
#pragma once

#include <string>

#include "codecs/codec.h"

// Loads page `page` of a file into `bitmap`. The given parameters (when any) go in first and
// receive what the reader found afterwards. True unless the load failed; `failure` (when given)
// receives the reason.
bool LoadBitmapFromFile(TImBitmap& bitmap, const std::string& fileName, TIOParams* params = nullptr,
                        int page = 0, qv::CodecFailure* failure = nullptr);
bool LoadBitmapFromStream(TImBitmap& bitmap, qv::ByteReader& in, TIOParams* params = nullptr,
                          int page = 0, qv::CodecFailure* failure = nullptr);
// Saves `bitmap` in `format` (0: by the name's extension) with the given parameters (when any).
bool SaveBitmapToFile(TImBitmap& bitmap, const std::string& fileName, int format = fmtUnknown,
                      const TIOParams* params = nullptr, qv::CodecFailure* failure = nullptr);
bool SaveBitmapToStream(TImBitmap& bitmap, qv::ByteWriter& out, int format,
                        const TIOParams* params = nullptr, qv::CodecFailure* failure = nullptr);
