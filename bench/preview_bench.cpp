// The preview's decode of a 24-megapixel JPEG (6000 × 4000): LoadSourceImage in preview mode,
// from the file, with the reduced-size decoding hints and the fit into 500 × 500. This is what
// selecting an entry costs the first time. bench/preview_peers.sh runs it beside the thumbnail
// commands of other tools on the same file:
//   bench_preview DIR   writes DIR/preview24.jpg, then runs the benchmarks on it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/conversion_run.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "photo_picture.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

std::string& FileName() {
  static std::string name;
  return name;
}

void WriteFile(const std::string& dir) {
  TImBitmap bitmap(kWidth, kHeight, im24RGB);
  qvbench::FillPhotoLike(bitmap);
  TImageIO io(&bitmap);
  io.Params().JpegQuality = 85;
  FileName() = dir + "/preview24.jpg";
  io.SaveToFile(FileName(), fmtJPEG);
}

void BM_PreviewLoad(benchmark::State& state) {
  for (auto _ : state) {
    TImBitmap bitmap;
    int w = 0, h = 0;
    if (!LoadSourceImage(FileName(), bitmap, w, h, true, 0)) state.SkipWithError("load failed");
    if (bitmap.Width() != 500 || w != kWidth) state.SkipWithError("unexpected size");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
}

// The same file loaded as a conversion loads it (whole, no hints): what the hints save.
void BM_FullLoad(benchmark::State& state) {
  for (auto _ : state) {
    TImBitmap bitmap;
    int w = 0, h = 0;
    if (!LoadSourceImage(FileName(), bitmap, w, h, false, 0)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
}

double Best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_PreviewLoad)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->Repetitions(7)
    ->ComputeStatistics("best", Best);
BENCHMARK(BM_FullLoad)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string dir =
      argc > 1 ? std::string(argv[1]) : std::filesystem::temp_directory_path().string();
  WriteFile(dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
