// Pixel-format conversions of a 24-megapixel image, beside a plain memory copy of the same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image/bitmap.h"
#include "image/global_settings.h"

namespace {

// Times pixel-format conversions of a 6000 × 4000 image beside a plain row-by-row copy. Source24
// paints a 24-bit image once. Convert turns a copy of it into the starting format outside the
// timed loop, then in each iteration restores a working copy with timing paused and times only
// ConvertTo. The global ColorManagedConversion switch is set for each case and set back to true
// afterwards.
constexpr int kWidth = 6000, kHeight = 4000;

void Paint(TImBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x) {
      // The three channels vary differently so that conversions see varied colours; x = 10, y = 2
      // gives 72, 8 and 252 after byte truncation.
      row[3 * x] = static_cast<uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<uint8_t>(x ^ y);
      row[3 * x + 2] = static_cast<uint8_t>(y * 3 - x);
    }
  }
}

TImBitmap& Source24() {
  static TImBitmap source(kWidth, kHeight, im24RGB);
  static bool painted = false;
  if (!painted) {
    Paint(source);
    painted = true;
  }
  return source;
}

void SetBytes(benchmark::State& state, int64_t bytesPerIteration) {
  state.SetBytesProcessed(state.iterations() * bytesPerIteration);
  // Each iteration counts 24 megapixels, and kIsRate divides the total by the elapsed seconds.
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight / 1e6,
                         benchmark::Counter::kIsRate);
}

// The yardstick: copying the 72 MB of pixels once.
void BM_MemoryCopy24(benchmark::State& state) {
  TImBitmap& src = Source24();
  TImBitmap dst(kWidth, kHeight, im24RGB);
  for (auto _ : state) {
    // RowLen bytes are copied per row, about 72 MB per pass for 24-bit pixels.
    for (int y = 0; y < kHeight; ++y) std::memcpy(dst.Scanline(y), src.Scanline(y), src.RowLen());
    benchmark::ClobberMemory();
  }
  SetBytes(state, src.RowLen() * kHeight);
}

void Convert(benchmark::State& state, TImPixelFormat from, TImPixelFormat to, bool managed) {
  TImGlobalSettings::Instance().ColorManagedConversion = managed;
  TImBitmap start;
  start.Assign(&Source24());
  start.ConvertTo(from);
  TImBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    // ConvertTo changes `work` in place, so it must be reset from `start` before every timed
    // conversion. Pausing keeps that copy out of the figure.
    work.Assign(&start);
    state.ResumeTiming();
    work.ConvertTo(to);
    benchmark::DoNotOptimize(work.Scanline(0));
  }
  // Bytes are counted in the starting format, so a 1-bit source reports roughly 750 bytes per row
  // against 18,000 for 24-bit.
  SetBytes(state, start.RowLen() * kHeight);
  // The switch is restored so that later cases start with managed conversion on.
  TImGlobalSettings::Instance().ColorManagedConversion = true;
}

void BM_24ToGrey(benchmark::State& s) {
  Convert(s, im24RGB, im8g, true);
}
void BM_24ToCmykPlain(benchmark::State& s) {
  // This case and the next differ only in the colour-management switch.
  Convert(s, im24RGB, imCMYK, false);
}
void BM_24ToCmykManaged(benchmark::State& s) {
  Convert(s, im24RGB, imCMYK, true);
}
void BM_CmykTo24Managed(benchmark::State& s) {
  Convert(s, imCMYK, im24RGB, true);
}
void BM_1To24(benchmark::State& s) {
  Convert(s, im1g, im24RGB, true);
}
void BM_GreyTo24(benchmark::State& s) {
  Convert(s, im8g, im24RGB, true);
}

BENCHMARK(BM_MemoryCopy24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24ToGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24ToCmykPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_24ToCmykManaged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmykTo24Managed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_1To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyTo24)->Unit(benchmark::kMillisecond);

}  // namespace
