// Helpers shared by the operations of the processing object.
#pragma once

#include "image/bitmap.h"

namespace qv {

// The bitmap an operation may work on: attached, not empty, and in one of the `allowed` formats
// (an empty set accepts every format). A bitmap in another format is converted when
// `autoConvert` is on; otherwise nullptr. A conversion that cannot allocate its result also gives
// nullptr and sets `*failed`.
inline TImBitmap* PreparedBitmap(TImBitmap* bitmap, TImPixelFormatSet allowed, bool autoConvert,
                                 bool* failed) {
  if (bitmap == nullptr || bitmap->IsEmpty()) return nullptr;
  if (!bitmap->EnsurePixelFormat(allowed, autoConvert)) {
    if (autoConvert) *failed = true;
    return nullptr;
  }
  return bitmap->IsEmpty() ? nullptr : bitmap;
}

}  // namespace qv
