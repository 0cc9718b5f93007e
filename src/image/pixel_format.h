// Pixel formats, colours and the small value types shared by every part that touches pixels.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

// The number of each format is stored and compared, so the order is fixed.
enum TImPixelFormat : uint8_t {
  imNone = 0,
  im1g = 1,      // 1 bit, leftmost pixel in the most significant bit; 1 white, 0 black
  im8p = 2,      // index into the palette
  im8g = 3,      // grey 0 black … 255 white
  im16g = 4,     // unsigned 16-bit grey, little-endian
  im24RGB = 5,   // blue, green, red
  im32f = 6,     // float grey 0.0 black … 1.0 white
  imCMYK = 7,    // C, M, Y, K, each stored inverted (255 = no ink)
  imRGB48 = 8,   // 16-bit words red, green, blue (red first)
  imCIELab = 9,  // L, a, b (L × 255 / 100, a + 128, b + 128)
  im32RGB = 10,  // blue, green, red, one extra byte
};
inline constexpr int kPixelFormatCount = 11;

// A set of pixel formats, e.g. the formats a writer accepts.
class TImPixelFormatSet {
 public:
  constexpr TImPixelFormatSet() = default;
  constexpr TImPixelFormatSet(std::initializer_list<TImPixelFormat> formats) {
    for (TImPixelFormat f : formats) bits_ |= Bit(f);
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(TImPixelFormat f) const { return (bits_ & Bit(f)) != 0; }
  constexpr void Insert(TImPixelFormat f) { bits_ |= Bit(f); }

 private:
  static constexpr uint16_t Bit(TImPixelFormat f) { return static_cast<uint16_t>(1u << f); }
  uint16_t bits_ = 0;
};

// Bits of one pixel and channels of one pixel, by format.
constexpr int PixelFormatBitCount(TImPixelFormat f) {
  constexpr int kBits[kPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  return f < kPixelFormatCount ? kBits[f] : 0;
}
constexpr int PixelFormatChannelCount(TImPixelFormat f) {
  constexpr int kChannels[kPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  return f < kPixelFormatCount ? kChannels[f] : 0;
}
const char* PixelFormatName(TImPixelFormat f);

// Where the pixels of a bitmap live.
enum TImLocation : uint8_t { imMemory = 0, imFile = 1, imTBitmap = 2 };

// One colour as stored in pixels and palettes: blue, green, red.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend constexpr bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

// A colour as the desktop passes it: 0x00BBGGRR.
using TColor = uint32_t;
// The colour value that means "no fill" where a fill colour is asked for.
inline constexpr TColor kNoFillColor = 0x1FFFFFFF;

constexpr TRGB ColorToRGB(TColor c) {
  return TRGB{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}
constexpr TColor RGBToColor(TRGB c) {
  return static_cast<TColor>(c.r) | (static_cast<TColor>(c.g) << 8) |
         (static_cast<TColor>(c.b) << 16);
}
constexpr TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) {
  return TRGB{b, g, r};
}

// Row length in bytes of `width` pixels of `bitCount` bits, padded to `alignBits` (8, 16, 32 …).
// Returns -1 when the result would not fit in 63 bits.
constexpr int64_t RowLength(int64_t width, int bitCount, int alignBits) {
  if (width < 0 || bitCount <= 0 || alignBits <= 0 || alignBits % 8 != 0) return -1;
  if (width > (INT64_MAX - alignBits) / bitCount) return -1;
  return ((width * bitCount + alignBits - 1) / alignBits) * (alignBits / 8);
}

// Raised only for programming errors and unsupported storage combinations.
class EImException : public std::runtime_error {
 public:
  explicit EImException(const std::string& message) : std::runtime_error(message) {}
};
