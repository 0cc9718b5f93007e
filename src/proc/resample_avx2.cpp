// AVX2 kernels of the contributor resampler. They compute exactly what the plain integer code
// computes: 16-bit samples times 16-bit weights summed in 32 bits, then a truncating division.
// The division goes through single-precision floats, which is exact here: the resampler uses
// these kernels only while every |sum| stays below 2^24, and then the correctly rounded quotient
// never crosses an integer that the true quotient does not reach.
#include <algorithm>
#include <cstring>

#include "proc/resample_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_HAVE_X86 1
#endif

namespace qv::resample {

#if QV_HAVE_X86

bool UseAvx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported && ResampleVectorized();
}

PackedHorizontal PackHorizontal(const Contributors& c) {
  PackedHorizontal p;
  const int m = c.destLength;
  const int pairs = (m + 1) / 2;
  p.startA.resize(static_cast<size_t>(pairs));
  p.startB.resize(static_cast<size_t>(pairs));
  p.groups.resize(static_cast<size_t>(pairs));
  p.vectorOffset.resize(static_cast<size_t>(pairs));
  p.divA.resize(static_cast<size_t>(pairs));
  p.divB.resize(static_cast<size_t>(pairs));
  p.padHigh = c.high;
  // Each group of 4 taps has two vectors of 16 int16: [a0 a1]×4 [b0 b1]×4 and [a2 a3]×4 [b2 b3]×4
  // (lane 0 pixel A, lane 1 pixel B).
  std::vector<int16_t> vectors;
  for (int q = 0; q < pairs; ++q) {
    const size_t ia = static_cast<size_t>(2 * q);
    const size_t ib = static_cast<size_t>(std::min(2 * q + 1, m - 1));
    const int groups = (std::max(c.count[ia], c.count[ib]) + 3) / 4;
    p.startA[static_cast<size_t>(q)] = c.start[ia];
    p.startB[static_cast<size_t>(q)] = c.start[ib];
    p.groups[static_cast<size_t>(q)] = groups;
    p.vectorOffset[static_cast<size_t>(q)] = static_cast<int>(vectors.size());
    p.divA[static_cast<size_t>(q)] = static_cast<float>(c.divisor[ia]);
    p.divB[static_cast<size_t>(q)] = static_cast<float>(c.divisor[ib]);
    auto weight = [&c](size_t i, int k) -> int16_t {
      return k < c.count[i] ? static_cast<int16_t>(c.weights[static_cast<size_t>(c.offset[i] + k)])
                            : int16_t{0};
    };
    for (int g = 0; g < groups; ++g) {
      for (int half = 0; half < 2; ++half) {
        const int k = 4 * g + 2 * half;
        for (int lane = 0; lane < 2; ++lane) {
          const size_t i = lane == 0 ? ia : ib;
          for (int r = 0; r < 4; ++r) {
            vectors.push_back(weight(i, k));
            vectors.push_back(weight(i, k + 1));
          }
        }
      }
    }
    p.padHigh = std::max({p.padHigh, c.start[ia] + 4 * groups, c.start[ib] + 4 * groups});
  }
  p.vectors = std::move(vectors);
  return p;
}

__attribute__((target("avx2"))) void HorizontalBGRAvx2(const uint8_t* padded, int low,
                                                       const PackedHorizontal& table,
                                                       int destLength, uint8_t* out) {
  // Within each 128-bit lane: taps (0,1) and (2,3) of four blue, green, red pixels, as 16-bit
  // pairs [b0 b1 g0 g1 r0 r1 0 0].
  const __m256i shuffle01 =
      _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1, 0, -1, 3, -1, 1,
                       -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i shuffle23 =
      _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, 6, -1, 9, -1, 7,
                       -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const int pairs = (destLength + 1) / 2;
  const int16_t* vectors = table.vectors.data();
  for (int q = 0; q < pairs; ++q) {
    const size_t sq = static_cast<size_t>(q);
    const uint8_t* pa = padded + static_cast<int64_t>(table.startA[sq] - low) * 3;
    const uint8_t* pb = padded + static_cast<int64_t>(table.startB[sq] - low) * 3;
    const int16_t* w = vectors + table.vectorOffset[sq];
    __m256i acc = _mm256_setzero_si256();
    for (int g = 0; g < table.groups[sq]; ++g) {
      const __m256i px = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + 12 * g))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + 12 * g)), 1);
      const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32 * g));
      const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32 * g + 16));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, shuffle01), w01));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, shuffle23), w23));
    }
    const __m256 divisor = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(table.divA[sq])),
                                                _mm_set1_ps(table.divB[sq]), 1);
    const __m256i quotient = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(acc), divisor));
    const __m256i words = _mm256_packs_epi32(quotient, quotient);
    const __m256i bytes = _mm256_packus_epi16(words, words);  // clamps to 0 … 255
    const int a = _mm256_cvtsi256_si32(bytes);
    const int b = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
    uint8_t* o = out + 6 * static_cast<int64_t>(q);
    std::memcpy(o, &a, 4);
    if (2 * q + 1 < destLength) std::memcpy(o + 3, &b, 4);
  }
}

// Truncating division of eight 32-bit sums.
__attribute__((target("avx2"))) static inline __m256i Divide(__m256i sums, __m256 divisor) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sums), divisor));
}

__attribute__((target("avx2"))) void VerticalAvx2(const uint8_t* const* rows, const int32_t* pairs,
                                                  int count, float divisor, int bytes,
                                                  uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256 d = _mm256_set1_ps(divisor);
  for (int x = 0; x < bytes; x += 32) {
    __m256i acc0 = zero, acc1 = zero, acc2 = zero, acc3 = zero;
    for (int k = 0; k < count; k += 2) {
      const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
      const __m256i w = _mm256_set1_epi32(pairs[k / 2]);
      const __m256i lo = _mm256_unpacklo_epi8(a, b);
      const __m256i hi = _mm256_unpackhi_epi8(a, b);
      acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    // Lane-wise packing puts the bytes back in their order (see the unpacks above).
    const __m256i w01 = _mm256_packs_epi32(Divide(acc0, d), Divide(acc1, d));
    const __m256i w23 = _mm256_packs_epi32(Divide(acc2, d), Divide(acc3, d));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(w01, w23));
  }
}

#else

bool UseAvx2() {
  return false;
}
PackedHorizontal PackHorizontal(const Contributors&) {
  return {};
}
void HorizontalBGRAvx2(const uint8_t*, int, const PackedHorizontal&, int, uint8_t*) {}
void VerticalAvx2(const uint8_t* const*, const int32_t*, int, float, int, uint8_t*) {}

#endif

}  // namespace qv::resample
