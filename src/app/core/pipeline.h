// The per-image pipeline: rotation or flip, resampling to the target size, canvas crop or fill,
// colour reduction, brightness, contrast and the watermark, in this order. Shared by the
// conversion run and the preview.
#pragma once

#include "app/core/convert_options.h"
#include "image/bitmap.h"

// Size after the resize options, before any preview cap.
struct TTargetSize {
  int Width = 0;
  int Height = 0;
};

// The preview's size: the target size capped at 500 pixels, and the factor applied.
struct TPreviewSize {
  int Width = 0;
  int Height = 0;
  double Factor = 1.0;
};

// Resize off: (w, h); by percentage: each side × scale / 100, rounded (halves to even); given
// size: the given width and height. With ResizeWhen a picture the resize would not make smaller
// (1) or larger (2) keeps (w, h): by the percentage, by the larger ratio of the box for stretch
// and crop, by the smaller for fit; stretching takes each side on its own.
TTargetSize TargetSize(const TConvertOptions& options, int w, int h);
// The target size scaled down so that its larger side is 500 when either side exceeds 500.
TPreviewSize PreviewTargetSize(const TConvertOptions& options, int w, int h);

// Applies the size, effect and watermark options to `image` in place. `w` and `h` are the
// image's stored size (the source's, also in preview mode where `image` is a reduced copy).
// `watermark` is the watermark picture (an image file or the text watermark), or nullptr.
// Preview mode caps the size at 500 pixels, scales with the fast filter and skips the 24-bit
// conversion. False when a step could not allocate its result (an enlargement beyond what memory
// holds, say): the image is then not what the options ask for and must not be written.
bool ProcessImage(const TConvertOptions& options, TImBitmap& image, const TImBitmap* watermark,
                  int w, int h, bool preview);

// True when ProcessImage leaves every pixel as it is: no turn or flip, no resize, no colour depth
// but true colour, no brightness or contrast change, no watermark drawn.
bool ProcessKeepsPixels(const TConvertOptions& options, const TImBitmap* watermark);

// Draws the watermark onto the image: scaled by the watermark scale, its alpha reduced by the
// opacity, placed in the chosen cell with the margins (all multiplied by `factor`, the preview
// scale). The watermark itself is never changed. False when its working copy cannot be made.
bool ApplyWatermark(const TConvertOptions& options, TImBitmap& image, const TImBitmap& watermark,
                    bool preview, double factor);

// With an alpha channel every alpha value a becomes a − (255 − opacity), or 0 below that;
// without one the alpha channel is created and filled with `opacity`.
void ScaleWatermarkAlpha(TImBitmap& bitmap, int opacity);

// The Tag of the pressed watermark cell (1 … 9), or -1 when none is pressed.
int SelectedWatermarkCell(const TConvertOptions& options);
