// The strip codecs of TIFF pages compressed with LZMA (xz streams, compression 34925), Zstandard
// (50000) and WebP (50001), through liblzma, libzstd and libwebp. Each strip or tile is one
// stream; the TIFF codec reads and writes the pages around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::tiffcodecs {

// Decodes a whole stream into `out` (`outSize` bytes). False, with `error`, when the stream is
// damaged or ends before `out` is full.
bool DecodeLzma(const uint8_t* data, std::size_t size, uint8_t* out, std::size_t outSize,
                std::string* error);
bool DecodeZstd(const uint8_t* data, std::size_t size, uint8_t* out, std::size_t outSize,
                std::string* error);

// Decodes a WebP picture of at most `width` × `height` pixels into the top left corner of `out`
// (rows `stride` bytes apart, `samples` 3 for RGB or 4 for RGBA; the rest stays as it is).
bool DecodeWebp(const uint8_t* data, std::size_t size, int width, int height, int samples,
                uint8_t* out, std::ptrdiff_t stride, std::string* error);

// Compression effort of TiffZipLevel: 0 fastest, 1 default, 2 maximum.
bool EncodeLzma(const uint8_t* data, std::size_t size, int effort, std::vector<uint8_t>& out);
bool EncodeZstd(const uint8_t* data, std::size_t size, int effort, std::vector<uint8_t>& out);
// Lossless WebP of `height` rows of `width` RGB (`samples` 3) or RGBA (4) pixels, `stride` bytes
// apart. Both sides at most kWebpMaxSide.
bool EncodeWebp(const uint8_t* rows, int width, int height, int samples, std::ptrdiff_t stride,
                std::vector<uint8_t>& out);
constexpr int kWebpMaxSide = 16383;

}  // namespace qv::tiffcodecs
