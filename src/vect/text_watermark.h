// The watermark bitmap made from a canvas and its text objects: shared by the text watermark
// editor and quorvane-batch, so both draw a text watermark the same way.
#pragma once

#include <string>
#include <string_view>

#include "image/bitmap.h"
#include "vect/text_objects.h"

// Nothing happens (false, `target` unchanged) when the view has no objects and `opacity` is 0.
// Otherwise: the objects file is written to `objectsFile` (unless empty), every canvas pixel of
// exactly the colour `background` takes the alpha `opacity`, the objects are drawn into the canvas
// with their alpha, and the canvas is copied into `target`.
bool ProduceTextWatermark(TVectorView& view, int opacity, TColor background, TImBitmap& target,
                          const std::string& objectsFile);

// A watermark from an objects file as the editor saved it: its canvas opacity and the colour of
// canvas pixel (1, 1) as background. False (with a reason) when the file cannot be read.
bool TextWatermarkFromFile(const std::string& objectsFile, TImBitmap& target, std::string& error);

// ---- the text object the editor makes -----------------------------------------------------------

// The font record the editor builds from its font controls: a face name, a size in points (at 96
// pixels per inch) and the bold, italic and underline styles.
TImLogFont TextObjectFont(std::u16string_view faceName, int points, bool bold, bool italic,
                          bool underline);

// What the editor sets on the new-object template before a text is placed: a text object with
// clear fill and border, editable, with this font, colour, angle and shadow, 100 × 50 pixels.
void SetTextObjectTemplate(TVectorView& view, const TImLogFont& font, TColor color, double angle,
                           bool shadow);

// A text watermark from one line of text, as a user would make it in the editor: the editor's
// text object (the template above) placed by dragging a box of the text's size, the text typed
// (the editor then fits the box to its text), on a white canvas of opacity 0 that just holds the
// box (and its shadow), then made as the editor's OK makes it. False (with a reason) when there is
// nothing to draw.
struct TTextWatermarkRequest {
  std::u16string Text;
  std::u16string FaceName = u"DejaVu Sans";
  int Points = 24;
  TColor Color = 0;  // 0x00BBGGRR
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Shadow = false;
};
bool TextWatermarkFromText(const TTextWatermarkRequest& request, TImBitmap& target,
                           std::string& error);
