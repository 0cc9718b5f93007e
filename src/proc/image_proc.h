// TImageProc: the processing object attached to one bitmap, whose operations change that bitmap
// in place. It never owns the bitmap.
#pragma once

#include <functional>

#include "image/bitmap.h"

class TImageProc {
 public:
  TImageProc() = default;
  explicit TImageProc(TImBitmap* bitmap) : bitmap_(bitmap) {}

  void AttachBitmap(TImBitmap* bitmap) { bitmap_ = bitmap; }
  TImBitmap* AttachedBitmap() const { return bitmap_; }

  // Fill colour (0x00BBGGRR) for new canvas area.
  TColor Background = 0;
  // An operation that accepts only some pixel formats converts the image first.
  bool AutoConvertFormat = true;
  std::function<void(int percent)> OnProgress;

  // --- colour reduction ------------------------------------------------------------------------
  // These accept only im24RGB; other formats are converted first (when AutoConvertFormat is set).
  // im1g by ordered dithering with an 8×8 Bayer matrix.
  void ToBlackAndWhite();
  // Every pixel becomes its weighted grey; the format stays im24RGB.
  void ToGrayscale();
  // At most `count` (1 … 1024) colours chosen by TImQuantizer. mode 0: each pixel takes its palette
  // colour and the image stays im24RGB; mode 2: the image becomes im8p (count ≤ 256).
  void ReduceColors(int count, int mode = 0);
  // An im1g image becomes im24RGB (black and white); other formats are left alone.
  void ToTrueColor();

  // --- resampling, geometry, brightness and contrast, watermark (added with their module) --------

 private:
  TImBitmap* bitmap_ = nullptr;
};
