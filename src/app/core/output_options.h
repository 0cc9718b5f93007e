// The output side of the options: the fixed lists of the general tab (output formats, colour
// depths, the quality/compression list of each format, paper sizes), which of its controls the
// chosen output format shows, and how the options fill the writer's parameters around each save.
#pragma once

#include <optional>
#include <string>

#include "app/core/convert_options.h"

class TImageIO;
class TImBitmap;
class TIOParams;
class TMessageTable;

// ---- output formats -----------------------------------------------------------------------------

// One item of the output-format list: its text, the extension written and the format id. Items 1
// to 18 are never translated; item 0 shows the MS_Original text of the language and keeps each
// source's own format (its extension and id are empty and 0 here).
struct TOutputItem {
  const char* Text;
  const char* Extension;
  int FormatId;
};
inline constexpr int kOutputItemCount = 19;
extern const TOutputItem kOutputItems[kOutputItemCount];
// Items 1 … 14 are the formats a source keeps in original-format mode. The later items (WebP,
// AVIF, HEIC, JPEG XL, appended at the end of the list) are written when chosen, and sources in
// those formats still become JPEG in original-format mode, as they did before these writers came.
inline constexpr int kSourceKeptItemCount = 15;

// Indexes of the output-format list.
inline constexpr int kTypeOriginal = 0;
inline constexpr int kTypeBmp = 1;
inline constexpr int kTypeJpeg = 2;
inline constexpr int kTypePng = 3;
inline constexpr int kTypeGif = 4;
inline constexpr int kTypeTiff = 5;
inline constexpr int kTypePcx = 6;
inline constexpr int kTypeTga = 7;
inline constexpr int kTypePsd = 8;
inline constexpr int kTypeJp2 = 9;
inline constexpr int kTypeJ2k = 10;
inline constexpr int kTypeDcx = 11;
inline constexpr int kTypeWbmp = 12;
inline constexpr int kTypePdf = 13;
inline constexpr int kTypePs = 14;
inline constexpr int kTypeWebp = 15;
inline constexpr int kTypeAvif = 16;
inline constexpr int kTypeHeic = 17;
inline constexpr int kTypeJxl = 18;

// True for an index of the output-format list.
inline bool IsOutputType(int typeIndex) {
  return typeIndex >= 0 && typeIndex < kOutputItemCount;
}

// The text of an output item after the "*" up to, not including, its last character:
// "JPEG (*.jpg)" gives ".jpg"; "" when there is no "*".
std::string ExtensionOfTypeItem(const std::string& itemText);

// True exactly for the format ids a source keeps in original-format mode (items 1 … 14 of the
// output-format list).
bool IsOutputFormat(int formatId);

// ---- colour depths ------------------------------------------------------------------------------

inline constexpr int kColorItemCount = 9;
// The colour list: the built-in texts and those every language but Chinese uses.
extern const char* const kColorItemsChinese[kColorItemCount];
extern const char* const kColorItemsEnglish[kColorItemCount];
// What the writer gets for each colour item.
struct TColorDepth {
  int BitsPerSample;
  int SamplesPerPixel;
};
extern const TColorDepth kColorDepths[kColorItemCount];
inline constexpr int kColorBlackWhite = 0;
inline constexpr int kColorGray = 1;
inline constexpr int kColorTrueColor = 7;
// "As the source": each picture keeps its own kind (see OptionsForSource).
inline constexpr int kColorAsSource = 8;

// ---- quality and compression lists --------------------------------------------------------------

struct TComListInfo {
  const char* Key;           // Convert.ini key of the remembered position
  int DefaultIndex;          // its default
  bool Quality;              // labelled "quality" (JPEG) rather than "compression"
  const char* const* Items;  // the items, in order
  int Count;
};
const TComListInfo& ComListInfo(TComList list);
// The list the output item shows, if it has one.
std::optional<TComList> ComListOfType(int typeIndex);
// The current text of the quality/compression list for the chosen output format: the item at the
// remembered position; "" when the format has no list or the position is outside it.
std::string ComText(const TConvertOptions& options);
// The text the window shows for item `index` of `list` under these options: the item itself, or,
// when the writer uses something else for the chosen colours (a black-and-white TIFF compression
// for colour output, JPEG for colours it cannot hold), the item, " → " and what is used.
std::string ComItemText(const TConvertOptions& options, TComList list, int index);
// The handler of the quality/compression list: its new position becomes the remembered one of the
// chosen format's list (JP2 and J2K share theirs). No effect for a format without a list.
void ComboBoxComChange(TConvertOptions& options, int index);

// ---- encoder options ----------------------------------------------------------------------------

// What the encoder of a WebP, AVIF, HEIC or JPEG XL output offers beside its quality list, and the
// Convert.ini keys that remember the choices. A new output of that kind adds a TEncoderFormat
// value and a row here; the window, the batch tool, the settings, the writer's parameters and the
// preview take it from there.
struct TEncoderInfo {
  int TypeIndex;            // its item of the output-format list
  int FormatId;             // the format written
  TComList Quality;         // its quality list (labelled "quality")
  int EffortMax;            // effort EffortMin … EffortMax, the lowest the fastest
  int EffortDefault;        // the library's usual speed
  bool OffersLossless;      // a "lossless" choice
  bool OffersSampling;      // the AVIF chroma sampling and depth list
  const char* LosslessKey;  // Convert.ini keys (nullptr where not offered)
  const char* EffortKey;
  int EffortMin = 0;  // the library's fastest effort
};
const TEncoderInfo& EncoderInfo(TEncoderFormat format);
// The encoder options an output item offers, if any.
std::optional<TEncoderFormat> EncoderFormatOfType(int typeIndex);
// The AVIF sampling list: chroma sampling and bits per sample of each item.
inline constexpr int kSamplingItemCount = 4;
extern const char* const kSamplingItems[kSamplingItemCount];

// ---- paper --------------------------------------------------------------------------------------

// The paper list offers the paper table without its last entry ("Auto").
inline constexpr int kPaperItemCount = 12;
inline constexpr int kDefaultPaperItem = 4;  // "A4"
// The text of a paper item ("" outside the list).
std::string PaperItemText(int index);
// A paper item by name, ignoring case; -1 when there is none.
int PaperItemOfName(const std::string& name);

// The PDF margin in points for a margin in whole centimetres.
int PdfMarginPoints(int centimetres);

// ---- controls shown for an output format --------------------------------------------------------

// Which controls of the general tab show for an item of the output-format list (-1: none chosen).
struct TTypeControls {
  bool InOne = false;             // CheckBoxInOne: PDF, PS, TIFF, DCX
  bool Paper = false;             // ComboBoxPaper, LabelPaper: PDF, PS
  bool Margin = false;            // SpinEditMargin, LabelMargin, LabelCM: PDF
  bool LabelQuality = false;      // JPEG
  bool LabelCompression = false;  // PNG, TIFF, JP2, J2K, PDF, PS
  bool Com = false;               // ComboBoxCom: when either label shows
  bool Exif = false;              // CheckBoxExif ("keep metadata"): original format and the
                                  // outputs that hold metadata (HoldsMetadata)
  int ExifTop = 95;               // top edge of CheckBoxExif: 121 below a shown ComboBoxCom,
                                  // 150 below the AVIF sampling
  std::optional<TComList> List;   // the list ComboBoxCom is filled with
  std::string StatusKey;          // message key of the status pane text
  // WebP, AVIF, HEIC, JPEG XL: the encoder's options (effort, and lossless and sampling where
  // offered).
  std::optional<TEncoderFormat> Encoder;
};
TTypeControls ComboBoxTypeControls(int typeIndex);
// The status pane text for an output item: the GIF, PDF or original-format note of the message
// table when that text is not empty, else MS_Ready.
std::string StatusPaneText(int typeIndex, const TMessageTable& messages);

// ---- around each save ---------------------------------------------------------------------------

// The JPEG quality the writer of `formatId` codes with under these options (JPEG files, and TIFF,
// PDF and PostScript pages coded as JPEG), as FillWriterParams sets it; 0 when that writer codes
// no JPEG with them.
int JpegCodedQuality(const TConvertOptions& options, int formatId, bool originalMode);

// True when the writer of `formatId` will code colour pages as JPEG with these options (PDF code
// 4, PostScript code 3), as FillWriterParams sets it.
bool PagesCodedAsJpeg(const TConvertOptions& options, int formatId, bool originalMode);

// True when a JPEG source can reach the writer of `formatId` as its JPEG data rather than as
// pixels: JPEG-coded PDF and PostScript pages, and JPEG XL files (the JPEG data recompressed
// losslessly, from which the JPEG file can be rebuilt), unless a JPEG quality is asked for
// outright. The run does so when no step changes the pixels.
bool TakesJpegData(const TConvertOptions& options, int formatId, bool originalMode);

// Fills the writer's parameters from the options: colour depth, DPI (forced, or the reader's),
// and the options of the format `formatId`. In original-format mode the quality/compression list
// and the paper are ignored and fixed values are used.
void FillWriterParams(const TConvertOptions& options, TImageIO& writer, TImageIO& reader,
                      int formatId, bool originalMode);

// For formats that do not store alpha: composes the image over `background` (0x00BBGGRR, white
// unless the options say otherwise) by its alpha and drops the alpha channel. For GIF, which holds
// one transparent colour: pixels of alpha from 128 up are composed over `background` and become
// opaque; those below stay transparent.
void FlattenAlpha(TImBitmap& bitmap, int formatId, TColor background = 0xFFFFFF);
// True for the formats written with their alpha channel, which FlattenAlpha leaves as they are.
bool KeepsAlpha(int formatId);

// ---- colours as the source ----------------------------------------------------------------------

// What a source holds, from the reader's parameters and the pixel format it was loaded in.
enum class TSourceKind { BlackWhite, Grey, Palette, Color };
struct TSourceDepth {
  TSourceKind Kind = TSourceKind::Color;
  int Colors = 0;  // palettes: the number of entries
};
TSourceDepth SourceDepthOf(const TIOParams& params, TImPixelFormat loaded);

// The options for one picture written as `formatId`: with "As the source" chosen, the colour item
// that keeps the picture's kind (1-bit: black and white, with ColorFromSource set; grey: grey
// scale; a palette of n entries, for formats that hold a palette: the smallest list item of at
// least n colours; anything else: true colour); otherwise the options as they are.
TConvertOptions OptionsForSource(const TConvertOptions& options, int formatId,
                                 const TIOParams& params, TImPixelFormat loaded);

// ---- metadata and colour profiles ---------------------------------------------------------------

// True for the output formats whose writers embed EXIF, XMP and IPTC (each what the format holds):
// JPEG, PNG, TIFF, PSD, and EXIF and XMP in WebP, AVIF, HEIC and JPEG XL.
bool HoldsMetadata(int formatId);

// True for the formats whose writers embed IPTC records beside EXIF and XMP: JPEG, PNG, TIFF and
// PSD (WebP, AVIF, HEIC and JPEG XL hold EXIF and XMP only).
bool HoldsIptc(int formatId);

// True when the writer of `formatId` embeds an RGB colour profile in what it writes under these
// colour options: true colour (or "as the source" not yet resolved for a picture) into JPEG, PNG,
// TIFF, PSD, WebP, AVIF, HEIC, JPEG XL and PDF.
bool HoldsColourProfile(int formatId, int colorIndex);

// True when the source's metadata goes to the outputs in `formatId`: the format holds metadata,
// and the one "keep metadata" box (CheckBoxExif) shows for the chosen output and is checked. Off,
// every writer leaves EXIF, XMP and IPTC out (the colour profile follows its own rule).
bool KeepsMetadata(const TConvertOptions& options, int formatId);

// The one place where what a source carries reaches the writer's parameters (FillWriterParams calls
// it after the per-format options). The colour profile always goes with the pixels (writers that
// hold one embed it). With KeepsMetadata also the EXIF fields (with their thumbnail), the XMP
// packet and the IPTC records; the orientation they state is set to 1 when the pipeline turns or
// mirrors the picture (a reader that turned it upright has set the EXIF value to 1 already, and
// the XMP value follows the EXIF one), and the EXIF pixel dimensions become those of `written`
// (the bitmap being written, when there is one). Writers take them from the usual fields:
// HasExif and the EXIF fields, Xmp(), IptcItems, InputICCProfile.
void CarryMetadata(const TConvertOptions& options, const TIOParams& source, TIOParams& out,
                   int formatId, const TImBitmap* written);

// What CarryMetadata hands from `source` to the writer of `formatId` that the writer embeds, for
// reports: "EXIF", "XMP", "IPTC", "ICC profile", joined by ", "; "" when nothing.
std::string CarriedMetadata(const TConvertOptions& options, const TIOParams& source, int formatId);

// Before the pipeline, for an output that cannot hold the source's RGB colour profile (see
// HoldsColourProfile): the pixels (or the palette) are converted from that profile to sRGB, so
// that they look the same where no profile is read, and the profile is dropped from the bitmap and
// from `source`. Nothing happens without such a profile. False when no transform could be made
// (the pixels are then left as they are).
bool MatchColoursToOutput(const TConvertOptions& options, TImBitmap& bitmap, TIOParams& source,
                          int formatId);

// The "Converted" preview of an output whose coding changes the pixels (WebP, AVIF, HEIC and
// JPEG XL at their quality): `picture` is coded as the run would code it and replaced by what a
// reader decodes from that. False, with `picture` unchanged, for other outputs and lossless coding
// (or when the coding fails).
bool ShowCodedResult(const TConvertOptions& options, TImBitmap& picture);

// The alpha channel as the writer of `formatId` stores it, for a preview of the output:
// flattened over `background` as FlattenAlpha does, and for GIF the pixels left below
// kGifOpaqueAlpha fully transparent.
void AlphaAsWritten(TImBitmap& bitmap, int formatId, TColor background = 0xFFFFFF);
