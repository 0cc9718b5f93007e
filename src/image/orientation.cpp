/*
 * Rotates or mirrors a bitmap in place for an EXIF orientation by filling a new bitmap of the
 * turned size, pixel by pixel, from the source pixel SourceOf names. Byte-sized formats copy whole
 * pixels and im1g copies single bits; im8p keeps its palette. The new pixels then replace the old,
 * and the alpha channel is turned the same way.
 */
#include "image/orientation.h"

#include <cstring>
#include <memory>

#include "image/bitmap.h"

namespace qv {

namespace {

// Source column and row of destination pixel (x, y) for a `width` × `height` source.
inline void SourceOf(int orientation, int x, int y, int width, int height, int* sx, int* sy) {
  // Maps destination to source, so each destination pixel is read exactly once; e.g. orientation 6
  // on a 4-wide, 3-tall source makes a 3 × 4 result whose pixel (0, 0) reads source (0, 2).
  switch (orientation) {
    case 2:
      *sx = width - 1 - x, *sy = y;
      break;
    case 3:
      *sx = width - 1 - x, *sy = height - 1 - y;
      break;
    case 4:
      *sx = x, *sy = height - 1 - y;
      break;
    case 5:
      *sx = y, *sy = x;
      break;
    case 6:
      *sx = y, *sy = height - 1 - x;
      break;
    case 7:
      *sx = width - 1 - y, *sy = height - 1 - x;
      break;
    // Orient only runs for 2 … 8, so this case is 8.
    default:  // 8
      *sx = width - 1 - y, *sy = x;
      break;
  }
}

bool Orient(TImBitmap& bitmap, int orientation) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const bool swap = orientation >= 5;
  const TImPixelFormat format = bitmap.PixelFormat();
  TImBitmap result;
  if (!result.Allocate(swap ? height : width, swap ? width : height, format)) return false;
  const int outW = result.Width(), outH = result.Height();
  if (format == im1g) {
    for (int y = 0; y < outH; ++y) {
      uint8_t* dst = result.Scanline(y);
      for (int x = 0; x < outW; ++x) {
        int sx, sy;
        SourceOf(orientation, x, y, width, height, &sx, &sy);
        const uint8_t* src = bitmap.Scanline(sy);
        // Only 1 bits are written; 0 bits keep what the new store holds.
        if (src[sx >> 3] & (0x80 >> (sx & 7))) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    }
  } else {
    const int bytes = bitmap.BitCount() / 8;
    for (int y = 0; y < outH; ++y) {
      uint8_t* dst = result.Scanline(y);
      for (int x = 0; x < outW; ++x) {
        int sx, sy;
        SourceOf(orientation, x, y, width, height, &sx, &sy);
        std::memcpy(dst + static_cast<int64_t>(x) * bytes,
                    bitmap.Scanline(sy) + static_cast<int64_t>(sx) * bytes, bytes);
      }
    }
  }
  if (format == im8p) {
    bitmap.CopyPaletteTo(result);
    result.SetPaletteUsed(bitmap.PaletteUsed());
  }
  // Detached before the pixels are replaced, then turned by a recursive call; AlphaFull is saved
  // around that call and put back.
  std::unique_ptr<TImBitmap> alpha = bitmap.DetachAlphaChannel();
  bitmap.TakePixelsFrom(result);
  if (alpha) {
    const bool full = alpha->AlphaFull;
    if (!Orient(*alpha, orientation)) return false;
    alpha->AlphaFull = full;
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
  return true;
}

}  // namespace

bool ApplyExifOrientation(TImBitmap& bitmap, int orientation) {
  // Upright, out-of-range and empty cases return success with nothing changed.
  if (orientation < 2 || orientation > 8 || bitmap.IsEmpty()) return true;
  const bool ok = Orient(bitmap, orientation);
  bitmap.Changed();
  return ok;
}

}  // namespace qv
