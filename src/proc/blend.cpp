// Watermark merge: rectangle clipping, scaling of the source rectangle and the alpha blend.
#include "proc/blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "proc/image_proc.h"
#include "proc/proc_util.h"
#include "proc/rounding.h"

namespace {

// Blends one colour byte: d + floor((s − d) × a / 256); never leaves 0 … 255.
inline uint8_t BlendByte(int d, int s, int a) {
  return static_cast<uint8_t>(d + (((s - d) * a) >> 8));
}

// Draws `source` (im24RGB) onto the destination rectangle: destination pixel (x, y) takes
// source pixel (clamp(trunc((x − dx) × rx + sx)), clamp(trunc((y − dy) × ry + sy))).
void DrawMapped(const TImBitmap& source, TImBitmap& dest, int dx, int dy, int dw, int dh, double rx,
                double ry, int sx, int sy) {
  const int srcW = source.Width(), srcH = source.Height();
  const TImBitmap* alpha = source.AlphaChannelIfAny();
  const bool blend = alpha != nullptr && !alpha->AlphaFull;
  std::vector<int> columns(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x) {
    columns[static_cast<size_t>(x)] =
        std::clamp(static_cast<int>(std::trunc(x * rx + sx)), 0, srcW - 1);
  }
  const TImPixelFormat format = dest.PixelFormat();
  const int step = format == im24RGB ? 3 : (format == im32RGB ? 4 : 0);
  for (int y = 0; y < dh; ++y) {
    const int srcY = std::clamp(static_cast<int>(std::trunc(y * ry + sy)), 0, srcH - 1);
    const uint8_t* s = source.Scanline(srcY);
    const uint8_t* a = blend ? alpha->Scanline(srcY) : nullptr;
    uint8_t* d = dest.Scanline(dy + y);
    for (int x = 0; x < dw; ++x) {
      const int c = columns[static_cast<size_t>(x)];
      const uint8_t* sp = s + 3 * static_cast<int64_t>(c);
      if (step != 0) {
        uint8_t* dp = d + static_cast<int64_t>(dx + x) * step;
        if (blend) {
          for (int i = 0; i < 3; ++i) dp[i] = BlendByte(dp[i], sp[i], a[c]);
        } else {
          std::memcpy(dp, sp, 3);
        }
      } else {
        // Other formats: blend the pixel's colour and store it back in the format's own form.
        TRGB px{sp[0], sp[1], sp[2]};
        if (blend) {
          const TRGB old = dest.Pixel(dx + x, dy + y);
          px = TRGB{BlendByte(old.b, sp[0], a[c]), BlendByte(old.g, sp[1], a[c]),
                    BlendByte(old.r, sp[2], a[c])};
        }
        dest.SetPixel(dx + x, dy + y, px);
      }
    }
  }
}

// Clips one axis of the two rectangles: destination start d and length dn within 0 … dstLen,
// source start s and length sn within 0 … srcLen, with `ratio` = source / destination length
// taken before clipping. The axes do not depend on each other. False when nothing is left.
bool ClipAxis(int64_t& d, int64_t& dn, int64_t& s, int64_t& sn, double ratio, int64_t dstLen,
              int64_t srcLen) {
  if (d < 0) {  // starts before the destination
    dn += d;
    const int64_t k = qv::RoundEven(static_cast<double>(-d) * ratio);
    sn -= k;
    s += k;
    d = 0;
  }
  if (d + dn > dstLen) {  // ends after it
    sn -= static_cast<int64_t>(std::trunc(static_cast<double>(d + dn - dstLen) * ratio));
    dn = dstLen - d;
  }
  if (s < 0) {  // starts before the source
    const int64_t k = qv::RoundEven(static_cast<double>(-s) / ratio);
    d += k;
    dn -= k;
    sn += s;
    s = 0;
  }
  if (s + sn > srcLen) {  // ends after it
    dn -= static_cast<int64_t>(std::trunc(static_cast<double>(s + sn - srcLen) / ratio));
    sn = srcLen - s;
  }
  d = std::clamp<int64_t>(d, 0, dstLen - 1);
  dn = std::clamp<int64_t>(dn, 0, dstLen);
  s = std::clamp<int64_t>(s, 0, srcLen - 1);
  sn = std::clamp<int64_t>(sn, 0, srcLen);
  dn = std::min(dn, dstLen - d);  // never write outside the destination
  return dn > 0 && sn > 0;
}

}  // namespace

void DrawBlended(const TImBitmap& source, TImBitmap& destination, int dx, int dy, int dw, int dh,
                 TResampleFilter filter, int sx, int sy, int sw, int sh) {
  if (source.IsEmpty() || destination.IsEmpty()) return;
  const int64_t srcW = source.Width(), srcH = source.Height();
  const int64_t dstW = destination.Width(), dstH = destination.Height();
  int64_t x = dx, y = dy, w = dw, h = dh, u = sx, v = sy, uw = sw, vh = sh;

  // Clipping.
  if (uw == 0 || vh == 0 || w == 0 || h == 0) return;
  if (srcW - u < uw) uw = srcW - u;
  if (srcH - v < vh) vh = srcH - v;
  if (y > dstH - 1 || x > dstW - 1) return;
  const double rx = static_cast<double>(uw) / static_cast<double>(w);
  const double ry = static_cast<double>(vh) / static_cast<double>(h);
  if (!(rx > 0) || !(ry > 0)) return;  // nothing left of the source rectangle
  if (!ClipAxis(y, h, v, vh, ry, dstH, srcH) || !ClipAxis(x, w, u, uw, rx, dstW, srcW)) return;

  if (filter == rfNone || (uw == w && vh == h)) {
    // Pixels are read in blue, green, red.
    const TImBitmap* from = &source;
    std::unique_ptr<TImBitmap> rgb;
    if (source.PixelFormat() != im24RGB) {
      rgb = std::make_unique<TImBitmap>();
      rgb->Assign(&source, false);
      rgb->ConvertTo(im24RGB);
      from = rgb.get();
    }
    DrawMapped(*from, destination, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
               static_cast<int>(h), rx, ry, static_cast<int>(u), static_cast<int>(v));
  } else {
    // Scale the clipped source rectangle to the destination rectangle, then draw one to one.
    TImBitmap part(source, static_cast<int>(u), static_cast<int>(v), static_cast<int>(uw),
                   static_cast<int>(vh));
    TImBitmap scaled(static_cast<int>(w), static_cast<int>(h), im24RGB);
    ResampleBitmap(part, scaled, filter);
    if (scaled.PixelFormat() != im24RGB) scaled.ConvertTo(im24RGB);
    DrawMapped(scaled, destination, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
               static_cast<int>(h), 1.0, 1.0, 0, 0);
  }
  destination.Changed();
}

void TImageProc::AlphaForColorRange(uint8_t alpha, TRGB low, TRGB high) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, {im24RGB}, AutoConvertFormat, &failed_);
  if (b == nullptr) return;
  TImBitmap* channel = b->AlphaChannel();
  if (channel == nullptr) return;
  const int w = b->Width(), h = b->Height();
  bool full = true;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = b->Scanline(y);
    uint8_t* a = channel->Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      if (p[0] >= low.b && p[0] <= high.b && p[1] >= low.g && p[1] <= high.g && p[2] >= low.r &&
          p[2] <= high.r) {
        a[x] = alpha;
      }
      full = full && a[x] == 255;
    }
    if (OnProgress) OnProgress(static_cast<int>(int64_t{y + 1} * 100 / h));
  }
  channel->AlphaFull = full;
  b->Changed();
}
