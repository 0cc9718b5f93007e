// Rounding helpers shared by the processing operations.
#pragma once

#include <cmath>
#include <cstdint>

namespace qv {

// Nearest integer, halves to the even neighbour (2.5 → 2, 3.5 → 4, −2.5 → −2). Exact for
// |x| < 2^51: adding 1.5 × 2^52 puts the value where one unit is the last mantissa bit, so the
// addition itself rounds to nearest-even in the default rounding mode. (Correct only without
// -ffast-math, which the project never uses: it would fold the two steps away.)
inline int64_t RoundEven(double x) {
  if (!(std::fabs(x) < 2251799813685248.0)) return static_cast<int64_t>(std::nearbyint(x));
  const double shifted = x + 6755399441055744.0;
  return static_cast<int64_t>(shifted - 6755399441055744.0);
}

// Limits v to 0 … 255.
inline uint8_t Clamp255(int64_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

}  // namespace qv
