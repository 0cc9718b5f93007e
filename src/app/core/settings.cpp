/*
 * Builds the table of Convert.ini keys, each row tied to one TSettings field through captureless
 * lambdas, and drives both reading and writing from that single table. LoadSettings walks the rows
 * in table order, reads each with the default that fits its kind and passes integers through
 * BringIntoRange; SaveSettings walks the same order between one BeginUpdate and EndUpdate. The
 * table is built on first use and never changed afterwards, so the pointers FindSettingKey returns
 * stay valid for the whole program. A new key needs only a new row here, and its position decides
 * where it stands in the file.
 */
#include "app/core/settings.h"

#include <algorithm>
#include <cctype>

#include "platform/ini_file.h"

namespace {

// Accessor pairs of one field of TSettings.
#define QV_INT(field)                                           \
  [](const TSettings& s) { return static_cast<int>(s.field); }, \
      [](TSettings& s, int v) { s.field = v; }, nullptr, nullptr
// Any non-zero stored number sets the field to true, and Get always gives back 0 or 1, so a file
// value of 2 is written back as 1.
#define QV_BOOL(field)                                \
  [](const TSettings& s) { return s.field ? 1 : 0; }, \
      [](TSettings& s, int v) { s.field = v != 0; }, nullptr, nullptr
// The colour is carried as a plain int. Colour rows have Min and Max of 0, but BringIntoRange
// returns non-Integer values untouched, so no colour is ever clamped to 0.
#define QV_COLOR(field)                                         \
  [](const TSettings& s) { return static_cast<int>(s.field); }, \
      [](TSettings& s, int v) { s.field = static_cast<TColor>(v); }, nullptr, nullptr
// A Text row must use this macro and every other row an integer pair. The load and save loops call
// only the pointers that belong to the row's kind, and the pair left null here would be called if
// the kind and the macro disagreed.
#define QV_TEXT(field)                                                                \
  nullptr, nullptr, [](const TSettings& s) -> const std::string& { return s.field; }, \
      [](TSettings& s, const std::string& v) { s.field = v; }

// Short aliases so that each row of the table fits on a line or two.
constexpr TSettingKind kText = TSettingKind::Text;
constexpr TSettingKind kInt = TSettingKind::Integer;
constexpr TSettingKind kBool = TSettingKind::Boolean;
constexpr TSettingKind kColor = TSettingKind::Color;
// Only Integer rows use this choice. For example, "Color" stored as 12 (range 0 … 8) is reset to
// its default 7, while "Width" stored as 20000 (range 5 … 10000) is clamped to 10000.
constexpr bool kReset = true;   // a list position: out of range → default
constexpr bool kClamp = false;  // a spin box: clamped into its range

// Each row gives, in TSettingKey order, the name, kind, default, minimum, maximum, reset-or-clamp
// choice and meaning, followed by the four accessors. The row order is the order of the keys in
// the file. "UseScale" stores the inverse of RadioGroupResize: item 0 is written as 1.
std::vector<TSettingKey> MakeKeys() {
  return {
      {"CurPath", kText, 0, 0, 0, kClamp, "folder of the last added source files",
       QV_TEXT(CurPath)},
      {"SYPath", kText, 0, 0, 0, kClamp, "folder of the last chosen watermark picture",
       QV_TEXT(SYPath)},
      {"JPEG_Com", kInt, 16, 0, 18, kReset, "position in the JPEG quality list",
       QV_INT(Options.ComIndex[0])},
      {"PNG_Com", kInt, 5, 0, 9, kReset, "position in the PNG compression list",
       QV_INT(Options.ComIndex[1])},
      {"Tiff_Com", kInt, 1, 0, 12, kReset, "position in the TIFF compression list",
       QV_INT(Options.ComIndex[2])},
      {"JP2000_Com", kInt, 6, 0, 18, kReset, "position in the JPEG 2000 rate list, in percent",
       QV_INT(Options.ComIndex[3])},
      {"PDF_Com", kInt, 4, 0, 6, kReset, "position in the PDF compression list",
       QV_INT(Options.ComIndex[4])},
      {"PS_Com", kInt, 3, 0, 3, kReset, "position in the PostScript compression list",
       QV_INT(Options.ComIndex[5])},
      {"Prev", kInt, 0, 0, 2, kReset, "preview: 0 source, 1 converted, 2 none",
       QV_INT(ComboBoxView)},
      {"Color", kInt, 7, 0, 8, kReset, "position in the colour list",
       QV_INT(Options.ComboBoxColor)},
      {"DPI", kBool, 0, 0, 1, kClamp, "force the DPI below (else the source's)",
       QV_BOOL(Options.CheckBoxDPI)},
      {"DPIvalue", kInt, 72, 10, 500, kClamp, "DPI", QV_INT(Options.SpinEditDPI)},
      {"Type", kInt, 0, 0, 18, kReset, "position in the output-format list",
       QV_INT(Options.ComboBoxType)},
      {"Exif", kBool, 0, 0, 1, kClamp,
       "keep the source's metadata (EXIF, XMP, IPTC) in the outputs that hold it",
       QV_BOOL(Options.CheckBoxExif)},
      {"PDFMargin", kInt, 0, 0, 5, kClamp, "PDF margin in cm", QV_INT(Options.SpinEditMargin)},
      {"InOne", kBool, 0, 0, 1, kClamp, "merge into one multi-page TIFF, DCX, PDF or PS file",
       QV_BOOL(Options.CheckBoxInOne)},
      {"Rotate90", kBool, 0, 0, 1, kClamp, "rotate", QV_BOOL(Options.CheckBoxRotate)},
      {"RotateIdx", kInt, 0, 0, 4, kReset,
       "rotation: 0 90 anticlockwise, 1 90 clockwise, 2 180, 3 vertical flip, 4 horizontal flip",
       QV_INT(Options.ComboBoxRote)},
      {"Resize", kBool, 0, 0, 1, kClamp, "resize", QV_BOOL(Options.CheckBoxResize)},
      // True selects "by percentage" (item 0), false "given size" (item 1).
      {"UseScale", kBool, 1, 0, 1, kClamp, "resize by percentage (1) or to Width x Height (0)",
       [](const TSettings& s) { return s.Options.RadioGroupResize == 0 ? 1 : 0; },
       [](TSettings& s, int v) { s.Options.RadioGroupResize = v != 0 ? 0 : 1; }, nullptr, nullptr},
      {"Scale", kInt, 100, 5, 10000, kClamp, "resize percentage", QV_INT(Options.RzSpinEditScale)},
      {"ResizeCut", kInt, 0, 0, 2, kReset,
       "to Width x Height: 0 stretch, 1 stretch and crop, 2 fit", QV_INT(Options.RadioGroupSize)},
      {"Width", kInt, 640, 5, 10000, kClamp, "given width in pixels",
       QV_INT(Options.SpinEditWidth)},
      {"Height", kInt, 480, 5, 10000, kClamp, "given height in pixels",
       QV_INT(Options.SpinEditHeight)},
      {"Fill", kBool, 0, 0, 1, kClamp, "fit: pad to Width x Height with FillColor",
       QV_BOOL(Options.CheckBoxFill)},
      {"FillColor", kColor, 0, 0, 0, kClamp, "fill colour 0x00BBGGRR",
       QV_COLOR(Options.PanelColor)},
      {"ShuiYinLR", kInt, 0, 0, 500, kClamp, "watermark X margin in pixels",
       QV_INT(Options.RzSpinEditLR)},
      {"ShuiYinTB", kInt, 0, 0, 500, kClamp, "watermark Y margin in pixels",
       QV_INT(Options.RzSpinEditTB)},
      {"ShuiYinTrans", kInt, 255, 0, 255, kClamp, "watermark opacity, 255 unchanged",
       QV_INT(Options.RzSpinEditTrans)},
      {"ShuiYinScale", kInt, 100, 10, 1000, kClamp, "watermark scale in percent",
       QV_INT(Options.RzSpinEditWMScale)},
      // The Tag of the pressed cell button; -1 is written when none is pressed. A value that
      // names no button (-1 included) leaves the cell that is down at start, cell 5.
      {"ShuiYinPos", kInt, 5, 1, 9, kReset, "watermark cell, row by row from the top left",
       [](const TSettings& s) {
         // A cell outside 1 … 9 is written as -1. On the next load, -1 falls outside Min … Max,
         // and because the row is kReset, BringIntoRange turns it into the default 5.
         const int cell = s.Options.WatermarkCell;
         return cell >= 1 && cell <= 9 ? cell : -1;
       },
       [](TSettings& s, int v) { s.Options.WatermarkCell = v; }, nullptr, nullptr},
      {"Jobs", kInt, 0, 0, 256, kClamp,
       "images converted at the same time: 0 one per processor, 1 one after another",
       QV_INT(Options.Jobs)},
      {"AutoOrient", kBool, 0, 0, 1, kClamp,
       "turn JPEG and TIFF sources upright by their EXIF or TIFF orientation first",
       QV_BOOL(Options.CheckBoxAutoOrient)},
      // The WebP, AVIF and HEIC outputs (TEncoderFormat order in the arrays).
      {"WEBP_Com", kInt, 14, 0, 18, kReset, "position in the WebP quality list",
       QV_INT(Options.ComIndex[6])},
      {"AVIF_Com", kInt, 10, 0, 18, kReset, "position in the AVIF quality list",
       QV_INT(Options.ComIndex[7])},
      {"HEIC_Com", kInt, 8, 0, 18, kReset, "position in the HEIC quality list",
       QV_INT(Options.ComIndex[8])},
      {"WEBP_Lossless", kBool, 0, 0, 1, kClamp, "WebP: lossless coding",
       QV_BOOL(Options.Lossless[0])},
      {"WEBP_Effort", kInt, 4, 0, 6, kClamp, "WebP: encoder effort, 0 fastest",
       QV_INT(Options.Effort[0])},
      {"AVIF_Lossless", kBool, 0, 0, 1, kClamp, "AVIF: lossless coding",
       QV_BOOL(Options.Lossless[1])},
      {"AVIF_Effort", kInt, 4, 0, 10, kClamp, "AVIF: encoder effort, 0 fastest",
       QV_INT(Options.Effort[1])},
      {"AVIF_Sampling", kInt, 0, 0, 3, kReset,
       "AVIF: 0 4:2:0 8-bit, 1 4:4:4 8-bit, 2 4:2:0 10-bit, 3 4:4:4 10-bit",
       QV_INT(Options.AvifSampling)},
      {"HEIC_Effort", kInt, 6, 0, 9, kClamp,
       "HEIC: encoder effort, 0 fastest (ultrafast ... placebo presets)",
       QV_INT(Options.Effort[2])},
      // The JPEG XL output.
      {"JXL_Com", kInt, 16, 0, 18, kReset, "position in the JPEG XL quality list",
       QV_INT(Options.ComIndex[9])},
      {"JXL_Lossless", kBool, 0, 0, 1, kClamp, "JPEG XL: lossless coding",
       QV_BOOL(Options.Lossless[3])},
      {"JXL_Effort", kInt, 7, 1, 9, kClamp, "JPEG XL: encoder effort, 1 fastest",
       QV_INT(Options.Effort[3])},
      {"Lenient", kBool, 0, 0, 1, kClamp,
       "convert damaged files as far as they can be read (the rest blank, with a warning)",
       QV_BOOL(Options.CheckBoxLenient)},
      {"ResizeWhen", kInt, 0, 0, 2, kReset,
       "resize: 0 every picture, 1 only pictures it makes smaller, 2 only those it makes larger",
       QV_INT(Options.ResizeWhen)},
      {"Background", kColor, 0xFFFFFF, 0, 0, kClamp,
       "colour transparent areas are composed over for outputs without alpha, 0x00BBGGRR",
       QV_COLOR(Options.PanelBackground)},
      {"Dither", kBool, 0, 0, 1, kClamp,
       "Floyd-Steinberg dithering for palettes of 16 to 256 colours (GIF and the other palettes)",
       QV_BOOL(Options.CheckBoxDither)},
      {"NamePattern", kText, 0, 0, 0, kClamp,
       "output name before the extension: %n name, %e extension, %p page, %i position (empty: %n)",
       QV_TEXT(Options.NamePattern)},
      {"OnExists", kInt, 0, 0, 2, kReset,
       "when the output name is taken: 0 a new name (_1, _2, ...), 1 skip, 2 overwrite",
       QV_INT(Options.OnExists)},
      {"SameFolder", kBool, 0, 0, 1, kClamp,
       "write each output into its source's folder instead of the destination",
       QV_BOOL(Options.SameFolder)},
      {"Thumbnails", kBool, 0, 0, 1, kClamp, "the window's source list shows thumbnails",
       QV_BOOL(Thumbnails)},
  };
}

#undef QV_INT
#undef QV_BOOL
#undef QV_COLOR
#undef QV_TEXT

// The lengths are compared first because the three-iterator std::equal reads as many characters of
// `other` as `a` has. The casts to unsigned char keep std::tolower defined for bytes above 127.
// Only letters that tolower folds in the current locale match across case.
bool EqualNoCase(const std::string& a, const char* b) {
  const std::string other(b);
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A function-local static is initialised once, even when the first calls come from several
// threads. Because the vector is never modified, the reference and every pointer into it remain
// valid.
const std::vector<TSettingKey>& ConvertSettingKeys() {
  static const std::vector<TSettingKey> keys = MakeKeys();
  return keys;
}

// A linear search in file order that returns the first row whose name matches without regard to
// case. An empty or unknown name gives nullptr, since every row has a non-empty name.
const TSettingKey* FindSettingKey(const std::string& name) {
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (EqualNoCase(name, key.Name)) return &key;
  }
  return nullptr;
}

// Only Integer rows are changed; Text, Boolean and Color values pass through as they are. For
// example, "PDFMargin" (0 … 5, clamp) turns 9 into 5, "Scale" (5 … 10000, clamp) turns -3 into 5,
// and "Type" (0 … 18, reset) turns 25 into its default 0.
int BringIntoRange(const TSettingKey& key, int value) {
  if (key.Kind != TSettingKind::Integer) return value;
  if (value >= key.Min && value <= key.Max) return value;
  return key.ResetToDefault ? key.Default : std::clamp(value, key.Min, key.Max);
}

// The language keeps the struct's default when the key is missing, but every CONVERT field is then
// overwritten from the file or from its row's Default. For those fields the table's defaults win
// over the member initialisers of TConvertOptions.
TSettings LoadSettings(const qv::IniFile& ini, const std::string& applicationFolder) {
  TSettings settings;
  settings.Language = ini.ReadString(kLanguageSection, kLanguageKey, settings.Language);
  for (const TSettingKey& key : ConvertSettingKeys()) {
    switch (key.Kind) {
      case TSettingKind::Text:
        // Text rows fall back to the empty string, not to key.Default, so a missing CurPath stays
        // empty.
        key.SetText(settings, ini.ReadString(kConvertSection, key.Name, ""));
        break;
      case TSettingKind::Boolean:
        key.Set(settings, ini.ReadBool(kConvertSection, key.Name, key.Default != 0) ? 1 : 0);
        break;
      case TSettingKind::Integer:
      case TSettingKind::Color:
        // Integer and Color rows are both read as decimal integers. BringIntoRange changes only
        // the Integer ones.
        key.Set(settings,
                BringIntoRange(key, ini.ReadInteger(kConvertSection, key.Name, key.Default)));
        break;
    }
  }
  // This applies whether SYPath is missing or stored empty. CurPath gets no such fallback.
  if (settings.SYPath.empty()) settings.SYPath = applicationFolder;
  return settings;
}

// Each write is placed before `&& ok` so that it still runs after an earlier failure; the reverse
// order would short-circuit and skip every key after the first failed one. The else branch writes
// both Integer and Color rows as integers. EndUpdate is called even when some writes failed, and
// the result is false if any single write or EndUpdate failed.
bool SaveSettings(qv::IniFile& ini, const TSettings& settings) {
  ini.BeginUpdate();  // one write of the file for all keys
  bool ok = ini.WriteString(kLanguageSection, kLanguageKey, settings.Language);
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (key.Kind == TSettingKind::Text) {
      ok = ini.WriteString(kConvertSection, key.Name, key.GetText(settings)) && ok;
    } else if (key.Kind == TSettingKind::Boolean) {
      ok = ini.WriteBool(kConvertSection, key.Name, key.Get(settings) != 0) && ok;
    } else {
      ok = ini.WriteInteger(kConvertSection, key.Name, key.Get(settings)) && ok;
    }
  }
  return ini.EndUpdate() && ok;
}
