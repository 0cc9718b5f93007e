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
  if (y < 0) {
    h += y;
    const int64_t k = qv::RoundEven(static_cast<double>(-y) * ry);
    vh -= k;
    v += k;
    y = 0;
  }
  if (x < 0) {
    w += x;
    const int64_t k = qv::RoundEven(static_cast<double>(-x) * rx);
    uw -= k;
    u += k;
    x = 0;
  }
  if (y + h > dstH) {
    vh -= static_cast<int64_t>(std::trunc(static_cast<double>(y + h - dstH) * ry));
    h = dstH - y;
  }
  if (x + w > dstW) {
    uw -= static_cast<int64_t>(std::trunc(static_cast<double>(x + w - dstW) * rx));
    w = dstW - x;
  }
  if (v < 0) {
    const int64_t k = qv::RoundEven(static_cast<double>(-v) / ry);
    y += k;
    h -= k;
    vh += v;
    v = 0;
  }
  if (u < 0) {
    const int64_t k = qv::RoundEven(static_cast<double>(-u) / rx);
    x += k;
    w -= k;
    uw += u;
    u = 0;
  }
  if (v + vh > srcH) {
    h -= static_cast<int64_t>(std::trunc(static_cast<double>(v + vh - srcH) / ry));
    vh = srcH - v;
  }
  if (u + uw > srcW) {
    w -= static_cast<int64_t>(std::trunc(static_cast<double>(u + uw - srcW) / rx));
    uw = srcW - u;
  }
  x = std::clamp<int64_t>(x, 0, dstW - 1);
  y = std::clamp<int64_t>(y, 0, dstH - 1);
  w = std::clamp<int64_t>(w, 0, dstW);
  h = std::clamp<int64_t>(h, 0, dstH);
  u = std::clamp<int64_t>(u, 0, srcW - 1);
  v = std::clamp<int64_t>(v, 0, srcH - 1);
  uw = std::clamp<int64_t>(uw, 0, srcW);
  vh = std::clamp<int64_t>(vh, 0, srcH);
  // Never write outside the destination, whatever the rectangles were.
  w = std::min(w, dstW - x);
  h = std::min(h, dstH - y);
  if (w == 0 || h == 0 || uw == 0 || vh == 0) return;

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
  TImBitmap* b = qv::PreparedBitmap(bitmap_, {im24RGB}, AutoConvertFormat);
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
