// BMP reading and writing against Qt's own BMP handler, on a 4000 x 3000 photo-sized image held
// in memory (so the numbers are the codecs', not the disk's).
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
//   -DQV_BUILD_TESTS=OFF cmake --build build/bench -j2 --target bench_bmp &&
//   build/bench/bench/bench_bmp
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstring>
#include <vector>

#include "codecs/bmp.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

// Benchmarks BMP reading and writing in memory, comparing the project's codec with QImage's BMP
// handler. Source builds one filled 24-bit image, and Encoded writes it once per sample count
// through our writer and keeps the bytes. Every read benchmark, ours and Qt's, therefore decodes
// the same file. Read benchmarks report throughput as encoded file bytes per iteration; write
// benchmarks count the raw 24-bit pixel bytes.
constexpr int kWidth = 4000, kHeight = 3000;

TImBitmap& Source() {
  static TImBitmap bitmap(kWidth, kHeight, im24RGB);
  // A static bool initialised by a lambda fills the static bitmap exactly once, on the first call.
  // The pattern runs over byte positions, not pixels; for example, x = 32, y = 0 gives 224 ^ 1 =
  // 225.
  static const bool filled = [] {
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = bitmap.Scanline(y);
      for (int x = 0; x < kWidth * 3; ++x)
        row[x] = static_cast<uint8_t>((x * 7 + y * 13) ^ (x >> 5));
    }
    return true;
  }();
  (void)filled;
  return bitmap;
}

// The source written as BMP by our writer with the given bits per sample / samples per pixel.
const std::vector<uint8_t>& Encoded(int bits, int samples) {
  static std::vector<uint8_t> files[2];
  // The cache slot is chosen by `samples` alone: one sample per pixel goes to slot 1, any other
  // count to slot 0. An empty slot means that file has not been written yet.
  std::vector<uint8_t>& file = files[samples == 1 ? 1 : 0];
  if (file.empty()) {
    TIOParams params;
    params.BitsPerSample = bits;
    params.SamplesPerPixel = samples;
    qv::ByteWriter out;
    qv::Progress progress;
    qv::bmp::Write(out, Source(), params, progress);
    file = out.TakeBytes();
  }
  return file;
}

void ReadQuorvane(benchmark::State& state, int bits, int samples, bool native = false) {
  const std::vector<uint8_t>& file = Encoded(bits, samples);
  // The bitmap lives outside the loop, so every iteration decodes into the same object.
  TImBitmap bitmap;
  for (auto _ : state) {
    TIOParams params;
    params.NativePixelFormat = native;
    // The reader is made afresh each iteration so that every read starts at the beginning of the
    // cached bytes.
    qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
    qv::Progress progress;
    if (!qv::bmp::Read(in, bitmap, params, progress, false)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  // The bytes counted are the encoded file's size, not the decoded pixels.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

void ReadQt(benchmark::State& state, int bits, int samples) {
  const std::vector<uint8_t>& file = Encoded(bits, samples);
  for (auto _ : state) {
    QImage image;
    // The format is named explicitly, so Qt skips guessing it from the data.
    if (!image.loadFromData(file.data(), static_cast<int>(file.size()), "BMP")) {
      state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.size()));
}

void BM_Read24_Quorvane(benchmark::State& s) {
  ReadQuorvane(s, 8, 3);
}
void BM_Read24_Qt(benchmark::State& s) {
  ReadQt(s, 8, 3);
}
void BM_Read8_Quorvane(benchmark::State& s) {
  ReadQuorvane(s, 8, 1);
}
void BM_Read8_Qt(benchmark::State& s) {
  ReadQt(s, 8, 1);
}
// The palette kept (as Qt keeps it) instead of expanded to 24 bits.
void BM_Read8Native_Quorvane(benchmark::State& s) {
  ReadQuorvane(s, 8, 1, true);
}

void BM_Write24_Quorvane(benchmark::State& state) {
  for (auto _ : state) {
    TIOParams params;
    qv::ByteWriter out;
    qv::Progress progress;
    qv::bmp::Write(out, Source(), params, progress);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  // Throughput counts the source pixels, 4000 × 3000 × 3 = 36,000,000 bytes per iteration,
  // whatever size the written file has.
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}

void BM_Write24_Qt(benchmark::State& state) {
  // The pixels are copied once, before timing, so that only the save is measured. Rows are copied
  // one by one because each image addresses rows through its own scanline.
  QImage image(kWidth, kHeight, QImage::Format_RGB888);
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(image.scanLine(y), Source().Scanline(y), kWidth * 3);
  for (auto _ : state) {
    QByteArray bytes;
    // A fresh buffer each iteration starts every save from empty, as the fresh ByteWriter does for
    // ours.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
}

BENCHMARK(BM_Read24_Quorvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read24_Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read8_Quorvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read8_Qt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read8Native_Quorvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write24_Quorvane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write24_Qt)->Unit(benchmark::kMillisecond);

}  // namespace
