// Palettes for writers that store indexed pixels (BMP, and later GIF, PCX, TGA, TIFF, PNG): the
// palette of n entries the colour quantizer gives an image, the index of each pixel, and the
// two-colour reduction to 1 bit.
//
// A palette image whose indices all fit keeps its own palette; every other image gets the
// quantizer's palette (the even grey ramp for grey images, exactly the image's colours when there
// are few enough, else a reduced palette).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel_format.h"

class TImBitmap;
class TImQuantizer;

namespace qv {

class WriterPalette {
 public:
  // Builds a palette of `count` (2 … 256) entries for `image` (any pixel format). With `dither`, a
  // reduced palette takes the pixels by Floyd–Steinberg error diffusion (image/dither.h; pixels of
  // alpha below 128 pass no error on); an image that keeps its colours is mapped as without it.
  WriterPalette(const TImBitmap& image, int count, bool dither = false);
  ~WriterPalette();

  // Exactly `count` entries; entries the image does not use are black.
  const std::vector<TRGB>& Colors() const { return colors_; }
  // True when the image is grey and got the grey ramp.
  bool IsGreyRamp() const;
  // Writes the palette index of every pixel of row `y` of `image` into `indices` (Width() bytes).
  // `image` is the one the palette was built for.
  void IndexRow(const TImBitmap& image, int y, uint8_t* indices);

 private:
  int count_;
  std::vector<TRGB> colors_;
  std::unique_ptr<TImQuantizer> quantizer_;  // none when the image keeps its own palette
  std::vector<uint8_t> bgr_;                 // one row in blue, green, red
  std::vector<uint8_t> dithered_;            // with dithering: every pixel's index, row by row
};

// The two-colour reduction shared by the writers of 1-bit images: when `image` holds at most two
// distinct colours, `bits` becomes an im1g copy in which 0 is the darker colour (by the global grey
// weights) and 1 the lighter one, `palette` gets the two colours in that order, and the result is
// true. An image of one colour gets that colour as entry 0 (all bits 0) and, as entry 1, white —
// or black when the colour is white. False for images of three or more colours (and empty ones).
bool ReduceToTwoColors(const TImBitmap& image, TImBitmap& bits, TRGB palette[2]);

}  // namespace qv
