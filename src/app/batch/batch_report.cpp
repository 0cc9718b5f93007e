#include "app/batch/batch_report.h"

#include <cstdio>
#include <utility>

#include "platform/app_folder.h"
#include "platform/ini_file.h"

namespace {

constexpr int kExitConverted = 0;
constexpr int kExitSomeFailed = 1;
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
};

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

std::string JsonOutputs(const std::vector<TRunResult::TOutput>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    text += std::string(i > 0 ? "," : "") + "{\"source\":" + JsonString(list[i].Source) +
            ",\"output\":" + JsonString(list[i].Output);
    if (list[i].Page > 0) text += ",\"page\":" + std::to_string(list[i].Page);
    text += "}";
  }
  return text;
}

std::string JsonFailures(const std::vector<TFailedSource>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    const TFailedSource& f = list[i];
    text += std::string(i > 0 ? "," : "") + "{\"path\":" + JsonString(f.Path) +
            ",\"kind\":" + JsonString(f.Kind.empty() ? "internal" : f.Kind) +
            ",\"reason\":" + JsonString(f.Reason) + "}";
  }
  return text;
}

}  // namespace

TMessageTable EnglishMessages() {
  TMessageTable messages;
  const qv::IniFile languageFile(qv::LanguagesFolder() + "English.isl");
  for (const auto& [key, text] : kEnglishMessages) {
    messages.SetText(key, TMessageTable::ReadMessage(languageFile, key, text));
  }
  return messages;
}

std::string JsonSummary(const TRunResult& result, double seconds, bool dryRun) {
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.3f", seconds);
  return "{\"converted\":" + std::to_string(result.Converted) + ",\"failed\":[" +
         JsonFailures(result.FailedFiles) + "],\"outputs\":[" + JsonOutputs(result.Outputs) +
         "],\"skipped\":[" + JsonOutputs(result.Skipped) +
         "],\"cancelled\":" + (result.Cancelled ? "true" : "false") +
         ",\"dry_run\":" + (dryRun ? "true" : "false") + ",\"seconds\":" + secondsText + "}\n";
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

void PrintSkipped(const TRunResult& result) {
  for (const TRunResult::TOutput& skipped : result.Skipped) {
    std::fprintf(stderr, "%s\tskipped: %s exists\n", skipped.Source.c_str(),
                 skipped.Output.c_str());
  }
}

void PrintOutcome(const TRunResult& result, const TMessageTable& messages, bool summary) {
  PrintSkipped(result);
  for (const TFailedSource& failed : result.FailedFiles) {
    // The kind goes to the JSON summary; this line stays "path<TAB>reason" for scripts.
    std::fprintf(stderr, "%s\t%s\n", failed.Path.c_str(), failed.Reason.c_str());
  }
  if (result.Cancelled) std::fprintf(stderr, "%s\n", messages.Text("MS_Canceled").c_str());
  if (summary) {
    std::fprintf(stderr, "%d converted, %d failed\n", result.Converted,
                 static_cast<int>(result.FailedFiles.size()));
  }
}

int ExitStatus(const TRunResult& result) {
  if (result.Cancelled) return kExitInterrupted;
  const int done = result.Converted + static_cast<int>(result.Skipped.size());
  const bool allConverted = result.FailedFiles.empty() && done == result.Checked;
  return allConverted ? kExitConverted : kExitSomeFailed;
}
