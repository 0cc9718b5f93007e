// Drawing one bitmap onto another, scaled and blended by the source's alpha channel.
#pragma once

#include "image/bitmap.h"
#include "proc/resample.h"

// Draws the rectangle (sx, sy, sw, sh) of `source` onto the rectangle (dx, dy, dw, dh) of
// `destination` (left, top, width, height), scaling with `filter` and blending each pixel by
// the source's alpha: d + floor((s − d) × a / 256) per byte. A source without alpha, or with a
// full one, replaces the covered pixels. Both rectangles are clipped to their bitmaps; the
// destination's own alpha channel is not changed.
void DrawBlended(const TImBitmap& source, TImBitmap& destination, int dx, int dy, int dw, int dh,
                 TResampleFilter filter, int sx, int sy, int sw, int sh);
