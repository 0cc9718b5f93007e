/*
 * Turns the result of a run into what quorvane-batch shows: the message texts in English, the
 * --json summary, the SOURCE<TAB>OUTPUT lines on standard output, the skipped, failed, damaged and
 * partial lines on standard error, and the exit status. JsonSummary joins small builders, one per
 * list of TRunResult, and each writes its items comma-separated without brackets, so the caller
 * adds "[" and "]". Every path in the summary goes through Absolute first. PrintOutcome and
 * ExitStatus read the same TRunResult and need no order between them.
 */
#include "app/batch/batch_report.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "app/batch/batch_host.h"
#include "app/core/conversion_run.h"
#include "platform/app_folder.h"
#include "platform/ini_file.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitConverted = 0;
constexpr int kExitSomeFailed = 1;
// ExitStatus adds the signal's number to this, so a run stopped by SIGTERM, which is 15 on POSIX,
// exits with 143.
constexpr int kExitSignalled = 128;  // plus the signal's number, as shells report it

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

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // The cast keeps bytes above 0x7F from comparing as negative chars, which would otherwise fall
    // below 0x20.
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

// Removes "." and ".." segments lexically and resolves no link. When std::filesystem::absolute
// fails, the path comes back unchanged rather than empty.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

// Serves both the outputs and the skipped sources. "page" is written only for a page number above
// 0 and "instead_of" only when set, so a plain output is {"source":…,"output":…}.
std::string JsonOutputs(const std::vector<TRunResult::TOutput>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    const TRunResult::TOutput& o = list[i];
    text += std::string(i > 0 ? "," : "") + "{\"source\":" + JsonString(Absolute(o.Source)) +
            ",\"output\":" + JsonString(Absolute(o.Output));
    if (o.Page > 0) text += ",\"page\":" + std::to_string(o.Page);
    if (!o.InsteadOf.empty()) text += ",\"instead_of\":" + JsonString(Absolute(o.InsteadOf));
    text += "}";
  }
  return text;
}

std::string JsonFailures(const std::vector<TFailedSource>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    const TFailedSource& f = list[i];
    // A failure with no kind is reported as "internal error", so every entry has a kind. The
    // reason is ReasonText's, the same text as the standard-error line.
    text += std::string(i > 0 ? "," : "") + "{\"source\":" + JsonString(Absolute(f.Path)) +
            ",\"kind\":" + JsonString(f.Kind.empty() ? "internal error" : f.Kind) +
            ",\"reason\":" + JsonString(ReasonText(f)) + "}";
  }
  return text;
}

// With `paths` set, each string is made absolute, as for the dry run's folders. Warnings pass
// `paths` false and are copied as they are.
std::string JsonStrings(const std::vector<std::string>& list, bool paths) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    text += std::string(i > 0 ? "," : "") + JsonString(paths ? Absolute(list[i]) : list[i]);
  }
  return text;
}

std::string JsonDamaged(const std::vector<TSourceWarning>& list) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    text += std::string(i > 0 ? "," : "") + "{\"source\":" + JsonString(Absolute(list[i].Path)) +
            ",\"warning\":" + JsonString(list[i].Text) + "}";
  }
  return text;
}

// A run that left no partial document gives JSON null rather than an empty object.
std::string JsonPartial(const TRunResult::TPartial& partial) {
  if (partial.Output.empty()) return "null";
  return "{\"output\":" + JsonString(Absolute(partial.Output)) +
         ",\"pages\":" + std::to_string(partial.Pages) + ",\"of\":" + std::to_string(partial.Of) +
         "}";
}

}  // namespace

// Builds the table key by key, with each built-in text passed as the fallback for ReadMessage. A
// key missing from the language file, or a missing file, still gets its English text.
TMessageTable EnglishMessages() {
  TMessageTable messages;
  const qv::IniFile languageFile(qv::LanguagesFolder() + "English.isl");
  for (const auto& [key, text] : kEnglishMessages) {
    messages.SetText(key, TMessageTable::ReadMessage(languageFile, key, text));
  }
  return messages;
}

std::string JsonSummary(const TRunResult& result, const TReport& report) {
  char secondsText[32];
  // Three decimals: 1.23456 seconds become "1.235".
  std::snprintf(secondsText, sizeof secondsText, "%.3f", report.Seconds);
  std::string json = "{\"converted\":" + std::to_string(result.Converted) + ",\"failed\":[" +
                     JsonFailures(result.FailedFiles) + "],\"outputs\":[" +
                     JsonOutputs(result.Outputs) + "],\"skipped\":[" + JsonOutputs(result.Skipped) +
                     "],\"cancelled\":" + (result.Cancelled ? "true" : "false") +
                     ",\"partial\":" + JsonPartial(result.Partial) + ",\"warnings\":[" +
                     JsonStrings(report.Warnings, false) + "],\"damaged\":[" +
                     JsonDamaged(result.Warnings) + "]";
  // "folders" is present only in a dry run, between "damaged" and "dry_run".
  if (report.DryRun) json += ",\"folders\":[" + JsonStrings(report.Folders, true) + "]";
  return json + ",\"dry_run\":" + (report.DryRun ? "true" : "false") +
         ",\"seconds\":" + secondsText + "}" + report.End;
}

void PrintJson(const TRunResult& result, const TReport& report) {
  const std::string json = JsonSummary(result, report);
  // fwrite takes the length, because report.End may be a NUL, which fputs or printf would stop at.
  std::fwrite(json.data(), 1, json.size(), stdout);  // it may end with a NUL
}

std::string ReasonText(const TFailedSource& failed) {
  // Only the folder reason gets the hint about -r; any other reason passes through unchanged.
  if (failed.Reason == kFolderSourceReason) {
    return failed.Reason + " (use -r to convert the pictures in it)";
  }
  return failed.Reason;
}

void PrintOutputs(const TRunResult& result, char end) {
  for (const TRunResult::TOutput& output : result.Outputs) {
    const std::string line = OutputLine(output, end);
    // fwrite for the same reason as in PrintJson: with -z, each line ends in a NUL.
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

void PrintWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "quorvane-batch: warning: %s\n", warning.c_str());
  }
}

void PrintSkipped(const TRunResult& result) {
  for (const TRunResult::TOutput& skipped : result.Skipped) {
    std::fprintf(stderr, "%s\tskipped: %s exists\n", skipped.Source.c_str(),
                 skipped.Output.c_str());
  }
}

// The order on standard error is skipped, failed, damaged, the cancel message, the partial
// document, then the count. The count's "failed" is the size of FailedFiles only, so skipped
// sources are not counted there.
void PrintOutcome(const TRunResult& result, const TMessageTable& messages, bool summary) {
  PrintSkipped(result);
  for (const TFailedSource& failed : result.FailedFiles) {
    // The kind goes to the JSON summary; this line stays "path<TAB>reason" for scripts.
    std::fprintf(stderr, "%s\t%s\n", failed.Path.c_str(), ReasonText(failed).c_str());
  }
  for (const TSourceWarning& warning : result.Warnings) {
    std::fprintf(stderr, "%s\twarning: %s\n", warning.Path.c_str(), warning.Text.c_str());
  }
  if (result.Cancelled) std::fprintf(stderr, "%s\n", messages.Text("MS_Canceled").c_str());
  // A partial document is known by its non-empty output path. Pages and Of are printed as they
  // are.
  if (const TRunResult::TPartial& partial = result.Partial; !partial.Output.empty()) {
    std::fprintf(stderr, "%s\tpartial: %d of %d pages\n", partial.Output.c_str(), partial.Pages,
                 partial.Of);
  }
  if (summary) {
    std::fprintf(stderr, "%d converted, %d failed\n", result.Converted,
                 static_cast<int>(result.FailedFiles.size()));
  }
}

int ExitStatus(const TRunResult& result, int signal) {
  // A cancelled run wins over any failure count. When no signal number is given (0 or negative),
  // SIGINT is assumed.
  if (result.Cancelled) return kExitSignalled + (signal > 0 ? signal : SIGINT);
  const int done = result.Converted + static_cast<int>(result.Skipped.size());
  // Skipped sources count as done. With Checked 10, Converted 7 plus 3 skipped gives 0. Converted
  // 7 plus 2 skipped and no failure gives 1, because 9 differs from 10.
  const bool allConverted = result.FailedFiles.empty() && done == result.Checked;
  return allConverted ? kExitConverted : kExitSomeFailed;
}
