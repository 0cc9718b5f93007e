// PNG decoding and encoding of a 24-megapixel (6000 x 4000) RGB image held in memory: our binding
// against the same libpng calls made directly (same transforms, filter and compression level),
// so the difference is what the binding adds.
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON
//   -DQV_BUILD_TESTS=OFF && cmake --build build/bench -j2 --target bench_png &&
//   build/bench/bench/bench_png --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/png.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
// What the conversion run writes: Paeth filter, level 5.
constexpr int kFilter = 2, kLevel = 5;

// A photograph-like picture: smooth shading with fine texture and some noise.
TImBitmap& Source() {
  static TImBitmap bitmap(kWidth, kHeight, im24RGB);
  static const bool filled = [] {
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = bitmap.Scanline(y);
      for (int x = 0; x < kWidth; ++x) {
        // Each step of this linear congruential generator wraps modulo 2^32 in the uint32_t seed;
        // bits 16 to 18 give 0..7, so after subtracting 3 the noise lies in -3..4, and the fixed
        // seed makes every run fill the same pixels.
        seed = seed * 1103515245 + 12345;
        const int noise = static_cast<int>((seed >> 16) & 7) - 3;
        const double shade = 128 + 100 * std::sin(x * 0.002) * std::cos(y * 0.003);
        row[3 * x] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>(shade) + noise, 0, 255));
        // The green ramp peaks at (5999 + 3999) / 40 = 249, plus at most 4 of noise gives 253, so
        // the clamp only trims the low end of the noise.
        row[3 * x + 1] = static_cast<uint8_t>(std::clamp<int>((x + y) / 40 + noise, 0, 255));
        row[3 * x + 2] =
            static_cast<uint8_t>(std::clamp<int>(static_cast<int>(255 - shade) + (x % 7), 0, 255));
      }
    }
    return true;
  }();
  (void)filled;
  return bitmap;
}

// Only these four fields are reassigned on every call, so each use starts from them whatever a
// previous Write left there; the object itself is shared by all callers.
TIOParams& WriterParams() {
  static TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.PngFilter = kFilter;
  params.PngCompressionLevel = kLevel;
  return params;
}

// Made once with our own writer, so both decode benchmarks read identical bytes and differ only in
// the code that decodes them.
const std::vector<uint8_t>& Encoded() {
  static std::vector<uint8_t> file = [] {
    qv::ByteWriter out;
    qv::Progress progress;
    qv::png::Write(out, Source(), WriterParams(), progress);
    return out.TakeBytes();
  }();
  return file;
}

// ---- libpng directly ----------------------------------------------------------------------------

struct MemoryInput {
  const uint8_t* data;
  // pos is the read offset into data and stays at most size, because ReadMemory advances it only
  // after a successful bounds check.
  size_t size, pos;
};

void ReadMemory(png_structp png, png_bytep out, size_t length) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  // Written as length > size - pos so that no sum can overflow; png_error does not return but
  // jumps back to the setjmp in DecodeDirect, so the memcpy never reads past the end.
  if (length > in->size - in->pos) png_error(png, "end of data");
  std::memcpy(out, in->data + in->pos, length);
  in->pos += length;
}

// The vector grows as libpng emits compressed chunks, so its reallocations are part of the timed
// direct encode.
void WriteMemory(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void FlushMemory(png_structp) {}

// Decodes into `rows` (blue, green, red) as our reader does: read the header, ask for blue-green-
// red order, read row by row, read the end.
bool DecodeDirect(const std::vector<uint8_t>& file, std::vector<uint8_t>& pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryInput in{file.data(), file.size(), 0};
  // Any libpng error lands here with a nonzero value; the structs are released and the call
  // reports failure instead of crashing the benchmark.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &in, ReadMemory);
  png_read_info(png, info);
  // Transforms must be requested after png_read_info and before png_read_update_info, so that the
  // row size read next already reflects them.
  png_set_bgr(png);
  png_read_update_info(png, info);
  // For 6000 RGB pixels at 8 bits this is 18000 bytes, so pixels holds 18000 × 4000 = 72 000 000
  // bytes.
  const size_t rowBytes = png_get_rowbytes(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // The caller keeps pixels across iterations, so only the first decode allocates; later resizes
  // keep the same buffer.
  pixels.resize(rowBytes * height);
  for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, pixels.data() + rowBytes * y, nullptr);
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool EncodeDirect(const TImBitmap& bitmap, std::vector<uint8_t>& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, WriteMemory, FlushMemory);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  png_color_16 background{};
  png_set_bKGD(png, info, &background);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_compression_level(png, kLevel);
  png_write_info(png, info);
  // Set after the header is written; it swaps the bitmap's blue-first rows into the red-first
  // order the RGB header declares.
  png_set_bgr(png);
  for (int y = 0; y < kHeight; ++y) {
    // png_write_row takes a non-const pointer, hence the const_cast on the source row.
    png_write_row(png, const_cast<png_bytep>(bitmap.Scanline(y)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- benchmarks ---------------------------------------------------------------------------------

void BM_DecodeQuorvane(benchmark::State& state) {
  const std::vector<uint8_t>& file = Encoded();
  // Kept outside the loop so later iterations decode into an already allocated bitmap.
  TImBitmap bitmap;
  for (auto _ : state) {
    TIOParams params;
    qv::ByteReader in = qv::ByteReader::FromMemory(file.data(), file.size());
    qv::Progress progress;
    if (!qv::png::Read(in, bitmap, params, progress, false)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  // A plain counter holding the compressed file size in megabytes, not a rate.
  state.counters["MB"] = static_cast<double>(file.size()) / 1e6;
}

void BM_DecodeLibpng(benchmark::State& state) {
  const std::vector<uint8_t>& file = Encoded();
  std::vector<uint8_t> pixels;
  for (auto _ : state) {
    if (!DecodeDirect(file, pixels)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_EncodeQuorvane(benchmark::State& state) {
  TImBitmap& source = Source();
  for (auto _ : state) {
    qv::ByteWriter out;
    qv::Progress progress;
    if (!qv::png::Write(out, source, WriterParams(), progress)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}

void BM_EncodeLibpng(benchmark::State& state) {
  TImBitmap& source = Source();
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (!EncodeDirect(source, out)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// Fixed iteration counts keep each run short, since a single 24-megapixel encode or decode already
// takes a noticeable amount of time.
BENCHMARK(BM_DecodeQuorvane)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_DecodeLibpng)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_EncodeQuorvane)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EncodeLibpng)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
