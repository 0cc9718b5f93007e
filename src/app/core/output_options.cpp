/*
 * Maps the convert options, as chosen in the window or by the batch tool, onto the image writer's
 * parameters, and tells which controls each output type shows. kOutputItems is indexed by type
 * index, kComLists by TComList and kEncoders by TEncoderFormat, so their rows must follow those
 * orders. FillWriterParams is the centre: it sets colour depth, resolution and the format's fields
 * from the chosen list text, then calls CarryMetadata to copy EXIF, XMP, IPTC and the colour
 * profile. Before that call, OptionsForSource resolves "As the source" for each picture.
 * FlattenAlpha, MatchColoursToOutput and ShowCodedResult prepare or preview the pixels the writer
 * will receive.
 */
#include "app/core/output_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/core/messages.h"
#include "codecs/byte_reader.h"
#include "codecs/codec.h"
#include "codecs/gif.h"
#include "codecs/pdf.h"
#include "codecs/xmp.h"
#include "image/bitmap.h"
#include "image/color_management.h"
#include "image/io_params.h"
#include "io/image_io.h"

// Row 0 is the original-format item, with no extension and fmtUnknown; IsOutputFormat therefore
// starts at row 1.
const TOutputItem kOutputItems[kOutputItemCount] = {
    {"原始格式", "", fmtUnknown},        {"BMP (*.bmp)", ".bmp", fmtBMP},
    {"JPEG (*.jpg)", ".jpg", fmtJPEG},   {"PNG (*.png)", ".png", fmtPNG},
    {"GIF (*.gif)", ".gif", fmtGIF},     {"TIFF (*.tif)", ".tif", fmtTIFF},
    {"PCX (*.pcx)", ".pcx", fmtPCX},     {"TGA (*.tga)", ".tga", fmtTGA},
    {"PSD (*.psd)", ".psd", fmtPSD},     {"JP2 (*.jp2)", ".jp2", fmtJP2},
    {"J2K (*.j2k)", ".j2k", fmtJ2K},     {"DCX (*.dcx)", ".dcx", fmtDCX},
    {"WBMP (*.wbmp)", ".wbmp", fmtWBMP}, {"PDF (*.pdf)", ".pdf", fmtPDF},
    {"PS (*.ps)", ".ps", fmtPS},         {"WebP (*.webp)", ".webp", fmtWEBP},
    {"AVIF (*.avif)", ".avif", fmtAVIF}, {"HEIC (*.heic)", ".heic", fmtHEIF},
    {"JPEG XL (*.jxl)", ".jxl", fmtJXL},
};

const char* const kSamplingItems[kSamplingItemCount] = {"4:2:0 8-bit", "4:4:4 8-bit",
                                                        "4:2:0 10-bit", "4:4:4 10-bit"};

const char* const kColorItemsChinese[kColorItemCount] = {
    "黑白", "灰度渐变", "16色", "32色", "64色", "128色", "256色", "24位真彩", "与原图相同"};
const char* const kColorItemsEnglish[kColorItemCount] = {
    "Black & White", "Gray scale", "16 Color",   "32 Color",     "64 Color",
    "128 Color",     "256 Color",  "True color", "As the source"};
// "As the source" is resolved per picture (OptionsForSource); unresolved it writes true colour.
const TColorDepth kColorDepths[kColorItemCount] = {{1, 1}, {8, 1}, {4, 1}, {5, 1}, {6, 1},
                                                   {7, 1}, {8, 1}, {8, 3}, {8, 3}};

namespace {

// Quality texts from 10 to 100 in steps of 5. ComIndex picks one, and ParseInteger reads it back
// into a number.
const char* const kJpegItems[] = {"10", "15", "20", "25", "30", "35", "40", "45", "50", "55",
                                  "60", "65", "70", "75", "80", "85", "90", "95", "100"};
const char* const kPngItems[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
const char* const kTiffItems[] = {"TIFF_UNCOMPRESSED", "TIFF_CCITT1D(B/W)", "TIFF_G3FAX1D(B/W)",
                                  "TIFF_G3FAX2D(B/W)", "TIFF_G4FAX(B/W)",   "TIFF_LZW",
                                  "TIFF_JPEG",         "TIFF_PACKBITS",     "TIFF_ZIP",
                                  "TIFF_DEFLATE",      "TIFF_LZMA",         "TIFF_ZSTD",
                                  "TIFF_WEBP"};
// Read as a number and divided by 100 for J2000Rate, so "20" becomes 0.2.
const char* const kJp2000Items[] = {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10",
                                    "20", "30", "40", "50", "60", "70", "80", "90", "100"};
const char* const kPdfItems[] = {"PDF_UNCOMPRESSED", "PDF_RLE", "PDF_G3FAX2D(B/W)",
                                 "PDF_G4FAX(B/W)",   "PDF_LZW", "PDF_JPEG",
                                 "PDF_ZIP"};
const char* const kPsItems[] = {"PS_RLE", "PS_G4FAX(B/W)", "PS_G3FAX2D(B/W)", "PS_JPEG"};

// Counts each array, so the counts in kComLists follow the arrays' lengths.
template <std::size_t N>
constexpr int CountOf(const char* const (&)[N]) {
  return static_cast<int>(N);
}

// In the order of TComList.
const TComListInfo kComLists[kComListCount] = {
    {"JPEG_Com", 16, true, kJpegItems, CountOf(kJpegItems)},
    {"PNG_Com", 5, false, kPngItems, CountOf(kPngItems)},
    {"Tiff_Com", 1, false, kTiffItems, CountOf(kTiffItems)},
    {"JP2000_Com", 6, false, kJp2000Items, CountOf(kJp2000Items)},
    {"PDF_Com", 4, false, kPdfItems, CountOf(kPdfItems)},
    {"PS_Com", 3, false, kPsItems, CountOf(kPsItems)},
    // WebP, AVIF and HEIC take JPEG's quality list; their defaults are 80, 60 and 50.
    {"WEBP_Com", 14, true, kJpegItems, CountOf(kJpegItems)},
    {"AVIF_Com", 10, true, kJpegItems, CountOf(kJpegItems)},
    {"HEIC_Com", 8, true, kJpegItems, CountOf(kJpegItems)},
    // JPEG XL's default is 90, as libjxl's own tools code (distance 1).
    {"JXL_Com", 16, true, kJpegItems, CountOf(kJpegItems)},
};

// In the order of TEncoderFormat. Effort defaults: libwebp's method 4, libaom's speed 6, x265's
// "slow" preset, libjxl's effort 7 (its efforts run from 1 to 9).
const TEncoderInfo kEncoders[kEncoderFormatCount] = {
    {kTypeWebp, fmtWEBP, TComList::Webp, 6, 4, true, false, "WEBP_Lossless", "WEBP_Effort"},
    {kTypeAvif, fmtAVIF, TComList::Avif, 10, 4, true, true, "AVIF_Lossless", "AVIF_Effort"},
    {kTypeHeic, fmtHEIF, TComList::Heic, 9, 6, false, false, nullptr, "HEIC_Effort"},
    {kTypeJxl, fmtJXL, TComList::Jxl, 9, 7, true, false, "JXL_Lossless", "JXL_Effort", 1},
};

// A whole decimal integer, as the list texts are; false for anything else.
bool ParseInteger(const std::string& text, int* value) {
  // Succeeds only when from_chars consumes the whole text. "", "12a", " 12" and "+12" are refused,
  // because from_chars takes no leading blank or plus. A value out of int's range is refused too.
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// The same rule for a decimal number: "7", "0.5" or "1e2" are accepted only when they make up the
// whole text.
bool ParseNumber(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

int IntegerOr(const std::string& text, int fallback) {
  int value = 0;
  return ParseInteger(text, &value) ? value : fallback;
}

// Gives the writer's code for a TIFF list text. A fax item keeps its own code only for 1-bit
// pages; at any other depth it gives 5, LZW's code. TIFF_JPEG gives 7 only for grey or true
// colour, else 5. An unlisted text, such as TIFF_UNCOMPRESSED, gives 0.
int TiffCompressionOf(const std::string& text, bool blackWhite, int color) {
  const bool jpegColors = color == kColorGray || color == kColorTrueColor;
  if (text == "TIFF_CCITT1D(B/W)") return blackWhite ? 1 : 5;
  if (text == "TIFF_G3FAX1D(B/W)") return blackWhite ? 2 : 5;
  if (text == "TIFF_G3FAX2D(B/W)") return blackWhite ? 3 : 5;
  if (text == "TIFF_G4FAX(B/W)") return blackWhite ? 4 : 5;
  if (text == "TIFF_LZW") return 5;
  if (text == "TIFF_JPEG") return jpegColors ? 7 : 5;
  if (text == "TIFF_PACKBITS") return 8;
  if (text == "TIFF_ZIP") return 9;
  if (text == "TIFF_DEFLATE") return 10;
  if (text == "TIFF_LZMA") return 12;
  if (text == "TIFF_ZSTD") return 13;
  if (text == "TIFF_WEBP") return 14;
  return 0;
}

// -1 leaves the writer's value as it is. `colorLzw`: LZW for colour pages too, when the list's
// text is PDF_LZW (the batch tool's --compression lzw).
int PdfCompressionOf(const std::string& text, bool blackWhite, bool colorLzw = false) {
  // The order matters. Uncompressed and ZIP apply at any depth, and LZW applies to colour pages
  // only when colorLzw is set. Every other text on a colour page gives 4, the code
  // PagesCodedAsJpeg counts as JPEG. On a 1-bit page, PDF_JPEG and any unknown text give -1.
  if (text == "PDF_UNCOMPRESSED") return 0;
  if (text == "PDF_ZIP") return qv::pdf::kPdfFlate;
  if (text == "PDF_LZW" && colorLzw) return 5;
  if (!blackWhite) return 4;
  if (text == "PDF_LZW") return 5;
  if (text == "PDF_RLE") return 1;
  if (text == "PDF_G4FAX(B/W)") return 2;
  if (text == "PDF_G3FAX2D(B/W)") return 3;
  return -1;
}

// Colour pages always get 3, the code PagesCodedAsJpeg counts as JPEG. A 1-bit page gets 1 for G4,
// 2 for G3 and 0 for anything else.
int PsCompressionOf(const std::string& text, bool blackWhite) {
  if (!blackWhite) return 3;
  if (text == "PS_G4FAX(B/W)") return 1;
  if (text == "PS_G3FAX2D(B/W)") return 2;
  return 0;
}

// GIF keeps one transparent colour: pixels of alpha below kGifOpaqueFrom become it, the others
// are opaque. These are composed over the background by their alpha first, so that a soft edge
// blends into the background instead of showing its colour at full strength.
constexpr int kGifOpaqueFrom = 128;

// Only pixels the GIF will keep as opaque, but that are not fully opaque, are changed. The first
// pass finds whether any exist, so that a picture without them is never converted to 24-bit. When
// it cannot be made im24RGB, the pixels stay as they were.
void ComposeOpaquePart(TImBitmap& bitmap, TColor background) {
  TImBitmap* alpha = bitmap.AlphaChannelIfAny();
  if (alpha == nullptr || alpha->AlphaFull) return;
  bool partial = false;
  for (int y = 0; y < alpha->Height() && !partial; ++y) {
    const uint8_t* a = alpha->Scanline(y);
    partial = std::any_of(a, a + alpha->Width(),
                          [](uint8_t v) { return v >= kGifOpaqueFrom && v < 255; });
  }
  // EnsurePixelFormat can succeed yet leave another format, so the format is checked as well.
  if (!partial || !bitmap.EnsurePixelFormat({im24RGB}, true) || bitmap.PixelFormat() != im24RGB) {
    return;
  }
  alpha = bitmap.AlphaChannelIfAny();  // the conversion may have made it anew
  const TRGB c = ColorToRGB(background);
  // Scanline bytes run blue, green, red, so the background is laid out the same way and indexed
  // with p[i].
  const int back[3] = {c.b, c.g, c.r};
  bool changed = false;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* p = bitmap.Scanline(y);
    uint8_t* a = alpha->Scanline(y);
    for (int x = 0; x < bitmap.Width(); ++x, p += 3) {
      if (a[x] < kGifOpaqueFrom || a[x] == 255) continue;
      // As flattening composes: background + floor((colour − background) × alpha / 256).
      for (int i = 0; i < 3; ++i) {
        // The division rounds negative differences down, like positive ones. Example: colour 200,
        // background 100 and alpha 192 give diff 19200, step 75 and result 175. Colour 0,
        // background 255 and alpha 128 give diff −32640, step −128 and result 127.
        const int diff = (p[i] - back[i]) * a[x];
        const int step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
        p[i] = static_cast<uint8_t>(back[i] + step);
      }
      // Marked fully opaque, so that the GIF threshold keeps the pixel and a second call does not
      // compose it again.
      a[x] = 255;
      changed = true;
    }
  }
  if (changed) bitmap.Changed();
}

// The quality of an encoder's output: asked for outright (-Q), else the list's text.
int EncoderQuality(const TConvertOptions& options, const std::string& text, int fallback) {
  // An outright quality (options.JpegQuality above 0) wins for every encoder, not only for JPEG.
  if (options.JpegQuality > 0) return options.JpegQuality;
  int value = 0;
  return ParseInteger(text, &value) ? value : fallback;
}

// The encoder options of a WebP, AVIF, HEIC or JPEG XL output into the writer's parameters; in
// original-format mode (which never writes these formats today) their defaults.
void FillEncoderParams(const TConvertOptions& options, TIOParams& out, TEncoderFormat format,
                       const std::string& text, bool originalMode) {
  // The format's index selects its entries in options.Lossless and options.Effort. Lossless is
  // read only for rows that offer it, and original mode uses each row's default effort.
  const size_t f = static_cast<size_t>(format);
  const TEncoderInfo& info = kEncoders[f];
  const bool lossless = !originalMode && info.OffersLossless && options.Lossless[f];
  const int effort = originalMode ? info.EffortDefault : options.Effort[f];
  switch (format) {
    case TEncoderFormat::Webp:
      out.WebpQuality = EncoderQuality(options, text, 80);
      out.WebpLossless = lossless;
      out.WebpEffort = effort;
      break;
    case TEncoderFormat::Avif: {
      const int sampling = originalMode ? 0 : options.AvifSampling;
      out.AvifQuality = EncoderQuality(options, text, 60);
      out.AvifLossless = lossless;
      out.AvifEffort = effort;
      // The sampling items follow kSamplingItems: items 1 and 3 are 4:4:4, and items 2 and 3 are
      // 10-bit. Item 0, which original mode uses, is 4:2:0 at 8-bit.
      out.AvifChroma = sampling == 1 || sampling == 3 ? 444 : 420;
      out.AvifBitDepth = sampling >= 2 ? 10 : 8;
      break;
    }
    case TEncoderFormat::Heic:
      out.HeicQuality = EncoderQuality(options, text, 50);
      out.HeicEffort = effort;
      break;
    case TEncoderFormat::Jxl:
      out.JxlQuality = EncoderQuality(options, text, 90);
      out.JxlLossless = lossless;
      out.JxlEffort = effort;
      break;
  }
}

}  // namespace

// "PNG (*.png)" has its "*" at 5 and gives the text from after the star up to, not including, the
// last character: ".png". A text without "*", such as the original-format item, gives "".
std::string ExtensionOfTypeItem(const std::string& itemText) {
  const size_t star = itemText.find('*');
  if (star == std::string::npos || itemText.size() < star + 2) return std::string();
  return itemText.substr(star + 1, itemText.size() - star - 2);
}

// Row 0, the original-format item, is passed over, and only rows before kSourceKeptItemCount are
// searched.
bool IsOutputFormat(int formatId) {
  for (int i = 1; i < kSourceKeptItemCount; ++i) {
    if (kOutputItems[i].FormatId == formatId) return true;
  }
  return false;
}

const TComListInfo& ComListInfo(TComList list) {
  return kComLists[static_cast<int>(list)];
}

// JP2 and J2K share one list. The encoder types take the quality list named in their kEncoders
// row.
std::optional<TComList> ComListOfType(int typeIndex) {
  switch (typeIndex) {
    case kTypeJpeg:
      return TComList::Jpeg;
    case kTypePng:
      return TComList::Png;
    case kTypeTiff:
      return TComList::Tiff;
    case kTypeJp2:
    case kTypeJ2k:
      return TComList::Jp2000;
    case kTypePdf:
      return TComList::Pdf;
    case kTypePs:
      return TComList::Ps;
    default:
      break;
  }
  if (const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(typeIndex)) {
    return EncoderInfo(*encoder).Quality;
  }
  return std::nullopt;
}

const TEncoderInfo& EncoderInfo(TEncoderFormat format) {
  return kEncoders[static_cast<int>(format)];
}

std::optional<TEncoderFormat> EncoderFormatOfType(int typeIndex) {
  for (int f = 0; f < kEncoderFormatCount; ++f) {
    if (kEncoders[f].TypeIndex == typeIndex) return static_cast<TEncoderFormat>(f);
  }
  return std::nullopt;
}

// For TIFF, the text adds, after an arrow, the item whose code the writer will actually use at the
// chosen colour depth. That item is found by computing each item's code as a 1-bit true-colour
// page, where every item keeps a code of its own. Example: TIFF_G4FAX(B/W) at grey gives 5, which
// matches TIFF_LZW, so the text reads "TIFF_G4FAX(B/W) → TIFF_LZW".
std::string ComItemText(const TConvertOptions& options, TComList list, int index) {
  const TComListInfo& info = ComListInfo(list);
  if (index < 0 || index >= info.Count) return std::string();
  const std::string item = info.Items[index];
  if (list != TComList::Tiff) return item;
  // The item whose own code is the one the writer uses for these colours.
  const int color = options.ComboBoxColor;
  const bool blackWhite = color == kColorBlackWhite;
  const int used = TiffCompressionOf(item, blackWhite, color);
  for (int i = 0; i < info.Count; ++i) {
    if (TiffCompressionOf(info.Items[i], true, kColorTrueColor) == used) {
      return i == index ? item : item + " \u2192 " + info.Items[i];
    }
  }
  return item;
}

// Gives empty text for types without a list and for an index outside the list, such as a negative
// one.
std::string ComText(const TConvertOptions& options) {
  const std::optional<TComList> list = ComListOfType(options.ComboBoxType);
  if (!list) return std::string();
  const TComListInfo& info = ComListInfo(*list);
  const int index = options.ComIndex[static_cast<size_t>(*list)];
  return index >= 0 && index < info.Count ? info.Items[index] : std::string();
}

// Indexes are stored per list, so each list keeps its own choice when the type changes, and JP2
// and J2K share theirs.
void ComboBoxComChange(TConvertOptions& options, int index) {
  if (const std::optional<TComList> list = ComListOfType(options.ComboBoxType)) {
    options.ComIndex[static_cast<size_t>(*list)] = index;
  }
}

std::string PaperItemText(int index) {
  return index >= 0 && index < kPaperItemCount ? kPaperSizes[index].Name : std::string();
}

// PaperIndexFromName gives the -1 passed in for an unknown name. Codes at or past kPaperItemCount
// are not list items, so they give -1 too.
int PaperItemOfName(const std::string& name) {
  const int code = PaperIndexFromName(name, -1);
  return code < kPaperItemCount ? code : -1;
}

// One centimetre is 0.3937 inch of 72 points, rounded to the nearest point. Example: 2 cm gives
// 56.69, which becomes 57.
int PdfMarginPoints(int centimetres) {
  return static_cast<int>(std::lround(centimetres * 0.3937007874 * 72));
}

// Tells which controls the window shows for a type index. The EXIF box appears for the original
// type and for output types whose format holds metadata; KeepsMetadata also depends on it.
TTypeControls ComboBoxTypeControls(int typeIndex) {
  TTypeControls c;
  const int t = typeIndex;
  c.InOne = t == kTypePdf || t == kTypePs || t == kTypeTiff || t == kTypeDcx;
  c.Paper = t == kTypePdf || t == kTypePs;
  c.Margin = t == kTypePdf;
  c.Encoder = EncoderFormatOfType(t);
  c.LabelQuality = t == kTypeJpeg || c.Encoder.has_value();
  c.LabelCompression = t == kTypePng || t == kTypeTiff || t == kTypeJp2 || t == kTypeJ2k ||
                       t == kTypePdf || t == kTypePs;
  c.Com = c.LabelQuality || c.LabelCompression;
  c.Exif = t == kTypeOriginal || (IsOutputType(t) && HoldsMetadata(kOutputItems[t].FormatId));
  // Below the quality list; the AVIF sampling list takes that row, so a row lower there.
  c.ExifTop = !c.Com ? 95 : c.Encoder && EncoderInfo(*c.Encoder).OffersSampling ? 150 : 121;
  if (c.Com) c.List = ComListOfType(t);
  // Only GIF, PDF and the original type have a note; every other type leaves StatusKey empty.
  if (t == kTypeGif) {
    c.StatusKey = "MS_ForGif";
  } else if (t == kTypePdf) {
    c.StatusKey = "MS_ForPDF";
  } else if (t == kTypeOriginal) {
    c.StatusKey = "MS_ForOriginal";
  }
  return c;
}

// Falls back to MS_Ready when the type has no note or the language left the note empty.
std::string StatusPaneText(int typeIndex, const TMessageTable& messages) {
  const TTypeControls c = ComboBoxTypeControls(typeIndex);
  if (!c.StatusKey.empty() && !messages.Text(c.StatusKey).empty()) {
    return messages.Text(c.StatusKey);
  }
  return messages.Text("MS_Ready");
}

// The order of steps is fixed: depth and dither, alpha background, colour space, resolution, the
// format's fields, and CarryMetadata last. In originalMode the list text is ignored and each
// format takes its built-in defaults; PS and PDF also get no paper or margin.
void FillWriterParams(const TConvertOptions& options, TImageIO& writer, TImageIO& reader,
                      int formatId, bool originalMode) {
  TIOParams& out = writer.Params();
  // "As the source" not yet resolved for a picture (OptionsForSource) writes true colour.
  const int color =
      options.ComboBoxColor == kColorAsSource ? kColorTrueColor : options.ComboBoxColor;
  const bool blackWhite = color == kColorBlackWhite;

  // Colour depth.
  if (color >= 0 && color < kColorItemCount) {
    out.BitsPerSample = kColorDepths[color].BitsPerSample;
    out.SamplesPerPixel = kColorDepths[color].SamplesPerPixel;
  }
  out.Dither = options.CheckBoxDither;
  // Writers that drop alpha for the chosen depth (1-bit PNG and TIFF, JPEG-coded TIFF pages)
  // compose it over the same colour as FlattenAlpha.
  out.AlphaBackground = ColorToRGB(options.PanelBackground);
  // Grey, and 1-bit pictures kept as the source (JPEG and JPEG 2000 have no 1-bit form).
  if (color == kColorGray || (blackWhite && options.ColorFromSource)) {
    if (formatId == fmtJPEG) out.JpegColorSpace = 1;
    if (formatId == fmtJP2 || formatId == fmtJ2K) out.J2000ColorSpace = 0;
  }

  // Resolution: forced, or the source's horizontal DPI on both axes.
  if (options.CheckBoxDPI) {
    out.SetDpiX(options.SpinEditDPI);
    out.SetDpiY(options.SpinEditDPI);
    out.SetDpi(options.SpinEditDPI);
  } else {
    const TIOParams& in = reader.Params();
    out.SetDpiX(in.DpiX());
    out.SetDpiY(in.DpiY());
    out.SetDpi(in.DpiX());
  }

  const std::string text = originalMode ? std::string() : ComText(options);
  switch (formatId) {
    case fmtBMP:
      // Run-length coding is used only for the 16- and 256-colour items (2 and 6).
      out.BmpRleCompression = color == 2 || color == 6 ? 1 : 0;
      break;
    case fmtJPEG:
      if (options.JpegQuality > 0) {
        out.JpegQuality = options.JpegQuality;  // asked for outright
      } else {
        out.JpegQuality = originalMode ? 80 : IntegerOr(text, 80);
      }
      break;
    case fmtPNG:
      out.PngFilter = 2;
      out.PngCompressionLevel = originalMode ? 5 : IntegerOr(text, 5);
      break;
    case fmtJP2:
    case fmtJ2K: {
      // Original mode, or a text that is not a number, uses 7, which becomes 0.07.
      double rate = 7;
      if (!originalMode && !ParseNumber(text, &rate)) rate = 7;
      out.J2000Rate = rate / 100;
      break;
    }
    case fmtTIFF:
      if (originalMode && blackWhite && options.ColorFromSource) {
        out.TiffCompression = 4;  // a 1-bit source keeps its fax coding
      } else if (originalMode) {
        out.TiffCompression = color == kColorGray || color == kColorTrueColor ? 7 : 5;
      } else {
        out.TiffCompression = TiffCompressionOf(text, blackWhite, color);
      }
      // JpegCodedQuality reports this quality only when the TIFF code is 7.
      if (options.JpegQuality > 0) out.TiffJpegQuality = options.JpegQuality;
      break;
    case fmtPS:
      if (options.JpegQuality > 0) out.JpegQuality = options.JpegQuality;
      if (originalMode) {
        out.PsCompression = blackWhite ? 1 : 3;
      } else {
        out.PsCompression = PsCompressionOf(text, blackWhite);
        // An empty or unknown paper text gives -1 here.
        out.SetPsPaper(PaperIndexFromName(PaperItemText(options.ComboBoxPaper), -1));
      }
      break;
    case fmtPDF:
      if (options.JpegQuality > 0) out.JpegQuality = options.JpegQuality;
      if (originalMode) {
        // Colour pages get 4, 1-bit pages from a 1-bit source get 2, and black and white chosen by
        // the user gets 5.
        out.PdfCompression = blackWhite ? (options.ColorFromSource ? 2 : 5) : 4;
      } else {
        // A -1 from PdfCompressionOf keeps whatever the writer's parameters already held.
        if (const int code = PdfCompressionOf(text, blackWhite, options.PdfColorLzw); code >= 0) {
          out.PdfCompression = code;
        }
        out.SetPdfPaper(PaperIndexFromName(PaperItemText(options.ComboBoxPaper), -1));
        out.PdfMargin = PdfMarginPoints(options.SpinEditMargin);
      }
      break;
    default:
      // kEncoders holds distinct formats, so at most one row matches. Other formats get no field
      // of their own.
      for (int f = 0; f < kEncoderFormatCount; ++f) {
        if (kEncoders[f].FormatId != formatId) continue;
        FillEncoderParams(options, out, static_cast<TEncoderFormat>(f), text, originalMode);
      }
      break;
  }
  // CarryMetadata comes last, because it updates the EXIF pixel dimensions from writer.Bitmap().
  CarryMetadata(options, reader.Params(), out, formatId, writer.Bitmap());
}

// Throwaway writer and reader let it ask FillWriterParams exactly as a run would. The result is 0
// whenever the output is not coded as JPEG.
int JpegCodedQuality(const TConvertOptions& options, int formatId, bool originalMode) {
  TImageIO writer, reader;
  FillWriterParams(options, writer, reader, formatId, originalMode);
  const TIOParams& out = writer.Params();
  switch (formatId) {
    case fmtJPEG:
      return out.JpegQuality;
    case fmtTIFF:
      return out.TiffCompression == 7 ? out.TiffJpegQuality : 0;
    case fmtPDF:
    case fmtPS:
      return PagesCodedAsJpeg(options, formatId, originalMode) ? out.JpegQuality : 0;
    default:
      return 0;
  }
}

// Reads ComboBoxColor as stored, so an unresolved "As the source" counts as colour, the same way
// FillWriterParams writes true colour. The codes it tests, 4 for PDF and 3 for PS, are the ones
// FillWriterParams sets.
bool PagesCodedAsJpeg(const TConvertOptions& options, int formatId, bool originalMode) {
  const bool blackWhite = options.ComboBoxColor == kColorBlackWhite;
  const std::string text = originalMode ? std::string() : ComText(options);
  if (formatId == fmtPDF)
    return originalMode ? !blackWhite
                        : PdfCompressionOf(text, blackWhite, options.PdfColorLzw) == 4;
  if (formatId == fmtPS) return originalMode ? !blackWhite : PsCompressionOf(text, blackWhite) == 3;
  return false;
}

// Returns true for JPEG XL, and for PDF or PS pages coded as JPEG, but never once a quality was
// asked for outright.
bool TakesJpegData(const TConvertOptions& options, int formatId, bool originalMode) {
  if (options.JpegQuality > 0) return false;
  return formatId == fmtJXL || PagesCodedAsJpeg(options, formatId, originalMode);
}

// Any format absent here, GIF included, has its alpha handled by FlattenAlpha.
bool KeepsAlpha(int formatId) {
  switch (formatId) {
    case fmtTIFF:
    case fmtICO:
    case fmtCUR:
    case fmtPNG:
    case fmtTGA:
    case fmtPSD:
    case fmtWEBP:
    case fmtAVIF:
    case fmtHEIF:
    case fmtJXL:
      return true;
    default:
      return false;
  }
}

// Shows the alpha as the file will hold it: flattened or composed first, then for GIF each value
// set to 0 or 255 at the kGifOpaqueAlpha threshold.
void AlphaAsWritten(TImBitmap& bitmap, int formatId, TColor background) {
  FlattenAlpha(bitmap, formatId, background);
  if (formatId != fmtGIF || !bitmap.HasAlphaChannel()) return;
  TImBitmap& alpha = *bitmap.AlphaChannel();
  for (int y = 0; y < alpha.Height(); ++y) {
    uint8_t* row = alpha.Scanline(y);
    for (int x = 0; x < alpha.Width(); ++x) row[x] = row[x] < kGifOpaqueAlpha ? 0 : 255;
  }
  alpha.AlphaFull = false;
}

// GIF keeps its channel for the transparent colour and only composes its partly opaque pixels.
// Other formats that drop alpha lose the channel over the background, with the colour's top byte
// masked off.
void FlattenAlpha(TImBitmap& bitmap, int formatId, TColor background) {
  if (!bitmap.HasAlphaChannel() || KeepsAlpha(formatId)) return;
  if (formatId == fmtGIF) {
    ComposeOpaquePart(bitmap, background);
  } else {
    bitmap.RemoveAlphaChannel(true, background & 0xFFFFFF);
  }
}

// Decides by pixel format first and looks at the parameters only for other formats. Map entries
// are capped at 256, and an im8p picture without a count reads as 256 colours.
TSourceDepth SourceDepthOf(const TIOParams& params, TImPixelFormat loaded) {
  const int entries = std::min(params.ColorMapCount, 256);
  switch (loaded) {
    case im1g:
      return {TSourceKind::BlackWhite, 2};
    case im8p:
      return {TSourceKind::Palette, entries > 0 ? entries : 256};
    case im8g:
    case im16g:
      return {TSourceKind::Grey, 0};
    default:
      break;
  }
  const int samples = params.SamplesPerPixel;
  // A map of at most two entries, each pure black or pure white, is 1-bit. A count with an empty
  // ColorMap still reads as a palette, because the all_of over no entries is refused by the empty
  // check.
  if (entries > 0 && samples == 1 && params.BitsPerSample <= 8) {
    // A map of black and white (in either order) is a 1-bit picture.
    const bool blackWhite =
        entries <= 2 &&
        std::all_of(params.ColorMap.begin(),
                    params.ColorMap.begin() + std::min<std::size_t>(params.ColorMap.size(), 2),
                    [](const TRGB& c) {
                      return (c.r == 0 && c.g == 0 && c.b == 0) ||
                             (c.r == 255 && c.g == 255 && c.b == 255);
                    });
    if (blackWhite && !params.ColorMap.empty()) return {TSourceKind::BlackWhite, 2};
    return {TSourceKind::Palette, entries};
  }
  if (samples == 1 && params.BitsPerSample == 1) return {TSourceKind::BlackWhite, 2};
  // One sample, or grey and alpha.
  if (samples == 1 || samples == 2) return {TSourceKind::Grey, 0};
  return {TSourceKind::Color, 0};
}

// Returns the options unchanged unless the colour is "As the source". A 1-bit source also sets
// ColorFromSource, which FillWriterParams reads for its grey, TIFF and PDF choices.
TConvertOptions OptionsForSource(const TConvertOptions& options, int formatId,
                                 const TIOParams& params, TImPixelFormat loaded) {
  TConvertOptions result = options;
  if (options.ComboBoxColor != kColorAsSource) return result;
  const TSourceDepth depth = SourceDepthOf(params, loaded);
  // The writers that store indexed pixels (PSD writes what the pipeline hands it: true colour).
  const bool palettes = formatId == fmtBMP || formatId == fmtPNG || formatId == fmtGIF ||
                        formatId == fmtTIFF || formatId == fmtPCX || formatId == fmtTGA ||
                        formatId == fmtDCX;
  switch (depth.Kind) {
    case TSourceKind::BlackWhite:
      result.ComboBoxColor = kColorBlackWhite;
      result.ColorFromSource = true;
      break;
    case TSourceKind::Grey:
      result.ComboBoxColor = kColorGray;
      break;
    case TSourceKind::Palette: {
      result.ComboBoxColor = kColorTrueColor;
      if (!palettes) break;
      // 16, 32, 64, 128 or 256 colours: items 2 to 6.
      int item = 2;
      while (item < 6 && (4 << item) < depth.Colors) ++item;
      result.ComboBoxColor = item;
      break;
    }
    case TSourceKind::Color:
      result.ComboBoxColor = kColorTrueColor;
      break;
  }
  return result;
}

bool HoldsMetadata(int formatId) {
  switch (formatId) {
    case fmtJPEG:
    case fmtPNG:
    case fmtTIFF:
    case fmtPSD:
    case fmtWEBP:
    case fmtAVIF:
    case fmtHEIF:
    case fmtJXL:
      return true;
    default:
      return false;
  }
}

// Only true colour, or an unresolved "As the source", carries a profile, and only into formats
// that hold metadata or into PDF.
bool HoldsColourProfile(int formatId, int colorIndex) {
  // "As the source" not resolved for a picture writes true colour.
  if (colorIndex != kColorTrueColor && colorIndex != kColorAsSource) return false;
  return HoldsMetadata(formatId) || formatId == fmtPDF;
}

bool HoldsIptc(int formatId) {
  return formatId == fmtJPEG || formatId == fmtPNG || formatId == fmtTIFF || formatId == fmtPSD;
}

// Metadata is kept only when all three hold: the format holds it, the box is checked, and the
// chosen type shows that box.
bool KeepsMetadata(const TConvertOptions& options, int formatId) {
  return HoldsMetadata(formatId) && options.CheckBoxExif &&
         ComboBoxTypeControls(options.ComboBoxType).Exif;
}

void CarryMetadata(const TConvertOptions& options, const TIOParams& source, TIOParams& out,
                   int formatId, const TImBitmap* written) {
  // The same object as source and out returns before anything is touched.
  if (&source == &out) return;
  // The colour profile describes the pixels: it goes wherever they go. A reader that converted
  // them to sRGB has dropped it.
  out.InputICCProfile = source.InputICCProfile;
  // JPEG data copied as it is carries its own segments: they go only where metadata is kept.
  out.StripMetadata = !KeepsMetadata(options, formatId);
  if (out.StripMetadata) return;
// Copies, by name, each field listed by QV_IOPARAMS_EXIF.
#define QV_CARRY(type, name, def) out.name = source.name;
  QV_IOPARAMS_EXIF(QV_CARRY)
#undef QV_CARRY
  out.ExifThumbnail.reset();
  if (source.ExifThumbnail && !source.ExifThumbnail->IsEmpty()) {
    out.ExifThumbnail = std::make_unique<TImBitmap>();
    out.ExifThumbnail->Assign(source.ExifThumbnail.get());
  }
  out.IptcItems = source.IptcItems;

  // The orientation the output states: the pipeline's turn or mirror leaves the pixels as the
  // user saw and set them, so no viewer may turn them again; otherwise the EXIF value (1 when the
  // reader turned the picture upright), which the XMP value follows.
  const bool turned =
      options.CheckBoxRotate && options.ComboBoxRote >= 0 && options.ComboBoxRote <= 4;
  std::string xmp = source.Xmp();
  // Rotation items 0 to 4 count as a turn. The output then states orientation 1 in both EXIF and
  // XMP.
  if (turned) {
    out.ExifOrientation = 1;
    xmp = qv::xmp::WithOrientation(xmp, 1);
  } else if (source.HasExif) {
    // Without EXIF, the XMP stays as the source had it.
    xmp = qv::xmp::WithOrientation(xmp, source.ExifOrientation > 0 ? source.ExifOrientation : 1);
  }
  out.SetXmp(xmp);
  if (written != nullptr && !written->IsEmpty()) {
    // Only the dimensions the source stated (above 0) are set to the written size.
    if (out.ExifPixelXDimension > 0) out.ExifPixelXDimension = written->Width();
    if (out.ExifPixelYDimension > 0) out.ExifPixelYDimension = written->Height();
  }
}

// Names, comma-separated, what will be carried, for example "EXIF, XMP, ICC profile". A profile
// counts only when it is valid RGB and differs from the reader's default profile.
std::string CarriedMetadata(const TConvertOptions& options, const TIOParams& source, int formatId) {
  std::vector<std::string> kinds;
  if (KeepsMetadata(options, formatId)) {
    if (source.HasExif) kinds.emplace_back("EXIF");
    if (!source.Xmp().empty()) kinds.emplace_back("XMP");
    if (HoldsIptc(formatId) && !source.IptcItems.empty()) kinds.emplace_back("IPTC");
  }
  const TImICC& profile = source.InputICCProfile;
  if (HoldsColourProfile(formatId, options.ComboBoxColor) && profile.IsValid() &&
      profile.ColorSpace() == kIccSigRgb && profile.Raw() != source.DefaultICCProfile.Raw()) {
    kinds.emplace_back("ICC profile");
  }
  std::string text;
  for (const std::string& kind : kinds) text += (text.empty() ? "" : ", ") + kind;
  return text;
}

// When the output cannot hold the source's RGB profile, maps the pixels, or an im8p palette, to
// sRGB. It then clears the bitmap's and the source's profile, so neither is written or applied
// again. It returns false only when the transform cannot be created; a case with nothing to map
// returns true.
bool MatchColoursToOutput(const TConvertOptions& options, TImBitmap& bitmap, TIOParams& source,
                          int formatId) {
  TImICC& profile = source.InputICCProfile;
  if (HoldsColourProfile(formatId, options.ComboBoxColor) || !profile.IsValid() ||
      profile.ColorSpace() != kIccSigRgb || profile.Raw() == source.DefaultICCProfile.Raw()) {
    return true;
  }
  const TImPixelFormat format = bitmap.PixelFormat();
  if (format != im24RGB && format != im8p) return true;  // grey, bits: no RGB samples to map
  qv::ProfileToSrgb transform;
  if (!transform.Create(profile, false)) return false;
  if (format == im24RGB) {
    for (int y = 0; y < bitmap.Height(); ++y) {
      uint8_t* row = bitmap.Scanline(y);
      transform.Apply(row, row, bitmap.Width());
    }
  } else {
    for (int i = 0; i < bitmap.PaletteUsed(); ++i) {
      const TRGB c = bitmap.PaletteEntry(i);
      // The transform takes blue, green, red bytes as the scanlines hold them, so each palette
      // entry is laid out that way and read back reversed.
      uint8_t bgr[3] = {c.b, c.g, c.r};
      transform.Apply(bgr, bgr, 1);
      bitmap.SetPaletteEntry(i, MakeRGB(bgr[2], bgr[1], bgr[0]));
    }
  }
  bitmap.Changed();
  bitmap.ImageProfile().Clear();
  profile.Clear();
  return true;
}

// Replaces the picture with what the lossy encoder would give, by encoding a copy into memory with
// the run's parameters and decoding it again. It returns false and leaves the picture untouched
// for a type without an encoder, an empty picture, lossless output, or a failed encode or decode.
bool ShowCodedResult(const TConvertOptions& options, TImBitmap& picture) {
  const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(options.ComboBoxType);
  if (!encoder || picture.IsEmpty()) return false;
  const size_t f = static_cast<size_t>(*encoder);
  if (EncoderInfo(*encoder).OffersLossless && options.Lossless[f]) return false;
  const int formatId = EncoderInfo(*encoder).FormatId;
  TImBitmap coded;
  coded.Assign(&picture);
  std::vector<uint8_t> bytes;
  {
    // The writer works on the copy, so flattening its alpha leaves the picture unchanged. `none`
    // supplies a reader's default parameters.
    TImageIO writer(&coded), none;
    FillWriterParams(options, writer, none, formatId, false);
    FlattenAlpha(coded, formatId);
    if (!writer.SaveToMemory(bytes, formatId)) return false;
  }
  TImBitmap decoded;
  TImageIO reader(&decoded);
  qv::ByteReader in = qv::ByteReader::FromMemory(bytes.data(), bytes.size());
  if (!reader.LoadFromStream(in)) return false;
  picture.Assign(&decoded);
  return true;
}
