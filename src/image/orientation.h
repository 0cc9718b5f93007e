// Turning an image upright by the orientation value of EXIF and TIFF files (1 upright, 2 mirrored,
// 3 turned half way, 4 mirrored top to bottom, 5 transposed, 6 needs a quarter turn clockwise,
// 7 transversed, 8 needs a quarter turn anticlockwise).
#pragma once

class TImBitmap;

namespace qv {

// Rotates or mirrors `bitmap` (and its alpha channel) so that an image stored with `orientation`
// shows upright. Values outside 2 … 8 leave it as it is. False when the new store cannot be had.
bool ApplyExifOrientation(TImBitmap& bitmap, int orientation);

}  // namespace qv
