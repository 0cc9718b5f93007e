// JPEG XL (format id 36, extension JXL), through libjxl.
//
// Reading: bare codestreams and the box container. Every displayed frame of an animation is a
// page, composed on the canvas as a viewer shows it (frames of no duration are layers of the next);
// PageIndex picks one. The codestream's orientation is applied, so the EXIF orientation that came
// with the image is reset to 1. Colour comes in as im24RGB at 8 bits per channel (deeper and
// floating-point samples are brought to 8 bits), alpha into the alpha channel; BitsPerSample tells
// the coded depth. With NativePixelFormat, deeper and floating-point samples come in as imRGB48
// (im16g for grey without alpha) on the full 16-bit range (alpha still 8 bits), and 8-bit grey
// without alpha as im8g. The colour profile (InputICCProfile, and the bitmap's profile when the
// pixels are not sRGB), the EXIF block (with the DPI of its resolution tags) and the XMP packet
// of the "Exif" and "xml " boxes (also Brotli-compressed ones) are kept.
// Decoding uses every core.
//
// Writing: from pixels, lossy at a distance (or a quality mapped to one as cjxl does) or lossless,
// with effort 1 … 9, alpha, EXIF, XMP (uncompressed boxes) and the ICC profile; from a JPEG stream
// as it is, by libjxl's lossless recompression, which keeps what rebuilds the JPEG file byte for
// byte.
//
// libjxl's objects stay inside jxl.cpp and jxl_write.cpp.
#pragma once

#include "codecs/codec.h"

namespace qv::jxl {

// Content test: the codestream signature (FF 0A) or the container's signature box.
bool IsJxl(ByteReader& in);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Number of displayed frames (1 for a still), or 0 when the file cannot be read.
int PageCount(ByteReader& in);

// Writes im24RGB, im8g, imRGB48 or im16g pixels (with alpha when the bitmap has it): lossless with
// JxlLossless (or quality 100), else at JxlDistance when it is above 0, else at the distance of
// JxlQuality; effort JxlEffort. The EXIF orientation becomes the codestream's.
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Writes the JPEG stream of `jpeg` recompressed losslessly (djxl rebuilds it byte for byte), at
// effort JxlEffort. A stream libjxl cannot take so is decoded and written as Write does.
bool WriteFromJpeg(ByteReader& jpeg, ByteWriter& out, TIOParams& params, Progress& progress);

}  // namespace qv::jxl
