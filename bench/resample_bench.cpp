// Resampling speed: 24-bit Lanczos-3 reductions and enlargements and the fast linear scaler.
//
// Pictures come from the folder in QV_BENCH_IMAGES (big.ppm, 6000 × 4000, and mid.ppm,
// 3000 × 2000, written by bench/resample_peers.sh with ImageMagick, so that the peers scale the
// same pixels); without it a synthetic picture of the same size is made here.
#include <benchmark/benchmark.h>

#include <QImage>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "image/bitmap.h"
#include "proc/image_proc.h"
#include "proc/resample.h"

namespace {

// Gradients plus noise in 0..31 are masked to 8 bits, so values wrap rather than clamp: at x =
// 5999 the blue ramp gives 254, and 254 + 31 = 285 becomes 29; mt19937 seeded with 1 makes every
// run identical.
std::unique_ptr<TImBitmap> Synthetic(int w, int h) {
  auto b = std::make_unique<TImBitmap>(w, h, im24RGB);
  std::mt19937 rng(1);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      const int noise = static_cast<int>(rng() % 32);
      row[3 * x] = static_cast<uint8_t>((x * 255 / w + noise) & 0xFF);
      row[3 * x + 1] = static_cast<uint8_t>((y * 255 / h + noise) & 0xFF);
      row[3 * x + 2] = static_cast<uint8_t>(((x ^ y) + noise) & 0xFF);
    }
  }
  return b;
}

// The picture `name` (big or mid) as a 24-bit bitmap, loaded once.
const TImBitmap& Picture(const std::string& name, int w, int h) {
  // Once a name has an entry, later calls return it and ignore w and h, so a file of another size
  // is used as it is.
  static std::map<std::string, std::unique_ptr<TImBitmap>> cache;
  auto& slot = cache[name];
  if (slot) return *slot;
  if (const char* dir = std::getenv("QV_BENCH_IMAGES")) {
    QImage image(QString::fromStdString(std::string(dir) + "/" + name + ".ppm"));
    if (!image.isNull()) {
      // Converting to BGR888 matches the blue-first layout of im24RGB, so each row copies across
      // directly; the copy takes width × 3 bytes and skips QImage's row padding.
      image = image.convertToFormat(QImage::Format_BGR888);
      slot = std::make_unique<TImBitmap>(image.width(), image.height(), im24RGB);
      for (int y = 0; y < image.height(); ++y) {
        std::memcpy(slot->Scanline(y), image.constScanLine(y),
                    static_cast<size_t>(image.width()) * 3);
      }
      return *slot;
    }
  }
  // Reached when QV_BENCH_IMAGES is unset or the file cannot be read.
  slot = Synthetic(w, h);
  return *slot;
}

void Scale(benchmark::State& state, const char* name, int w, int h, int dw, int dh,
           TResampleFilter filter) {
  const TImBitmap& src = Picture(name, w, h);
  // The argument sets the worker count for this benchmark only; it is set back to 0 afterwards so
  // later benchmarks start from the default.
  qv::SetResampleThreadCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The destination is allocated inside the loop, so its allocation counts in the measured time.
    TImBitmap dst(dw, dh, im24RGB);
    ResampleBitmap(src, dst, filter);
    benchmark::DoNotOptimize(dst.Scanline(0)[0]);
  }
  qv::SetResampleThreadCount(0);
  // The label uses the source's actual size, which shows when a loaded file differs from the
  // expected dimensions.
  state.SetLabel(std::to_string(src.Width()) + "x" + std::to_string(src.Height()) + " -> " +
                 std::to_string(dw) + "x" + std::to_string(dh));
}

void BM_Lanczos3_Half(benchmark::State& s) {
  Scale(s, "big", 6000, 4000, 3000, 2000, rfLanczos3);
}
void BM_Lanczos3_To640(benchmark::State& s) {
  // 426 is 4000 × 640 / 6000 = 426.67 truncated, keeping the aspect ratio.
  Scale(s, "big", 6000, 4000, 640, 426, rfLanczos3);
}
void BM_Lanczos3_Double(benchmark::State& s) {
  Scale(s, "mid", 3000, 2000, 6000, 4000, rfLanczos3);
}
void BM_FastLinear_Preview(benchmark::State& s) {
  // 333 is 4000 × 500 / 6000 = 333.33 truncated.
  Scale(s, "big", 6000, 4000, 500, 333, rfFastLinear);
}
void BM_FastLinear_Half(benchmark::State& s) {
  Scale(s, "big", 6000, 4000, 3000, 2000, rfFastLinear);
}
void BM_FastLinear_Double(benchmark::State& s) {
  Scale(s, "mid", 3000, 2000, 6000, 4000, rfFastLinear);
}

// Argument: worker threads (0 = one per processor).
BENCHMARK(BM_Lanczos3_Half)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3_To640)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lanczos3_Double)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// The fast linear scaler is measured only with the default thread count (Arg 0).
BENCHMARK(BM_FastLinear_Preview)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastLinear_Half)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastLinear_Double)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
