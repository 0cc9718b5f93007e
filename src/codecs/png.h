// Portable Network Graphics (format id 8, extension PNG), through libpng.
//
// Reading: every colour type and bit depth, palettes, tRNS transparency and alpha into the
// bitmap's alpha channel, 16-bit samples (cut to 8 bits, or kept for grey in the native mode),
// interlaced files, the background colour, pHYs as DPI and the text chunks. Writing: 1-bit grey,
// 8-bit palette (with one transparent entry when the image has alpha), 8- or 16-bit grey, RGB and
// RGB with alpha; filter, compression level, interlacing, pHYs, background and text chunks from
// TIOParams.
//
// The setjmp/longjmp error handling of libpng and its C callbacks stay inside png.cpp: libpng's
// errors become Progress::Fail with libpng's message.
#pragma once

#include "codecs/codec.h"

namespace qv::png {

// The eight-byte PNG signature.
bool IsPng(ByteReader& in);

// Reads the PNG stream at the reader's position. Fills `params` (size, depth, samples, DPI,
// palette, interlacing, background, texts) and, unless `paramsOnly`, the bitmap and its alpha
// channel.
//   - NativePixelFormat with an 8- or 16-bit grey or 8-bit palette file gives im8g, im16g or im8p
//     (with the alpha channel from tRNS for palettes);
//   - otherwise 1-bit grey without transparency gives im1g, everything else im24RGB, with an
//     alpha channel when the file has alpha or tRNS.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Writes the bitmap as PNG. BitsPerSample and SamplesPerPixel choose the kind: 1 bit → 1-bit grey
// (two-colour images keep their darker colour as black); one sample → 8-bit palette, or grey
// (8 or 16 bits) when the image is grey; otherwise RGB, or RGB with alpha when the bitmap has an
// alpha channel that is not all opaque. A palette image with alpha gets entry 0 transparent, set to
// PngBackground, for every pixel that is not fully opaque.
// Raises EImException "Error on creating PNG" when libpng cannot create its writer.
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

}  // namespace qv::png
