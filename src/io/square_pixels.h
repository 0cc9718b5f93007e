// Square pixels for a picture whose horizontal and vertical resolutions differ (a fax page at
// 204 × 98 DPI): the axis of the lower resolution is stretched until both are the higher one, so
// the picture keeps its proportions wherever it is shown pixel for pixel. TImageIO does this after
// a load when AutoAdjustDPI is on.
#pragma once

class TImBitmap;
class TIOParams;

namespace qv {

// Stretches `bitmap` (any pixel format, its palette and alpha channel alike, nearest pixel: a
// 1-bit page stays 1-bit) and sets DpiX, DpiY, Width and Height of `params`. Does nothing when
// either resolution is 0 or they are equal, or when the stretched picture would pass the central
// size limits (the picture then stays as read). True when the picture was stretched.
bool MakePixelsSquare(TImBitmap& bitmap, TIOParams& params);

}  // namespace qv
