// The JPEG data of TIFF pages (compression 7): decoding a strip or tile, with the tables of the
// JPEGTables tag, into plain samples; and encoding a whole page as one JPEG stream. The colour
// space of the samples is the page's photometric interpretation, not guessed from markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::tiffjpeg {

// The colour space of the samples: the TIFF photometric interpretation (1 grey, 2 RGB, 5 CMYK,
// 6 YCbCr decoded to RGB, anything else as the stream says).
struct DecodeRequest {
  const uint8_t* tables = nullptr;  // JPEGTables (an abbreviated stream), or nullptr
  std::size_t tablesLen = 0;
  const uint8_t* data = nullptr;
  std::size_t length = 0;
  int photometric = 2;
  int width = 0;  // the strip or tile size the samples are put into
  int height = 0;
  int components = 0;  // samples per pixel expected
};

// Decodes into `out` (width × height × components bytes, rows of width × components bytes).
// Rows or columns the stream does not cover stay as they were. False (with `error`) when the
// stream cannot be decoded or does not have the expected number of components. Data that end
// early are decoded as libjpeg does (the missing blocks grey); `rowsBeforeEnd` (when given)
// receives how many rows the data covered then, or -1 when they did not end early.
bool Decode(const DecodeRequest& request, uint8_t* out, std::string* error,
            int* rowsBeforeEnd = nullptr);

// Encodes `rows` (height rows of width × components bytes; components 1 grey, 3 RGB, 4 CMYK as
// stored in TIFF, 0 = no ink) into one baseline JPEG stream. With `ycbcr` (3 components) the data
// are stored as YCbCr with 2 × 2 chroma subsampling, else as they are.
bool Encode(const uint8_t* rows, int width, int height, int components, bool ycbcr, int quality,
            std::vector<uint8_t>& out, std::string* error);

}  // namespace qv::tiffjpeg
