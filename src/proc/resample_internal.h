// Inside the resampler: contributor tables, the row kernels and the thread bands. Shared by the
// resampler's own files and its tests.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "platform/work_pool.h"
#include "proc/resample.h"

namespace qv::resample {

// Weights of one axis of the contributor resampler, in 1/256 units. Destination sample i reads
// the source positions start[i] … start[i] + count[i] − 1 with the weights weights[offset[i] …];
// positions outside 0 … n − 1 are read mirrored (see MirrorIndex). Zero weights at either end of
// a run are left out; zero weights inside a run stay (they add nothing), so every run is one
// stretch of positions.
struct Contributors {
  int sourceLength = 0;
  int destLength = 0;
  std::vector<int> start;
  std::vector<int> count;
  std::vector<int> offset;
  std::vector<int32_t> weights;
  // Σ weights of each sample, or 256 when they add up to 0.
  std::vector<int32_t> divisor;
  // The positions any sample reads: low … high − 1.
  int low = 0;
  int high = 0;
  // Largest Σ |weight| of a sample; a sum of weights × samples stays below 255 times this.
  int64_t maxAbsWeightSum = 0;
};

// The source index read for position j of an axis of length n: mirrored at the edge it lies
// beyond (j < 0 → −j, j ≥ n → 2n − 1 − j), then clamped into 0 … n − 1.
inline int MirrorIndex(int64_t j, int n) {
  if (j < 0) {
    j = -j;
  } else if (j >= n) {
    j = 2 * static_cast<int64_t>(n) - 1 - j;
  }
  if (j < 0) return 0;
  if (j > n - 1) return n - 1;
  return static_cast<int>(j);
}

// The kernel f(x) and support of a filter of the contributor resampler. Filters without a
// kernel of their own use the nearest related one.
struct Kernel {
  double (*f)(double x);
  double support;
};
Kernel KernelOf(TResampleFilter filter);

// Builds the table for an axis of source length n and destination length m (both ≥ 1).
// A sample whose every rounded weight is 0 (an extreme reduction) takes the plain average of the
// source positions it covers, centre ± half a destination step, instead of becoming 0.
Contributors BuildContributors(int n, int m, TResampleFilter filter);

// Number of worker threads for a pass over `rows` rows of `pixelsPerRow` pixels.
int WorkerCount(int64_t rows, int64_t pixelsPerRow);

// Runs f(begin, end) over `count` items split into `workers` bands (the last band takes the
// remainder). The bands run on the process's work pool: the calling thread takes bands itself and
// idle pool threads help, so a resample inside a busy conversion run adds no threads.
template <class F>
void RunBands(int count, int workers, F&& f) {
  if (workers <= 1 || count < 2) {
    f(0, count);
    return;
  }
  if (workers > count) workers = count;
  const int band = count / workers;
  WorkPool::Shared().RunBands(workers, [&f, band, workers, count](int t) {
    f(t * band, t == workers - 1 ? count : (t + 1) * band);
  });
}

// True when the vector kernels may run on this machine and are switched on.
bool UseAvx2();

// Vector kernels (only called when UseAvx2()). Tables for them are built once per pass.
struct PackedHorizontal {
  // Pairs of destination pixels of a 3-byte-per-pixel padded row: per pair the two start
  // positions, the number of 4-tap groups, the offset of its weight vectors (two 32-byte
  // vectors per group) and the two divisors.
  std::vector<int> startA, startB, groups, vectorOffset;
  std::vector<float> divA, divB;
  std::vector<int16_t> vectors;  // 32-byte aligned runs, see the builder
  int padHigh = 0;               // the padded row must reach this position (exclusive)
};
PackedHorizontal PackHorizontal(const Contributors& c);
// One row: `padded` holds blue, green, red samples from position `low` on (and may be read up
// to 16 bytes past the last position); writes 3 bytes per destination pixel (and may write one
// byte past the last).
void HorizontalBGRAvx2(const uint8_t* padded, int low, const PackedHorizontal& table,
                       int destLength, uint8_t* out);
// One destination row of the vertical pass over `bytes` bytes of the intermediate rows.
// `rows` holds count row pointers, `pairs` the weights packed two by two (low half the first).
// Reads and writes whole 32-byte blocks: rows and `out` must be padded to a multiple of 32.
void VerticalAvx2(const uint8_t* const* rows, const int32_t* pairs, int count, float divisor,
                  int bytes, uint8_t* out);

}  // namespace qv::resample
