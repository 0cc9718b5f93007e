// AVIF writing through libavif (our writer, codecs/avif.cpp) against the same picture written
// through libheif's AV1 encoder, both with libaom at the same settings: quantizer 25 (quality 60),
// speed 6, 8-bit 4:2:0, BT.601 full range, the same number of encoder threads. For each JPEG given
// it decodes the source once, codes it both ways in memory (best of --runs runs each), reads both
// results back through our HEIF reader and prints the sizes, the PSNR of the RGB samples against
// the source, and the wall and processor time of each coding, then the totals and their ratios.
//
//   bench_avif_backends [--runs N] [--threads N] FILE.jpg...
#include <libheif/heif.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codecs/avif.h"
#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"
#include "codecs/codec.h"
#include "codecs/heif.h"
#include "codecs/jpeg.h"
#include "image/bitmap.h"
#include "image/io_params.h"

namespace {

constexpr int kQuality = 60;
constexpr int kQuantizer = 25;  // ((100 - 60) * 63 + 50) / 100, as the writer maps it
constexpr int kSpeed = 6;       // effort 4

struct Timing {
  double wall = 0;
  double cpu = 0;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs `code` `runs` times and keeps the best wall time (with its processor time).
Timing Best(int runs, const std::function<bool()>& code) {
  Timing best{1e30, 0};
  for (int r = 0; r < runs; ++r) {
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!code()) {
      std::fprintf(stderr, "coding failed\n");
      std::exit(1);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (wall < best.wall) best = {wall, CpuSeconds() - cpu0};
  }
  return best;
}

// Our writer: libavif with libaom.
bool CodeWithLibavif(TImBitmap& bitmap, std::vector<uint8_t>& coded) {
  TIOParams params;
  params.AvifQuality = kQuality;
  params.AvifEffort = 10 - kSpeed;
  qv::ByteWriter out;
  qv::Progress progress;
  if (!qv::avif::Write(out, bitmap, params, progress)) return false;
  coded = out.TakeBytes();
  return true;
}

heif_error WriteToVector(heif_context*, const void* data, size_t size, void* user) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + size);
  return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

// The same picture as a writer on libheif would code it: interleaved RGB handed to libheif, which
// converts it to YUV itself and drives libaom with the same quantizer, speed and threads.
bool CodeWithLibheif(TImBitmap& bitmap, int threads, std::vector<uint8_t>& coded) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  heif_encoder* rawEncoder = nullptr;
  if (heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &rawEncoder).code !=
      heif_error_Ok) {
    return false;
  }
  std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                         heif_encoder_release);
  bool ok = heif_encoder_set_parameter_integer(encoder.get(), "speed", kSpeed).code == 0 &&
            heif_encoder_set_parameter_integer(encoder.get(), "threads", threads).code == 0 &&
            heif_encoder_set_parameter_integer(encoder.get(), "min-q", kQuantizer).code == 0 &&
            heif_encoder_set_parameter_integer(encoder.get(), "max-q", kQuantizer).code == 0 &&
            heif_encoder_set_parameter_string(encoder.get(), "chroma", "420").code == 0;
  if (!ok) return false;
  const int width = bitmap.Width(), height = bitmap.Height();
  heif_image* rawImage = nullptr;
  if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
          .code != heif_error_Ok) {
    return false;
  }
  std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
  if (heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8).code !=
      heif_error_Ok) {
    return false;
  }
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bitmap.Scanline(y);
    uint8_t* dst = plane + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  // BT.601 full range, as our writer stores it.
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->full_range_flag = 1;
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->output_nclx_profile = nclx;
  heif_image_handle* handle = nullptr;
  ok =
      heif_context_encode_image(context.get(), image.get(), encoder.get(), options, &handle).code ==
      heif_error_Ok;
  heif_encoding_options_free(options);
  heif_nclx_color_profile_free(nclx);
  if (handle != nullptr) heif_image_handle_release(handle);
  if (!ok) return false;
  heif_writer writer{1, WriteToVector};
  coded.clear();
  return heif_context_write(context.get(), &writer, &coded).code == heif_error_Ok;
}

// PSNR of the red, green and blue samples of `coded` (read back through our HEIF reader) against
// `source`.
double PsnrOf(const std::vector<uint8_t>& coded, const TImBitmap& source) {
  TImBitmap decoded;
  TIOParams params;
  qv::Progress progress;
  qv::ByteReader in = qv::ByteReader::FromMemory(coded.data(), coded.size());
  if (!qv::heif::Read(in, decoded, params, progress, false) || decoded.Width() != source.Width() ||
      decoded.Height() != source.Height()) {
    return -1;
  }
  decoded.ConvertTo(im24RGB);
  double sum = 0;
  for (int y = 0; y < source.Height(); ++y) {
    const uint8_t* a = source.Scanline(y);
    const uint8_t* b = decoded.Scanline(y);
    for (int i = 0; i < source.Width() * 3; ++i) {
      const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * source.Width() * source.Height());
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_avif_backends [--runs N] [--threads N] FILE.jpg...\n");
    return 2;
  }
  if (threads != static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))) {
    std::fprintf(stderr, "note: our writer uses every core; --threads sets libheif's only\n");
  }
  std::printf("%-16s %10s %10s %7s %7s %7s %7s %7s %7s\n", "file", "avif B", "heif B", "avif dB",
              "heif dB", "avif s", "heif s", "avif cpu", "heif cpu");
  double sizeA = 0, sizeH = 0, wallA = 0, wallH = 0, cpuA = 0, cpuH = 0, psnrA = 0, psnrH = 0;
  for (const std::string& file : files) {
    TImBitmap bitmap;
    TIOParams params;
    qv::Progress progress;
    qv::ByteReader in;
    if (!in.OpenFile(file) || !qv::jpeg::Read(in, bitmap, params, progress, false)) {
      std::fprintf(stderr, "%s cannot be read\n", file.c_str());
      return 1;
    }
    bitmap.ConvertTo(im24RGB);
    std::vector<uint8_t> a, h;
    const Timing ta = Best(runs, [&] { return CodeWithLibavif(bitmap, a); });
    const Timing th = Best(runs, [&] { return CodeWithLibheif(bitmap, threads, h); });
    const double pa = PsnrOf(a, bitmap), ph = PsnrOf(h, bitmap);
    const std::string name = file.substr(file.find_last_of('/') + 1);
    std::printf("%-16s %10zu %10zu %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", name.c_str(), a.size(),
                h.size(), pa, ph, ta.wall, th.wall, ta.cpu, th.cpu);
    std::fflush(stdout);
    sizeA += static_cast<double>(a.size());
    sizeH += static_cast<double>(h.size());
    wallA += ta.wall;
    wallH += th.wall;
    cpuA += ta.cpu;
    cpuH += th.cpu;
    psnrA += pa;
    psnrH += ph;
  }
  const double n = static_cast<double>(files.size());
  std::printf("\nlibavif: %.2f MiB, mean PSNR %.2f dB, %.2f s wall, %.2f s cpu\n", sizeA / 1048576,
              psnrA / n, wallA, cpuA);
  std::printf("libheif: %.2f MiB, mean PSNR %.2f dB, %.2f s wall, %.2f s cpu\n", sizeH / 1048576,
              psnrH / n, wallH, cpuH);
  std::printf("libheif / libavif: size %.3f, wall %.3f, cpu %.3f\n", sizeH / sizeA, wallH / wallA,
              cpuH / cpuA);
  return 0;
}
