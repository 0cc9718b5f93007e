// The fast linear scaler: a horizontal pass into unclamped 32-bit entries, then a vertical pass.
#include "proc/fast_linear.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "proc/resample_internal.h"
#include "proc/rounding.h"

namespace qv {

// Each source row is first reduced or interpolated across into a 32-bit work buffer of sh rows by
// dw × channels entries, and work rows are then combined down into `dest`. sx and sy are
// destination over source size, so a value above 1 means that axis is enlarged.
void FastLinearScale(const TImBitmap& source, TImBitmap& dest, int channels) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  const double sx = static_cast<double>(dw) / sw;
  const double sy = static_cast<double>(dh) / sh;
  // Only equal sizes on both axes copy rows unchanged; keeping just one axis still runs both
  // passes.
  if (sx == 1 && sy == 1) {
    for (int y = 0; y < sh; ++y) {
      std::memcpy(dest.Scanline(y), source.Scanline(y), static_cast<size_t>(sw) * channels);
    }
    return;
  }

  // Column tables: the start column is rounded to nearest, the end of a box carries 1e-10.
  std::vector<int> u(static_cast<size_t>(dw)), e(static_cast<size_t>(dw));
  // frac is signed because the start column is rounded to nearest. With sw 4 and dw 10, column 3
  // has pos 1.2, start 1 and frac 0.2, but column 4 has pos 1.6, start 2 and frac −0.4. Its value
  // then lies outside columns 2 and 3 and may leave 0 … 255 until the vertical pass clamps it.
  std::vector<double> frac(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    const double pos = i / sx;
    const int ui = static_cast<int>(std::min<int64_t>(RoundEven(pos), sw - 1));
    // The box ends at the next column's source position, rounded, and 1e-10 tips an exact half
    // upward. With sw 9 and dw 4, column 1 ends at 4.5 → 5 and covers source columns 2 … 5. The
    // clamp keeps every end at or after its start.
    const auto ei = RoundEven(std::min(i + 1, dw - 1) / sx + 1e-10);
    u[static_cast<size_t>(i)] = ui;
    frac[static_cast<size_t>(i)] = pos - ui;
    e[static_cast<size_t>(i)] = static_cast<int>(std::clamp<int64_t>(ei, ui, sw - 1));
  }

  const int64_t entriesPerRow = static_cast<int64_t>(dw) * channels;
  std::vector<int32_t> work(static_cast<size_t>(entriesPerRow * sh));
  // Row pointers are gathered once on this thread, so the band workers only index plain arrays.
  std::vector<const uint8_t*> srcRows(static_cast<size_t>(sh));
  for (int y = 0; y < sh; ++y) srcRows[static_cast<size_t>(y)] = source.Scanline(y);

  // A band covers source rows y0 … y1 − 1 and writes only those rows of `work`, so bands never
  // write the same entries.
  resample::RunBands(sh, resample::WorkerCount(sh, sw), [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* p = srcRows[static_cast<size_t>(y)];
      int32_t* out = work.data() + y * entriesPerRow;
      for (int i = 0; i < dw; ++i) {
        const int a = u[static_cast<size_t>(i)];
        // An enlarged axis interpolates between the start column and the next, and the last column
        // pairs with itself. Otherwise the box from start to end column is averaged with
        // truncating integer division.
        if (sx > 1) {
          const int b = std::min(a + 1, sw - 1);
          const double f = frac[static_cast<size_t>(i)];
          for (int ch = 0; ch < channels; ++ch) {
            const int pa = p[a * channels + ch], pb = p[b * channels + ch];
            out[i * channels + ch] = static_cast<int32_t>(RoundEven(f * (pb - pa) + pa));
          }
        } else {
          const int last = e[static_cast<size_t>(i)];
          for (int ch = 0; ch < channels; ++ch) {
            int32_t sum = 0;
            for (int x = a; x <= last; ++x) sum += p[x * channels + ch];
            out[i * channels + ch] = sum / (last - a + 1);
          }
        }
      }
    }
  });

  std::vector<uint8_t*> dstRows(static_cast<size_t>(dh));
  for (int y = 0; y < dh; ++y) dstRows[static_cast<size_t>(y)] = dest.Scanline(y);
  resample::RunBands(dh, resample::WorkerCount(dh, dw), [&](int y0, int y1) {
    // One accumulator per band, reused for each of its rows; 64-bit sums hold any number of work
    // rows.
    std::vector<int64_t> acc(static_cast<size_t>(entriesPerRow));
    for (int j = y0; j < y1; ++j) {
      uint8_t* d = dstRows[static_cast<size_t>(j)];
      if (sy > 1) {
        // The row index of an enlargement is truncated.
        const double pos = j / sy;
        const int a = std::min(static_cast<int>(pos), sh - 1);
        const int b = a + 1 < sh ? a + 1 : a;
        const double f = pos - a;
        const int32_t* ra = work.data() + a * entriesPerRow;
        const int32_t* rb = work.data() + b * entriesPerRow;
        for (int64_t x = 0; x < entriesPerRow; ++x) {
          d[x] = Clamp255(RoundEven((rb[x] - ra[x]) * f + ra[x]));
        }
      } else {
        // Rows are boxed like columns but without the 1e-10 nudge. The end is clamped to at least
        // v, so n is at least 1.
        const int v = static_cast<int>(std::clamp<int64_t>(RoundEven(j / sy), 0, sh - 1));
        const int w = static_cast<int>(
            std::clamp<int64_t>(RoundEven(std::min(j + 1, dh - 1) / sy), v, sh - 1));
        std::fill(acc.begin(), acc.end(), 0);
        for (int r = v; r <= w; ++r) {
          const int32_t* row = work.data() + r * entriesPerRow;
          for (int64_t x = 0; x < entriesPerRow; ++x) acc[static_cast<size_t>(x)] += row[x];
        }
        const int64_t n = w - v + 1;
        for (int64_t x = 0; x < entriesPerRow; ++x)
          d[x] = Clamp255(acc[static_cast<size_t>(x)] / n);
      }
    }
  });
}

namespace {

// Position, index and 17-bit fraction of the samples of an interpolated axis.
struct FixedAxis {
  std::vector<int> a, b;
  std::vector<int32_t> fraction;
};

// For each of the m outputs: the source sample at i × n / m truncated, its next sample and the
// remainder in 1/131072 units. With n 2 and m 5, output 3 has position 1.2, a 1, b 1 and fraction
// 26214.
FixedAxis MakeFixedAxis(int n, int m) {
  const double scale = static_cast<double>(m) / n;
  FixedAxis axis;
  axis.a.resize(static_cast<size_t>(m));
  axis.b.resize(static_cast<size_t>(m));
  axis.fraction.resize(static_cast<size_t>(m));
  for (int i = 0; i < m; ++i) {
    const double pos = i / scale;
    const int index = std::min(static_cast<int>(pos), n - 1);
    axis.a[static_cast<size_t>(i)] = index;
    axis.b[static_cast<size_t>(i)] = std::min(index + 1, n - 1);  // the last sample repeats
    axis.fraction[static_cast<size_t>(i)] = static_cast<int32_t>((pos - index) * 131072);
  }
  return axis;
}

// Fixed-point lerp: with both inputs within 0 … 255, (b − a) × fraction stays within int range
// before the 17-bit shift.
inline int Lerp17(int a, int b, int32_t fraction) {
  return a + (((b - a) * fraction) >> 17);
}
inline int Bit(const uint8_t* row, int x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

}  // namespace

void FastLinearScaleBits(const TImBitmap& source, TImBitmap& dest) {
  const int sw = source.Width(), sh = source.Height();
  const int dw = dest.Width(), dh = dest.Height();
  // Enlarging either axis interpolates both. A reduced axis then just picks samples n / m apart
  // and skips the rest.
  if (dw > sw || dh > sh) {
    const FixedAxis cols = MakeFixedAxis(sw, dw);
    const FixedAxis rows = MakeFixedAxis(sh, dh);
    std::vector<int32_t> work(static_cast<size_t>(dw) * sh);
    for (int y = 0; y < sh; ++y) {
      const uint8_t* p = source.Scanline(y);
      int32_t* out = work.data() + static_cast<int64_t>(y) * dw;
      for (int i = 0; i < dw; ++i) {
        const size_t si = static_cast<size_t>(i);
        out[i] = Lerp17(Bit(p, cols.a[si]), Bit(p, cols.b[si]), cols.fraction[si]);
      }
    }
    for (int j = 0; j < dh; ++j) {
      const size_t sj = static_cast<size_t>(j);
      const int32_t* ra = work.data() + static_cast<int64_t>(rows.a[sj]) * dw;
      const int32_t* rb = work.data() + static_cast<int64_t>(rows.b[sj]) * dw;
      uint8_t* d = dest.Scanline(j);
      for (int i = 0; i < dw; ++i) {
        const uint8_t v = Clamp255(Lerp17(ra[i], rb[i], rows.fraction[sj]));
        d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = v;
      }
    }
    return;
  }

  // Both axes reduced (or one kept): the share of set bits in a box of source pixels.
  const double g = static_cast<double>(sh) / dh;
  const double o = static_cast<double>(sw) / dw;
  std::vector<int> c0(static_cast<size_t>(dw)), c1(static_cast<size_t>(dw));
  for (int i = 0; i < dw; ++i) {
    // Column box about o × i: with o 2.5, column 2 spans trunc(3.75) 3 to trunc(6.25) 6. The end
    // never precedes the start.
    c0[static_cast<size_t>(i)] = std::clamp(static_cast<int>(o * i - o / 2), 0, sw - 1);
    c1[static_cast<size_t>(i)] = std::clamp(static_cast<int>(o / 2 + o * i), 0, sw - 1);
  }
  // prefix[0] stays 0. After each row, prefix[x + 1] counts the set bits in columns 0 … x, so a
  // box total takes two lookups.
  std::vector<int32_t> prefix(static_cast<size_t>(sw) + 1);
  std::vector<int32_t> setBits(static_cast<size_t>(dw));
  for (int j = 0; j < dh; ++j) {
    const int r0 = std::clamp(static_cast<int>(g * j - g / 2), 0, sh - 1);
    const int r1 = std::clamp(static_cast<int>(std::trunc(g) / 2 + g * j), 0, sh - 1);
    std::fill(setBits.begin(), setBits.end(), 0);
    for (int r = r0; r <= r1; ++r) {
      const uint8_t* p = source.Scanline(r);
      for (int x = 0; x < sw; ++x)
        prefix[static_cast<size_t>(x) + 1] = prefix[static_cast<size_t>(x)] + (Bit(p, x) != 0);
      for (int i = 0; i < dw; ++i) {
        const size_t si = static_cast<size_t>(i);
        setBits[si] +=
            prefix[static_cast<size_t>(c1[si]) + 1] - prefix[static_cast<size_t>(c0[si])];
      }
    }
    uint8_t* d = dest.Scanline(j);
    for (int i = 0; i < dw; ++i) {
      const size_t si = static_cast<size_t>(i);
      const int64_t cells = int64_t{r1 - r0 + 1} * (std::max(c1[si] - c0[si], 0) + 1);
      // Set bits never exceed cells, so the share scaled by 255 and truncated fits a byte: 3 set
      // bits out of 12 cells give 63.
      const uint8_t v = static_cast<uint8_t>(int64_t{setBits[si]} * 255 / cells);
      d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = v;
    }
  }
}

}  // namespace qv
