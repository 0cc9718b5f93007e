// The portable bitmap, greymap and pixmap family (format id 12, extensions PXM, PPM, PGM, PBM).
//
// Reading: all six variants, text (P1, P2, P3) and binary (P4, P5, P6), maxima 1 … 65535, with the
// comment lines of the header. Writing: the binary variants — P4 for 1-bit images, P5 for 8-bit
// grey, P6 with 8- or 16-bit samples.
#pragma once

#include "codecs/codec.h"

namespace qv::pxm {

// Reads the file at the reader's position. P1 and P4 give im1g; P2, P3 and 8-bit P5 and P6 give
// im24RGB; 16-bit P5 and P6 give im16g and imRGB48 with NativePixelFormat, else im24RGB. Samples
// are scaled from the file's maximum to the full range; samples above the maximum count as it.
bool ReadPxmStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool paramsOnly,
                   Progress& progress);
// Writes P4 (im1g, or BitsPerSample 1 with SamplesPerPixel 1), P5 (BitsPerSample 8 with one
// sample), P6 with maximum 65535 (BitsPerSample 16 with three samples, or any imRGB48 image) or P6
// with maximum 255, each comment of PxmComments on a line of its own after the magic.
bool WritePxmStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Content test: "P1" … "P6", a blank, then a width and a height (comments allowed between).
bool IsPxm(ByteReader& in);

}  // namespace qv::pxm
