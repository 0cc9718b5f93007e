/*
 * Builds a batch run's settings, options and watermark from the command. ReadSettings starts from
 * the defaults, the given settings file or the window's Convert.ini, then applies each --set.
 * MakeBatchOptions copies those options and lays the plain command options over them, then loads
 * any watermarks. It stops at the first step that fails, leaving the reason in `error`.
 * PrintVerboseSettings shows the result on standard error for -v.
 */
#include "app/batch/batch_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "app/core/output_options.h"
#include "image/file_error.h"
#include "io/image_io.h"
#include "platform/app_folder.h"
#include "platform/ini_file.h"
#include "vect/text_watermark.h"

namespace {

namespace fs = std::filesystem;

// The settings: the built-in defaults, the given file or the window's, then every --set (and
// plain option) in order. `source` says which, for -v.
bool ReadSettings(const TBatchCommand& command, TSettings& settings, std::string& source,
                  std::string& error) {
  qv::IniFile ini("");  // in memory: the tool never writes the settings file
  std::error_code ec;
  source = "the built-in defaults";
  if (command.SettingsFile) {
    if (!fs::is_regular_file(*command.SettingsFile, ec)) {
      error = "cannot read the settings file " + *command.SettingsFile;
      return false;
    }
    // Only the file's text is copied into the in-memory file, so the --set values below change the
    // copy and never the file on disk.
    ini.SetText(qv::IniFile(*command.SettingsFile).Text());
    source = *command.SettingsFile;
  } else if (command.WindowSettings) {
    const std::string path = qv::AppDataFolder() + "Convert.ini";
    if (fs::is_regular_file(path, ec)) {
      ini.SetText(qv::IniFile(path).Text());
      source = path;
    } else {
      source = "the built-in defaults (" + path + " does not exist)";
    }
  }
  // Applied in command order, on top of whichever text was read above.
  for (const auto& [key, value] : command.Sets) {
    ini.WriteString(kConvertSection, FindSettingKey(key)->Name, value);
  }
  settings = LoadSettings(ini, qv::ProgramFolder());
  return true;
}

// Brightness and contrast from a signed level: above 0 increase, below 0 decrease.
void SetLevel(int level, int& group, int& value) {
  // Group 0 is increase, 1 decrease and 2 neither. For example -20 gives group 1 and value 20, and
  // 0 gives group 2 and value 0.
  group = level > 0 ? 0 : (level < 0 ? 1 : 2);
  value = level < 0 ? -level : level;
}

// The options of the command that are not keys of the settings.
bool ApplyPlainOptions(const TBatchCommand& command, TConvertOptions& options, std::string& error) {
  std::error_code ec;
  // Without a destination, the current folder is used; if that cannot be found, the path is empty.
  options.ComboBoxPath = command.Destination ? *command.Destination : fs::current_path(ec).string();
  if (command.Type) options.ComboBoxType = *command.Type;
  if (command.Merge) {
    // The test runs after --type is applied, so it judges the format the run will write.
    if (!ComboBoxTypeControls(options.ComboBoxType).InOne) {
      error = "--merge needs a format that holds several pages (tif, dcx, pdf, ps), not " +
              FormatName(options.ComboBoxType);
      return false;
    }
    options.CheckBoxInOne = true;
  }
  // Checked after --merge, so --no-merge also switches off a merge that the settings turned on.
  if (command.NoMerge) options.CheckBoxInOne = false;
  if (command.Paper) options.ComboBoxPaper = *command.Paper;
  if (command.Brightness) {
    SetLevel(*command.Brightness, options.RadioGroupBright, options.SpinEditBrightValue);
  }
  if (command.Contrast) {
    SetLevel(*command.Contrast, options.RadioGroupContrast, options.SpinEditContrastValue);
  }
  if (command.Quality) options.JpegQuality = *command.Quality;
  // --compression lzw codes colour PDF pages as LZW too (the list item stands for black and
  // white only in the window).
  if (command.Compression == "lzw") options.PdfColorLzw = true;
  if (command.OnExists) options.OnExists = *command.OnExists;
  if (command.NamePattern) options.NamePattern = *command.NamePattern;
  return true;
}

// "" when a watermark file can be opened, else "cannot open watermark file X: reason".
std::string OpenProblem(const std::string& file) {
  // The file is really opened so that errno gives the system's own reason.
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open watermark file " + file + ": " + SystemErrorText(errno);
  struct stat st {};
  // Opening a folder read-only can succeed, so fstat tells folders apart and reports them with the
  // text of EISDIR.
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  return folder ? "cannot open watermark file " + file + ": " + SystemErrorText(EISDIR)
                : std::string();
}

// --text: the text object of the window's editor, drawn as its OK draws it.
bool TextWatermark(const TBatchCommand& command, TImBitmap& watermark, std::string& error) {
  TTextWatermarkRequest request;
  // The text and font name go through QString to become UTF-16. Anything not given keeps the
  // request's default.
  request.Text = QString::fromStdString(*command.Text).toStdU16String();
  if (command.Font) request.FaceName = QString::fromStdString(*command.Font).toStdU16String();
  if (command.TextSize) request.Points = *command.TextSize;
  if (command.TextColor) request.Color = static_cast<TColor>(*command.TextColor);
  request.Shadow = command.Shadow;
  if (TextWatermarkFromText(request, watermark, error)) return true;
  // The drawing code's reason gets the option's name in front.
  error = "--text: " + error;
  return false;
}

// --watermark, --text-watermark and --text: the picture drawn onto every image.
bool LoadWatermark(const TBatchCommand& command, TBatchOptions& out, std::string& error) {
  // The picture, the text watermark file and --text are handled in that order, each drawing into
  // the same out.Watermark bitmap. Any failure ends the whole load.
  if (command.Watermark) {
    if (error = OpenProblem(*command.Watermark); !error.empty()) return false;
    TImageIO io(&out.Watermark);
    if (!io.LoadFromFile(*command.Watermark, true)) {
      error =
          "cannot load the watermark " + *command.Watermark + ": " + io.LastFailure().ToString();
      return false;
    }
    out.HasWatermark = true;
  }
  if (command.TextWatermark) {
    // An empty --text-watermark value means the Wobj.w file in the app data folder.
    const std::string file =
        command.TextWatermark->empty() ? qv::AppDataFolder() + "Wobj.w" : *command.TextWatermark;
    if (error = OpenProblem(file); !error.empty()) return false;
    std::string reason;
    if (!TextWatermarkFromFile(file, out.Watermark, reason)) {
      error = "cannot draw the text watermark " + file + ": " + reason;
      return false;
    }
    out.HasWatermark = true;
  }
  if (command.Text) {
    if (!TextWatermark(command, out.Watermark, error)) return false;
    out.HasWatermark = true;
  }
  // A watermark given on the command line switches drawing on. Without one, the setting stays as
  // the settings file had it.
  out.Options.CheckBoxShuiYin = out.Options.CheckBoxShuiYin || out.HasWatermark;
  return true;
}

// What -Q set, for -v: the writer of the chosen format that codes with the quality, or why none
// does.
std::string QualityNote(const TConvertOptions& options, int quality) {
  const std::string q = std::to_string(quality);
  // The original type is checked first because it names no single format.
  if (options.ComboBoxType == kTypeOriginal) {
    return "JPEG quality " + q +
           " for JPEG outputs and for TIFF outputs coded as JPEG (grey or true colour)";
  }
  // Types that are not outputs get an empty note.
  if (!IsOutputType(options.ComboBoxType)) return std::string();
  const int format = kOutputItems[options.ComboBoxType].FormatId;
  const std::string name = FormatName(options.ComboBoxType);
  if (format == fmtJPEG) return "JPEG quality " + q + " for the JPEG files";
  if (const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(options.ComboBoxType)) {
    // Quality is ignored only when the encoder offers lossless coding and that is switched on for
    // it.
    if (EncoderInfo(*encoder).OffersLossless && options.Lossless[static_cast<size_t>(*encoder)]) {
      return "-Q " + q + " has no effect: the " + name + " files are coded losslessly";
    }
    return "quality " + q + " for the " + name + " files";
  }
  if (format != fmtTIFF && format != fmtPDF && format != fmtPS) {
    return "-Q " + q + " has no effect on " + name + " outputs";
  }
  // A JPEG-coded quality of 0 means these pages are not coded as JPEG with the current compression
  // and colour settings.
  if (JpegCodedQuality(options, format, false) == 0) {
    return "-Q " + q + " has no effect: these " + name +
           " pages are not coded as JPEG (see --compression and --colors)";
  }
  return "JPEG quality " + q + " for the " + name + " pages, coded as JPEG";
}

}  // namespace

// The order matters: plain options override the settings' options, and watermarks come last so
// they can switch on the watermark checkbox. out.Settings.Options keeps the values from before the
// command's options.
bool MakeBatchOptions(const TBatchCommand& command, TBatchOptions& out, std::string& error) {
  if (!ReadSettings(command, out.Settings, out.SettingsSource, error)) return false;
  out.Options = out.Settings.Options;
  return ApplyPlainOptions(command, out.Options, error) && LoadWatermark(command, out, error);
}

void PrintVerboseSettings(const TBatchCommand& command, const TBatchOptions& options) {
  // The settings are copied with the final options put in, so that the listing shows what the run
  // uses rather than what the file held.
  TSettings used = options.Settings;
  used.Options = options.Options;
  qv::IniFile ini("");
  SaveSettings(ini, used);
  std::fprintf(stderr, "settings: %s\n", options.SettingsSource.c_str());
  for (const std::string& note : command.Notes) std::fprintf(stderr, "%s\n", note.c_str());
  if (command.Quality) {
    std::fprintf(stderr, "%s\n", QualityNote(options.Options, *command.Quality).c_str());
  }
  std::fprintf(stderr, "options:\n%s", ini.Text().c_str());
  // The paper is named only when it differs from the default item.
  if (options.Options.ComboBoxPaper != kDefaultPaperItem) {
    std::fprintf(stderr, "paper: %s\n", PaperItemText(options.Options.ComboBoxPaper).c_str());
  }
}
