// TIFF (format id 1, extensions TIFF, TIF, FAX, G3N, G3F, XIF).
//
// Reading: classic TIFF and BigTIFF in either byte order, page `TiffImageIndex` of the directory
// chain (or entry `TiffSubIndex` of its SubIFDs), strips or tiles, planar configuration 1 and 2,
// white/black-is-zero, RGB, palette, transparency mask, CMYK, YCbCr (subsampled or JPEG) and
// CIELab, 1 to 16 bits per sample (unsigned, or signed shown shifted to unsigned) and 32-bit float,
// predictors 2 and 3, an extra sample as alpha (associated alpha divided out), and the
// compressions none, CCITT (modified Huffman, Group 3 1-D/2-D, Group 4), LZW, JPEG (also
// old-style), Deflate (both codes), PackBits, LZMA, Zstandard and WebP. Writing: little-endian
// classic TIFF, one page per call, into a new file or inserted at `TiffImageIndex` into an
// existing little-endian file; TiffCompression 12, 13 and 14 write LZMA, Zstandard and lossless
// WebP strips.
#pragma once

#include <memory>

#include "codecs/codec.h"

namespace qv::tiff {

// A TIFF header (classic or BigTIFF) whose first directory can be read and holds a width and a
// height. Looks at the reader's position.
bool IsTiff(ByteReader& in);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
// A new one-page file.
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);
// Number of directories in the chain (0 when the file is not a readable TIFF).
int PageCount(ByteReader& in);
// A new file when `existing` is empty; else the page is added to the end of `out` (the same file
// opened for update) and linked into the chain before page `TiffImageIndex` (after the last page
// when the index is beyond it). Big-endian and BigTIFF files are refused unchanged.
bool InsertPage(ByteReader& existing, ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                Progress& progress);
// The page InsertPage would write, encoded apart from the file (its strips and directory).
std::unique_ptr<EncodedPage> EncodePage(TImBitmap& bitmap, TIOParams& params, Progress& progress);
// InsertPage with a page made by EncodePage.
bool InsertEncodedPage(ByteReader& existing, ByteWriter& out, EncodedPage& page, TIOParams& params,
                       Progress& progress);

}  // namespace qv::tiff
