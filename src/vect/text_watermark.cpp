/*
 * Turns a vector view's canvas and its text objects into a watermark bitmap. ProduceTextWatermark
 * is the shared last step: it gives background-coloured canvas pixels an alpha, draws the objects
 * over them and copies the canvas into the target. TextWatermarkFromFile reads a saved objects
 * file and passes in its layer-0 transparency and the colour of pixel (1, 1).
 * TextWatermarkFromText sets the text template, places a box with simulated mouse calls and fits
 * it to the text. It then sizes a white canvas to the box plus shadow padding and calls
 * ProduceTextWatermark with opacity 0.
 */
#include "vect/text_watermark.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "proc/image_proc.h"
#include "vect/object_render.h"

bool ProduceTextWatermark(TVectorView& view, int opacity, TColor background, TImBitmap& target,
                          const std::string& objectsFile) {
  // Clamping keeps the uint8_t cast below in range; for example, 300 becomes 255 and -5 becomes 0.
  opacity = std::clamp(opacity, 0, 255);
  if (view.ObjectsCount() == 0 && opacity == 0) return false;
  // The file is written before the canvas check, so it can exist even when the call then returns
  // false.
  if (!objectsFile.empty()) view.WriteObjectsFile(objectsFile);
  TImBitmap& canvas = view.Bitmap();
  if (canvas.IsEmpty()) return false;
  TImageProc proc(&canvas);
  const TRGB color = ColorToRGB(background);
  // The colour is passed as both ends of the range, so only pixels of exactly that colour get the
  // alpha.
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
  // Pixel (1, 1) is read below, so each side needs at least two pixels.
  if (canvas.IsEmpty() || canvas.Width() < 2 || canvas.Height() < 2) {
    error = "the objects file has no canvas";
    return false;
  }
  // RGBToColor expects an RGB pixel, so the canvas is converted to 24-bit RGB first.
  if (canvas.PixelFormat() != im24RGB) canvas.ConvertTo(im24RGB);
  const TColor background = RGBToColor(canvas.Pixel(1, 1));
  if (!ProduceTextWatermark(view, view.Layer(0).Transparency, background, target, "")) {
    error = "the text watermark is empty (no objects, opacity 0)";
    return false;
  }
  return true;
}

TImLogFont TextObjectFont(std::u16string_view faceName, int points, bool bold, bool italic,
                          bool underline) {
  TImLogFont font;
  // Points become pixels at 96 per inch and are stored negated; for example, 24 pt gives 24 * 96 /
  // 72 = 32, so -32.
  font.lfHeight = -static_cast<int32_t>(std::lround(points * 96.0 / 72.0));
  font.lfWeight = bold ? 700 : 400;
  font.lfItalic = italic ? 1 : 0;
  font.lfUnderline = underline ? 1 : 0;
  font.SetFaceName(faceName);
  return font;
}

void SetTextObjectTemplate(TVectorView& view, const TImLogFont& font, TColor color, double angle,
                           bool shadow) {
  view.SetObjectKind(TVectorView::kTemplate, iekTEXT);
  view.SetObjectMemoOption(TVectorView::kTemplate, 0);
  view.SetObjectMemoBorderStyle(TVectorView::kTemplate, 5);
  view.SetObjectBrushStyle(TVectorView::kTemplate, kBrushClear);
  view.SetObjectPenStyle(TVectorView::kTemplate, kPenClear);
  view.SetObjectTextEditable(TVectorView::kTemplate, 1);
  view.SetObjectFont(TVectorView::kTemplate, font, color);
  view.SetObjectAngle(TVectorView::kTemplate, angle);
  view.ObjectSoftShadow(TVectorView::kTemplate).Enabled = shadow ? 1 : 0;
  view.SetObjectWidth(TVectorView::kTemplate, 100);
  view.SetObjectHeight(TVectorView::kTemplate, 50);
}

bool TextWatermarkFromText(const TTextWatermarkRequest& request, TImBitmap& target,
                           std::string& error) {
  constexpr int kLargestSide = 8000;
  TVectorView view;
  view.InPlaceTextEditing = false;
  const TImLogFont font = TextObjectFont(request.FaceName, request.Points, request.Bold,
                                         request.Italic, request.Underline);
  SetTextObjectTemplate(view, font, request.Color, 0, request.Shadow);
  const TImVObject& model = view.Object(TVectorView::kTemplate);
  const qv::TextExtent extent =
      qv::MeasureTextLine(FontRequestFor(font, model.TextQuality, font.lfHeight), request.Text);
  if (request.Text.empty() || extent.cx <= 0 || extent.cy <= 0) {
    error = "the text is empty";
    return false;
  }
  // Room for the soft shadow around the text: its offset and the reach of its blur.
  const TImVSoftShadow& shadow = *model.SoftShadow;
  // With offset (3, -2) and radius 4, pad is 3 + ceil(12) + 1 = 16; with no shadow it is 0.
  const int pad = request.Shadow ? std::max(std::abs(shadow.OffsetX), std::abs(shadow.OffsetY)) +
                                       static_cast<int>(std::ceil(3 * shadow.Radius)) + 1
                                 : 0;
  // The box dragged from its bottom right corner to its top left one, the text typed: the editor
  // then fits the box to the text (from the same top left corner).
  view.SetMouseInteractVt(miPutText);
  view.MouseDown(pad + extent.cx, pad + extent.cy);
  // Pressing at the far corner and releasing at (pad, pad) keeps the top left corner at the pad
  // after the box is fitted.
  const int32_t object = view.MouseUp(pad, pad);
  view.SetMouseInteractVt(miObjectSelect);
  view.SetObjectText(object, request.Text);
  view.FitObjectToText(object);
  view.UnSelectAllObjects();
  const TImVObject& box = view.Object(object);
  // Adding pad after Right and Bottom leaves the same margin on all four sides, because the box
  // starts at pad.
  const int width = box.Right + pad, height = box.Bottom + pad;
  if (width > kLargestSide || height > kLargestSide) {
    error = "the text is too large for a watermark (" + std::to_string(width) + " x " +
            std::to_string(height) + " pixels)";
    return false;
  }
  TImBitmap& canvas = view.Bitmap();
  // The canvas is allocated only now, once the fitted box size is known.
  canvas.Allocate(width, height, im24RGB);
  canvas.Fill(0xFFFFFF);
  view.Layer(0).Transparency = 0;
  // A white background with opacity 0 makes every pure white canvas pixel fully transparent,
  // leaving only the drawn text and shadow.
  if (!ProduceTextWatermark(view, 0, 0xFFFFFF, target, "")) {
    error = "the text watermark could not be drawn";
    return false;
  }
  return true;
}
