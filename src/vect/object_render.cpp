/*
 * Draws text objects of a vector view onto 24-bit or grey planes. For an empty text with a visible
 * pen, it draws a frame instead. DrawObjectsOntoBackground walks the layers and calls
 * DrawObjectOnto for each object. That either draws straight onto the layer, or draws colour and
 * then a grey transparency mask into the reused work bitmap work_, optionally adds a soft shadow,
 * and merges the result with CompositeOver or DrawBlended. DrawObject records DrawnBounds and
 * DrawMargin on the object, and DrawObjectOnto later reads them to size the merge rectangle. The
 * object's transparency and colours are overwritten during the mask pass and restored afterwards.
 */
#include "vect/object_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "proc/blend.h"
#include "proc/rounding.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest side of a destination allocated to hold the objects when it was empty.
constexpr int32_t kMaxEmptyCanvasSide = 16384;

// Bounds of the angle ranges, compared in extended precision.
constexpr long double kHalfPi = 1.5707963267948966193L;
constexpr long double kPiL = 3.1415926535897932385L;
constexpr long double kThreeHalfPi = 4.7123889803846898577L;
constexpr long double kTwoPi = 6.2831853071795864769L;

// Truncates toward zero and saturates at the int32 limits. NaN fails both comparisons and gives
// INT32_MIN.
int32_t Trunc(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Blends `color` into a plane pixel by `coverage` (0 … 255).
inline uint8_t Mix(uint8_t below, uint8_t color, int coverage) {
  // A weighted average rounded by +127. For example, below 0, colour 255 and coverage 128 give
  // 32767/255 = 128.
  return static_cast<uint8_t>((below * (255 - coverage) + color * coverage + 127) / 255);
}

// Fills the inclusive rectangle of the plane (clipped) with a colour (grey plane: its red part).
void FillPlaneRect(TImBitmap& plane, int left, int top, int right, int bottom, TColor color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, plane.Width() - 1);
  bottom = std::min(bottom, plane.Height() - 1);
  // Nothing is drawn when clipping leaves the rectangle empty.
  if (left > right || top > bottom) return;
  const TRGB c = ColorToRGB(color);
  // Grey planes hold one byte per pixel. Others hold three, in blue, green, red order.
  const bool grey = plane.PixelFormat() == im8g;
  for (int y = top; y <= bottom; ++y) {
    uint8_t* row = plane.Scanline(y);
    for (int x = left; x <= right; ++x) {
      if (grey) {
        row[x] = c.r;
      } else {
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      }
    }
  }
}

// Outline of the inclusive rectangle, `width` pixels thick, drawn inward.
void FramePlaneRect(TImBitmap& plane, int left, int top, int right, int bottom, int width,
                    TColor color) {
  // Each band is clamped so it never passes the opposite edge. A box thinner than twice the width
  // is therefore filled, not overdrawn outside it.
  width = std::max(width, 1);
  FillPlaneRect(plane, left, top, right, std::min(top + width - 1, bottom), color);
  FillPlaneRect(plane, left, std::max(bottom - width + 1, top), right, bottom, color);
  FillPlaneRect(plane, left, top, std::min(left + width - 1, right), bottom, color);
  FillPlaneRect(plane, std::max(right - width + 1, left), top, right, bottom, color);
}

// Mixes `color` into the plane through a coverage mask placed at (left, top).
void PaintCoverage(TImBitmap& plane, const std::vector<uint8_t>& coverage, int left, int top,
                   int width, int height, TColor color) {
  const TRGB c = ColorToRGB(color);
  const bool grey = plane.PixelFormat() == im8g;
  for (int y = 0; y < height; ++y) {
    // The mask is row-major with a stride of `width` bytes.
    const uint8_t* cov = coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    // Nothing is clipped here, so the mask rectangle must lie inside the plane.
    uint8_t* row = plane.Scanline(top + y);
    for (int x = 0; x < width; ++x) {
      const int k = cov[x];
      if (k == 0) continue;
      const int px = left + x;
      if (grey) {
        row[px] = Mix(row[px], c.r, k);
      } else {
        row[3 * px] = Mix(row[3 * px], c.b, k);
        row[3 * px + 1] = Mix(row[3 * px + 1], c.g, k);
        row[3 * px + 2] = Mix(row[3 * px + 2], c.r, k);
      }
    }
  }
}

// The text of a text object laid out in its box and drawn on the plane.
void DrawTextObject(TVectorView& view, TImVObject& o, TImBitmap& plane, int x1, int y1, int x2,
                    int y2, TColor penColor, TColor brushColor, double zoom) {
  // A missing font is taken from the template object, and failing that a default font is used.
  // Either way it is stored on the object.
  if (!o.Font) o.Font = view.Object(TVectorView::kTemplate).Font;
  if (!o.Font) o.Font = TImLogFont{};
  TImLogFont& font = *o.Font;
  // The quality derived from TextQuality is written back into the object's own font.
  font.lfQuality = TextQualityToLfQuality(o.TextQuality);
  // The font height is scaled by zoom; a zero font height uses the box height. A result of 0
  // becomes −1, as in FontRequestFor.
  int height = font.lfHeight != 0 ? Trunc(font.lfHeight * zoom) : y2 - y1;
  if (height == 0) height = -1;
  const qv::FontRequest request = FontRequestFor(font, o.TextQuality, height);
  const qv::TextExtent extent = qv::MeasureTextLine(request, o.Text);

  TextPlacementInput in;
  in.x1 = x1;
  in.y1 = y1;
  in.x2 = x2;
  in.y2 = y2;
  in.cx = extent.cx;
  in.cy = extent.cy;
  in.escapement = font.lfEscapement;
  in.textAlign = o.TextAlign;
  in.autoSize = o.TextAutoSize != 0;
  in.mirrorAt180 = o.TextMirrorAt180 != 0;
  in.penVisible = o.PenStyle != kPenClear;
  in.zoomObjectsWidth = view.ZoomObjectsWidth;
  in.penWidth = o.PenWidth;
  in.zoom = zoom;
  const TextPlacement place = PlaceText(in);

  // The fill goes on before the frame, so the frame stays on top. The box runs from x1, y1 to the
  // placed right and bottom.
  if (!(o.BrushStyle == kBrushClear && o.PenStyle == kPenClear)) {
    if (o.BrushStyle == 0) FillPlaneRect(plane, x1, y1, place.right, place.bottom, brushColor);
    if (o.PenStyle != kPenClear)
      FramePlaneRect(plane, x1, y1, place.right, place.bottom,
                     static_cast<int>(qv::RoundEven(o.PenWidth * zoom)), penColor);
  }

  // Clip to the text box and to the plane.
  const int left = std::max(x1, 0);
  const int top = std::max(y1, 0);
  // Text is clipped to place.right − 1 and place.bottom − 1, one pixel inside the edges the fill
  // and frame use.
  const int right = std::min(place.right - 1, plane.Width() - 1);
  const int bottom = std::min(place.bottom - 1, plane.Height() - 1);
  if (left > right || top > bottom || o.Text.empty()) return;
  const int width = right - left + 1;
  const int heightPx = bottom - top + 1;
  const std::vector<uint8_t> coverage =
      qv::RenderTextLine(request, o.Text, x1 + place.ox, y1 + place.oy, left, top, width, heightPx);
  // A mask of any other size is dropped, because PaintCoverage reads width × height bytes.
  if (coverage.size() != static_cast<size_t>(width) * static_cast<size_t>(heightPx)) return;
  PaintCoverage(plane, coverage, left, top, width, heightPx, penColor);
}

}  // namespace

// Height 0 becomes −1. All other fields are copied from the font.
qv::FontRequest FontRequestFor(const TImLogFont& font, uint8_t textQuality, int height) {
  qv::FontRequest request;
  request.face = font.FaceName();
  request.height = height == 0 ? -1 : height;
  request.weight = font.lfWeight;
  request.italic = font.lfItalic != 0;
  request.underline = font.lfUnderline != 0;
  request.strikeOut = font.lfStrikeOut != 0;
  request.escapement = font.lfEscapement;
  request.quality = TextQualityToLfQuality(textQuality);
  return request;
}

TextPlacement PlaceText(const TextPlacementInput& in) {
  TextPlacement out;
  // Escapement is in tenths of a degree, converted here to radians.
  const double theta = (in.escapement / 10.0) * kPi / 180.0;
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  const double cx = in.cx;
  const double cy = in.cy;
  out.right = in.x2;
  out.bottom = in.y2;
  if (in.autoSize) {
    // Auto-size grows the box to the bounding extents of the rotated text. For example, escapement
    // 0 with a 100 × 20 extent at (10, 5) gives right 110 and bottom 25.
    out.right = Trunc(in.x1 + std::fabs(cx * c) + std::fabs(cy * s));
    out.bottom = Trunc(in.y1 + std::fabs(cx * s) + std::fabs(cy * c));
  }
  // This centres the text vertically. At escapement 0 with a box 40 high and text 20 high, oy =
  // (40 − 20)/2 = 10.
  out.oy = Trunc(static_cast<double>(out.bottom - in.y1) - cy * c + cx * s) / 2;
  const double d = static_cast<double>(out.right) - in.x1;
  const long double t = theta;
  int32_t ox = 0;
  // The quadrant of the angle picks the corner the rotated text starts from. Angles of 2π or more
  // fall into range 4, which leaves ox at 0.
  const int range = t < kHalfPi ? 0 : t < kPiL ? 1 : t < kThreeHalfPi ? 2 : t < kTwoPi ? 3 : 4;
  if (in.textAlign == 0) {
    switch (range) {
      case 0:
        ox = 0;
        break;
      case 1:
        ox = Trunc(-cx * c);
        break;
      case 2:
        ox = Trunc(-cx * c - cy * s);
        break;
      case 3:
        ox = Trunc(-cy * s);
        break;
      default:
        ox = 0;
    }
    // Trunc(c) is −1 only when the cosine is exactly −1. The offset is then reflected within the
    // box width.
    if (in.mirrorAt180 && Trunc(s) == 0 && Trunc(c) == -1) ox = Trunc(d) - ox;
  } else if (in.textAlign == 1) {
    switch (range) {
      case 0:
        ox = Trunc(d - cx * c - cy * s);
        break;
      case 1:
        ox = Trunc(d - cy * s);
        break;
      case 2:
        ox = Trunc(d);
        break;
      case 3:
        ox = Trunc(d - cx * c);
        break;
      default:
        ox = 0;
    }
  } else if (in.textAlign <= 3) {
    // Align values 2 and 3 centre the leftover width. For example, d = 200, cx = 100 and
    // escapement 0 give ox = 50. Align values above 3 keep ox = 0.
    ox = range < 4 ? Trunc(d - cx * c - cy * s) / 2 : 0;
  }
  // The text is moved in by the scaled pen width plus one. Pen 2 at zoom 1 moves it 3 pixels:
  // right for align 0, left for align 1.
  if (in.penVisible && in.zoomObjectsWidth && in.textAlign <= 1) {
    const auto inset = static_cast<int32_t>(qv::RoundEven((in.penWidth + 1.0) * in.zoom));
    ox += in.textAlign == 0 ? inset : -inset;
  }
  out.ox = ox;
  return out;
}

// Builds 201 taps for k = −100 … 100, normalised so the rounded weights sum to about 65536. For
// sigma 2 the centre weight is about 13073.
TImGaussKernel GaussianKernel(double sigma) {
  TImGaussKernel kernel;
  double w[201];
  double sum = 0;
  for (int k = -100; k <= 100; ++k) {
    const double q = k / sigma;
    w[k + 100] = std::exp(-(q * q) / 2);
    sum += w[k + 100];
  }
  for (int i = 0; i < 201; ++i)
    kernel.weight[static_cast<size_t>(i)] =
        static_cast<int32_t>(qv::RoundEven(w[i] * 65536.0 / sum));
  // The radius shrinks while both end taps are 0, but never below 1. Sigma 2 ends at radius 9.
  int r = 100;
  while (r > 1 && kernel.weight[static_cast<size_t>(100 + r)] == 0 &&
         kernel.weight[static_cast<size_t>(100 - r)] == 0)
    --r;
  kernel.radius = r;
  return kernel;
}

namespace {

// Positions past either end repeat the end sample. The 16-bit fixed-point sum is rounded by +32768
// before the shift.
void BlurRun(std::vector<uint8_t>& v, std::vector<uint8_t>& out, const TImGaussKernel& kernel) {
  const int n = static_cast<int>(v.size());
  const int r = kernel.radius;
  out.resize(v.size());
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
    for (int k = -r; k <= r; ++k) {
      const int j = std::clamp(i + k, 0, n - 1);
      sum += static_cast<int64_t>(kernel.weight[static_cast<size_t>(k + 100)]) * v[j];
    }
    out[i] = qv::Clamp255((sum + 32768) >> 16);
  }
}

}  // namespace

// Blurs rows, then columns, inside the clipped rectangle, indexing one byte per pixel. Pixels
// outside the rectangle are neither read nor changed.
void BlurPlane(TImBitmap& plane, int left, int top, int right, int bottom,
               const TImGaussKernel& kernel) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, plane.Width() - 1);
  bottom = std::min(bottom, plane.Height() - 1);
  if (left > right || top > bottom) return;
  std::vector<uint8_t> run;
  std::vector<uint8_t> out;
  run.resize(static_cast<size_t>(right - left + 1));
  for (int y = top; y <= bottom; ++y) {
    uint8_t* row = plane.Scanline(y);
    std::copy(row + left, row + right + 1, run.begin());
    BlurRun(run, out, kernel);
    std::copy(out.begin(), out.end(), row + left);
  }
  run.resize(static_cast<size_t>(bottom - top + 1));
  for (int x = left; x <= right; ++x) {
    for (int y = top; y <= bottom; ++y) run[static_cast<size_t>(y - top)] = plane.Scanline(y)[x];
    BlurRun(run, out, kernel);
    for (int y = top; y <= bottom; ++y) plane.Scanline(y)[x] = out[static_cast<size_t>(y - top)];
  }
}

int ApplySoftShadow(TImBitmap& work, int left, int top, int right, int bottom,
                    const TImVSoftShadow& shadow) {
  // Without an alpha channel there is no shadow, and the returned extension is 0.
  TImBitmap* alpha = work.AlphaChannel();
  if (alpha == nullptr) return 0;
  const int w = work.Width();
  const int h = work.Height();
  const int64_t f = std::max(std::llabs(static_cast<int64_t>(shadow.OffsetX)),
                             std::llabs(static_cast<int64_t>(shadow.OffsetY)));
  double sigma = shadow.Radius != 0 ? shadow.Radius : 2.0;
  if (!std::isfinite(sigma)) sigma = 2.0;
  sigma = std::clamp(sigma, -1.0e6, 1.0e6);
  // The extension never needs to exceed the bitmap; the limit keeps the arithmetic in range.
  const int64_t limit = static_cast<int64_t>(w) + h + 1;
  // The extension is twice the larger offset plus five sigma, and at least 1. For example, offset
  // (3, −4) and radius 2 give 8 + 10 = 18, and m = 9.
  const int64_t eWide = std::max<int64_t>(2 * f + static_cast<int64_t>(std::trunc(sigma * 5)), 1);
  const int e = static_cast<int>(std::min(eWide, limit));
  const int m = e / 2;

  const auto clampX = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, w - 1)); };
  const auto clampY = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, h - 1)); };

  // Output area and the object's own alpha there.
  const int outL = clampX(static_cast<int64_t>(left) - e);
  const int outT = clampY(static_cast<int64_t>(top) - e);
  const int outR = clampX(static_cast<int64_t>(right) + e);
  const int outB = clampY(static_cast<int64_t>(bottom) + e);
  const int outW = outR - outL + 1;
  const int outH = outB - outT + 1;
  std::vector<uint8_t> a0(static_cast<size_t>(outW) * static_cast<size_t>(outH));
  for (int y = 0; y < outH; ++y)
    std::copy_n(alpha->Scanline(outT + y) + outL, outW,
                a0.begin() + static_cast<ptrdiff_t>(y) * outW);

  // Blur and move.
  const int bl = clampX(static_cast<int64_t>(left) - m);
  const int bt = clampY(static_cast<int64_t>(top) - m);
  const int br = clampX(static_cast<int64_t>(right) + m);
  const int bb = clampY(static_cast<int64_t>(bottom) + m);
  // The blur runs only for a nonzero radius, even though the default sigma of 2 still sizes the
  // extension.
  if (shadow.Radius != 0) BlurPlane(*alpha, bl, bt, br, bb, GaussianKernel(sigma));
  // The area is copied out and cleared, then written back at the offset and clipped to the bitmap.
  // Positions it does not reach stay 0.
  if (shadow.OffsetX != 0 || shadow.OffsetY != 0) {
    const int bw = br - bl + 1;
    const int bh = bb - bt + 1;
    std::vector<uint8_t> area(static_cast<size_t>(bw) * static_cast<size_t>(bh));
    for (int y = 0; y < bh; ++y) {
      uint8_t* row = alpha->Scanline(bt + y) + bl;
      std::copy_n(row, bw, area.begin() + static_cast<ptrdiff_t>(y) * bw);
      std::fill_n(row, bw, 0);
    }
    for (int y = 0; y < bh; ++y) {
      const int64_t ty = static_cast<int64_t>(bt) + y + shadow.OffsetY;
      if (ty < 0 || ty >= h) continue;
      uint8_t* row = alpha->Scanline(static_cast<int>(ty));
      for (int x = 0; x < bw; ++x) {
        const int64_t tx = static_cast<int64_t>(bl) + x + shadow.OffsetX;
        if (tx < 0 || tx >= w) continue;
        row[tx] = area[static_cast<size_t>(y) * static_cast<size_t>(bw) + static_cast<size_t>(x)];
      }
    }
  }

  const int intensity = std::clamp(shadow.Intensity, 0, 100);
  // o runs from 3 at intensity 0 down to 1 at intensity 100. At intensity 50, o = 2, so shadow
  // alpha 200 becomes 100.
  const double o = 3.0 - 2.0 * intensity / 100.0;
  const uint8_t sc[3] = {shadow.Color.b, shadow.Color.g, shadow.Color.r};
  for (int y = 0; y < outH; ++y) {
    uint8_t* arow = alpha->Scanline(outT + y);
    uint8_t* crow = work.Scanline(outT + y);
    for (int x = 0; x < outW; ++x) {
      const int px = outL + x;
      const int original =
          a0[static_cast<size_t>(y) * static_cast<size_t>(outW) + static_cast<size_t>(x)];
      const int a = arow[px];
      // Pixels outside the object that received shadow take the shadow colour and the weakened
      // shadow alpha.
      if (original == 0 && a != 0) {
        crow[3 * px] = sc[0];
        crow[3 * px + 1] = sc[1];
        crow[3 * px + 2] = sc[2];
        if (o != 1.0) arow[px] = static_cast<uint8_t>(std::trunc(a / o));
      } else if (original > 0 && original < 255) {
        const double u = a / 255.0;
        const double yy = original / 255.0;
        for (int c = 0; c < 3; ++c) {
          const double below = crow[3 * px + c];
          const double s = std::trunc(u * sc[c] + (1 - u) * below);
          crow[3 * px + c] = static_cast<uint8_t>(std::trunc(yy * below + (1 - yy) * s));
        }
        arow[px] = static_cast<uint8_t>(std::trunc((yy + u * (1 - yy)) * 255));
      } else {
        // Fully opaque object pixels, and pixels with neither object nor shadow, get their
        // original alpha back.
        arow[px] = static_cast<uint8_t>(original);
      }
    }
  }
  return e;
}

// Standard "over" with straight alpha: both bitmaps are read at the same coordinates, and the work
// bitmap is laid over the destination. Nothing happens unless both have an alpha channel.
void CompositeOver(TImBitmap& destination, const TImBitmap& work, int left, int top, int width,
                   int height) {
  const TImBitmap* ka = work.AlphaChannelIfAny();
  TImBitmap* da = destination.AlphaChannel();
  if (ka == nullptr || da == nullptr) return;
  const int x0 = std::max(left, 0);
  const int y0 = std::max(top, 0);
  const int x1 = std::min({left + width, destination.Width(), work.Width()});
  const int y1 = std::min({top + height, destination.Height(), work.Height()});
  for (int y = y0; y < y1; ++y) {
    uint8_t* drow = destination.Scanline(y);
    uint8_t* darow = da->Scanline(y);
    const uint8_t* krow = work.Scanline(y);
    const uint8_t* karow = ka->Scanline(y);
    for (int x = x0; x < x1; ++x) {
      const double j = std::min<int>(karow[x], 255) / 255.0;
      const double wd = darow[x] / 255.0;
      // g is the destination's share after the work alpha. For example, j = 0.5 over wd = 1 gives
      // l = 1 and an even mix of the colours.
      const double g = (1 - j) * wd;
      const double l = j + g;
      for (int c = 0; c < 3; ++c) {
        const double e = krow[3 * x + c];
        if (l != 0) {
          drow[3 * x + c] = qv::Clamp255(qv::RoundEven((j * e + g * drow[3 * x + c]) / l));
        } else {
          drow[3 * x + c] = static_cast<uint8_t>(e);
        }
      }
      darow[x] = qv::Clamp255(qv::RoundEven(l * 255));
    }
  }
  da->AlphaFull = false;
  destination.Changed();
}

bool DrawObject(TVectorView& view, TImVObject& o, TImBitmap& plane, bool greyPass, uint8_t grey,
                double zoom) {
  // Other pixel formats are refused before the bounds are recorded.
  if (plane.PixelFormat() != im24RGB && plane.PixelFormat() != im8g) return false;
  const int x1 = Trunc(o.Left * zoom);
  const int y1 = Trunc(o.Top * zoom);
  const int x2 = Trunc(o.Right * zoom);
  const int y2 = Trunc(o.Bottom * zoom);
  // Bounds are recorded for every accepted plane, even when the object is then not drawn.
  o.DrawnBounds = TIRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
  const bool penVisible = o.PenStyle != kPenClear;
  // For example, pen width 3 at zoom 2 gives a margin of 6 + 1 = 7.
  o.DrawMargin =
      penVisible ? static_cast<int32_t>(qv::RoundEven(std::max(o.PenWidth, 1) * zoom)) + 1 : 0;
  if (o.Kind != iekTEXT) return false;
  // The grey value is repeated in all three colour bytes.
  const TColor greyColor = 0x010101u * grey;
  const TColor pen = greyPass ? greyColor : o.PenColor;
  const TColor brush = greyPass ? greyColor : o.BrushColor;
  if (o.Text.empty()) {
    if (!penVisible) return false;
    // An empty text draws its frame one pixel outside the box.
    FramePlaneRect(plane, x1 - 1, y1 - 1, x2 + 1, y2 + 1,
                   static_cast<int>(qv::RoundEven(std::max(o.PenWidth, 1) * zoom)), pen);
    return true;
  }
  // Text objects with path points are not drawn here.
  if (!o.PathPoints.empty()) return false;
  DrawTextObject(view, o, plane, x1, y1, x2, y2, pen, brush, zoom);
  return true;
}

// --- TVectorView drawing ---------------------------------------------------------------------

void TVectorView::DrawObjectOnto(int32_t hobj, TImBitmap& d) {
  TImVObject& o = Resolve(hobj);
  // Objects without option bit 8, and empty destinations, are skipped.
  if ((o.Options & 8) == 0 || d.IsEmpty()) return;
  const int w = d.Width();
  const int h = d.Height();
  const bool shadowOn = o.SoftShadow && o.SoftShadow->Enabled != 0;
  // The direct path is used only when no alpha mask is needed and the destination can be drawn on
  // in place.
  const bool viaWork = shadowOn || o.BlendBackground != 0 ||
                       (o.Transparency < 255 && (o.Kind == iekTEXT || o.Kind == iekMEMO)) ||
                       o.BlendMode != 0 || d.HasAlphaChannel() ||
                       (d.PixelFormat() != im24RGB && d.PixelFormat() != im8g);
  if (!viaWork) {
    DrawObject(*this, o, d, false, 0);
    return;
  }
  // A palette destination cannot take blended colours back: it becomes true colour first.
  if (d.PixelFormat() == im8p || d.PixelFormat() == im1g) d.ConvertTo(im24RGB);

  // work_ is kept between calls while its size matches. If allocation fails it is dropped and the
  // object is not drawn.
  if (!work_ || work_->Width() != w || work_->Height() != h) {
    work_ = std::make_unique<TImBitmap>();
    work_->SetLocation(imMemory);
    if (!work_->Allocate(w, h, im24RGB)) {
      work_.reset();
      return;
    }
  }
  TImBitmap& k = *work_;
  k.Fill(0);
  // The destination under the object's unzoomed box is copied into the work bitmap so the object
  // blends with it. A non-24-bit destination goes through a converted copy.
  if (o.BlendBackground != 0) {
    const int bl = std::min(o.Left, o.Right), bt = std::min(o.Top, o.Bottom);
    const int bw = std::abs(o.Right - o.Left) + 1, bh = std::abs(o.Bottom - o.Top) + 1;
    if (d.PixelFormat() == im24RGB) {
      d.CopyRectTo(k, bl, bt, bl, bt, bw, bh);
    } else {
      TImBitmap part(d, bl, bt, bw, bh);
      part.ConvertTo(im24RGB);
      part.CopyRectTo(k, 0, 0, std::max(bl, 0), std::max(bt, 0), part.Width(), part.Height());
    }
  }
  const int32_t savedTransparency = o.Transparency;
  // Colour is drawn fully opaque. The real transparency goes only into the mask, and it is
  // restored at the end on every path after this line.
  o.Transparency = 255;
  if (DrawObject(*this, o, k, false, 0)) {
    // The mask pass draws the same object into the alpha channel with every colour set to the
    // transparency as a grey value. The saved colours are restored right after.
    TImBitmap* alpha = k.AlphaChannel();
    alpha->Fill(0);
    const auto t = static_cast<uint8_t>(std::clamp(savedTransparency, 0, 255));
    const TColor savedColors[4] = {o.PenColor, o.BrushColor, o.LabelColor, o.MemoBorderColor};
    const TColor greyColor = 0x010101u * t;
    o.PenColor = o.BrushColor = o.LabelColor = o.MemoBorderColor = greyColor;
    DrawObject(*this, o, *alpha, true, t);
    o.PenColor = savedColors[0];
    o.BrushColor = savedColors[1];
    o.LabelColor = savedColors[2];
    o.MemoBorderColor = savedColors[3];
    // Alpha values of 7 or less are cleared to 0.
    for (int y = 0; y < h; ++y) {
      uint8_t* row = alpha->Scanline(y);
      for (int x = 0; x < w; ++x)
        if (row[x] <= 7) row[x] = 0;
    }
    // Rectangle of the merge.
    const int64_t m = o.DrawMargin;
    int left = static_cast<int>(std::clamp<int64_t>(o.DrawnBounds.left - m, 0, w - 1));
    int top = static_cast<int>(std::clamp<int64_t>(o.DrawnBounds.top - m, 0, h - 1));
    int right = static_cast<int>(std::clamp<int64_t>(o.DrawnBounds.right + m, 0, w - 1));
    int bottom = static_cast<int>(std::clamp<int64_t>(o.DrawnBounds.bottom + m, 0, h - 1));
    // The swaps keep left ≤ right and top ≤ bottom after clamping.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    int qw = std::min(right - left + 1, w);
    int qh = std::min(bottom - top + 1, h);
    // The shadow's extension widens the rectangle on every side, capped at the bitmap.
    if (shadowOn) {
      const int e = ApplySoftShadow(k, left, top, right, bottom, *o.SoftShadow);
      qw = std::min(qw + 2 * e, w);
      qh = std::min(qh + 2 * e, h);
      left = std::max(left - e, 0);
      top = std::max(top - e, 0);
    }
    alpha->AlphaFull = false;
    // A destination with alpha uses CompositeOver. A plain 24-bit one uses DrawBlended. Any other
    // format is blended in a 24-bit copy of the rectangle and converted back.
    if (d.HasAlphaChannel() && d.PixelFormat() == im24RGB) {
      CompositeOver(d, k, left, top, qw, qh);
    } else if (d.PixelFormat() == im24RGB) {
      DrawBlended(k, d, left, top, qw, qh, rfNone, left, top, qw, qh);
      d.Changed();
    } else {
      // Other formats: through a true-colour copy of the rectangle.
      TImBitmap part(d, left, top, qw, qh);
      const TImPixelFormat format = d.PixelFormat();
      part.ConvertTo(im24RGB);
      TImBitmap source(k, left, top, qw, qh);
      source.AlphaChannel()->AlphaFull = false;
      if (part.HasAlphaChannel()) {
        CompositeOver(part, source, 0, 0, part.Width(), part.Height());
      } else {
        DrawBlended(source, part, 0, 0, part.Width(), part.Height(), rfNone, 0, 0, part.Width(),
                    part.Height());
      }
      part.ConvertTo(format);
      part.CopyRectTo(d, 0, 0, left, top, part.Width(), part.Height(), part.HasAlphaChannel());
      d.Changed();
    }
  }
  o.Transparency = savedTransparency;
}

void TVectorView::DrawObjectsOntoBackground(bool /*antialias*/, bool adaptFormat) {
  for (size_t li = 0; li < layers_.size(); ++li) {
    TImLayer& layer = layers_[li];
    if (!layer.Bitmap) continue;
    TImBitmap& d = *layer.Bitmap;
    // With adaptFormat, non-empty layers are turned into 24-bit first.
    if (adaptFormat && !d.IsEmpty() && d.PixelFormat() != im24RGB) d.ConvertTo(im24RGB);
    if (d.IsEmpty()) {
      int32_t maxRight = -1, maxBottom = -1;
      for (int32_t hobj : drawing_) {
        const TImVObject& o = records_[static_cast<size_t>(hobj)];
        // Only objects of this layer count toward the size of an empty layer.
        if (o.LayerIndex != li) continue;
        maxRight = std::max(maxRight, o.Right);
        maxBottom = std::max(maxBottom, o.Bottom);
      }
      // Boxes far outside any canvas the editor makes are not grounds for a huge allocation.
      if (maxRight < 0 || maxBottom < 0 || maxRight >= kMaxEmptyCanvasSide ||
          maxBottom >= kMaxEmptyCanvasSide)
        continue;
      // The layer is allocated to reach the furthest right and bottom edges. A layer without a
      // pixel format gets 24-bit; if allocation fails the layer is skipped.
      if (!d.Allocate(maxRight + 1, maxBottom + 1,
                      d.PixelFormat() == imNone ? im24RGB : d.PixelFormat()))
        continue;
    }
    // Objects are drawn in the order of drawing_, so later ones land on top.
    for (int32_t hobj : drawing_)
      if (records_[static_cast<size_t>(hobj)].LayerIndex == li) DrawObjectOnto(hobj, d);
  }
  if (OnRedraw) OnRedraw();
}
