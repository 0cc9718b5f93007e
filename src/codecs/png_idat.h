// The image data of a PNG written in one go: every row filtered, the whole filtered image
// compressed with libdeflate (faster than zlib at the same level, and no bigger), the stream cut
// into IDAT chunks and the file closed with IEND. Used for non-interlaced images up to
// kWholeImageDataLimit bytes of filtered data; larger ones stream through libpng.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace qv {
class ByteWriter;
class Progress;
}  // namespace qv

namespace qv::png {

// Filter choices, as libpng's masks: one of them applies that filter to every row; several make
// each row take the one whose output has the smallest sum of absolute (signed) byte values.
inline constexpr unsigned kFilterNone = 0x08;
inline constexpr unsigned kFilterSub = 0x10;
inline constexpr unsigned kFilterUp = 0x20;
inline constexpr unsigned kFilterAvg = 0x40;
inline constexpr unsigned kFilterPaeth = 0x80;
inline constexpr unsigned kAllFilters = 0xF8;

// Filtered data (rows plus their filter bytes) above this goes through libpng's own stream.
inline constexpr int64_t kWholeImageDataLimit = int64_t{256} << 20;

// Writes the IDAT chunks of `height` rows of `rowBytes` bytes each (as PNG stores them: RGB
// order, big-endian samples), given by `row(y)`, and the IEND chunk. `bytesPerPixel` is the
// filter's pixel distance (1 for depths below 8). `level` is zlib's 0 … 9, or -1 for 6. Reports
// the rows to `progress` and stops when it is aborted; fails through it.
bool WriteImageData(ByteWriter& out, int height, int64_t rowBytes, int bytesPerPixel,
                    unsigned filters, int level, const std::function<const uint8_t*(int y)>& row,
                    Progress& progress);

// The Paeth predictor of the PNG standard: of left `a`, above `b` and upper left `c`, the one
// nearest to a + b - c (ties to a, then b). The writer's filter and the reader's unfilter share it.
inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters one row into `out` (1 + rowBytes bytes: the filter type, then the filtered bytes) with
// the choice above; `previous` is the row before (zeros for the first).
void FilterRow(const uint8_t* row, const uint8_t* previous, int64_t rowBytes, int bytesPerPixel,
               unsigned filters, uint8_t* out, uint8_t* scratch);

}  // namespace qv::png
