// Wireless Bitmap, type 0 (format id 16, extension WBMP): black and white, one bit per pixel, rows
// of whole bytes, 1 = white, sizes as multi-byte integers.
#pragma once

#include "codecs/codec.h"

namespace qv::wbmp {

// Reads the image at the reader's position into an im1g bitmap.
bool ReadWbmpStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                    Progress& progress);
// Writes the bitmap in black and white. An image wider or higher than 255 pixels is scaled down,
// keeping its aspect, until its longer side is 255.
bool WriteWbmpStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Content test: type 0, fixed header 0, non-zero width and height, and exactly the bytes the
// pixels need after the header (the format has no signature, so the size is the best evidence).
bool IsWbmp(ByteReader& in);

}  // namespace qv::wbmp
