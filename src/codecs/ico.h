// Windows icons (format id 6, extension ICO; read and written) and cursors (format id 7, extension
// CUR; read only). A directory of images, each a DIB (colour rows and a 1-bit AND mask) or a PNG
// stream; the image read is chosen by IcoImageIndex or CurImageIndex (the page index), and each
// directory entry counts as a page.
#pragma once

#include <memory>

#include "codecs/codec.h"

namespace qv::ico {

// Reads the icon image IcoImageIndex at the reader's position. Fills IcoSizes and IcoBitCounts
// from the directory (first 16 entries), ImageCount, IcoPngEncoded, the size, depth and DPI of the
// chosen image. Unless `ignoreAlpha`, transparency (the AND mask, a 32-bit image's alpha or a PNG's
// alpha) goes to `*alphaMask` (im8g) when some pixel is not opaque. A file starting with "BM" is
// read as a BMP.
bool ReadIcoStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress);
// The same for cursors, choosing CurImageIndex and filling CurXHotSpot and CurYHotSpot. With
// BmpNoFileHeader (a cursor resource) the hot spot comes first and a DIB follows, without a
// directory.
bool ReadCurStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress);

// Writes one icon image for every entry of IcoBitCounts that is not 0 (1, 4, 8, 24 or 32 bits),
// each the bitmap scaled to the entry's IcoSizes (0 × 0: the bitmap's own size, fitted into
// 256 × 256). With IcoPngEncoded the images are PNG streams; otherwise DIBs with an AND mask set
// where the alpha is below 255.
bool WriteIcoStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// The load and save of the I/O dispatch (the alpha into the bitmap's alpha channel), and the
// cursor load.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);
bool ReadCur(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
             bool paramsOnly);
// Images in the directory (0 when there is no readable directory).
int PageCount(ByteReader& in);

// Content tests: an icon (type 1) or cursor (type 2) directory with reserved 0, at least one entry
// and entries that point into the file.
bool IsIcon(ByteReader& in);
bool IsCursor(ByteReader& in);

}  // namespace qv::ico
