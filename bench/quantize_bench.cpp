// Colour reduction of a 12-megapixel photograph to 256 and to 64 colours (the neural net and the
// median cut), in place as the pipeline does it and into a palette as a GIF writer does it.
//
// The photograph is read with QImage from the file named by QV_BENCH_PHOTO (bench/quantize.sh
// makes it from a real photograph).
#include <benchmark/benchmark.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/bitmap.h"
#include "proc/image_proc.h"

namespace {

const TImBitmap* Photo() {
  static const std::unique_ptr<TImBitmap> photo = [] {
    auto bitmap = std::make_unique<TImBitmap>();
    const char* path = std::getenv("QV_BENCH_PHOTO");
    QImage image;
    if (path == nullptr || !image.load(QString::fromLocal8Bit(path))) {
      std::fprintf(stderr, "set QV_BENCH_PHOTO to a photograph QImage can read\n");
      return bitmap;
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    bitmap->Allocate(image.width(), image.height(), im24RGB);
    for (int y = 0; y < image.height(); ++y) {
      const uchar* s = image.constScanLine(y);
      uint8_t* d = bitmap->Scanline(y);
      for (int x = 0; x < image.width(); ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
    return bitmap;
  }();
  return photo.get();
}

bool Ready(benchmark::State& state, const TImBitmap* photo) {
  if (photo->IsEmpty()) {
    state.SkipWithError("no photograph (QV_BENCH_PHOTO)");
    return false;
  }
  return true;
}

void CopyPhoto(const TImBitmap& photo, TImBitmap& work) {
  work.Allocate(photo.Width(), photo.Height(), im24RGB);
  for (int y = 0; y < photo.Height(); ++y) {
    std::memcpy(work.Scanline(y), photo.Scanline(y), static_cast<size_t>(photo.RowLen()));
  }
}

// TImageProc::ReduceColors(n): every pixel takes its palette colour, the image stays 24-bit.
void BM_ReduceColors(benchmark::State& state) {
  const TImBitmap* photo = Photo();
  if (!Ready(state, photo)) return;
  const int colors = static_cast<int>(state.range(0));
  TImBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    CopyPhoto(*photo, work);
    state.ResumeTiming();
    TImageProc(&work).ReduceColors(colors);
    benchmark::DoNotOptimize(work.Scanline(0));
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(photo->Width()) * photo->Height() * 1e-6 * state.iterations(),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReduceColors)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The buffer's conversion to im8p with PaletteUsed colours.
void BM_ConvertToPalette(benchmark::State& state) {
  const TImBitmap* photo = Photo();
  if (!Ready(state, photo)) return;
  TImBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    CopyPhoto(*photo, work);
    work.SetPaletteUsed(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    work.ConvertTo(im8p);
    benchmark::DoNotOptimize(work.Scanline(0));
  }
}
BENCHMARK(BM_ConvertToPalette)->Arg(256)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
