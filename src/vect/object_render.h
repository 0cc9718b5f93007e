// Drawing text objects into bitmaps: the text layout inside an object's box, the colour and alpha
// passes through a work bitmap, the soft shadow (a Gaussian blur of the alpha), and the "over"
// merge onto a destination with an alpha channel. TVectorView::DrawObjectsOntoBackground and
// DrawObjectOnto (declared in text_objects.h) are built from these steps.
#pragma once

#include <array>
#include <cstdint>

#include "image/bitmap.h"
#include "platform/font_service.h"
#include "vect/text_objects.h"

// The font asked of the font service for a font record, a text quality and a pixel height.
qv::FontRequest FontRequestFor(const TImLogFont& font, uint8_t textQuality, int height);

// Placement of a line of text (extent cx × cy) in the box (x1, y1)–(x2, y2).
struct TextPlacement {
  int32_t right = 0;   // R': right edge of the text box
  int32_t bottom = 0;  // B'
  int32_t ox = 0;      // offset of the reference point from x1
  int32_t oy = 0;      // offset of the reference point from y1
};
struct TextPlacementInput {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int32_t cx = 0, cy = 0;
  int32_t escapement = 0;  // tenths of a degree
  uint8_t textAlign = 0;
  bool autoSize = false;
  bool mirrorAt180 = false;
  bool penVisible = false;  // PenStyle ≠ clear
  bool zoomObjectsWidth = true;
  int32_t penWidth = 1;
  double zoom = 1.0;
};
TextPlacement PlaceText(const TextPlacementInput& in);

// Gaussian kernel: weights for the offsets −100 … 100 (index k + 100) summing to about 65536, and
// the half-width R past which every weight is 0.
struct TImGaussKernel {
  std::array<int32_t, 201> weight{};
  int radius = 1;
};
TImGaussKernel GaussianKernel(double sigma);

// Blurs the 8-bit plane (im8g) over the inclusive rectangle: rows first, then columns; each run
// repeats its end values beyond its ends.
void BlurPlane(TImBitmap& plane, int left, int top, int right, int bottom,
               const TImGaussKernel& kernel);

// Turns the object's alpha in K's alpha channel into object plus shadow over the inclusive
// rectangle Q grown by the returned extension e (Q is clamped into K by the caller).
int ApplySoftShadow(TImBitmap& work, int left, int top, int right, int bottom,
                    const TImVSoftShadow& shadow);

// Puts K over D for the rectangle (left, top, width, height), both im24RGB with alpha channels.
void CompositeOver(TImBitmap& destination, const TImBitmap& work, int left, int top, int width,
                   int height);

// Draws one object onto an im24RGB or im8g plane (an alpha channel is an im8g plane). `colorPass`
// false draws with every colour replaced by the grey `grey`. Returns false when nothing was drawn.
bool DrawObject(TVectorView& view, TImVObject& object, TImBitmap& plane, bool greyPass,
                uint8_t grey, double zoom = 1.0);
