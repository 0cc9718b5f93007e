// HEIC decoding of a 12-megapixel photo (4032 × 3024, a phone's size) through our libheif
// binding, in memory, every core. bench/heif.sh makes the file with heif-enc and runs this beside
// heif-convert on the same file:
//   bench_heif FILE   decodes FILE (best of 5 runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/heif.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

std::vector<uint8_t>& File() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

double Best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& data = File();
  TImBitmap bitmap;
  for (auto _ : state) {
    TIOParams p;
    qv::ByteReader in = qv::ByteReader::FromMemory(data.data(), data.size());
    qv::Progress progress;
    if (!qv::heif::Read(in, bitmap, p, progress, false)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * int64_t{bitmap.Width()} * bitmap.Height());
}
BENCHMARK(BM_Decode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("best", Best);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) return 1;
  std::ifstream in(argv[1], std::ios::binary);
  File().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
