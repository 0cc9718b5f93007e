// quorvane-batch: the headless batch converter. It reads the window's settings (or a file of the
// same form), applies the command line on top, and runs the same conversion as the window.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/batch/batch_host.h"
#include "app/batch/command_line.h"
#include "app/core/conversion_run.h"
#include "app/core/messages.h"
#include "app/core/settings.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "platform/app_folder.h"
#include "platform/ini_file.h"
#include "vect/text_watermark.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitConverted = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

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
};

TMessageTable EnglishMessages() {
  TMessageTable messages;
  const qv::IniFile languageFile(qv::LanguagesFolder() + "English.isl");
  for (const auto& [key, text] : kEnglishMessages) {
    messages.SetText(key, TMessageTable::ReadMessage(languageFile, key, text));
  }
  return messages;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quorvane-batch: %s\nTry 'quorvane-batch --help'.\n", message.c_str());
  return kExitUsage;
}

// The settings: the file (when there is one), then every --set in order.
bool ReadSettings(const TBatchCommand& command, TSettings& settings, std::string& error) {
  qv::IniFile ini("");  // in memory: the tool never writes the settings file
  std::error_code ec;
  if (command.SettingsFile) {
    if (!fs::is_regular_file(*command.SettingsFile, ec)) {
      error = "cannot read the settings file " + *command.SettingsFile;
      return false;
    }
    ini.SetText(qv::IniFile(*command.SettingsFile).Text());
  } else if (const std::string path = qv::AppDataFolder() + "Convert.ini";
             fs::is_regular_file(path, ec)) {
    ini.SetText(qv::IniFile(path).Text());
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

std::vector<TRunItem> SourceItems(const TBatchCommand& command) {
  std::vector<TRunItem> items;
  for (const std::string& file : command.Files) {
    std::error_code ec;
    fs::path path = fs::absolute(file, ec).lexically_normal();
    if (ec) path = file;
    TRunItem item;
    item.Folder = qv::WithTrailingSeparator(path.parent_path().string());
    item.Caption = path.filename().string();
    const int pages = command.AllPages ? CountImagesInFile(path.string()) : 1;
    for (int page = 0; page < std::max(pages, 1); ++page) {
      item.PageIndex = page;
      items.push_back(item);
    }
  }
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  TBatchCommand command;
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
    return UsageError(error);
  }
  if (command.Help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitConverted;
  }
  if (command.Files.empty()) return UsageError("no FILE to convert");

  TSettings settings;
  if (!ReadSettings(command, settings, error)) return UsageError(error);
  TConvertOptions options = settings.Options;
  std::error_code ec;
  options.ComboBoxPath = command.Destination ? *command.Destination : fs::current_path(ec).string();
  if (command.Type) options.ComboBoxType = *command.Type;
  if (command.Merge) options.CheckBoxInOne = true;
  if (command.Paper) options.ComboBoxPaper = *command.Paper;
  if (command.Brightness) {
    SetLevel(*command.Brightness, options.RadioGroupBright, options.SpinEditBrightValue);
  }
  if (command.Contrast) {
    SetLevel(*command.Contrast, options.RadioGroupContrast, options.SpinEditContrastValue);
  }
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

  const TMessageTable messages = EnglishMessages();
  const std::vector<TRunItem> items = SourceItems(command);
  if (const std::string refusal = StartCheckMessage(items, options, messages); !refusal.empty()) {
    std::fprintf(stderr, "quorvane-batch: %s\n", refusal.c_str());
    return kExitUsage;
  }

  const TProgressStyle style = command.Quiet                ? TProgressStyle::None
                               : isatty(STDOUT_FILENO) != 0 ? TProgressStyle::Bar
                                                            : TProgressStyle::Lines;
  TBatchHost host(messages, style, stdout);
  TBatchHost::InstallInterruptHandler();
  const TRunResult result = RunConversion(
      options, items, command.Watermark || command.TextWatermark ? &watermark : nullptr, host);

  std::fflush(stdout);
  for (const TFailedSource& failed : result.FailedFiles) {
    if (failed.Kind.empty()) {
      std::fprintf(stderr, "%s\t%s\n", failed.Path.c_str(), failed.Reason.c_str());
    } else {
      std::fprintf(stderr, "%s\t%s (%s)\n", failed.Path.c_str(), failed.Reason.c_str(),
                   failed.Kind.c_str());
    }
  }
  if (result.Cancelled) std::fprintf(stderr, "%s\n", messages.Text("MS_Canceled").c_str());
  std::fprintf(stdout, "%d converted, %d failed\n", result.Converted,
               static_cast<int>(result.FailedFiles.size()));
  const bool allConverted = result.FailedFiles.empty() && result.Converted == result.Checked;
  return allConverted ? kExitConverted : kExitSomeFailed;
}
