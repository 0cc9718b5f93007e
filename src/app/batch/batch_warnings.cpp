/*
 * Builds the warnings for options the run replaces or ignores, from the parsed command, the
 * options it resolved to and the items of the run. OptionWarnings gives none when ComboBoxType is
 * no output type. Otherwise it runs four checks in a fixed order: --compression, -f original with
 * TIFF sources, -Q, then options that lack their format or their partner option. Several checks
 * ask the writer code itself (FillWriterParams, JpegCodedQuality) what it would do, rather than
 * repeating its rules here.
 */
#include "app/batch/batch_warnings.h"

#include <algorithm>

#include "app/core/output_names.h"
#include "app/core/output_options.h"
#include "io/format_registry.h"
#include "io/image_io.h"

namespace {

// The names --compression takes for the codes the TIFF, PDF and PostScript writers use.
std::string TiffCodeName(int code) {
  // A code not in the table gives "", which CompressionWarning takes as nothing to compare.
  static const std::pair<int, const char*> kNames[] = {
      {0, "none"},  {1, "ccitt"}, {2, "g3"},       {3, "g3-2d"}, {4, "g4"},
      {5, "lzw"},   {7, "jpeg"},  {8, "packbits"}, {9, "zip"},   {10, "deflate"},
      {12, "lzma"}, {13, "zstd"}, {14, "webp"}};
  for (const auto& [value, name] : kNames) {
    if (value == code) return name;
  }
  return std::string();
}

std::string PdfCodeName(int code) {
  // A code's position in the list is its value. Outside 0 … 6 the name is "".
  static const char* const kNames[] = {"none", "rle", "g4", "g3", "jpeg", "lzw", "zip"};
  return code >= 0 && code <= 6 ? kNames[code] : std::string();
}

std::string PsCodeName(int code) {
  // Same scheme for the four PostScript codes 0 … 3.
  static const char* const kNames[] = {"rle", "g4", "g3", "jpeg"};
  return code >= 0 && code <= 3 ? kNames[code] : std::string();
}

// The compression the writer of the chosen format uses with these options, by its name.
std::string CompressionWritten(const TConvertOptions& options, int format) {
  // Fills a writer's params as the run would and reads back the compression it settles on. A
  // format that is neither TIFF nor PDF is read as PostScript, so callers pass only those three
  // formats.
  TImageIO writer, reader;
  FillWriterParams(options, writer, reader, format, false);
  const TIOParams& params = writer.Params();
  if (format == fmtTIFF) return TiffCodeName(params.TiffCompression);
  if (format == fmtPDF) return PdfCodeName(params.PdfCompression);
  return PsCodeName(params.PsCompression);
}

std::string ColorText(const TConvertOptions& options) {
  static const char* const kTexts[kColorItemCount] = {
      "black and white", "grey",           "in 16 colours",  "in 32 colours",   "in 64 colours",
      "in 128 colours",  "in 256 colours", "in true colour", "as their sources"};
  const int color = options.ComboBoxColor;
  // An index outside the colour list gives "", which leaves the warning's sentence without its
  // colour.
  return color >= 0 && color < kColorItemCount ? kTexts[color] : std::string();
}

// --compression NAME that the writer replaces: fax codings are for black and white, JPEG for
// grey or true colour (TIFF) and for colour pages (PDF, PostScript), which are always JPEG.
void CompressionWarning(const TBatchCommand& command, const TConvertOptions& options,
                        std::vector<std::string>& warnings) {
  // Dereferenced without a check because OptionWarnings calls this only when command.Compression
  // is set.
  const std::string& asked = *command.Compression;
  if (options.ComboBoxType == kTypeOriginal) {
    warnings.push_back("--compression " + asked +
                       " has no effect with -f original, which writes each format with fixed "
                       "settings (choose a format with -f)");
    return;
  }
  const int format = kOutputItems[options.ComboBoxType].FormatId;
  if (format != fmtTIFF && format != fmtPDF && format != fmtPS) return;
  const std::string written = CompressionWritten(options, format);
  // For PDF and PostScript, g3-2d has the same list position as g3 (see kCompressionNames). A
  // writer answering g3 is therefore not a replacement there.
  const bool same = written == asked || (format != fmtTIFF && asked == "g3-2d" && written == "g3");
  // An unknown code ("") gives no warning rather than a misleading one.
  if (same || written.empty()) return;
  const std::string name = FormatName(options.ComboBoxType);
  const bool blackWhite = options.ComboBoxColor == kColorBlackWhite;
  // Example: -f tif --colors 24 with --compression g4 replaced gives "the pictures are in true
  // colour; use --colors bw for g4".
  std::string why = "the pictures are " + ColorText(options);
  if (!blackWhite && asked != "jpeg") why += "; use --colors bw for " + asked;
  if (asked == "jpeg" && format == fmtTIFF) why += "; JPEG takes grey or true colour";
  if (asked == "jpeg" && format != fmtTIFF) why += "; black-and-white pages are not coded as JPEG";
  warnings.push_back("--compression " + asked + " is replaced by " + written + " in the " + name +
                     " outputs: " + why);
}

// -f original: TIFF sources in grey or true colour are written as JPEG-coded TIFF files.
void OriginalTiffWarning(const TConvertOptions& options, const std::vector<TRunItem>& items,
                         std::vector<std::string>& warnings) {
  // Applies only to -f original with grey or true colour; other colours give no warning.
  if (options.ComboBoxType != kTypeOriginal) return;
  if (options.ComboBoxColor != kColorGray && options.ComboBoxColor != kColorTrueColor) return;
  // A source counts as TIFF by the extension of its caption, not by its content. One such item is
  // enough.
  const bool tiff = std::any_of(items.begin(), items.end(), [](const TRunItem& item) {
    return FormatFromExtension(ExtensionWithDotOf(item.Caption)) == fmtTIFF;
  });
  if (tiff) {
    warnings.push_back(
        "-f original writes TIFF sources as JPEG-coded TIFF files, whatever their own "
        "compression (use -f tif --compression lzw to keep them lossless)");
  }
}

// -Q for an output that codes no JPEG with it.
void QualityWarning(const TBatchCommand& command, const TConvertOptions& options,
                    std::vector<std::string>& warnings) {
  // Nothing to say without -Q, with -f original, or for a type outside the output list.
  if (!command.Quality || options.ComboBoxType == kTypeOriginal ||
      !IsOutputType(options.ComboBoxType)) {
    return;
  }
  const int format = kOutputItems[options.ComboBoxType].FormatId;
  // A positive quality means JPEG coding takes it, so -Q has an effect and no warning is due.
  if (JpegCodedQuality(options, format, false) > 0) return;
  const std::string q = "-Q " + std::to_string(*command.Quality);
  const std::string name = FormatName(options.ComboBoxType);
  // For encoder formats, -Q is the encoder's own quality. It lacks effect only when that encoder
  // offers lossless coding and it is switched on; in every other case this returns without a
  // warning.
  if (const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(options.ComboBoxType)) {
    if (EncoderInfo(*encoder).OffersLossless && options.Lossless[static_cast<size_t>(*encoder)]) {
      warnings.push_back(q + " has no effect: the " + name + " files are coded losslessly");
    }
    return;
  }
  // TIFF, PDF and PostScript pages may be coded as JPEG, so the hint points at the options that
  // decide it. Other formats never take -Q.
  if (format == fmtTIFF || format == fmtPDF || format == fmtPS) {
    warnings.push_back(q + " has no effect: these " + name +
                       " pages are not coded as JPEG (see --compression and --colors)");
  } else {
    warnings.push_back(q + " has no effect on " + name + " outputs");
  }
}

// Options for an output format other than the chosen one, and options that need another.
void NoEffectWarnings(const TBatchCommand& command, const TConvertOptions& options,
                      std::vector<std::string>& warnings) {
  const bool original = options.ComboBoxType == kTypeOriginal;
  // The phrase that ends several warnings: "with -f original", or for example "on png outputs".
  const std::string outputs =
      original ? "with -f original" : "on " + FormatName(options.ComboBoxType) + " outputs";
  // --fill counts only with resizing on, RadioGroupResize at 1 and RadioGroupSize at 2. Any other
  // resize leaves nothing to pad.
  if (command.Fill &&
      !(options.CheckBoxResize && options.RadioGroupResize == 1 && options.RadioGroupSize == 2)) {
    warnings.push_back("--fill has no effect: it pads pictures fitted into a box with -s WxH");
  }
  if (command.Paper && (original || !ComboBoxTypeControls(options.ComboBoxType).Paper)) {
    warnings.push_back("--paper has no effect " + outputs + " (it is for pdf and ps)");
  }
  if (command.PngLevel && options.ComboBoxType != kTypePng) {
    warnings.push_back("--png-level has no effect " + outputs + " (it is for png)");
  }
  // fmtUnknown stands for -f original; each check below that uses `format` also tests `original`
  // first.
  const int format = original ? fmtUnknown : kOutputItems[options.ComboBoxType].FormatId;
  if (command.Background && !original && KeepsAlpha(format)) {
    warnings.push_back("--background has no effect " + outputs + ", which keep transparency");
  }
  const int color = options.ComboBoxColor;
  // Colour items 2 … 6 are the 16- to 256-colour palettes; the "as their sources" item may keep a
  // palette too.
  const bool palette = (color >= 2 && color <= 6) || color == kColorAsSource;
  if (command.Dither && !original && !palette && format != fmtGIF) {
    warnings.push_back("--dither has no effect: the pictures are " + ColorText(options) +
                       " (it is for --colors 16 ... 256 and gif outputs)");
  }
  if (command.KeepMetadata && !original && !HoldsMetadata(format)) {
    warnings.push_back("--keep-metadata has no effect " + outputs +
                       ", which hold no EXIF, XMP or IPTC");
  }
  // --text-opacity applies to any of the three watermarks, unlike the text options, which need
  // --text itself.
  const bool watermark = command.Text || command.Watermark || command.TextWatermark;
  const std::pair<bool, const char*> kNeeds[] = {
      {command.Font && !command.Text, "--font has no effect without --text"},
      {command.TextSize && !command.Text, "--text-size has no effect without --text"},
      {command.TextColor && !command.Text, "--text-color has no effect without --text"},
      {command.Shadow && !command.Text, "--shadow has no effect without --text"},
      {command.TextOpacity && !watermark, "--text-opacity has no effect without a watermark"},
      {command.Mirror && !command.Recursive, "--mirror has no effect without -r"},
      {!command.Include.empty() && !command.Recursive, "--include has no effect without -r"},
      {!command.Exclude.empty() && !command.Recursive, "--exclude has no effect without -r"},
  };
  // Each row that applies adds its fixed text, in table order.
  for (const auto& [applies, text] : kNeeds) {
    if (applies) warnings.push_back(text);
  }
}

}  // namespace

std::vector<std::string> OptionWarnings(const TBatchCommand& command,
                                        const TConvertOptions& options,
                                        const std::vector<TRunItem>& items) {
  std::vector<std::string> warnings;
  // Without an output type none of the checks could look up a format, so the list stays empty.
  if (!IsOutputType(options.ComboBoxType)) return warnings;
  if (command.Compression) CompressionWarning(command, options, warnings);
  OriginalTiffWarning(options, items, warnings);
  QualityWarning(command, options, warnings);
  NoEffectWarnings(command, options, warnings);
  return warnings;
}
