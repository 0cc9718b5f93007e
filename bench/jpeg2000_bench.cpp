// JPEG 2000 decoding and encoding of a 24-megapixel image (6000 × 4000) through our OpenJPEG
// binding, in memory. bench/jpeg2000.sh runs it beside OpenJPEG's own opj_decompress and
// opj_compress (two threads) on the same file:
//   bench_jpeg2000 DIR   writes DIR/bench24.jp2 and DIR/bench24.ppm, then runs the benchmarks.
// The file is what our writer makes of the picture at the rate 0.1 (a tenth of the raw size):
// one quality layer, LRCP order, six resolutions, the 5/3 wavelet and the colour transform.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/jpeg2000.h"
#include "image/bitmap.h"
#include "image/io_params.h"
#include "photo_picture.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kRate = 0.1;

TImBitmap& Source() {
  static TImBitmap bitmap(kWidth, kHeight, im24RGB);
  static const bool filled = (qvbench::FillPhotoLike(bitmap), true);
  (void)filled;
  return bitmap;
}

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> bytes = [] {
    TIOParams p;
    p.J2000Rate = kRate;
    qv::ByteWriter out;
    qv::Progress progress;
    qv::jpeg2000::WriteJp2(out, Source(), p, progress);
    return out.TakeBytes();
  }();
  return bytes;
}

// The best of the repetitions is what bench/jpeg2000.sh sets beside the best run of the tools.
double Best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

void BM_Decode(benchmark::State& state) {
  const std::vector<uint8_t>& data = Encoded();
  TImBitmap bitmap;
  for (auto _ : state) {
    TIOParams p;
    qv::ByteReader in = qv::ByteReader::FromMemory(data.data(), data.size());
    qv::Progress progress;
    if (!qv::jpeg2000::Read(in, bitmap, p, progress, false)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Decode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("best", Best);

void BM_Encode(benchmark::State& state) {
  TImBitmap& source = Source();
  for (auto _ : state) {
    TIOParams p;
    p.J2000Rate = kRate;
    qv::ByteWriter out;
    out.Reserve(static_cast<int64_t>(Encoded().size()) * 2);
    qv::Progress progress;
    if (!qv::jpeg2000::WriteJp2(out, source, p, progress)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Encode)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("best", Best);

void WriteFiles(const std::string& dir) {
  const std::vector<uint8_t>& jp2 = Encoded();
  std::ofstream(dir + "/bench24.jp2", std::ios::binary)
      .write(reinterpret_cast<const char*>(jp2.data()), static_cast<std::streamsize>(jp2.size()));
  std::ofstream ppm(dir + "/bench24.ppm", std::ios::binary);
  ppm << "P6\n" << kWidth << " " << kHeight << "\n255\n";
  std::vector<char> row(static_cast<size_t>(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* src = Source().Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = static_cast<char>(src[3 * x + 2]);
      row[3 * x + 1] = static_cast<char>(src[3 * x + 1]);
      row[3 * x + 2] = static_cast<char>(src[3 * x]);
    }
    ppm.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) WriteFiles(argv[1]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
