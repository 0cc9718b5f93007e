// The options of a conversion as the window's controls hold them. Plain data: the window fills
// it from its controls, the settings file reads and writes it, and the core reads it.
#pragma once

#include "image/pixel_format.h"

struct TConvertOptions {
  // --- size tab --------------------------------------------------------------------------------
  // Rotation on/off and its kind: 0 90° anticlockwise, 1 90° clockwise, 2 180°, 3 vertical flip,
  // 4 horizontal flip; -1 none selected.
  bool CheckBoxRotate = false;
  int ComboBoxRote = 0;
  // Resize on/off; 0 by percentage, 1 to a given size.
  bool CheckBoxResize = false;
  int RadioGroupResize = 0;
  // Percentage (5 … 10000).
  int RzSpinEditScale = 100;
  // Given size in pixels (5 … 10000).
  int SpinEditWidth = 640;
  int SpinEditHeight = 480;
  // Given size: 0 stretch, 1 stretch and crop, 2 fit.
  int RadioGroupSize = 0;
  // Fit only: pad to the given size with the fill colour (0x00BBGGRR).
  bool CheckBoxFill = false;
  TColor PanelColor = 0;

  // --- effect tab ------------------------------------------------------------------------------
  // Colour depth: 0 black and white, 1 grey scale, 2 … 6 16, 32, 64, 128, 256 colours,
  // 7 24-bit true colour.
  int ComboBoxColor = 7;
  // Brightness and contrast: 0 increase, 1 decrease, 2 no change; values 0 … 100.
  int RadioGroupBright = 2;
  int SpinEditBrightValue = 0;
  int RadioGroupContrast = 2;
  int SpinEditContrastValue = 0;

  // --- watermark tab ---------------------------------------------------------------------------
  bool CheckBoxShuiYin = false;
  // Tag (1 … 9) of the pressed cell button of the 3 × 3 grid, row by row from the top left;
  // -1 when none is pressed.
  int WatermarkCell = 5;
  // Margins in pixels (0 … 500): X from the left or right edge, Y from the top or bottom edge.
  int RzSpinEditLR = 0;
  int RzSpinEditTB = 0;
  // Opacity 0 … 255 (255 leaves the watermark as it is).
  int RzSpinEditTrans = 255;
  // Scale in percent (10 … 1000; 100 leaves the size).
  int RzSpinEditWMScale = 100;
};
