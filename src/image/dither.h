// Floyd–Steinberg error diffusion onto a given palette: each pixel takes the palette entry nearest
// to its colour plus the error the pixels before it left, and hands its own error on (7/16 to the
// next pixel of its row, 3/16, 5/16 and 1/16 to the three pixels below). Rows run alternately left
// to right and right to left, which keeps the diffusion from drawing diagonal streaks. The result
// depends only on the image and the palette: the same on every thread and every run.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixel_format.h"

class TImBitmap;

namespace qv {

// The palette index of every pixel of `image` (any pixel format but imNone), row by row, for the
// `count` (1 … 256) colours of `palette` (blue, green, red). Nearest means the smallest squared
// distance in red, green and blue; ties go to the lower index. Pixels whose alpha is below
// `alphaCut` (when the image has an alpha channel) take their nearest entry and neither take nor
// pass on any error: they are written transparent, and their hidden colour must not bleed into
// their neighbours. `indexes` receives width × height bytes.
void DitherToPalette(const TImBitmap& image, const TRGB* palette, int count,
                     std::vector<uint8_t>& indexes, int alphaCut = 0);

}  // namespace qv
