/*
 * Wraps liblzma, Zstandard and libwebp to decode one TIFF strip or tile into a caller-sized
 * buffer, and to encode one strip into a vector. Decoders must fill exactly outSize bytes; a
 * shortfall fails with a message in *error. Encoders map effort 0, 2 and any other value to fast,
 * strongest and middle presets. The functions share no state; each call makes and frees its own
 * coder.
 */
#include "codecs/tiff_codecs.h"

#include <lzma.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace qv::tiffcodecs {

namespace {

// The most a hostile stream may make the LZMA decoder allocate.
constexpr uint64_t kLzmaMemoryLimit = uint64_t{256} << 20;

}  // namespace

// Decoding stops as soon as the output is full, so input left over after that is ignored.
// LZMA_CONCATENATED lets several .xz streams follow one another.
bool DecodeLzma(const uint8_t* data, std::size_t size, uint8_t* out, std::size_t outSize,
                std::string* error) {
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&z, kLzmaMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) {
    *error = "cannot start the LZMA decoder";
    return false;
  }
  z.next_in = data;
  z.avail_in = size;
  z.next_out = out;
  z.avail_out = outSize;
  lzma_ret result = LZMA_OK;
  while (z.avail_out > 0 && result == LZMA_OK) {
    // Once input is spent, LZMA_FINISH tells the decoder no more is coming, so it returns an end
    // or error code instead of waiting. Any result other than LZMA_OK ends the loop.
    result = lzma_code(&z, z.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
  }
  const std::size_t done = outSize - z.avail_out;
  lzma_end(&z);
  // Only the byte count decides success, so a stream that ends cleanly but short still fails.
  if (done < outSize) {
    *error = result == LZMA_MEMLIMIT_ERROR ? "LZMA data need too much memory"
                                           : "LZMA data end or break early";
    return false;
  }
  return true;
}

bool DecodeZstd(const uint8_t* data, std::size_t size, uint8_t* out, std::size_t outSize,
                std::string* error) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                     ZSTD_freeDCtx);
  if (!context) {
    *error = "cannot start the Zstandard decoder";
    return false;
  }
  ZSTD_inBuffer in{data, size, 0};
  ZSTD_outBuffer output{out, outSize, 0};
  // Several frames may follow one another, so decoding repeats until the output is full.
  while (output.pos < output.size) {
    const std::size_t inBefore = in.pos, outBefore = output.pos;
    const std::size_t result = ZSTD_decompressStream(context.get(), &output, &in);
    if (ZSTD_isError(result) != 0) {
      *error = std::string("Zstandard data damaged: ") + ZSTD_getErrorName(result);
      return false;
    }
    // A result of 0 means a frame is complete and flushed; with all input used, nothing can
    // follow.
    if (result == 0 && in.pos == in.size) break;               // the last frame ended
    // A pass that neither reads nor writes would otherwise loop forever.
    if (in.pos == inBefore && output.pos == outBefore) break;  // nothing more to come
  }
  if (output.pos < output.size) {
    *error = "Zstandard data end early";
    return false;
  }
  return true;
}

bool DecodeWebp(const uint8_t* data, std::size_t size, int width, int height, int samples,
                uint8_t* out, std::ptrdiff_t stride, std::string* error) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) {
    *error = "cannot start the WebP decoder";
    return false;
  }
  if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK) {
    *error = "WebP data damaged";
    return false;
  }
  const int w = config.input.width, h = config.input.height;
  // A smaller picture is accepted, for example 256 x 40 in a 256 x 64 place; rows below it keep
  // their old bytes.
  if (w <= 0 || h <= 0 || w > width || h > height) {
    *error = "WebP picture of " + std::to_string(w) + " x " + std::to_string(h) +
             " pixels in a place of " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  // Any sample count other than 4 decodes as three bytes per pixel.
  config.output.colorspace = samples == 4 ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  // The buffer size is stride times the decoded height, so stride must be at least width times
  // samples.
  config.output.u.RGBA.size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
  const VP8StatusCode status = WebPDecode(data, size, &config);
  // The output was marked as external memory, so the caller keeps ownership of out.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    *error = status == VP8_STATUS_NOT_ENOUGH_DATA ? "WebP data end early" : "WebP data damaged";
    return false;
  }
  return true;
}

bool EncodeLzma(const uint8_t* data, std::size_t size, int effort, std::vector<uint8_t>& out) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, effort == 0 ? 1 : effort == 2 ? 9 : 6) != 0) return false;
  // A dictionary larger than the strip gains nothing and costs memory on every coding thread.
  options.dict_size =
      std::clamp<uint32_t>(static_cast<uint32_t>(std::min<std::size_t>(size, UINT32_MAX)),
                           LZMA_DICT_SIZE_MIN, options.dict_size);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The bound is the worst case, so encoding cannot run out of room; the vector is trimmed
  // afterwards.
  out.resize(lzma_stream_buffer_bound(size));
  std::size_t written = 0;
  if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr, data, size, out.data(),
                                &written, out.size()) != LZMA_OK) {
    return false;
  }
  out.resize(written);
  return true;
}

bool EncodeZstd(const uint8_t* data, std::size_t size, int effort, std::vector<uint8_t>& out) {
  out.resize(ZSTD_compressBound(size));
  // Effort 0 gives level 1, effort 2 gives level 19, and anything else gives level 9.
  const std::size_t written = ZSTD_compress(out.data(), out.size(), data, size,
                                            effort == 0   ? 1
                                            : effort == 2 ? 19
                                                          : 9);
  if (ZSTD_isError(written) != 0) return false;
  out.resize(written);
  return true;
}

bool EncodeWebp(const uint8_t* rows, int width, int height, int samples, std::ptrdiff_t stride,
                std::vector<uint8_t>& out) {
  // Sides out of range are refused before libwebp is called.
  if (width <= 0 || height <= 0 || width > kWebpMaxSide || height > kWebpMaxSide) return false;
  uint8_t* coded = nullptr;
  const int s = static_cast<int>(stride);
  const std::size_t size = samples == 4 ? WebPEncodeLosslessRGBA(rows, width, height, s, &coded)
                                        : WebPEncodeLosslessRGB(rows, width, height, s, &coded);
  // A size of 0 marks failure; any buffer that was returned is still freed.
  if (size == 0 || coded == nullptr) {
    WebPFree(coded);
    return false;
  }
  out.assign(coded, coded + size);
  WebPFree(coded);
  return true;
}

}  // namespace qv::tiffcodecs
