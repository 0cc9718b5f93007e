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
  void ToBlackAndWhite();
  void ToGrayscale();
  void ReduceColors(int count, int mode = 0);
  void ToTrueColor();

  // --- resampling, geometry, brightness and contrast, watermark (added with their module) --------

 private:
  TImBitmap* bitmap_ = nullptr;
};
