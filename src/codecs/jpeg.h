// JPEG (format id 3, extensions JPEG, JPG, JPE, JIF, JFIF) through libjpeg-turbo's classic
// interface.
//
// Reading: grey, RGB, YCbCr, CMYK and YCCK (Adobe, inverted) streams, baseline and progressive,
// reduced decoding at 1/2, 1/4 and 1/8 (JpegScale, with an automatic choice for a requested size),
// the inverse-DCT choice, the APP and COM markers into JpegMarkers, EXIF, ICC, IPTC and XMP into
// TIOParams, density to DPI, the warning count of damaged streams. Writing: quality, colour space,
// chroma subsampling, optimised Huffman tables, smoothing, progressive, density, the markers and an
// ICC profile. And the rewrite of a JPEG file with a new EXIF block.
//
// libjpeg reports errors by calling back; its setjmp/longjmp stays inside jpeg.cpp and never
// crosses a C++ object with a destructor.
#pragma once

#include <cstdint>

#include "codecs/codec.h"

namespace qv::jpeg {

// How one decode runs besides what TIOParams says.
struct ReadOptions {
  bool paramsOnly = false;
  // Parse IPTC, EXIF (with its thumbnail), XMP and annotations (when ReadMetadata is on too).
  bool metadata = true;
  // Refuse images wider or higher than this (0: no limit); EXIF thumbnails use it.
  int maxSide = 0;
};

// Decodes the JPEG stream that starts within 150 bytes of the reader's position.
bool ReadJpegStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
                    const ReadOptions& options);
// Encodes `bitmap` (im24RGB or im1g; an alpha channel is composed over white) with the JPEG
// options and the markers of `params`.
bool WriteJpegStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Brings the metadata of `params` into JpegMarkers before writing: the IPTC list (APP13), the EXIF
// block built from the EXIF fields when HasExif (APP1), the XMP packet and the annotations (APP1).
void PrepareMarkers(TIOParams& params);

// The load and save of the I/O dispatch. Read also serves JpegGetExifThumbnail; Write prepares the
// markers and then encodes.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Copies the JPEG stream of `source` to `destination`, dropping its EXIF APP1 and inserting the
// EXIF block built from `params` after the first APP0 or APP1. True only when the stream was
// copied whole and an APP0 or APP1 was met.
bool RewriteExif(ByteReader& source, ByteWriter& destination, TIOParams& params,
                 Progress& progress);

}  // namespace qv::jpeg
