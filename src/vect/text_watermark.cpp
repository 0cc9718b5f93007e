#include "vect/text_watermark.h"

#include <algorithm>

#include "proc/image_proc.h"

bool ProduceTextWatermark(TVectorView& view, int opacity, TColor background, TImBitmap& target,
                          const std::string& objectsFile) {
  opacity = std::clamp(opacity, 0, 255);
  if (view.ObjectsCount() == 0 && opacity == 0) return false;
  if (!objectsFile.empty()) view.WriteObjectsFile(objectsFile);
  TImBitmap& canvas = view.Bitmap();
  if (canvas.IsEmpty()) return false;
  TImageProc proc(&canvas);
  const TRGB color = ColorToRGB(background);
  proc.AlphaForColorRange(static_cast<uint8_t>(opacity), color, color);
  view.DrawObjectsOntoBackground(true, true);
  target.Assign(&canvas);
  target.Changed();
  return true;
}

bool TextWatermarkFromFile(const std::string& objectsFile, TImBitmap& target, std::string& error) {
  TVectorView view;
  if (!view.ReadObjectsFile(objectsFile)) {
    error = view.ReadFailure.empty() ? "cannot read " + objectsFile : view.ReadFailure;
    return false;
  }
  TImBitmap& canvas = view.Bitmap();
  if (canvas.IsEmpty() || canvas.Width() < 2 || canvas.Height() < 2) {
    error = "the objects file has no canvas";
    return false;
  }
  if (canvas.PixelFormat() != im24RGB) canvas.ConvertTo(im24RGB);
  const TColor background = RGBToColor(canvas.Pixel(1, 1));
  if (!ProduceTextWatermark(view, view.Layer(0).Transparency, background, target, "")) {
    error = "the text watermark is empty (no objects, opacity 0)";
    return false;
  }
  return true;
}
