// TImageProc: the processing object attached to one bitmap, whose operations change that bitmap
// in place. It never owns the bitmap.
#pragma once

#include <functional>

#include "image/bitmap.h"
#include "proc/resample.h"

class TImageProc {
 public:
  TImageProc() = default;
  explicit TImageProc(TImBitmap* bitmap) : bitmap_(bitmap) {}

  void AttachBitmap(TImBitmap* bitmap) { bitmap_ = bitmap; }
  TImBitmap* AttachedBitmap() const { return bitmap_; }

  // Set when an operation could not allocate its result (that operation then left the image as
  // it was); stays set until ClearFailed. The pipeline reports such an image as failed instead of
  // writing it half processed.
  bool Failed() const { return failed_; }
  void ClearFailed() { failed_ = false; }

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
  // ReduceColors in mode 0 with at most 256 colours diffuses each pixel's error onto its
  // neighbours (Floyd–Steinberg) instead of taking the palette colour of each pixel alone.
  bool Dither = false;
  // An im1g image becomes im24RGB (black and white); other formats are left alone.
  void ToTrueColor();

  // --- resampling and geometry ------------------------------------------------------------------
  // Undo snapshots kept (no operation saves undo data) and whether operations snapshot first.
  int UndoLimit = 0;
  bool AutoUndo = false;

  // Scales the image. -1 computes a side from the other keeping the aspect ratio (new width =
  // new height × width div height, or new height = new width × height div width), 0 keeps a
  // side, other negative values count as positive, results below 1 become 1. The pixel format
  // follows the resampler (1-bit and most formats give im24RGB); the alpha channel is scaled too.
  // False (and Failed()) when the scaled image cannot be allocated.
  bool ResampleImage(int newWidth, int newHeight, TResampleFilter filter);
  // Crops or extends the canvas without scaling. Alignments: 0 left/top, 1 centre, 2
  // right/bottom. New area takes Background; with `fillAlpha` below 255 the image first gets an
  // alpha channel, and new alpha takes `fillAlpha`.
  // False (and Failed()) when the new canvas cannot be allocated.
  bool ResizeCanvas(int newWidth, int newHeight, int horizontalAlign, int verticalAlign,
                    int fillAlpha = 255);
  // Turns the image by `angle` degrees, counter-clockwise for positive angles. Quarter turns are
  // exact permutations of the pixels (every format, bits for im1g, the alpha channel with them).
  // Other angles rotate by nearest pixel onto a canvas that holds the whole turned image, filled
  // with `background` (-1: Background). `antialias` is kept for callers; quarter turns ignore it.
  // False (and Failed()) when the turned image cannot be allocated.
  bool RotateImage(double angle, int antialias = 1, int64_t background = -1);
  // 0 mirrors left to right, 1 turns upside down.
  bool FlipImage(int direction);

  // --- brightness and contrast ----------------------------------------------------------------
  // Adds a constant to each channel (clamped). Works on im24RGB and im32RGB; other formats are
  // converted to im24RGB first.
  void ShiftIntensity(int deltaRed, int deltaGreen, int deltaBlue);
  // Stretches each channel around its mean: factor amount / 10 + 1 for amount ≥ 0, else
  // 1 − sqrt(−amount) / 10.
  void AdjustContrast(double amount);

  // --- watermark --------------------------------------------------------------------------------
  // Gives `alpha` to every pixel whose red, green and blue each lie within low … high; other
  // pixels keep their alpha. Creates the alpha channel (all 255) when absent.
  void AlphaForColorRange(uint8_t alpha, TRGB low, TRGB high);

 private:
  TImBitmap* bitmap_ = nullptr;
  bool failed_ = false;
};
