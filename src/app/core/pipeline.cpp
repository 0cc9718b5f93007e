/*
 * Turns the options into pixel work. TargetSize and PreviewTargetSize work out the picture's new
 * size. ProcessImage then runs the steps in a fixed order: turn or mirror, resample, crop or fill
 * the canvas, colour depth, brightness, contrast, and the watermark last. In preview mode the size
 * is shrunk to fit a 500-pixel box, and the resulting factor is passed to ApplyWatermark so the
 * watermark's size and margins shrink with the picture. ProcessKeepsPixels repeats ProcessImage's
 * conditions and is true only when none of these steps would run.
 */
#include "app/core/pipeline.h"

#include <algorithm>

#include "image/global_settings.h"
#include "proc/blend.h"
#include "proc/image_proc.h"
#include "proc/rounding.h"

namespace {

constexpr int kPreviewSide = 500;
// Indexed by colour item minus 2, so items 2 to 6 reduce to 16 to 256 colours; for example, item 4
// gives 64.
constexpr int kColorCounts[5] = {16, 32, 64, 128, 256};

// Rounds with qv::RoundEven and clamps to 0 … kMaxBitmapDimension, so a huge or negative product
// never becomes a bitmap side.
int RoundSide(double v) {
  return static_cast<int>(std::clamp<int64_t>(qv::RoundEven(v), 0, kMaxBitmapDimension));
}

}  // namespace

// Example with ResizeWhen 1 (only smaller), a 1000×500 picture and an 800×800 box: fx is 0.8 and
// fy is 1.6. Fit uses the smaller factor, 0.8, which is below 1, so the result is 800×800. Stretch
// gives 800×500, because only the width shrinks.
TTargetSize TargetSize(const TConvertOptions& options, int w, int h) {
  if (!options.CheckBoxResize) return {w, h};
  const int when = options.ResizeWhen;  // 1 only smaller, 2 only larger
  // Whether a picture scaled by `factor` is one the resize changes.
  auto changes = [when](double factor) {
    return when == 1 ? factor < 1 : when == 2 ? factor > 1 : true;
  };
  if (options.RadioGroupResize == 0) {
    const double scale = options.RzSpinEditScale;
    if (!changes(scale / 100)) return {w, h};
    return {RoundSide(w * scale / 100), RoundSide(h * scale / 100)};
  }
  const int nw = options.SpinEditWidth, nh = options.SpinEditHeight;
  // With no smaller/larger limit the box is used as it is, without dividing by the source sides.
  if (when != 1 && when != 2) return {nw, nh};
  // Guards the divisions below against a zero-sized source.
  if (w < 1 || h < 1) return {w, h};
  const double fx = static_cast<double>(nw) / w, fy = static_cast<double>(nh) / h;
  switch (options.RadioGroupSize) {
    case 1:  // stretch and crop: the larger factor
      return changes(std::max(fx, fy)) ? TTargetSize{nw, nh} : TTargetSize{w, h};
    case 2:  // fit: the smaller factor
      return changes(std::min(fx, fy)) ? TTargetSize{nw, nh} : TTargetSize{w, h};
    default:  // stretch: each side on its own
      return {changes(fx) ? nw : w, changes(fy) ? nh : h};
  }
}

TPreviewSize PreviewTargetSize(const TConvertOptions& options, int w, int h) {
  const TTargetSize target = TargetSize(options, w, h);
  const double nw = target.Width, nh = target.Height;
  double factor = 1.0;
  if (nw > kPreviewSide || nh > kPreviewSide) {
    // Scales by the larger side, so 2000×1000 gives factor 0.25 and 500×250. Pictures that already
    // fit keep factor 1.
    factor = nh / kPreviewSide >= nw / kPreviewSide ? kPreviewSide / nh : kPreviewSide / nw;
  }
  return {RoundSide(nw * factor), RoundSide(nh * factor), factor};
}

int SelectedWatermarkCell(const TConvertOptions& options) {
  // Cells 1 to 9 run row by row from the top left. Any other value gives -1, which places the
  // watermark at 0,0.
  return options.WatermarkCell >= 1 && options.WatermarkCell <= 9 ? options.WatermarkCell : -1;
}

void ScaleWatermarkAlpha(TImBitmap& bitmap, int opacity) {
  opacity = std::clamp(opacity, 0, 255);
  if (bitmap.IsEmpty()) return;
  if (!bitmap.HasAlphaChannel()) {
    // A watermark without alpha gets an even alpha of the opacity.
    bitmap.AlphaChannel();
    bitmap.FillAlpha(static_cast<uint8_t>(opacity));
    return;
  }
  TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  // Each alpha value loses 255 − opacity and stops at 0. With opacity 200, alpha 255 becomes 200
  // and alpha 40 becomes 0. AlphaFull is then recomputed from the result.
  const int cut = 255 - opacity;
  bool full = true;
  for (int y = 0; y < alpha->Height(); ++y) {
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < alpha->Width(); ++x) {
      a[x] = static_cast<uint8_t>(a[x] >= cut ? a[x] - cut : 0);
      full = full && a[x] == 255;
    }
  }
  alpha->AlphaFull = full;
  bitmap.Changed();
}

bool ApplyWatermark(const TConvertOptions& options, TImBitmap& image, const TImBitmap& watermark,
                    bool preview, double factor) {
  if (image.IsEmpty() || watermark.IsEmpty()) return true;
  const TResampleFilter filter = preview ? rfFastLinear : rfLanczos3;
  // A work copy: the watermark itself is never changed.
  TImBitmap work;
  work.Assign(&watermark, false);
  if (work.IsEmpty()) return false;
  if (options.RzSpinEditWMScale != 100 &&
      !ResampleScale(work, filter, options.RzSpinEditWMScale / 100.0)) {
    return false;
  }
  if (options.RzSpinEditTrans < 255) ScaleWatermarkAlpha(work, options.RzSpinEditTrans);

  const int cell = SelectedWatermarkCell(options);
  // The size and margins follow the preview factor, so the placement matches the shrunken preview;
  // in a full run the factor is 1.
  const int ww = RoundSide(work.Width() * factor);
  const int wh = RoundSide(work.Height() * factor);
  const int mx = RoundSide(options.RzSpinEditLR * factor);
  const int my = RoundSide(options.RzSpinEditTB * factor);
  const int iw = image.Width(), ih = image.Height();
  int x = 0, y = 0;
  if (cell != -1) {
    // The column is left at the margin, centred, or right at the margin. Cell 6, for example,
    // gives column 2 and row 1: right edge, vertically centred.
    switch ((cell - 1) % 3) {
      case 0:
        x = mx;
        break;
      case 1:
        x = (iw - ww) / 2;
        break;
      default:
        x = iw - mx - ww;
        break;
    }
    switch ((cell - 1) / 3) {
      case 0:
        y = my;
        break;
      case 1:
        y = (ih - wh) / 2;
        break;
      default:
        y = ih - my - wh;
        break;
    }
  }
  DrawBlended(work, image, x, y, ww, wh, filter, 0, 0, work.Width(), work.Height());
  return true;
}

bool ProcessImage(const TConvertOptions& options, TImBitmap& image, const TImBitmap* watermark,
                  int w, int h, bool preview) {
  if (image.IsEmpty()) return true;
  TImageProc proc;
  proc.UndoLimit = 0;
  proc.AttachBitmap(&image);
  proc.Background = options.PanelColor;
  proc.Dither = options.CheckBoxDither;

  if (options.CheckBoxRotate) {
    switch (options.ComboBoxRote) {
      case 0:
        proc.RotateImage(90.0, 1, -1);
        // The sides are swapped so that the target size is worked out for the turned picture.
        std::swap(w, h);
        break;
      case 1:
        proc.RotateImage(-90.0, 1, -1);
        std::swap(w, h);
        break;
      case 2:
        proc.RotateImage(180.0, 1, -1);
        break;
      case 3:
        proc.FlipImage(1);
        break;
      case 4:
        proc.FlipImage(0);
        break;
      default:
        break;
    }
    // Any failed step stops processing and returns false.
    if (proc.Failed()) return false;
  }

  int nw = 0, nh = 0;
  double factor = 1.0;
  if (preview) {
    const TPreviewSize size = PreviewTargetSize(options, w, h);
    nw = size.Width;
    nh = size.Height;
    factor = size.Factor;
  } else {
    const TTargetSize size = TargetSize(options, w, h);
    nw = size.Width;
    nh = size.Height;
  }

  // Stretch and crop scales by the larger ratio (the image covers the box), fit by the smaller
  // (the image fits inside it); -1 lets that side follow the other.
  const bool givenSize = options.CheckBoxResize && options.RadioGroupResize == 1;
  int rw = nw, rh = nh;
  if (givenSize && (options.RadioGroupSize == 1 || options.RadioGroupSize == 2)) {
    // Example: 1000×500 into a 400×400 box. The height ratio 0.8 is at least the width ratio 0.4.
    // With crop, rw is -1, so the picture becomes 800×400 and ResizeCanvas cuts it to 400×400.
    // With fit, rh is -1, giving 400×200, which is padded to 400×400 when the fill box is checked.
    const bool heightRules = static_cast<double>(nh) / h >= static_cast<double>(nw) / w;
    const bool crop = options.RadioGroupSize == 1;
    if (heightRules == crop) {
      rw = -1;
    } else {
      rh = -1;
    }
  }
  if (rw > 0 || rh > 0) {
    proc.ResampleImage(rw, rh, preview ? rfFastLinear : rfLanczos3);
  }

  if (givenSize &&
      (options.RadioGroupSize == 1 || (options.RadioGroupSize == 2 && options.CheckBoxFill))) {
    proc.ResizeCanvas(nw, nh, 1, 1, 255);
  }
  if (proc.Failed()) return false;

  switch (options.ComboBoxColor) {
    case 0:
      proc.ToBlackAndWhite();
      break;
    case 1:
      proc.ToGrayscale();
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      proc.ReduceColors(kColorCounts[options.ComboBoxColor - 2], 0);
      break;
    case 7:
      // The preview skips the true-colour conversion.
      if (!preview) proc.ToTrueColor();
      break;
    default:
      break;
  }

  const int bright = options.SpinEditBrightValue;
  // 0 brightens and 1 darkens; any other value leaves brightness as it is. Contrast below follows
  // the same rule.
  if (options.RadioGroupBright == 0) proc.ShiftIntensity(bright, bright, bright);
  if (options.RadioGroupBright == 1) proc.ShiftIntensity(-bright, -bright, -bright);
  const double contrast = options.SpinEditContrastValue;
  if (options.RadioGroupContrast == 0) proc.AdjustContrast(contrast);
  if (options.RadioGroupContrast == 1) proc.AdjustContrast(-contrast);

  if (proc.Failed()) return false;
  // The watermark comes last, so it is neither resized nor recoloured with the picture.
  if (options.CheckBoxShuiYin && watermark != nullptr && !watermark->IsEmpty()) {
    return ApplyWatermark(options, image, *watermark, preview, factor);
  }
  return true;
}

// Item 7 (true colour) and item 8 (as the source) count as keeping the pixels, although
// ProcessImage converts to true colour for item 7 outside the preview.
bool ProcessKeepsPixels(const TConvertOptions& options, const TImBitmap* watermark) {
  const bool turns =
      options.CheckBoxRotate && options.ComboBoxRote >= 0 && options.ComboBoxRote <= 4;
  const bool recolours = options.ComboBoxColor >= 0 && options.ComboBoxColor <= 6;
  const bool brightness = (options.RadioGroupBright == 0 || options.RadioGroupBright == 1) &&
                          options.SpinEditBrightValue != 0;
  const bool contrast = (options.RadioGroupContrast == 0 || options.RadioGroupContrast == 1) &&
                        options.SpinEditContrastValue != 0;
  const bool marks = options.CheckBoxShuiYin && watermark != nullptr && !watermark->IsEmpty();
  return !turns && !options.CheckBoxResize && !recolours && !brightness && !contrast && !marks;
}
