// WebP (format id 34, extension WEBP), through libwebp.
//
// Reading: lossy and lossless stills, with alpha into the alpha channel; an animation gives each
// frame as a page (composed on the canvas as a viewer shows it), PageIndex picks one. The ICC
// profile (ICCP), EXIF (with the DPI from its resolution tags) and XMP chunks are kept. Colour
// comes in as im24RGB; BitsPerSample 8, SamplesPerPixel 3 or 4. With a reduced-size target
// (SysCodecTargetWidth × SysCodecTargetHeight, set for previews) a still larger than the target is
// decoded straight at the size that fits within it; OriginalWidth × OriginalHeight keep the size
// as stored. Animations are always composed at the canvas size.
//
// Writing (webp_write.cpp): an im24RGB picture with its alpha channel, if any, coded lossy at
// WebpQuality (VP8, the alpha plane coded losslessly beside it) or, with WebpLossless, lossless
// (VP8L; colours under transparent pixels kept, so the file holds exactly the pixels of a PNG of
// the picture), with the encoder's effort WebpEffort. EXIF, XMP and the ICC profile
// (MetadataToEmbed) go into EXIF, XMP and ICCP chunks. At most 16383 pixels a side.
//
// libwebp's objects stay inside webp.cpp and webp_write.cpp.
#pragma once

#include "codecs/codec.h"

namespace qv::webp {

// Content test: "RIFF", a length, "WEBP", then a VP8, VP8L or VP8X chunk.
bool IsWebp(ByteReader& in);

bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);

// Number of frames (1 for a still), or 0 when the file cannot be read.
int PageCount(ByteReader& in);

bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

}  // namespace qv::webp
