// HEIC and WebP decoding of a 12-megapixel photo (4032 × 3024, a phone's size) through our
// libheif and libwebp bindings, in memory, every core: the full decode, and the preview's
// reduced-size decode (target 500 × 500: the HEIC's thumbnail when it is large enough, WebP's
// scaled decoding). bench/heif.sh makes the files and runs this beside heif-convert:
//   bench_heif FILE...   decodes each FILE (.heic or .webp) in full and for a preview
//                        (best of 5 runs each).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/heif.h"
#include "codecs/webp.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

double Best(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// Decodes `data` with `read`; `preview` sets the reduced-size target the preview uses.
void Decode(benchmark::State& state, const std::vector<uint8_t>* data, qv::ReadFn read,
            bool preview) {
  TImBitmap bitmap;
  for (auto _ : state) {
    TIOParams p;
    if (preview) p.SysCodecTargetWidth = p.SysCodecTargetHeight = 500;
    qv::ByteReader in = qv::ByteReader::FromMemory(data->data(), data->size());
    qv::Progress progress;
    if (!read(in, bitmap, p, progress, false)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  state.counters["width"] = bitmap.Width();
  state.counters["height"] = bitmap.Height();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc < 2) return 1;
  static std::vector<std::vector<uint8_t>> files(static_cast<size_t>(argc - 1));
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t>& bytes = files[static_cast<size_t>(i - 1)];
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    qv::ByteReader probe = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
    const bool webp = qv::webp::IsWebp(probe);
    const qv::ReadFn read = webp ? qv::webp::Read : qv::heif::Read;
    const std::string kind = webp ? "webp" : "heic";
    for (const bool preview : {false, true}) {
      benchmark::RegisterBenchmark(((preview ? "BM_DecodePreview/" : "BM_Decode/") + kind).c_str(),
                                   Decode, &bytes, read, preview)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->Repetitions(5)
          ->ComputeStatistics("best", Best);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
