// Helpers of the text-object tests.
#pragma once

#include <string>

#include "vect/text_objects.h"

namespace vecttest {

inline TImLogFont Font(int height, std::u16string_view face = u"DejaVu Sans") {
  TImLogFont font;
  font.lfHeight = height;
  font.SetFaceName(face);
  return font;
}

// A text object as the watermark editor makes them: clear pen and brush, the given box and text.
inline int32_t AddText(TVectorView& view, int left, int top, int right, int bottom,
                       std::u16string_view text, TColor color, int fontHeight = -30) {
  TImVObject record;
  record.Kind = iekTEXT;
  record.Left = left;
  record.Top = top;
  record.Right = right;
  record.Bottom = bottom;
  record.PenStyle = kPenClear;
  record.BrushStyle = kBrushClear;
  record.Font = Font(fontHeight);
  record.PenColor = color;
  record.Text = std::u16string(text);
  return view.AddObjectFromRecord(record);
}

}  // namespace vecttest
