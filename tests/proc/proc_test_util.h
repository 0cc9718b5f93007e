// Helpers of the processing tests: random pictures and exact comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "image/bitmap.h"

namespace qvtest {

// Fills every pixel byte (and the alpha channel, when asked) with random values.
inline void FillRandom(TImBitmap& b, uint32_t seed, bool withAlpha = false) {
  // A fixed seed gives the same byte sequence on every run, so two calls with equal arguments
  // build identical bitmaps.
  std::mt19937 rng(seed);
  // Counts whole bytes per row, rounded up: 11 pixels at 1 bit take (11 + 7) / 8 = 2 bytes, and
  // row padding beyond them is not written.
  const int64_t bytes = (static_cast<int64_t>(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    // The cast keeps the low byte of each 32-bit draw.
    for (int64_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(rng());
  }
  if (withAlpha) {
    TImBitmap* alpha = b.AlphaChannel();
    for (int y = 0; y < alpha->Height(); ++y) {
      for (int x = 0; x < alpha->Width(); ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>(rng());
    }
    // Random alpha values are not all opaque, so the flag is cleared; SamePixels compares it.
    alpha->AlphaFull = false;
  }
}

inline TImBitmap* RandomBitmap(TImBitmap& b, int w, int h, TImPixelFormat f, uint32_t seed,
                               bool withAlpha = false) {
  b.Allocate(w, h, f);
  FillRandom(b, seed, withAlpha);
  return &b;
}

// Same size, format and pixel bytes (the pixels of each row, not the padding), alpha included.
inline ::testing::AssertionResult SamePixels(const TImBitmap& a, const TImBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) {
    return ::testing::AssertionFailure()
           << a.Width() << "x" << a.Height() << " " << PixelFormatName(a.PixelFormat()) << " vs "
           << b.Width() << "x" << b.Height() << " " << PixelFormatName(b.PixelFormat());
  }
  const int64_t fullBytes = static_cast<int64_t>(a.Width()) * a.BitCount() / 8;
  // For 11 pixels at 1 bit, fullBytes is 1 and restBits is 3.
  const int restBits = static_cast<int>(static_cast<int64_t>(a.Width()) * a.BitCount() % 8);
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t* ra = a.Scanline(y);
    const uint8_t* rb = b.Scanline(y);
    for (int64_t i = 0; i < fullBytes; ++i) {
      if (ra[i] != rb[i]) {
        return ::testing::AssertionFailure()
               << "row " << y << " byte " << i << ": " << int{ra[i]} << " vs " << int{rb[i]};
      }
    }
    if (restBits != 0) {
      // With 3 rest bits the mask is 0xE0, so only the high bits of the last byte, which hold
      // pixels, are compared and the padding below them is ignored.
      const auto mask = static_cast<uint8_t>(0xFF << (8 - restBits));
      if ((ra[fullBytes] & mask) != (rb[fullBytes] & mask)) {
        return ::testing::AssertionFailure() << "row " << y << " last bits differ";
      }
    }
  }
  const TImBitmap* aa = a.AlphaChannelIfAny();
  const TImBitmap* ab = b.AlphaChannelIfAny();
  // A bitmap with alpha and one without never match.
  if ((aa == nullptr) != (ab == nullptr)) return ::testing::AssertionFailure() << "alpha presence";
  if (aa != nullptr) {
    if (aa->AlphaFull != ab->AlphaFull) return ::testing::AssertionFailure() << "AlphaFull";
    // The alpha bitmaps are compared by the same rules, including their own size, format and
    // bytes.
    auto r = SamePixels(*aa, *ab);
    if (!r) return r << " (alpha)";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qvtest
