/*
 * Converts rows of pixels between the image formats, with 8-bit blue, green, red triples as the
 * common form. RowToBGR reads any format into it, and BGRToRow writes it out to each format that
 * needs no whole-image step. DirectRowConverter offers one-step converters for some pairs and
 * nullptr otherwise, so callers fall back to the two-step route. The plain CMYK and CIE Lab rules
 * use lookup tables built once on first use. When the context asks for colour management, the Cms
 * functions are tried first and the plain rules answer if they fail.
 */
#include "image/color_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/color_management.h"
#include "image/global_settings.h"

namespace qv {

// Read afresh on each call, so a changed setting applies to the next conversion.
GreyWeights GreyWeights::Current() {
  const TImGlobalSettings& g = TImGlobalSettings::Instance();
  return GreyWeights{g.GreyWeightRed, g.GreyWeightGreen, g.GreyWeightBlue};
}

// True only when the built-in CMYK profile exists and is not empty.
bool ColorManagementAvailable() {
  uint32_t size = 0;
  return BuiltInCmykProfile(&size) != nullptr && size > 0;
}

// ---- CMYK
// ----------------------------------------------------------------------------------------

namespace {

// The two integer divisions of the plain rule as tables, so a pixel costs lookups only:
// scaleUp[k][v] = v × 255 / k (v ≤ k; 255 when k is 0) and scaleDown[c][k] = c × k / 255.
struct CmykTables {
  uint8_t scaleUp[256][256];
  uint8_t scaleDown[256][256];
  // Two 64 KiB tables, built once through the function-local static in Cmyk. Example:
  // scaleUp[200][100] is 25,500 ÷ 200 truncated to 127, and scaleDown[127][200] is 25,400 ÷ 255
  // truncated to 99, so a round trip can lose a little.
  CmykTables() {
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        scaleUp[a][b] = a > 0 && b <= a ? static_cast<uint8_t>(b * 255 / a) : 255;
        scaleDown[a][b] = static_cast<uint8_t>(a * b / 255);
      }
    }
  }
};

const CmykTables& Cmyk() {
  static const CmykTables tables;
  return tables;
}

}  // namespace

void PlainRgbToCmyk(const TRGB& rgb, uint8_t cmyk[4]) {
  // The fourth byte holds the largest channel, and the other three are scaled against it. Example:
  // (200, 100, 0) gives 255, 127, 0 and 200. Black gives 255, 255, 255 and 0, which PlainCmykToRgb
  // turns back to black because every scaleDown entry with k 0 is 0.
  const int k = std::max({rgb.r, rgb.g, rgb.b});
  const CmykTables& t = Cmyk();
  cmyk[0] = t.scaleUp[k][rgb.r];
  cmyk[1] = t.scaleUp[k][rgb.g];
  cmyk[2] = t.scaleUp[k][rgb.b];
  cmyk[3] = static_cast<uint8_t>(k);
}

// Each channel is multiplied by k ÷ 255 and truncated, all by table lookup.
TRGB PlainCmykToRgb(const uint8_t cmyk[4]) {
  const CmykTables& t = Cmyk();
  const int k = cmyk[3];
  return MakeRGB(t.scaleDown[cmyk[0]][k], t.scaleDown[cmyk[1]][k], t.scaleDown[cmyk[2]][k]);
}

// ---- CIE Lab
// -------------------------------------------------------------------------------------

namespace {

// Reference white that the XYZ values are divided by before the Lab function.
constexpr double kWhiteX = 0.95047, kWhiteY = 1.0, kWhiteZ = 1.08883;

struct SrgbTables {
  float linear[256];
  // The sRGB decoding of each byte to linear light: a straight line up to 0.04045 and a 2.4 power
  // above it.
  SrgbTables() {
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      linear[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
  }
};

const SrgbTables& Srgb() {
  static const SrgbTables tables;
  return tables;
}

// The CIE Lab companding function: a cube root above (6/29)³ and a straight line below, which
// meets the cube root at that point with the value 6/29.
double LabF(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

// Inverse of LabF, split at 6/29, the value LabF takes at its own split point.
double LabFInverse(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

// Out-of-gamut values from the Lab conversion are clamped to 0 … 1 first, and the result is
// rounded, not truncated.
uint8_t EncodeSrgb(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(v * 255.0));
}

uint8_t ClampByte(long v) {
  return static_cast<uint8_t>(std::clamp<long>(v, 0, 255));
}

}  // namespace

// L runs 0 … 100 and is scaled to 0 … 255; a and b are offset by 128 and clamped to a byte.
// Example: white (255, 255, 255) is linear 1, 1, 1, whose XYZ equals the reference white within
// rounding, so L = 100 becomes 255 and a = b = 128.
void PlainRgbToLab(const TRGB& rgb, uint8_t lab[3]) {
  const SrgbTables& t = Srgb();
  const double r = t.linear[rgb.r], g = t.linear[rgb.g], b = t.linear[rgb.b];
  const double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  const double fx = LabF(x / kWhiteX), fy = LabF(y / kWhiteY), fz = LabF(z / kWhiteZ);
  const double l = 116 * fy - 16;
  lab[0] = ClampByte(std::lround(l * 255.0 / 100.0));
  lab[1] = ClampByte(std::lround(500 * (fx - fy)) + 128);
  lab[2] = ClampByte(std::lround(200 * (fy - fz)) + 128);
}

// Undoes the byte encoding of PlainRgbToLab, goes back through XYZ to linear sRGB and encodes each
// channel with EncodeSrgb.
TRGB PlainLabToRgb(const uint8_t lab[3]) {
  const double l = lab[0] * 100.0 / 255.0;
  const double a = lab[1] - 128.0, b = lab[2] - 128.0;
  const double fy = (l + 16) / 116;
  const double x = kWhiteX * LabFInverse(fy + a / 500);
  const double y = kWhiteY * LabFInverse(fy);
  const double z = kWhiteZ * LabFInverse(fy - b / 200);
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double bl = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return MakeRGB(EncodeSrgb(r), EncodeSrgb(g), EncodeSrgb(bl));
}

// ---- rows to and from BGR
// ------------------------------------------------------------------------

namespace {

// Two-byte values are little-endian, low byte first, whatever the machine's byte order.
uint16_t Load16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// memcpy frees the four-byte loads and stores from alignment and aliasing limits.
float LoadFloat(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void StoreFloat(uint8_t* p, float v) {
  std::memcpy(p, &v, 4);
}

// Truncates, so 0.999 gives 254 and only 1 or more gives 255.
uint8_t FloatToByte(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(v * 255.0f);
}
uint16_t FloatToWord(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 65535;
  return static_cast<uint16_t>(v * 65535.0f);
}

// Equal limits mean no display range is set.
bool HasGreyRange(const RowConvertContext& c) {
  return c.greyHigh != c.greyLow;
}

// Clamps a grey level to the display range and stretches it to 0 … 255 (truncated).
uint8_t StretchGrey(double v, const RowConvertContext& c) {
  // Either limit may be the larger. Example: with limits 1000 and 3000, level 2000 gives 127.
  const double lo = std::min(c.greyLow, c.greyHigh), hi = std::max(c.greyLow, c.greyHigh);
  v = std::clamp(v, lo, hi);
  return static_cast<uint8_t>(std::clamp((v - lo) * 255.0 / (hi - lo), 0.0, 255.0));
}

void PutGrey(uint8_t* bgr, uint8_t g) {
  bgr[0] = bgr[1] = bgr[2] = g;
}

// Weighted-grey lookup tables: grey = (tr[r] + tg[g] + tb[b]) / 100.
struct GreyTables {
  // The division by 100 means the weights are taken as hundredths.
  int r[256], g[256], b[256];
  explicit GreyTables(const GreyWeights& w) {
    for (int i = 0; i < 256; ++i) {
      r[i] = w.red * i;
      g[i] = w.green * i;
      b[i] = w.blue * i;
    }
  }
};

}  // namespace

void RowToBGR(TImPixelFormat from, const uint8_t* src, uint8_t* bgr, int count,
              const RowConvertContext& c) {
  switch (from) {
    case imNone:
      std::memset(bgr, 0, static_cast<size_t>(count) * 3);
      break;
    case im1g:
      // The leftmost pixel is in the most significant bit, and a set bit is white.
      for (int x = 0; x < count; ++x) {
        PutGrey(bgr + 3 * x, (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0);
      }
      break;
    case im8p:
      for (int x = 0; x < count; ++x) {
        const int i = src[x];
        // Indices past the palette's length read as a default TRGB.
        const TRGB p = i < c.paletteLength ? c.palette[i] : TRGB{};
        bgr[3 * x] = p.b;
        bgr[3 * x + 1] = p.g;
        bgr[3 * x + 2] = p.r;
      }
      break;
    case im8g:
      if (HasGreyRange(c)) {
        for (int x = 0; x < count; ++x) PutGrey(bgr + 3 * x, StretchGrey(src[x], c));
      } else {
        for (int x = 0; x < count; ++x) PutGrey(bgr + 3 * x, src[x]);
      }
      break;
    case im16g:
      if (HasGreyRange(c)) {
        for (int x = 0; x < count; ++x) PutGrey(bgr + 3 * x, StretchGrey(Load16(src + 2 * x), c));
      } else {
        // Without a range, the high byte of each little-endian sample is kept: 0x1234 becomes
        // 0x12.
        for (int x = 0; x < count; ++x) PutGrey(bgr + 3 * x, src[2 * x + 1]);
      }
      break;
    case im24RGB:
      // im24RGB is already stored as blue, green, red.
      std::memcpy(bgr, src, static_cast<size_t>(count) * 3);
      break;
    case im32f:
      for (int x = 0; x < count; ++x) PutGrey(bgr + 3 * x, FloatToByte(LoadFloat(src + 4 * x)));
      break;
    case imCMYK:
      // The plain rule runs when colour management is off or the Cms call fails. The first three
      // bytes of its TRGB are copied as blue, green, red.
      if (!(c.colorManaged && CmsCmykToBgr(src, bgr, count, c.cmykProfile))) {
        for (int x = 0; x < count; ++x) {
          const TRGB p = PlainCmykToRgb(src + 4 * x);
          std::memcpy(bgr + 3 * x, &p, 3);
        }
      }
      break;
    case imRGB48:
      // Samples are red, green, blue, two bytes each; only each high byte is kept, in reverse
      // channel order.
      for (int x = 0; x < count; ++x) {
        const uint8_t* p = src + 6 * x;
        bgr[3 * x] = p[5];
        bgr[3 * x + 1] = p[3];
        bgr[3 * x + 2] = p[1];
      }
      break;
    case imCIELab:
      if (!(c.colorManaged && CmsLabToBgr(src, bgr, count))) {
        for (int x = 0; x < count; ++x) {
          const TRGB p = PlainLabToRgb(src + 3 * x);
          std::memcpy(bgr + 3 * x, &p, 3);
        }
      }
      break;
    case im32RGB:
      // The fourth byte of each source pixel is dropped.
      for (int x = 0; x < count; ++x) std::memcpy(bgr + 3 * x, src + 4 * x, 3);
      break;
  }
}

void BGRToRow(TImPixelFormat to, const uint8_t* __restrict bgr, uint8_t* __restrict dst, int count,
              const RowConvertContext& c) {
  switch (to) {
    case im8g: {
      // The tables are rebuilt on every call, that is, once per row.
      const GreyTables t(GreyWeights::Current());
      for (int x = 0; x < count; ++x) {
        const uint8_t* p = bgr + 3 * x;
        dst[x] = static_cast<uint8_t>((t.r[p[2]] + t.g[p[1]] + t.b[p[0]]) / 100);
      }
      break;
    }
    case im16g:
      for (int x = 0; x < count; ++x) {
        const uint8_t* p = bgr + 3 * x;
        Store16(dst + 2 * x, Grey16(p[2], p[1], p[0]));
      }
      break;
    case im24RGB:
      std::memcpy(dst, bgr, static_cast<size_t>(count) * 3);
      break;
    case im32f:
      for (int x = 0; x < count; ++x) {
        const uint8_t* p = bgr + 3 * x;
        StoreFloat(dst + 4 * x, GreyFloat(p[2], p[1], p[0]));
      }
      break;
    case imCMYK:
      if (!(c.colorManaged && CmsBgrToCmyk(bgr, dst, count, c.cmykProfile))) {
        for (int x = 0; x < count; ++x) {
          TRGB p;
          std::memcpy(&p, bgr + 3 * x, 3);
          PlainRgbToCmyk(p, dst + 4 * x);
        }
      }
      break;
    case imRGB48:
      for (int x = 0; x < count; ++x) {
        const uint8_t* p = bgr + 3 * x;
        uint8_t* d = dst + 6 * x;
        // Multiplying by 257 maps 0 … 255 exactly onto 0 … 65535, so 255 becomes 65535.
        Store16(d, static_cast<uint16_t>(p[2] * 257));
        Store16(d + 2, static_cast<uint16_t>(p[1] * 257));
        Store16(d + 4, static_cast<uint16_t>(p[0] * 257));
      }
      break;
    case imCIELab:
      if (!(c.colorManaged && CmsBgrToLab(bgr, dst, count))) {
        for (int x = 0; x < count; ++x) {
          TRGB p;
          std::memcpy(&p, bgr + 3 * x, 3);
          PlainRgbToLab(p, dst + 3 * x);
        }
      }
      break;
    case im32RGB:
      for (int x = 0; x < count; ++x) {
        std::memcpy(dst + 4 * x, bgr + 3 * x, 3);
        // The fourth byte is always set to 255.
        dst[4 * x + 3] = 255;
      }
      break;
    case imNone:
    case im1g:
    case im8p:
      break;  // need a whole-image step (threshold, dithering or a palette); see TImBitmap
  }
}

// ---- direct converters
// ---------------------------------------------------------------------------

namespace {

// Reads pixel x of a packed 1-bit row, most significant bit first.
void Bits(const uint8_t* s, int x, bool* out) {
  *out = (s[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void OneTo8g(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) {
    bool on;
    Bits(s, x, &on);
    d[x] = on ? 255 : 0;
  }
}
void OneTo16g(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) {
    bool on;
    Bits(s, x, &on);
    Store16(d + 2 * x, on ? 65535 : 0);
  }
}
void OneTo32f(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) {
    bool on;
    Bits(s, x, &on);
    StoreFloat(d + 4 * x, on ? 1.0f : 0.0f);
  }
}
// The 24 bytes that the 8 pixels of each possible 1-bit byte become.
struct BitExpansion {
  uint8_t bytes[256][24];
  BitExpansion() {
    for (int v = 0; v < 256; ++v) {
      for (int bit = 0; bit < 8; ++bit) {
        const uint8_t on = (v & (0x80 >> bit)) ? 255 : 0;
        bytes[v][3 * bit] = bytes[v][3 * bit + 1] = bytes[v][3 * bit + 2] = on;
      }
    }
  }
};

// Whole source bytes take one 24-byte table copy each, and the remainder goes one pixel at a time:
// 10 pixels are one copy plus 2 single pixels.
void OneTo24(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  static const BitExpansion expansion;
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    std::memcpy(d, expansion.bytes[s[x >> 3]], 24);
    d += 24;
  }
  for (; x < n; ++x) {
    const uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    d[0] = d[1] = d[2] = v;
    d += 3;
  }
}
void OneTo32(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) {
    bool on;
    Bits(s, x, &on);
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = on ? 255 : 0;
    d[4 * x + 3] = 255;
  }
}

TRGB PaletteColor(const RowConvertContext& c, int i) {
  return i < c.paletteLength ? c.palette[i] : TRGB{};
}
void PalTo8g(const uint8_t* s, uint8_t* d, int n, const RowConvertContext& c) {
  const GreyWeights w = GreyWeights::Current();
  uint8_t grey[256];
  // A grey value for all 256 indices is computed once per call, so each pixel is one lookup.
  // Indices past the palette come out as the grey of a default TRGB.
  for (int i = 0; i < 256; ++i) {
    const TRGB p = PaletteColor(c, i);
    grey[i] = static_cast<uint8_t>(w.Grey(p.r, p.g, p.b));
  }
  for (int x = 0; x < n; ++x) d[x] = grey[s[x]];
}
void PalTo16g(const uint8_t* s, uint8_t* d, int n, const RowConvertContext& c) {
  for (int x = 0; x < n; ++x) {
    const TRGB p = PaletteColor(c, s[x]);
    Store16(d + 2 * x, Grey16(p.r, p.g, p.b));
  }
}
void PalTo32f(const uint8_t* s, uint8_t* d, int n, const RowConvertContext& c) {
  for (int x = 0; x < n; ++x) {
    const TRGB p = PaletteColor(c, s[x]);
    StoreFloat(d + 4 * x, GreyFloat(p.r, p.g, p.b));
  }
}
void PalToRGB48(const uint8_t* s, uint8_t* d, int n, const RowConvertContext& c) {
  for (int x = 0; x < n; ++x) {
    const TRGB p = PaletteColor(c, s[x]);
    Store16(d + 6 * x, static_cast<uint16_t>(p.r * 257));
    Store16(d + 6 * x + 2, static_cast<uint16_t>(p.g * 257));
    Store16(d + 6 * x + 4, static_cast<uint16_t>(p.b * 257));
  }
}

void G8To16(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) Store16(d + 2 * x, static_cast<uint16_t>(s[x] * 257));
}
void G8To32f(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) StoreFloat(d + 4 * x, s[x] / 255.0f);
}
void G8To24(const uint8_t* __restrict s, uint8_t* __restrict d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}
// Keeps the high byte of each little-endian sample.
void G16To8(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) d[x] = s[2 * x + 1];
}
void G16To32f(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) StoreFloat(d + 4 * x, Load16(s + 2 * x) / 65535.0f);
}
void G16ToRGB48(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) {
    const uint16_t v = Load16(s + 2 * x);
    Store16(d + 6 * x, v);
    Store16(d + 6 * x + 2, v);
    Store16(d + 6 * x + 4, v);
  }
}
void F32To8(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) d[x] = FloatToByte(LoadFloat(s + 4 * x));
}
void F32To16(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) Store16(d + 2 * x, FloatToWord(LoadFloat(s + 4 * x)));
}

void C24To8g(const uint8_t* s, uint8_t* d, int n, const RowConvertContext& c) {
  BGRToRow(im8g, s, d, n, c);
}
void C24To32(const uint8_t* s, uint8_t* d, int n, const RowConvertContext& c) {
  BGRToRow(im32RGB, s, d, n, c);
}
void C32To24(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  for (int x = 0; x < n; ++x) {
    d[3 * x] = s[4 * x];
    d[3 * x + 1] = s[4 * x + 1];
    d[3 * x + 2] = s[4 * x + 2];
  }
}
void RGB48To16g(const uint8_t* s, uint8_t* d, int n, const RowConvertContext&) {
  // The fixed weights add up to 10,000, so white stays 65535 and the sum fits easily in 64 bits.
  for (int x = 0; x < n; ++x) {
    const uint8_t* p = s + 6 * x;
    const int64_t v =
        (int64_t{Load16(p)} * 2126 + int64_t{Load16(p + 2)} * 7152 + int64_t{Load16(p + 4)} * 722) /
        10000;
    Store16(d + 2 * x, static_cast<uint16_t>(v));
  }
}

}  // namespace

RowConverter DirectRowConverter(TImPixelFormat from, TImPixelFormat to,
                                const RowConvertContext& c) {
  // G8To24 copies grey bytes as they are, so it is offered only when no display range would
  // stretch them. With a range set, the BGR route applies the stretch.
  const bool range = HasGreyRange(c);
  switch (from) {
    case im1g:
      if (to == im8g) return OneTo8g;
      if (to == im16g) return OneTo16g;
      if (to == im32f) return OneTo32f;
      if (to == im24RGB) return OneTo24;
      if (to == im32RGB) return OneTo32;
      break;
    case im8p:
      if (to == im8g) return PalTo8g;
      if (to == im16g) return PalTo16g;
      if (to == im32f) return PalTo32f;
      if (to == imRGB48) return PalToRGB48;
      break;
    case im8g:
      if (to == im16g) return G8To16;
      if (to == im32f) return G8To32f;
      if (to == im24RGB && !range) return G8To24;
      break;
    case im16g:
      if (to == im8g) return G16To8;
      if (to == im32f) return G16To32f;
      if (to == imRGB48) return G16ToRGB48;
      break;
    case im32f:
      if (to == im8g) return F32To8;
      if (to == im16g) return F32To16;
      break;
    case im24RGB:
      if (to == im8g) return C24To8g;
      if (to == im32RGB) return C24To32;
      break;
    case im32RGB:
      if (to == im24RGB) return C32To24;
      break;
    case imRGB48:
      if (to == im16g) return RGB48To16g;
      break;
    default:
      break;
  }
  // Pairs not listed, including the same format on both sides, have no direct converter.
  return nullptr;
}

}  // namespace qv
