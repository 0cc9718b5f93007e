// CCITT bi-level coding (ITU-T T.4 and T.6): TIFF compressions 2, 3 and 4, and the CCITTFax
// filters of PDF and PostScript output.
//
// Rows are 1 bit per pixel, most significant bit first, `stride` bytes apart; a set bit is black
// (callers with white-is-one data invert first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::ccitt {

enum class Scheme {
  kModifiedHuffman,  // TIFF compression 2: 1-D rows, each starting on a byte, no EOL codes
  kGroup3_1D,        // T.4 one-dimensional
  kGroup3_2D,        // T.4 two-dimensional (a 1-D row, then up to k - 1 2-D rows)
  kGroup4,           // T.6
};

struct Options {
  Scheme scheme = Scheme::kGroup4;
  int k = 4;                  // Group 3 2-D: rows per 1-D row; 0 or less: only the first row
  bool eol = true;            // Group 3: an EOL code before each row
  bool byteAlignEol = false;  // Group 3: fill bits so that each EOL ends on a byte boundary
  bool endOfBlock = false;    // RTC (six EOLs) after Group 3 data, EOFB after Group 4 data
  // Bit order of the coded bytes: false for most significant bit first (TIFF FillOrder 1), true
  // for least significant bit first (FillOrder 2).
  bool lsbFirst = false;
};

// Appends the code of `height` rows of `width` pixels to `out`.
void Encode(const uint8_t* rows, int width, int height, std::ptrdiff_t stride,
            const Options& options, std::vector<uint8_t>& out);

// Decodes `height` rows of `width` pixels into `rows`. Returns the number of rows decoded before
// the data ended or went wrong (the rest of a damaged row and the rows after it are white).
// Decoding reads only `length` bytes and writes only the `height` rows. EOL codes (with fill bits)
// are accepted before any Group 3 or Modified Huffman row; in Group 3 2-D data the tag bit after
// each EOL chooses a 1-D or 2-D row; an EOFB ends Group 4 data. Modified Huffman rows start on a
// byte boundary.
int Decode(const uint8_t* data, std::size_t length, uint8_t* rows, int width, int height,
           std::ptrdiff_t stride, const Options& options);

}  // namespace qv::ccitt
