// The watermark bitmap made from a canvas and its text objects: shared by the text watermark
// editor and quorvane-batch, so both draw a text watermark the same way.
#pragma once

#include <string>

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
