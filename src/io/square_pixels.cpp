/*
 * Stretches one axis of a picture so that its horizontal and vertical resolutions become equal,
 * taking each target pixel from the nearest source pixel. MakePixelsSquare derives the new size
 * from the higher resolution and checks it against the size limits. It then builds a separate
 * stretched copy of the pixels, and of the alpha channel when there is one, with Stretch. Only
 * after every step has succeeded does it move those pixels into the caller's bitmap and update the
 * resolution and size in the parameters.
 */
#include "io/square_pixels.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace qv {

namespace {

// Source index of each of `to` target positions when `from` positions are stretched to `to`
// (nearest: the source position under the target's centre).
std::vector<int> NearestMap(int from, int to) {
  std::vector<int> map(static_cast<size_t>(to));
  for (int i = 0; i < to; ++i) {
    // The centre of target position i lies at (2i+1)/(2·to) of the row, so stretching 2 positions
    // to 5 gives 0, 0, 1, 1, 1; the 64-bit products keep large sizes from overflowing.
    map[static_cast<size_t>(i)] = static_cast<int>((int64_t{2} * i + 1) * from / (int64_t{2} * to));
  }
  return map;
}

// `target` becomes `source` (pixels only) at width × height, nearest pixel.
bool Stretch(const TImBitmap& source, int width, int height, TImBitmap& target) {
  if (!target.Allocate(width, height, source.PixelFormat())) return false;
  const std::vector<int> columns = NearestMap(source.Width(), width);
  const std::vector<int> rows = NearestMap(source.Height(), height);
  const int bits = source.BitCount();
  const int bytes = bits / 8;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = source.Scanline(rows[static_cast<size_t>(y)]);
    uint8_t* dst = target.Scanline(y);
    // One-bit rows are packed eight pixels per byte, highest bit first, so the target row is
    // cleared and each set source bit is copied to its new place.
    if (bits == 1) {
      std::memset(dst, 0, static_cast<size_t>((width + 7) / 8));
      for (int x = 0; x < width; ++x) {
        const int s = columns[static_cast<size_t>(x)];
        if (src[s >> 3] & (0x80 >> (s & 7))) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
    } else if (width == source.Width()) {
      std::memcpy(dst, src, static_cast<size_t>(int64_t{width} * bytes));
    } else {
      for (int x = 0; x < width; ++x) {
        std::memcpy(dst + int64_t{x} * bytes,
                    src + int64_t{columns[static_cast<size_t>(x)]} * bytes,
                    static_cast<size_t>(bytes));
      }
    }
  }
  return true;
}

}  // namespace

bool MakePixelsSquare(TImBitmap& bitmap, TIOParams& params) {
  const int dpiX = params.DpiX(), dpiY = params.DpiY();
  if (dpiX <= 0 || dpiY <= 0 || dpiX == dpiY || bitmap.IsEmpty()) return false;
  const int dpi = std::max(dpiX, dpiY);
  // A 1728 × 1100 page at 204 × 98 DPI keeps its width of 1728 and gets a height of (1100·204 +
  // 49) / 98 = 2290; the result is rounded, and at least 1.
  const int64_t width = std::max<int64_t>(1, (int64_t{bitmap.Width()} * dpi + dpiX / 2) / dpiX);
  const int64_t height = std::max<int64_t>(1, (int64_t{bitmap.Height()} * dpi + dpiY / 2) / dpiY);
  Progress quiet;
  // A picture that would pass the limits is left as read and the result is false.
  if (!CheckImageSize(quiet, fmtUnknown, width, height, bitmap.PixelFormat())) return false;
  TImBitmap stretched;
  if (!Stretch(bitmap, static_cast<int>(width), static_cast<int>(height), stretched)) return false;
  bitmap.CopyPaletteTo(stretched);
  stretched.SetPaletteUsed(bitmap.PaletteUsed());
  // The alpha channel is stretched with the same row and column maps, so it stays aligned with the
  // pixels.
  if (const TImBitmap* alpha = bitmap.AlphaChannelIfAny()) {
    auto scaled = std::make_unique<TImBitmap>();
    if (!Stretch(*alpha, static_cast<int>(width), static_cast<int>(height), *scaled)) return false;
    scaled->AlphaFull = alpha->AlphaFull;
    stretched.ReplaceAlphaChannel(std::move(scaled));
  }
  // The caller's bitmap changes only here, so any earlier failure leaves it and params untouched.
  bitmap.TakePixelsFrom(stretched);
  bitmap.Changed();
  params.SetDpi(dpi);
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  return true;
}

}  // namespace qv
