// JPEG 2000 (format ids 13, the JP2 file format with its boxes, and 14, the bare code stream;
// extensions JP2 and J2K, JPC, J2C), through OpenJPEG.
//
// Reading: grey, RGB and YCbCr images of any precision; subsampled or offset components are
// spread over the image grid; a fourth component of a colour image becomes the alpha channel.
// 1-bit grey gives im1g, 8-bit grey im8g, deeper grey im16g (scaled to the full 16-bit range),
// everything else im24RGB (samples cut to their top 8 bits). Decoding uses every core.
// Writing: one grey component (im1g, im8g, im16g, or J2000ColorSpace 0) or three colour
// components, plus an opacity component when the bitmap has alpha; J2000Rate is the compressed
// size as a fraction of the uncompressed one, J2000ProgressionOrder picks LRCP or RLCP.
//
// OpenJPEG's C callbacks (stream reads and writes, messages) stay inside jpeg2000.cpp.
#pragma once

#include <string>

#include "codecs/codec.h"

namespace qv::jpeg2000 {

// Content tests: the JP2 signature box (big-endian 12, "jP  ", 0D0A870A) and the code stream's
// first two markers (SOC FF4F, then SIZ FF51).
bool IsJp2(ByteReader& in);
bool IsJ2k(ByteReader& in);

// Reads a JP2 file or a J2K code stream (whichever signature the input starts with) at the
// reader's position. Fills `params` (size, BitsPerSample, SamplesPerPixel, DPI, ImageCount) and,
// unless `paramsOnly`, the bitmap and, for colour images with a fourth component, its alpha
// channel.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Write the bitmap as a JP2 file (container 0) or a bare code stream (container 1).
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, int container,
           Progress& progress);
bool WriteJp2(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);
bool WriteJ2k(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// The encoder settings a write uses, as text: "rate=" and J2000Rate in decimal, then " prg=lrcp"
// for J2000ProgressionOrder 0 or " prg=rlcp" for 1 (other orders add nothing), e.g.
// "rate=0.07 prg=lrcp".
std::string EncoderOptions(const TIOParams& params);

}  // namespace qv::jpeg2000
