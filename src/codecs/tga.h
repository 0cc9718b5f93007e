// Truevision TGA (format id 11, extensions TARGA, TGA, VDA, ICB, VST, PIX).
//
// Reading: colour-mapped (8-bit indices into 15-, 16-, 24- or 32-bit map entries), true-colour
// (15, 16, 24, 32 bits) and grey (1, 8 bits; 16 bits as grey and alpha), raw and run-length
// encoded, any origin corner, and the TGA 2.0 extension area (author, job, date, key colour,
// aspect ratio, gamma). Writing: 8-bit grey (also for black and white), 8-bit colour-mapped, 24
// and 32 bits (with alpha), run-length encoded where asked, always with the TGA 2.0 extension area
// and footer.
#pragma once

#include <memory>

#include "codecs/codec.h"

namespace qv::tga {

// Reads the TGA image at the reader's position (the file must end where the image does: the
// footer is looked for at the end of the view). Unless `ignoreAlpha`, a 32-bit image or one whose
// map entries carry alpha puts its alpha into `*alphaMask` (im8g), unless every value is opaque.
bool ReadTgaStream(ByteReader& in, TImBitmap& bitmap, TIOParams& params, bool ignoreAlpha,
                   std::unique_ptr<TImBitmap>* alphaMask, bool paramsOnly, Progress& progress);

// Writes an im24RGB or im1g bitmap as TGA, as `params` asks: SamplesPerPixel 1 with
// BitsPerSample 1 gives black and white as 8-bit grey (levels 0 and 255), with 2 … 8 bits an
// 8-bit colour-mapped file of 2^bits colours (grey without a map when TgaGrayLevel); otherwise 24
// bits, or 32 when `alphaMask` is given. Any other pixel format writes nothing and fails.
bool WriteTgaStream(ByteWriter& out, TImBitmap& bitmap, TIOParams& params,
                    const TImBitmap* alphaMask, Progress& progress);

// The load and save of the I/O dispatch: the alpha goes into and comes from the bitmap's alpha
// channel; other pixel formats are written as im24RGB.
bool Read(ByteReader& in, TImBitmap& bitmap, TIOParams& params, Progress& progress,
          bool paramsOnly);
bool Write(ByteWriter& out, TImBitmap& bitmap, TIOParams& params, Progress& progress);

// Content test: a plausible 18-byte header whose image id and colour map fit in the input.
bool IsTga(ByteReader& in);

}  // namespace qv::tga
