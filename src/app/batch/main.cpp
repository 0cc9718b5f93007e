// quorvane-batch: the headless batch converter. It starts from the built-in options (or a settings
// file), applies the command line on top, and runs the same conversion as the window.
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/batch/batch_host.h"
#include "app/batch/command_line.h"
#include "app/core/conversion_run.h"
#include "app/core/messages.h"
#include "app/core/output_options.h"
#include "app/core/settings.h"
#include "image/bitmap.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "platform/app_folder.h"
#include "platform/ini_file.h"
#include "vect/text_watermark.h"

#ifndef QV_VERSION
#define QV_VERSION "0"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kExitConverted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// The tool speaks English: these texts, or those of the English language file when it is there.
const std::pair<const char*, const char*> kEnglishMessages[] = {
    {"MS_Error", "Error"},
    {"MS_Warning", "Warning"},
    {"MS_Confirm", "Confirm"},
    {"MS_Info", "Information"},
    {"MS_NotExists", " does not exist!"},
    {"MS_StopConvert", "Really cancel the conversion?"},
    {"MS_AddSource", "Please add the source files first"},
    {"MS_SelSource", "Please tick the source files to convert"},
    {"MS_Ready", "Ready"},
    {"MS_Press", "Processing"},
    {"MS_Succeed", "Files converted"},
    {"MS_Fail", "File conversion error"},
    {"MS_Canceled", "Conversion cancelled"},
    {"MS_SelFormat", "Please choose an output format"},
    {"MS_Damaged", "These damaged files were converted as far as they could be read"},
};

TMessageTable EnglishMessages() {
  TMessageTable messages;
  const qv::IniFile languageFile(qv::LanguagesFolder() + "English.isl");
  for (const auto& [key, text] : kEnglishMessages) {
    messages.SetText(key, TMessageTable::ReadMessage(languageFile, key, text));
  }
  return messages;
}

// What -Q set, for -v: the writer of the chosen format that codes with the quality, or why none
// does.
std::string QualityNote(const TConvertOptions& options, int quality) {
  const std::string q = std::to_string(quality);
  if (options.ComboBoxType == kTypeOriginal) {
    return "JPEG quality " + q +
           " for JPEG outputs and for TIFF outputs coded as JPEG (grey or true colour)";
  }
  if (!IsOutputType(options.ComboBoxType)) return std::string();
  const int format = kOutputItems[options.ComboBoxType].FormatId;
  const std::string name = FormatName(options.ComboBoxType);
  if (format == fmtJPEG) return "JPEG quality " + q + " for the JPEG files";
  if (format != fmtTIFF && format != fmtPDF && format != fmtPS) {
    return "-Q " + q + " has no effect on " + name + " outputs";
  }
  if (JpegCodedQuality(options, format, false) == 0) {
    return "-Q " + q + " has no effect: these " + name +
           " pages are not coded as JPEG (see --compression and --colors)";
  }
  return "JPEG quality " + q + " for the " + name + " pages, coded as JPEG";
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quorvane-batch: %s\nTry 'quorvane-batch --help'.\n", message.c_str());
  return kExitUsage;
}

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
  for (const auto& [key, value] : command.Sets) {
    ini.WriteString(kConvertSection, FindSettingKey(key)->Name, value);
  }
  settings = LoadSettings(ini, qv::ProgramFolder());
  return true;
}

// Brightness and contrast from a signed level: above 0 increase, below 0 decrease.
void SetLevel(int level, int& group, int& value) {
  group = level > 0 ? 0 : (level < 0 ? 1 : 2);
  value = level < 0 ? -level : level;
}

// The entries of a list of files: lines (a trailing carriage return dropped) or NUL-separated.
std::vector<std::string> ReadList(std::istream& in, bool nul) {
  std::vector<std::string> files;
  for (std::string entry; std::getline(in, entry, nul ? '\0' : '\n');) {
    if (!nul && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) files.push_back(entry);
  }
  return files;
}

// One source and its page (-1: the first, or every page with --all-pages).
struct TSource {
  std::string Path;
  int Page = -1;
};

// The sources in command-line order: FILE arguments, lists (- and --files-from), folders with -r
// (pictures by extension, sorted), FILE[N] for page N of a file of that name without the brackets.
bool CollectSources(const TBatchCommand& command, std::vector<TSource>& sources,
                    std::string& error) {
  std::vector<std::string> files;
  bool stdinUsed = false;
  auto addList = [&](const std::string& name) {
    if (name == "-") {
      if (stdinUsed) return true;
      stdinUsed = true;
      const std::vector<std::string> list = ReadList(std::cin, command.NulSeparated);
      files.insert(files.end(), list.begin(), list.end());
      return true;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      error = "cannot read the list of files " + name;
      return false;
    }
    const std::vector<std::string> list = ReadList(in, command.NulSeparated);
    files.insert(files.end(), list.begin(), list.end());
    return true;
  };
  for (const std::string& file : command.Files) {
    if (file == "-") {
      if (!addList(file)) return false;
    } else {
      files.push_back(file);
    }
  }
  for (const std::string& list : command.FilesFrom) {
    if (!addList(list)) return false;
  }
  for (const std::string& file : files) {
    std::error_code ec;
    if (command.Recursive && fs::is_directory(file, ec)) {
      std::vector<std::string> found;
      for (auto it = fs::recursive_directory_iterator(
               file, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) &&
            FormatFromExtension(ExtensionWithDotOf(it->path().filename().string())) != fmtUnknown) {
          found.push_back(it->path().string());
        }
      }
      std::sort(found.begin(), found.end());
      for (std::string& f : found) sources.push_back({std::move(f), -1});
      continue;
    }
    TSource source{file, -1};
    // "name[N]": page N of "name", unless a file is called so.
    if (const size_t open = file.rfind('['); open != std::string::npos && file.back() == ']' &&
                                             open + 2 < file.size() && !fs::exists(file, ec)) {
      const std::string digits = file.substr(open + 1, file.size() - open - 2);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          digits.size() < 9 && std::stoi(digits) >= 1) {
        source = {file.substr(0, open), std::stoi(digits) - 1};
      }
    }
    sources.push_back(std::move(source));
  }
  return true;
}

// The run's items: one per source, or per page with --all-pages; each keeps its position in the
// whole list, and --shard K/N keeps the positions K-1, K-1+N, …
std::vector<TRunItem> SourceItems(const TBatchCommand& command,
                                  const std::vector<TSource>& sources) {
  std::vector<TRunItem> items;
  for (const TSource& source : sources) {
    std::error_code ec;
    fs::path path = fs::absolute(source.Path, ec).lexically_normal();
    if (ec) path = source.Path;
    TRunItem item;
    item.Folder = qv::WithTrailingSeparator(path.parent_path().string());
    item.Caption = path.filename().string();
    if (source.Page >= 0 || command.Page) {
      item.PageIndex = source.Page >= 0 ? source.Page : *command.Page - 1;
      items.push_back(item);
      continue;
    }
    const int pages = command.AllPages ? CountImagesInFile(path.string()) : 1;
    for (int page = 0; page < std::max(pages, 1); ++page) {
      item.PageIndex = page;
      items.push_back(item);
    }
  }
  std::vector<TRunItem> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].ListIndex = static_cast<int>(i);
    if (command.Shard && static_cast<int>(i % command.Shard->second) != command.Shard->first - 1) {
      continue;
    }
    kept.push_back(items[i]);
  }
  return kept;
}

// The names the run would choose, without writing: in list order, each output takes the name the
// run would (names planned before it count as taken). Sources that do not exist are left out, as
// the run fails them before naming; a source the run fails later would not take its name.
TRunResult PlanRun(const TConvertOptions& options, const std::vector<TRunItem>& items) {
  TRunResult plan;
  const std::string folder = qv::WithTrailingSeparator(options.ComboBoxPath);
  const bool merged = options.CheckBoxInOne && ComboBoxTypeControls(options.ComboBoxType).InOne;
  std::set<std::string> planned;
  auto taken = [&planned](const std::string& name) {
    std::error_code ec;
    return planned.count(name) != 0 || fs::exists(fs::symlink_status(name, ec));
  };
  std::string document;
  int page = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const TRunItem& item = items[i];
    const std::string source = item.Folder + item.Caption;
    std::error_code ec;
    if (!item.Checked || !fs::is_regular_file(source, ec)) continue;
    ++plan.Checked;
    if (merged && !document.empty()) {
      plan.Outputs.push_back({source, document, ++page});
      continue;
    }
    std::string ext;
    if (options.ComboBoxType == kTypeOriginal) {
      ext = ExtensionWithDotOf(item.Caption);
      if (!IsOutputFormat(FormatFromExtension(ext))) ext = ".jpg";
    } else {
      ext = kOutputItems[options.ComboBoxType].Extension;
    }
    const std::string base = OutputBaseName(options, item, static_cast<int>(i));
    const int onExists = merged ? 0 : options.OnExists;
    std::string name = folder + base + ext;
    if (onExists == 0) {
      for (int n = 1; taken(name); ++n) name = folder + base + "_" + std::to_string(n) + ext;
    } else if (onExists == 1 && taken(name)) {
      plan.Skipped.push_back({source, name, 0});
      continue;
    }
    planned.insert(name);
    if (merged) {
      document = name;
      plan.Outputs.push_back({source, document, ++page});
    } else {
      plan.Outputs.push_back({source, name, 0});
    }
  }
  plan.Converted = static_cast<int>(plan.Outputs.size());
  return plan;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The summary object of --json.
std::string JsonSummary(const TRunResult& result, double seconds, bool dryRun) {
  std::string json = "{\"converted\":" + std::to_string(result.Converted) + ",\"failed\":[";
  for (size_t i = 0; i < result.FailedFiles.size(); ++i) {
    const TFailedSource& f = result.FailedFiles[i];
    json += std::string(i > 0 ? "," : "") + "{\"path\":" + JsonString(f.Path) +
            ",\"kind\":" + JsonString(f.Kind.empty() ? "internal" : f.Kind) +
            ",\"reason\":" + JsonString(f.Reason) + "}";
  }
  auto outputs = [](const std::vector<TRunResult::TOutput>& list) {
    std::string text;
    for (size_t i = 0; i < list.size(); ++i) {
      text += std::string(i > 0 ? "," : "") + "{\"source\":" + JsonString(list[i].Source) +
              ",\"output\":" + JsonString(list[i].Output);
      if (list[i].Page > 0) text += ",\"page\":" + std::to_string(list[i].Page);
      text += "}";
    }
    return text;
  };
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
  json += "],\"outputs\":[" + outputs(result.Outputs) + "],\"skipped\":[" +
          outputs(result.Skipped) + "],\"cancelled\":" + (result.Cancelled ? "true" : "false") +
          ",\"dry_run\":" + (dryRun ? "true" : "false") + ",\"seconds\":" + secondsText +
          ",\"warnings\":[";
  for (size_t i = 0; i < result.Warnings.size(); ++i) {
    json += std::string(i > 0 ? "," : "") + "{\"path\":" + JsonString(result.Warnings[i].Path) +
            ",\"warning\":" + JsonString(result.Warnings[i].Text) + "}";
  }
  return json + "]}\n";
}

// Qt's own notes (a missing runtime folder and the like) would mix with the tool's lines on the
// standard error; only its critical messages are passed on.
void QtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "quorvane-batch: %s\n", message.toLocal8Bit().constData());
  }
}

// Text (in metafiles and the text watermark) is drawn with Qt's fonts, which need the GUI
// application object. Unless the user chose a platform, it runs on the offscreen platform when
// no display is set; with a display set, Qt tries the display's platform and falls back to the
// offscreen one, so that a display that cannot be reached does not stop the tool. Qt sees only
// the program name: the tool's own arguments are parsed already.
std::unique_ptr<QGuiApplication> StartGuiApplication(char* program) {
  qInstallMessageHandler(QtMessage);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
      qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    } else if (!qEnvironmentVariableIsEmpty("DISPLAY")) {
      qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
  }
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  return std::make_unique<QGuiApplication>(argc, argv);
}

void PrintOutputs(const TRunResult& result) {
  for (const TRunResult::TOutput& output : result.Outputs) {
    if (output.Page > 0) {
      std::printf("%s\t%s\t%d\n", output.Source.c_str(), output.Output.c_str(), output.Page);
    } else {
      std::printf("%s\t%s\n", output.Source.c_str(), output.Output.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  TBatchCommand command;
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
    return UsageError(error);
  }
  if (command.Generate) {
    if (*command.Generate == "man") {
      std::fputs(ManPage(QV_VERSION).c_str(), stdout);
    } else if (*command.Generate == "bash") {
      std::fputs(BashCompletion().c_str(), stdout);
    } else {
      return UsageError("--generate takes man or bash");
    }
    return kExitConverted;
  }
  if (command.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitConverted;
  }
  if (command.Version) {
    std::printf("quorvane-batch %s\n", QV_VERSION);
    return kExitConverted;
  }
  if (command.Files.empty() && command.FilesFrom.empty()) return UsageError("no FILE to convert");
  const std::unique_ptr<QGuiApplication> gui = StartGuiApplication(argv[0]);
  // From here on Ctrl-C stops the run (also one interrupted while the lists are read).
  TBatchHost::InstallInterruptHandler();

  TSettings settings;
  std::string settingsSource;
  if (!ReadSettings(command, settings, settingsSource, error)) return UsageError(error);
  TConvertOptions options = settings.Options;
  std::error_code ec;
  options.ComboBoxPath = command.Destination ? *command.Destination : fs::current_path(ec).string();
  if (command.Type) options.ComboBoxType = *command.Type;
  if (command.Merge) {
    if (!ComboBoxTypeControls(options.ComboBoxType).InOne) {
      return UsageError(
          "--merge needs a format that holds several pages (tif, dcx, pdf, ps), not " +
          FormatName(options.ComboBoxType));
    }
    options.CheckBoxInOne = true;
  }
  if (command.NoMerge) options.CheckBoxInOne = false;
  if (command.Paper) options.ComboBoxPaper = *command.Paper;
  if (command.Brightness) {
    SetLevel(*command.Brightness, options.RadioGroupBright, options.SpinEditBrightValue);
  }
  if (command.Contrast) {
    SetLevel(*command.Contrast, options.RadioGroupContrast, options.SpinEditContrastValue);
  }
  if (command.Quality) options.JpegQuality = *command.Quality;
  if (command.OnExists) options.OnExists = *command.OnExists;
  if (command.NamePattern) options.NamePattern = *command.NamePattern;
  TImBitmap watermark;
  if (command.Watermark) {
    TImageIO io(&watermark);
    if (!io.LoadFromFile(*command.Watermark, true)) {
      return UsageError("cannot load the watermark " + *command.Watermark + ": " +
                        io.LastFailure().ToString());
    }
    options.CheckBoxShuiYin = true;
  }
  if (command.TextWatermark) {
    if (command.Watermark) return UsageError("--watermark and --text-watermark exclude each other");
    const std::string file =
        command.TextWatermark->empty() ? qv::AppDataFolder() + "Wobj.w" : *command.TextWatermark;
    std::string reason;
    if (!TextWatermarkFromFile(file, watermark, reason)) {
      return UsageError("cannot draw the text watermark " + file + ": " + reason);
    }
    options.CheckBoxShuiYin = true;
  }

  std::vector<TSource> sources;
  if (!CollectSources(command, sources, error)) return UsageError(error);
  if (sources.empty()) return UsageError("no FILE to convert");
  if (command.Parents && !command.DryRun) fs::create_directories(options.ComboBoxPath, ec);

  const TMessageTable messages = EnglishMessages();
  const std::vector<TRunItem> items = SourceItems(command, sources);
  if (command.Verbose) {
    TSettings used = settings;
    used.Options = options;
    qv::IniFile ini("");
    SaveSettings(ini, used);
    std::fprintf(stderr, "settings: %s\n", settingsSource.c_str());
    for (const std::string& note : command.Notes) std::fprintf(stderr, "%s\n", note.c_str());
    if (command.Quality) {
      std::fprintf(stderr, "%s\n", QualityNote(options, *command.Quality).c_str());
    }
    std::fprintf(stderr, "options:\n%s", ini.Text().c_str());
    if (options.ComboBoxPaper != kDefaultPaperItem) {
      std::fprintf(stderr, "paper: %s\n", PaperItemText(options.ComboBoxPaper).c_str());
    }
  }
  // An empty shard has nothing to do, which is not an error.
  if (items.empty() && command.Shard) {
    if (command.Json) std::fputs(JsonSummary(TRunResult{}, 0, command.DryRun).c_str(), stdout);
    return kExitConverted;
  }
  if (const std::string refusal = StartCheckMessage(items, options, messages); !refusal.empty()) {
    std::fprintf(stderr, "quorvane-batch: %s\n", refusal.c_str());
    return kExitUsage;
  }

  if (command.DryRun) {
    const TRunResult plan = PlanRun(options, items);
    if (command.Json) {
      std::fputs(JsonSummary(plan, 0, true).c_str(), stdout);
    } else {
      PrintOutputs(plan);
    }
    for (const TRunResult::TOutput& skipped : plan.Skipped) {
      std::fprintf(stderr, "%s\tskipped: %s exists\n", skipped.Source.c_str(),
                   skipped.Output.c_str());
    }
    return kExitConverted;
  }

  const bool terminal = isatty(STDERR_FILENO) != 0;
  const TProgressStyle style = command.Quiet     ? TProgressStyle::None
                               : terminal        ? TProgressStyle::Bar
                               : command.Verbose ? TProgressStyle::Lines
                                                 : TProgressStyle::None;
  TBatchHost host(messages, style, stderr);
  const TRunResult result = RunConversion(
      options, items, command.Watermark || command.TextWatermark ? &watermark : nullptr, host);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  if (command.Json) {
    std::fputs(JsonSummary(result, seconds, false).c_str(), stdout);
  } else {
    PrintOutputs(result);
  }
  std::fflush(stdout);
  for (const TRunResult::TOutput& skipped : result.Skipped) {
    std::fprintf(stderr, "%s\tskipped: %s exists\n", skipped.Source.c_str(),
                 skipped.Output.c_str());
  }
  for (const TFailedSource& failed : result.FailedFiles) {
    // The kind goes to the JSON summary; this line stays "path<TAB>reason" for scripts.
    std::fprintf(stderr, "%s\t%s\n", failed.Path.c_str(), failed.Reason.c_str());
  }
  for (const TSourceWarning& warning : result.Warnings) {
    std::fprintf(stderr, "%s\twarning: %s\n", warning.Path.c_str(), warning.Text.c_str());
  }
  if (result.Cancelled) std::fprintf(stderr, "%s\n", messages.Text("MS_Canceled").c_str());
  if (!command.Quiet && (terminal || command.Verbose)) {
    std::fprintf(stderr, "%d converted, %d failed\n", result.Converted,
                 static_cast<int>(result.FailedFiles.size()));
  }
  if (result.Cancelled) return kExitInterrupted;
  const int done = result.Converted + static_cast<int>(result.Skipped.size());
  const bool allConverted = result.FailedFiles.empty() && done == result.Checked;
  return allConverted ? kExitConverted : kExitSomeFailed;
}
