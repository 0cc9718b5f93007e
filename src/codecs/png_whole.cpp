/*
 * Reads the image data of 8- or 16-bit RGB and RGBA PNGs in one go. ReadWholeImageData joins the
 * IDAT chunks, checking each CRC, and requires an exact IEND chunk right after them. It inflates
 * the stream with libdeflate into one buffer, then unfilters each row in place with UnfilterRow
 * against the row before. Each row is then written as BGR pixels, with alpha into a second bitmap.
 * It returns -1 for any case outside these or any error, and otherwise the reader position after
 * IEND. With SSE2, Sub, Average and Paeth on 3- and 4-byte pixels work a pixel at a time in
 * registers. An atomic flag, on at start, holds the setting of SetWholeImageReading.
 */
#include "codecs/png_whole.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/byte_order.h"
#include "codecs/byte_reader.h"
#include "codecs/png_idat.h"
#include "image/bitmap.h"

namespace qv::png {

namespace {

std::atomic<bool> gWholeImageReading{true};

// The chunk type IDAT read as a big-endian 32-bit value.
constexpr uint32_t kIdat = 0x49444154;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

#if defined(__SSE2__)
// Three- and four-byte pixels one at a time in the low lanes of a register: the filters chain
// each pixel to the one before, so the gain is in doing the bytes of a pixel together.
template <int kBpp>
inline __m128i LoadPixel(const uint8_t* p) {
  // v starts at zero, so lanes beyond kBpp are zero.
  int v = 0;
  std::memcpy(&v, p, kBpp);
  return _mm_cvtsi32_si128(v);
}
template <int kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  // Only kBpp bytes are stored, so a 3-byte pixel leaves the next pixel's first byte untouched.
  const int x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, kBpp);
}

template <int kBpp>
void UnfilterSubSse2(uint8_t* row, int64_t n) {
  __m128i a = _mm_setzero_si128();
  for (int64_t i = 0; i + kBpp <= n; i += kBpp) {
    // a carries the unfiltered pixel to the left, starting at zero; each lane adds modulo 256.
    a = _mm_add_epi8(a, LoadPixel<kBpp>(row + i));
    StorePixel<kBpp>(row + i, a);
  }
}

template <int kBpp>
void UnfilterAvgSse2(uint8_t* row, const uint8_t* prev, int64_t n) {
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = _mm_setzero_si128();
  for (int64_t i = 0; i + kBpp <= n; i += kBpp) {
    const __m128i b = LoadPixel<kBpp>(prev + i);
    // (a + b) >> 1 without overflow: the rounded-up average less the dropped low bit.
    const __m128i avg = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
    a = _mm_add_epi8(LoadPixel<kBpp>(row + i), avg);
    StorePixel<kBpp>(row + i, a);
  }
}

// The absolute value is max(x, -x) in 16-bit lanes; differences of bytes stay within -510 to 510.
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int kBpp>
void UnfilterPaethSse2(uint8_t* row, const uint8_t* prev, int64_t n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;  // the pixel to the left, unfiltered, as 16-bit lanes
  __m128i c = zero;  // the pixel above that
  for (int64_t i = 0; i + kBpp <= n; i += kBpp) {
    // Widened to 16 bits so that the differences below cannot wrap.
    const __m128i b = _mm_unpacklo_epi8(LoadPixel<kBpp>(prev + i), zero);
    const __m128i pbRaw = _mm_sub_epi16(a, c);  // p - b
    const __m128i paRaw = _mm_sub_epi16(b, c);  // p - a
    const __m128i pa = Abs16(paRaw);
    const __m128i pb = Abs16(pbRaw);
    // |a + b - 2c| is |p - c|, the sum of the two raw differences.
    const __m128i pc = Abs16(_mm_add_epi16(paRaw, pbRaw));
    const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
    // Ties go to a, then b, then c.
    __m128i pred = Select(_mm_cmpeq_epi16(smallest, pb), b, c);
    pred = Select(_mm_cmpeq_epi16(smallest, pa), a, pred);
    const __m128i x = _mm_unpacklo_epi8(LoadPixel<kBpp>(row + i), zero);
    // Masking to 0xFF wraps the sum as a byte and keeps a in 0 to 255 for the next pixel, so the
    // pack below loses nothing.
    a = _mm_and_si128(_mm_add_epi16(x, pred), _mm_set1_epi16(0xFF));
    StorePixel<kBpp>(row + i, _mm_packus_epi16(a, a));
    // This pixel's upper neighbour is the next pixel's upper-left.
    c = b;
  }
}
#endif

}  // namespace

void SetWholeImageReading(bool on) { gWholeImageReading = on; }
bool WholeImageReading() { return gWholeImageReading; }

// Returns false for a filter type above 4, which fails the whole read.
bool UnfilterRow(int type, uint8_t* row, const uint8_t* prev, int64_t n, int bpp) {
  const int64_t lead = std::min<int64_t>(bpp, n);
  switch (type) {
    case 0:
      return true;
    case 1:
#if defined(__SSE2__)
      // The vector paths need whole pixels in the row. The 6- and 8-byte pixels of 16-bit files
      // take the scalar loops.
      if (bpp == 4 && n % 4 == 0) return UnfilterSubSse2<4>(row, n), true;
      if (bpp == 3 && n % 3 == 0) return UnfilterSubSse2<3>(row, n), true;
#endif
      for (int64_t i = lead; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      return true;
    case 3:
#if defined(__SSE2__)
      if (bpp == 4 && n % 4 == 0) return UnfilterAvgSse2<4>(row, prev, n), true;
      if (bpp == 3 && n % 3 == 0) return UnfilterAvgSse2<3>(row, prev, n), true;
#endif
      for (int64_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
      for (int64_t i = lead; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
      return true;
    case 4:
#if defined(__SSE2__)
      if (bpp == 4 && n % 4 == 0) return UnfilterPaethSse2<4>(row, prev, n), true;
      if (bpp == 3 && n % 3 == 0) return UnfilterPaethSse2<3>(row, prev, n), true;
#endif
      for (int64_t i = 0; i < lead; ++i) row[i] = static_cast<uint8_t>(row[i] + prev[i]);
      for (int64_t i = lead; i < n; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], prev[i], prev[i - bpp]));
      return true;
    default:
      return false;
  }
}

int64_t ReadWholeImageData(ByteReader chunks, uint32_t width, uint32_t height, int depth,
                           int samples, TImBitmap& bitmap, TImBitmap* alpha) {
  if ((depth != 8 && depth != 16) || (samples != 3 && samples != 4) || width == 0 || height == 0)
    return -1;
  // RGBA needs an alpha bitmap to receive its fourth sample.
  if (samples == 4 && alpha == nullptr) return -1;
  const int bpp = samples * depth / 8;
  // A 1000-pixel-wide 16-bit RGBA row has bpp 8, rowBytes 8000 and stride 8001.
  const int64_t rowBytes = int64_t{width} * bpp;
  const int64_t stride = rowBytes + 1;
  if (stride * height > kWholeImageReadLimit) return -1;

  // The IDAT chunks, checked, their data joined; then IEND and nothing else.
  std::vector<uint8_t> stream;
  uint8_t head[8];
  for (;;) {
    // Peek does not advance, so a non-IDAT chunk header stays in place for the IEND check.
    if (chunks.Peek(head, 8) != 8) return -1;
    const uint32_t length = LoadU32(head, false);
    if (LoadU32(head + 4, false) != kIdat) break;
    // A chunk's length must fit 31 bits, and its 8-byte header, data and 4-byte CRC must all
    // remain.
    if (length > 0x7FFFFFFFu || int64_t{length} + 12 > chunks.Remaining()) return -1;
    chunks.Skip(8);
    const size_t at = stream.size();
    stream.resize(at + length);
    if (!chunks.Read(stream.data() + at, length)) return -1;
    const uint32_t crc = chunks.U32BE();
    // The CRC covers the chunk's type and its data.
    if (chunks.Failed() ||
        libdeflate_crc32(libdeflate_crc32(0, head + 4, 4), stream.data() + at, length) != crc) {
      return -1;
    }
  }
  // An empty IEND chunk is always these twelve bytes. Any other chunk between the last IDAT and
  // IEND therefore returns -1.
  static const uint8_t kIendChunk[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  uint8_t end[12];
  if (chunks.Read(end, 12) == false || std::memcmp(end, kIendChunk, 12) != 0) return -1;
  const int64_t after = chunks.Tell();

  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
  if (!d) return -1;
  std::vector<uint8_t> filtered(static_cast<size_t>(stride * height));
  size_t got = 0;
  // The data must fill the buffer exactly; too little, or more than it holds, fails.
  if (libdeflate_zlib_decompress(d.get(), stream.data(), stream.size(), filtered.data(),
                                 filtered.size(), &got) != LIBDEFLATE_SUCCESS ||
      got != filtered.size()) {
    return -1;
  }
  // Frees the compressed data before unfiltering.
  stream = {};

  const std::vector<uint8_t> zeros(static_cast<size_t>(rowBytes), 0);
  // The first row is unfiltered against zeros.
  const uint8_t* previous = zeros.data();
  const int step = depth / 8;  // the high byte of a 16-bit sample comes first
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = filtered.data() + stride * y;
    if (!UnfilterRow(row[0], row + 1, previous, rowBytes, bpp)) return -1;
    const uint8_t* src = row + 1;
    uint8_t* bgr = bitmap.Scanline(static_cast<int>(y));
    if (samples == 4) {
      uint8_t* a = alpha->Scanline(static_cast<int>(y));
      for (uint32_t x = 0; x < width; ++x, src += 4 * step, bgr += 3) {
        // RGB is reversed into BGR. For 16-bit samples step is 2, so only each sample's high byte
        // is kept: red, green and blue come from src[0], src[2] and src[4].
        bgr[0] = src[2 * step];
        bgr[1] = src[step];
        bgr[2] = src[0];
        a[x] = src[3 * step];
      }
    } else {
      for (uint32_t x = 0; x < width; ++x, src += 3 * step, bgr += 3) {
        bgr[0] = src[2 * step];
        bgr[1] = src[step];
        bgr[2] = src[0];
      }
    }
    // The row was unfiltered in place, so the next row reads it directly.
    previous = row + 1;
  }
  return after;
}

}  // namespace qv::png
