/*
 * Writes a PNG's image data in one pass. WriteImageData pulls each row from the caller's callback
 * and filters it with FilterRow into one buffer holding a filter byte plus the row for every line.
 * It then compresses that whole buffer as a single zlib stream with libdeflate and cuts the result
 * into IDAT chunks of at most 256 KiB, followed by IEND. FilterRow uses the only filter set in the
 * mask, or tries each one set and keeps the one with the smallest SignedSum. Chunk frames each
 * chunk with its big-endian length and a CRC.
 */
#include "codecs/png_idat.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/byte_writer.h"
#include "codecs/codec.h"

namespace qv::png {

namespace {

constexpr int64_t kChunkBytes = 256 * 1024;

// Filter `type` (0 None … 4 Paeth) of one row into out (rowBytes bytes).
void ApplyFilter(int type, const uint8_t* x, const uint8_t* p, int64_t n, int bpp, uint8_t* out) {
  // lead is the first pixel's bytes, which have no left neighbour and take 0 for it; the min keeps
  // it inside rows shorter than one pixel.
  const int64_t lead = std::min<int64_t>(bpp, n);
  switch (type) {
    case 0:
      std::memcpy(out, x, static_cast<size_t>(n));
      break;
    case 1:
      std::memcpy(out, x, static_cast<size_t>(lead));
      // The cast wraps the difference modulo 256, as PNG's filters require.
      for (int64_t i = lead; i < n; ++i) out[i] = static_cast<uint8_t>(x[i] - x[i - bpp]);
      break;
    case 2:
      for (int64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
      break;
    case 3:
      for (int64_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(x[i] - (p[i] >> 1));
      for (int64_t i = lead; i < n; ++i) {
        // The sum is taken in int, so it cannot wrap before halving: 200 and 100 give 150.
        out[i] = static_cast<uint8_t>(x[i] - ((x[i - bpp] + p[i]) >> 1));
      }
      break;
    default:
      // Paeth. With left and upper-left both 0, the predictor of a first-pixel byte is the byte
      // above, so these bytes subtract it.
      for (int64_t i = 0; i < lead; ++i) out[i] = static_cast<uint8_t>(x[i] - p[i]);
      for (int64_t i = lead; i < n; ++i) {
        out[i] = static_cast<uint8_t>(x[i] - Paeth(x[i - bpp], p[i], p[i - bpp]));
      }
      break;
  }
}

// The sum by which rows are compared: each byte as a signed value, its magnitude.
uint64_t SignedSum(const uint8_t* data, int64_t n) {
  uint64_t sum = 0;
  // Bytes from 128 to 255 count as 256 - v, their distance below zero: 0xFF counts 1, 0x80 counts
  // 128 and 0x7F counts 127.
  for (int64_t i = 0; i < n; ++i) sum += data[i] < 128 ? data[i] : 256 - data[i];
  return sum;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Length, type, data, then a CRC-32 over the type followed by the data. Stops at the first failed
// write and returns false.
bool Chunk(ByteWriter& out, const char* type, const uint8_t* data, int64_t size) {
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
  return out.U32BE(static_cast<uint32_t>(size)) && out.Write(type, 4) &&
         (size == 0 || out.Write(data, size)) && out.U32BE(static_cast<uint32_t>(crc));
}

}  // namespace

void FilterRow(const uint8_t* row, const uint8_t* previous, int64_t rowBytes, int bytesPerPixel,
               unsigned filters, uint8_t* out, uint8_t* scratch) {
  // The bit kFilterNone << type maps types 0 to 4 onto 0x08 to 0x80. only ends as the highest type
  // set, and count is the number set.
  int only = -1;
  int count = 0;
  for (int type = 0; type < 5; ++type) {
    if (filters & (kFilterNone << type)) {
      only = type;
      ++count;
    }
  }
  if (count <= 1) {
    // An empty mask falls back to None.
    if (only < 0) only = 0;
    out[0] = static_cast<uint8_t>(only);
    ApplyFilter(only, row, previous, rowBytes, bytesPerPixel, out + 1);
    return;
  }
  // Several: the smallest sum wins, the earlier filter on a tie.
  uint64_t best = UINT64_MAX;
  for (int type = 0; type < 5; ++type) {
    if (!(filters & (kFilterNone << type))) continue;
    ApplyFilter(type, row, previous, rowBytes, bytesPerPixel, scratch);
    const uint64_t sum = SignedSum(scratch, rowBytes);
    // best starts at UINT64_MAX, so the first candidate always fills out. Later ones replace it
    // only when strictly smaller.
    if (sum < best) {
      best = sum;
      out[0] = static_cast<uint8_t>(type);
      std::memcpy(out + 1, scratch, static_cast<size_t>(rowBytes));
    }
  }
}

bool WriteImageData(ByteWriter& out, int height, int64_t rowBytes, int bytesPerPixel,
                    unsigned filters, int level, const std::function<const uint8_t*(int y)>& row,
                    Progress& progress) {
  // Each stored row is preceded by its filter byte.
  const int64_t stride = rowBytes + 1;
  // The whole filtered image is kept, since it is compressed as one stream below.
  std::vector<uint8_t> filtered(static_cast<size_t>(stride * height));
  std::vector<uint8_t> zeros(static_cast<size_t>(rowBytes), 0);
  std::vector<uint8_t> previous(static_cast<size_t>(rowBytes));
  std::vector<uint8_t> scratch(static_cast<size_t>(rowBytes));
  progress.SetUnits(height);
  for (int y = 0; y < height; ++y) {
    if (progress.Aborting()) return false;
    const uint8_t* current = row(y);
    FilterRow(current, y == 0 ? zeros.data() : previous.data(), rowBytes, bytesPerPixel, filters,
              filtered.data() + stride * y, scratch.data());
    // The row buffer may be reused for the next row: keep this one for the filter.
    std::memcpy(previous.data(), current, static_cast<size_t>(rowBytes));
    progress.ReportUnits(y + 1);
  }

  // A level of -1, or any negative level, becomes 6, and values above 9 are clamped: 12 gives 9.
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(level < 0 ? 6 : std::min(level, 9)));
  if (!compressor) throw std::bad_alloc();
  // The bound fits the worst-case output, so a size of 0 only signals failure.
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
  std::vector<uint8_t> stream(bound);
  const size_t size = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                               stream.data(), stream.size());
  if (size == 0) {
    return progress.Fail(FailKind::kInternal, fmtPNG, "the image data could not be compressed",
                         out.Tell());
  }
  // A 600 KiB stream gives chunks of 256, 256 and 88 KiB.
  for (size_t at = 0; at < size; at += kChunkBytes) {
    const int64_t n = std::min<int64_t>(kChunkBytes, static_cast<int64_t>(size - at));
    if (!Chunk(out, "IDAT", stream.data() + at, n)) break;
  }
  // Written even after a failed chunk; the writer's failure state is checked once below.
  Chunk(out, "IEND", nullptr, 0);
  if (out.Failed()) return progress.Fail(FailKind::kIo, fmtPNG, "write error", out.Tell());
  return true;
}

}  // namespace qv::png
