// TImBitmap to QImage for showing pictures in the window.
#pragma once

#include <QImage>

class TImBitmap;

// An ARGB32 copy of the bitmap (its alpha channel included); a null image for an empty bitmap.
QImage ToQImage(const TImBitmap& bitmap);
