/*
 * Copies a TImBitmap into an ARGB32 QImage row by row, taking each pixel's alpha from the same
 * pixel of the bitmap's alpha channel when there is one, else 255 (opaque).
 */
#include "app/ui/bitmap_image.h"

#include "image/bitmap.h"

QImage ToQImage(const TImBitmap& bitmap) {
  if (bitmap.IsEmpty()) return QImage();
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  QImage image(width, height, QImage::Format_ARGB32);
  // An image that cannot be allocated comes back null, as an empty bitmap does.
  if (image.isNull()) return image;
  const TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  for (int y = 0; y < height; ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    const uint8_t* alphaRow = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    // Rows of 24-bit RGB bitmaps are read directly, with the bytes in blue, green, red order, so
    // in[2] is red; other formats go through Pixel.
    if (bitmap.PixelFormat() == im24RGB) {
      const uint8_t* in = bitmap.Scanline(y);
      for (int x = 0; x < width; ++x, in += 3) {
        out[x] = qRgba(in[2], in[1], in[0], alphaRow != nullptr ? alphaRow[x] : 255);
      }
    } else {
      for (int x = 0; x < width; ++x) {
        const TRGB c = bitmap.Pixel(x, y);
        out[x] = qRgba(c.r, c.g, c.b, alphaRow != nullptr ? alphaRow[x] : 255);
      }
    }
  }
  return image;
}
