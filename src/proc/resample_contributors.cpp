// Kernels and contributor tables of the resampler, and its thread settings.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "proc/resample_internal.h"
#include "proc/rounding.h"

namespace qv {

namespace {
// Zero means no count has been set, so ResampleThreadCount falls back to the hardware count.
std::atomic<int> gThreadCount{0};
std::atomic<bool> gVectorized{true};
}  // namespace

// Negative counts are stored as 0, which brings back the hardware default.
void SetResampleThreadCount(int count) {
  gThreadCount = std::max(count, 0);
}
// Returns the set count when it is positive. Otherwise it returns the hardware concurrency capped
// at 64, or 1 when the runtime reports 0.
int ResampleThreadCount() {
  const int n = gThreadCount.load();
  if (n > 0) return n;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(std::min(hw, 64u));
}
void SetResampleVectorized(bool on) {
  gVectorized = on;
}
bool ResampleVectorized() {
  return gVectorized.load();
}

namespace resample {

namespace {

// Normalised sinc, sin(πu)/(πu). The case u = 0 returns the limit 1 instead of computing 0/0.
double Sinc(double u) {
  if (u == 0) return 1.0;
  const double x = std::numbers::pi * u;
  return std::sin(x) / x;
}

double Triangle(double x) {
  const double t = std::fabs(x);
  return t < 1 ? 1 - t : 0;
}
// The cubic 2t³ − 3t² + 1 falls from 1 at 0 to 0 at 1, with zero slope at both ends.
double Hermite(double x) {
  const double t = std::fabs(x);
  return t < 1 ? (2 * t - 3) * t * t + 1 : 0;
}
// The two quadratic pieces both give 0.5 at t = 0.5, so the kernel is continuous out to its
// support of 1.5.
double Bell(double x) {
  const double t = std::fabs(x);
  if (t < 0.5) return 0.75 - t * t;
  if (t < 1.5) return 0.5 * (t - 1.5) * (t - 1.5);
  return 0;
}
// Both branches give 1/6 at t = 1, and the peak at 0 is 2/3.
double BSpline(double x) {
  const double t = std::fabs(x);
  if (t < 1) return t * t * t / 2 - t * t + 2.0 / 3.0;
  if (t < 2) return (2 - t) * (2 - t) * (2 - t) / 6;
  return 0;
}
// The window sinc(t/3) makes the kernel 0 from |t| = 3 on.
double Lanczos3(double x) {
  const double t = std::fabs(x);
  return t < 3 ? Sinc(t) * Sinc(t / 3) : 0;
}
// This is the Mitchell–Netravali cubic with B = C = 1/3, scaled by 1/6.
double Mitchell(double x) {
  const double t = std::fabs(x);
  if (t < 1) return (7 * t * t * t - 12 * t * t + 16.0 / 3.0) / 6;
  if (t < 2) return (-(7.0 / 3.0) * t * t * t + 12 * t * t - 20 * t + 32.0 / 3.0) / 6;
  return 0;
}
// The box is open at −0.5 and closed at +0.5, so a position exactly half a step away counts on one
// side only.
double Nearest(double x) {
  return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
}

}  // namespace

// Any filter value not listed, including unknown ones, gets Lanczos3 with support 3.
Kernel KernelOf(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle:
    case rfLinear:
    case rfBilinear:
    case rfWICLinear:
    case rfWICFant:
    case rfProjectBW:
    case rfProjectWB:
      return {Triangle, 1.0};
    case rfHermite:
      return {Hermite, 1.0};
    case rfBell:
      return {Bell, 1.5};
    case rfBSpline:
      return {BSpline, 2.0};
    case rfMitchell:
    case rfBicubic:
    case rfWICCubic:
      return {Mitchell, 2.0};
    case rfNearest:
    case rfWICNearestNeighbor:
      return {Nearest, 1.0};
    default:
      return {Lanczos3, 3.0};
  }
}

Contributors BuildContributors(int n, int m, TResampleFilter filter) {
  const Kernel kernel = KernelOf(filter);
  Contributors c;
  c.sourceLength = n;
  c.destLength = m;
  c.start.resize(static_cast<size_t>(m));
  c.count.resize(static_cast<size_t>(m));
  c.offset.resize(static_cast<size_t>(m));
  c.divisor.resize(static_cast<size_t>(m));
  c.low = 0;
  c.high = n;
  // The first and last destination samples map onto the first and last source samples.
  const double scale =
      (n == 1 || m == 1) ? static_cast<double>(m) / n : static_cast<double>(m - 1) / (n - 1);
  // When shrinking, the kernel is stretched by 1/scale so that each sample covers the source it
  // stands for. Enlarging uses the kernel unscaled.
  const bool reducing = scale < 1;
  const double width = reducing ? kernel.support / scale : kernel.support;
  const double fs = 1 / scale;
  std::vector<int32_t> run;
  for (int i = 0; i < m; ++i) {
    // This is the sample's centre in source coordinates. With scale (m − 1)/(n − 1), sample m − 1
    // lands exactly on n − 1.
    const double centre = i / scale;
    // The span may reach below 0 or to n and beyond; those positions are read mirrored.
    const int64_t first = static_cast<int64_t>(std::floor(centre - width));
    const int64_t last = static_cast<int64_t>(std::ceil(centre + width));
    run.clear();
    for (int64_t j = first; j <= last; ++j) {
      const double w =
          reducing ? kernel.f((centre - j) / fs) * 256 / fs : kernel.f(centre - j) * 256;
      run.push_back(static_cast<int32_t>(RoundEven(w)));
    }
    // Leave out the zero weights at both ends; a run of nothing but zeros has no contributors.
    size_t lo = 0, hi = run.size();
    while (lo < hi && run[lo] == 0) ++lo;
    while (hi > lo && run[hi - 1] == 0) --hi;
    // The start moves past the leading zero weights that were dropped.
    int64_t start = first + static_cast<int64_t>(lo);
    // The offset is taken before this sample's weights are appended, so it points at the sample's
    // first weight.
    c.offset[static_cast<size_t>(i)] = static_cast<int>(c.weights.size());
    int64_t sum = 0, absSum = 0;
    if (lo < hi) {
      for (size_t k = lo; k < hi; ++k) {
        c.weights.push_back(run[k]);
        sum += run[k];
        absSum += std::abs(run[k]);
      }
    } else {
      // No contributors at all: the plain average of the source span the sample stands for.
      const int64_t spanLo =
          std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre - fs / 2)), 0, n - 1);
      // spanHi is clamped from spanLo up, so the fallback always has at least one weight of 1.
      const int64_t spanHi =
          std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre + fs / 2)), spanLo, n - 1);
      start = spanLo;
      for (int64_t j = spanLo; j <= spanHi; ++j) c.weights.push_back(1);
      sum = absSum = spanHi - spanLo + 1;
    }
    const int count = static_cast<int>(c.weights.size()) - c.offset[static_cast<size_t>(i)];
    c.start[static_cast<size_t>(i)] = static_cast<int>(start);
    c.count[static_cast<size_t>(i)] = count;
    // A divisor of 256 for a zero sum avoids a division by zero.
    c.divisor[static_cast<size_t>(i)] = sum == 0 ? 256 : static_cast<int32_t>(sum);
    c.maxAbsWeightSum = std::max(c.maxAbsWeightSum, absSum);
    // low and high only ever widen from 0 … n, taking in the mirrored positions any sample reads.
    c.low = std::min(c.low, static_cast<int>(start));
    c.high = std::max(c.high, static_cast<int>(start) + count);
  }
  return c;
}

int WorkerCount(int64_t rows, int64_t pixelsPerRow) {
  // Small images are not worth a thread.
  if (rows < 2 || rows * pixelsPerRow < 65536) return 1;
  // For example, 100 rows of 1000 pixels (100000 pixels) use min(thread count, 100) workers.
  return static_cast<int>(std::min<int64_t>(ResampleThreadCount(), rows));
}

}  // namespace resample
}  // namespace qv
