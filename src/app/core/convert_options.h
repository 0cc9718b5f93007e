// The options of a conversion as the window's controls hold them. Plain data: the window fills
// it from its controls, the settings file reads and writes it, and the core reads it.
#pragma once

#include <array>
#include <string>

#include "image/pixel_format.h"

// The quality/compression lists, one per output format that has one (JP2 and J2K share theirs).
// The items of each list are in app/core/output_options.h.
enum class TComList { Jpeg, Png, Tiff, Jp2000, Pdf, Ps, Webp, Avif, Heic, Jxl };
inline constexpr int kComListCount = 10;

// The outputs whose encoders take options beside their quality list (effort, lossless coding,
// sampling); what each offers is in app/core/output_options.h (EncoderInfo).
enum class TEncoderFormat { Webp, Avif, Heic, Jxl };
inline constexpr int kEncoderFormatCount = 4;

struct TConvertOptions {
  // --- general tab -----------------------------------------------------------------------------
  // Destination folder (the text of the destination box).
  std::string ComboBoxPath;
  // Output format: 0 keeps each source's format, 1 … 18 the items of kOutputItems; -1 none
  // selected.
  int ComboBoxType = 0;
  // The remembered position of each quality/compression list, by TComList; the list shown for
  // the selected format starts at it, and its text is what the writer gets.
  std::array<int, kComListCount> ComIndex = {16, 5, 1, 6, 4, 3, 14, 10, 8, 16};
  // Forced DPI (10 … 500), used while the box is checked; otherwise the source's DPI.
  bool CheckBoxDPI = false;
  int SpinEditDPI = 72;
  // Copy the source's EXIF block into JPEG outputs.
  bool CheckBoxExif = false;
  // Merge all outputs into one multi-page TIFF, DCX, PDF or PostScript file.
  bool CheckBoxInOne = false;
  // PDF and PostScript paper: an item of the paper list (4 is A4); PDF margin in cm (0 … 5).
  int ComboBoxPaper = 4;
  int SpinEditMargin = 0;
  // Images converted at the same time: 0 as many as there are processors, 1 one after another.
  // The outputs are the same whatever the number.
  int Jobs = 0;
  // Output names. The name before the extension: empty for the source's base name, else a
  // pattern of %n (base name), %e (source extension without its dot), %p (page, from 1), %i
  // (position in the source list, from 1) and %% (a percent sign).
  std::string NamePattern;
  // When the chosen name is taken: 0 add "_1", "_2", …; 1 skip the source; 2 replace the file
  // (atomically: the new file takes the name only once it is complete).
  int OnExists = 0;
  // Each output goes into the folder of its source instead of the destination folder.
  bool SameFolder = false;
  // JPEG quality 1 … 100 written instead of the quality list's, also for the JPEG-coded pages of
  // TIFF, PDF and PostScript outputs and as the quality of WebP, AVIF, HEIC and JPEG XL outputs
  // (not stored; 0: the list's, and the writers' default).
  int JpegQuality = 0;
  // The encoder options of WebP, AVIF, HEIC and JPEG XL outputs, by TEncoderFormat (their quality
  // is their list's): lossless coding (where offered), the encoder's effort (the lowest fastest),
  // and the AVIF sampling: 0 4:2:0 8-bit, 1 4:4:4 8-bit, 2 4:2:0 10-bit, 3 4:4:4 10-bit.
  std::array<bool, kEncoderFormatCount> Lossless = {false, false, false, false};
  std::array<int, kEncoderFormatCount> Effort = {4, 4, 6, 7};
  int AvifSampling = 0;
  // Convert damaged files (a TIFF strip or tile cut off or broken, a GIF with an invalid LZW code)
  // as far as they can be read, the rest blank, with a warning that names the first blank row;
  // otherwise such files fail.
  bool CheckBoxLenient = false;

  // --- size tab --------------------------------------------------------------------------------
  // Turn JPEG and TIFF sources upright by their EXIF or TIFF orientation as they are read, before
  // every other step.
  bool CheckBoxAutoOrient = false;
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
  // 7 24-bit true colour, 8 as the source (each picture keeps its kind).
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

  // --- options beyond the first set (each one's default keeps the first set's result) ----------
  // Size tab: which pictures the resize changes. 0 every one; 1 only those it makes smaller
  // ("Don't enlarge", -s WxH>); 2 only those it makes larger (-s WxH<). A picture left out keeps
  // its size (no crop or fill either); stretching judges each side on its own.
  int ResizeWhen = 0;
  // General tab: the colour that transparent areas are composed over for outputs without alpha,
  // and for the partly transparent pixels GIF makes opaque (0x00BBGGRR).
  TColor PanelBackground = 0xFFFFFF;
  // General tab, beside the colour list: Floyd–Steinberg error diffusion for palettes of 2 to 256
  // colours, in the colour reduction and in the writers that build a palette. Black and white
  // keeps its ordered dithering.
  bool CheckBoxDither = false;
  // PDF pages coded by LZW for colour too when the list's text is "PDF_LZW" (not stored; the
  // batch tool sets it for --compression lzw, the window keeps JPEG for colour pages there).
  bool PdfColorLzw = false;
  // Set on the options of one picture when "As the source" made it black and white (not stored):
  // in original-format mode such a picture takes the fax coding of TIFF and PDF.
  bool ColorFromSource = false;
};
