// Per-pixel and per-row colour rules: grey weights, CMYK, CIE Lab, and the row converters that
// pixel-format conversion is built from.
#pragma once

#include <cstdint>

#include "image/pixel_format.h"

class TImBitmap;
class TImICC;

namespace qv {

// Weighted grey with the global integer weights (default 21, 71, 8 percent).
struct GreyWeights {
  int red, green, blue;
  static GreyWeights Current();
  int Grey(int r, int g, int b) const { return (red * r + green * g + blue * b) / 100; }
};

// 16-bit grey of an 8-bit colour: (R × 54484 + G × 183241 + B × 19275) / 1000.
inline uint16_t Grey16(int r, int g, int b) {
  return static_cast<uint16_t>((r * 54484 + g * 183241 + b * 19275) / 1000);
}
// Float grey (0 … 1) of an 8-bit colour.
inline float GreyFloat(int r, int g, int b) {
  return (0.2126f * r + 0.7152f * g + 0.0722f * b) / 255.0f;
}

// The plain CMYK rule on stored (inverted) bytes: K = max(R, G, B); C = R × 255 / K … and back
// R = C × K / 255 ….
void PlainRgbToCmyk(const TRGB& rgb, uint8_t cmyk[4]);
TRGB PlainCmykToRgb(const uint8_t cmyk[4]);
// CIE Lab (D65 white, sRGB primaries) in the stored byte form: L × 255 / 100, a + 128, b + 128.
void PlainRgbToLab(const TRGB& rgb, uint8_t lab[3]);
TRGB PlainLabToRgb(const uint8_t lab[3]);

// Everything a row conversion may need to know besides the pixels.
struct RowConvertContext {
  const TRGB* palette = nullptr;
  int paletteLength = 0;
  double greyLow = 0, greyHigh = 0;     // grey display range; used when they differ
  bool colorManaged = false;            // CMYK and Lab through colour management
  const TImICC* cmykProfile = nullptr;  // the image's own CMYK profile, if any
};

// The context for converting rows of `bitmap` (its palette, grey range and colour profile).
RowConvertContext RowContextOf(const TImBitmap& bitmap);

// Converts `count` pixels of format `from` into blue, green, red bytes. Every format but imNone.
void RowToBGR(TImPixelFormat from, const uint8_t* src, uint8_t* bgr, int count,
              const RowConvertContext& context);
// Converts `count` blue, green, red pixels to format `to`. Every format but imNone, im1g and im8p.
void BGRToRow(TImPixelFormat to, const uint8_t* bgr, uint8_t* dst, int count,
              const RowConvertContext& context);

// A converter of one row from one format straight to another, without a BGR stop, or nullptr when
// the pair has none (then RowToBGR + BGRToRow do it).
using RowConverter = void (*)(const uint8_t* src, uint8_t* dst, int count,
                              const RowConvertContext& context);
RowConverter DirectRowConverter(TImPixelFormat from, TImPixelFormat to,
                                const RowConvertContext& context);

// True when the colour-management engine can be used.
bool ColorManagementAvailable();

}  // namespace qv
