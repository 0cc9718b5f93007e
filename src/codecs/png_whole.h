// Reading the image data of a plain PNG in one go: 8- or 16-bit RGB or RGBA, not interlaced. The
// IDAT chunks are gathered and their CRCs checked, the whole stream is inflated at once with
// libdeflate (about twice as fast as zlib's inflate), and the rows are unfiltered (SSE2 for three-
// and four-byte pixels) straight into the bitmap and its alpha channel. Anything else - other
// chunks between or after the image data, a bad CRC or checksum, a stream that is short or goes
// on, an unknown filter - is left to libpng's row path, which then reads the data and reports
// what is wrong; results are the same pixels either way.
#pragma once

#include <cstdint>

class TImBitmap;

namespace qv {
class ByteReader;
}  // namespace qv

namespace qv::png {

// Filtered data above this are read row by row (this path holds them all at once).
inline constexpr int64_t kWholeImageReadLimit = int64_t{128} << 20;

// Reads the image data whose first IDAT chunk starts at `chunks`' position (at its length field).
// `samples` is 3 or 4, `depth` 8 or 16; rows go to `bitmap` (im24RGB, blue green red, the high
// byte of 16-bit samples) and, for four samples, to `alpha` (im8g). Returns the position in
// `chunks` after the IEND chunk, or -1 when the data are not exactly the image followed by IEND
// (the bitmap may then hold some rows: the caller reads all of them again).
int64_t ReadWholeImageData(ByteReader chunks, uint32_t width, uint32_t height, int depth,
                           int samples, TImBitmap& bitmap, TImBitmap* alpha);

// Undoes filter `type` (0 None … 4 Paeth) of one row of `rowBytes` bytes in place; `previous` is
// the row above, unfiltered (zeros for the first), `bpp` the filter's pixel distance. False for an
// unknown filter type.
bool UnfilterRow(int type, uint8_t* row, const uint8_t* previous, int64_t rowBytes, int bpp);

// Tests and benchmarks: false sends every image through libpng's row path.
void SetWholeImageReading(bool on);
bool WholeImageReading();

}  // namespace qv::png
