// The resampling core: scaling one bitmap into another with a choice of filter, and the buffer's
// own resampling operations built on it.
#pragma once

#include <cstdint>

#include "image/bitmap.h"

// The filter of a scaling. The order is fixed (the ordinals are stored by callers).
enum TResampleFilter : uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
  rfWICNearestNeighbor,
  rfWICLinear,
  rfWICCubic,
  rfWICFant,
};

// Fills `destination` (already allocated at the target size) from `source` with `filter`.
// The destination may change its pixel format: a 1-bit source gives im24RGB, im8g stays im8g,
// every other format gives im24RGB (rfNone keeps the format). The source's alpha channel is
// resampled into the destination's. Equal sizes give an exact copy. An empty source or
// destination leaves the destination untouched. False when a buffer of the scaling (or the
// destination in its new format) cannot be allocated.
bool ResampleBitmap(const TImBitmap& source, TImBitmap& destination, TResampleFilter filter);

// Scales `bitmap` in place. Sizes are normalised first: -1 follows the other side keeping the
// aspect ratio, 0 keeps the current value, other negative values are taken positive, results
// below 1 become 1; with `keepAspect` the result is fitted inside the box. With `onlyShrink` a
// target that is not smaller in either direction leaves the image unchanged. An empty bitmap is
// never resampled. False when the scaled image cannot be allocated: the bitmap stays as it was.
bool Resample(TImBitmap& bitmap, int width, int height, bool onlyShrink, bool keepAspect,
              TResampleFilter filter);
// Multiplies both sizes by `factor` (rounded, halves to even) and calls Resample.
bool ResampleScale(TImBitmap& bitmap, TResampleFilter filter, double factor);

namespace qv {

// Worker threads of the resampler: 0 (the default) takes the number of processors. The output
// is the same for every count; tests and benchmarks set it to compare.
void SetResampleThreadCount(int count);
int ResampleThreadCount();

// Vector instructions of the resampler: on by default where the processor has them. Turning
// them off runs the plain integer code, which gives the same bytes (tests compare the two).
void SetResampleVectorized(bool on);
bool ResampleVectorized();

// Hands the pixels of `result` (built by an operation) over to `target` without copying,
// keeping the target's settings, profiles and parameters.
void ReplacePixels(TImBitmap& target, TImBitmap& result);

}  // namespace qv
