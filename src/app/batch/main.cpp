// quorvane-batch: the headless batch converter. It starts from the built-in options (or a settings
// file), applies the command line on top, and runs the same conversion as the window.
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_host.h"
#include "app/batch/batch_inputs.h"
#include "app/batch/batch_options.h"
#include "app/batch/batch_report.h"
#include "app/batch/batch_warnings.h"
#include "app/batch/command_line.h"
#include "app/core/conversion_run.h"
#include "app/core/output_names.h"
#include "app/core/output_options.h"
#include "image/file_error.h"
#include "io/format_registry.h"
#include "platform/app_folder.h"

#ifndef QV_VERSION
#define QV_VERSION "0"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kExitConverted = 0;
constexpr int kExitUsage = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "quorvane-batch: %s\nTry 'quorvane-batch --help'.\n", message.c_str());
  return kExitUsage;
}

// --generate, --help and --version: printed, and the tool ends with that status.
std::optional<int> PrintInformation(const TBatchCommand& command) {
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
  return std::nullopt;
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

// The folders under `root` that `relative` names and that do not exist yet, in the order they
// would be made (each once).
void PlanFolders(const std::string& root, const std::string& relative,
                 std::vector<std::string>& folders) {
  std::error_code ec;
  std::string path = qv::WithTrailingSeparator(fs::absolute(root, ec).lexically_normal().string());
  for (size_t start = 0, end; start < relative.size(); start = end + 1) {
    end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    path += relative.substr(start, end - start);
    if (!fs::exists(fs::symlink_status(path, ec)) &&
        std::find(folders.begin(), folders.end(), path) == folders.end()) {
      folders.push_back(path);
    }
    path += '/';
  }
}

// The names the run would choose, without writing: in list order, each output takes the name the
// run would (names planned before it count as taken). Sources that do not exist are left out, as
// the run fails them before naming; a source the run fails later would not take its name.
// `folders` receives the folders the outputs would go into that the run would make.
TRunResult PlanRun(const TConvertOptions& options, const std::vector<TRunItem>& items,
                   std::vector<std::string>& folders) {
  TRunResult plan;
  TOutputNamer namer(options.OnExists);
  const bool merged = options.CheckBoxInOne && ComboBoxTypeControls(options.ComboBoxType).InOne;
  std::string document;
  bool documentSkipped = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const TRunItem& item = items[i];
    const std::string source = item.Folder + item.Caption;
    std::error_code ec;
    if (!item.Checked || !fs::is_regular_file(source, ec)) continue;
    ++plan.Checked;
    if (merged && !document.empty()) {
      if (documentSkipped) {
        plan.Skipped.push_back({source, document, 0});
      } else {
        plan.Outputs.push_back({source, document, static_cast<int>(plan.Outputs.size()) + 1});
      }
      continue;
    }
    std::string ext = kOutputItems[options.ComboBoxType].Extension;
    if (options.ComboBoxType == kTypeOriginal) {
      ext = ExtensionWithDotOf(item.Caption);
      if (!IsOutputFormat(FormatFromExtension(ext))) ext = ".jpg";
    }
    PlanFolders(options.ComboBoxPath, item.OutputFolder, folders);
    const std::string folder = qv::WithTrailingSeparator(options.ComboBoxPath) + item.OutputFolder;
    const TOutputNamer::TChoice choice =
        namer.Choose(folder, OutputBaseName(options, item, static_cast<int>(i)), ext);
    if (merged) {
      document = choice.Name;
      documentSkipped = choice.Skip;
    }
    if (choice.Skip) {
      plan.Skipped.push_back({source, choice.Name, 0});
      continue;
    }
    namer.Claim(choice.Name);
    plan.Outputs.push_back({source, choice.Name, merged ? 1 : 0, choice.InsteadOf});
  }
  plan.Converted = static_cast<int>(plan.Outputs.size());
  return plan;
}

// The destination: an existing folder, or with -p one that is made (a dry run only plans it,
// into `folders`). False with a message when it cannot be used; a missing one without -p is left
// to the start check, which says so as the window does.
bool PrepareDestination(const TBatchCommand& command, const std::string& destination,
                        std::vector<std::string>& folders, std::string& error) {
  struct stat st {};
  if (stat(destination.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = "\"" + destination + "\" is not a folder";
    return false;
  }
  if (errno != ENOENT) {
    error = "\"" + destination + "\": " + SystemErrorText(errno);
    return false;
  }
  if (!command.Parents) return true;
  if (command.DryRun) {
    const fs::path absolute = fs::absolute(destination).lexically_normal();
    std::string root = absolute.root_path().string();
    PlanFolders(root, absolute.relative_path().generic_string(), folders);
    return true;
  }
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (!ec) return true;
  error = "cannot create the folder " + destination + ": " + SystemErrorText(ec.value());
  return false;
}

int DryRun(const TBatchCommand& command, const TConvertOptions& options,
           const std::vector<TRunItem>& items, TReport report) {
  const TRunResult plan = PlanRun(options, items, report.Folders);
  report.DryRun = true;
  if (command.Json) {
    PrintJson(plan, report);
  } else {
    PrintOutputs(plan, report.End);
  }
  for (const std::string& folder : report.Folders) {
    std::fprintf(stderr, "%s\twould be created\n", folder.c_str());
  }
  PrintSkipped(plan);
  return kExitConverted;
}

int Run(const TBatchCommand& command, const TBatchOptions& options,
        const std::vector<TRunItem>& items, const TMessageTable& messages, TReport report,
        std::chrono::steady_clock::time_point started) {
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const TProgressStyle style = command.Quiet     ? TProgressStyle::None
                               : terminal        ? TProgressStyle::Bar
                               : command.Verbose ? TProgressStyle::Lines
                                                 : TProgressStyle::None;
  TBatchHost host(messages, style, stderr, {!command.Json, command.NulOutput, command.Verbose});
  const TRunResult result = RunConversion(
      options.Options, items, options.HasWatermark ? &options.Watermark : nullptr, host);
  report.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (command.Json) PrintJson(result, report);
  std::fflush(stdout);
  PrintOutcome(result, messages, !command.Quiet && (terminal || command.Verbose));
  return ExitStatus(result, TBatchHost::FirstSignal());
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  TBatchCommand command;
  std::string error;
  if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), command, error)) {
    return UsageError(error);
  }
  if (const std::optional<int> status = PrintInformation(command)) return *status;
  if (command.Files.empty() && command.FilesFrom.empty()) return UsageError("no FILE to convert");
  const std::unique_ptr<QGuiApplication> gui = StartGuiApplication(argv[0]);
  // From here on the stop signals cancel the run (also one that arrives while lists are read).
  TBatchHost::InstallSignalHandlers();

  TBatchOptions options;
  if (!MakeBatchOptions(command, options, error)) return UsageError(error);
  std::vector<TSource> sources;
  if (!CollectSources(command, sources, error)) return UsageError(error);
  if (sources.empty()) return UsageError("no FILE to convert");
  TReport report;
  report.End = command.NulOutput ? '\0' : '\n';
  if (!PrepareDestination(command, options.Options.ComboBoxPath, report.Folders, error)) {
    return UsageError(error);
  }

  const TMessageTable messages = EnglishMessages();
  const std::vector<TRunItem> items = SourceItems(command, sources);
  if (command.Verbose) PrintVerboseSettings(command, options);
  report.Warnings = OptionWarnings(command, options.Options, items);
  PrintWarnings(report.Warnings);
  // An empty shard has nothing to do, which is not an error.
  if (items.empty() && command.Shard) {
    report.DryRun = command.DryRun;
    if (command.Json) PrintJson(TRunResult{}, report);
    return kExitConverted;
  }
  // A destination that a dry run only plans is not there to be checked.
  if (const std::string refusal = report.Folders.empty()
                                      ? StartCheckMessage(items, options.Options, messages)
                                      : std::string();
      !refusal.empty()) {
    std::fprintf(stderr, "quorvane-batch: %s\n", refusal.c_str());
    return kExitUsage;
  }
  return command.DryRun ? DryRun(command, options.Options, items, report)
                        : Run(command, options, items, messages, report, started);
}
