// quorvane-batch: the headless batch converter. It starts from the built-in options (or a settings
// file), applies the command line on top, and runs the same conversion as the window.
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/batch/batch_host.h"
#include "app/batch/batch_inputs.h"
#include "app/batch/batch_options.h"
#include "app/batch/batch_report.h"
#include "app/batch/command_line.h"
#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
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
    if (merged) document = name;
    plan.Outputs.push_back({source, name, merged ? ++page : 0});
  }
  plan.Converted = static_cast<int>(plan.Outputs.size());
  return plan;
}

int DryRun(const TBatchCommand& command, const TConvertOptions& options,
           const std::vector<TRunItem>& items) {
  const TRunResult plan = PlanRun(options, items);
  if (command.Json) {
    std::fputs(JsonSummary(plan, 0, true).c_str(), stdout);
  } else {
    PrintOutputs(plan);
  }
  PrintSkipped(plan);
  return kExitConverted;
}

int Run(const TBatchCommand& command, const TBatchOptions& options,
        const std::vector<TRunItem>& items, const TMessageTable& messages,
        std::chrono::steady_clock::time_point started) {
  const bool terminal = isatty(STDERR_FILENO) != 0;
  const TProgressStyle style = command.Quiet     ? TProgressStyle::None
                               : terminal        ? TProgressStyle::Bar
                               : command.Verbose ? TProgressStyle::Lines
                                                 : TProgressStyle::None;
  TBatchHost host(messages, style, stderr);
  const TRunResult result = RunConversion(
      options.Options, items, options.HasWatermark ? &options.Watermark : nullptr, host);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (command.Json) {
    std::fputs(JsonSummary(result, seconds, false).c_str(), stdout);
  } else {
    PrintOutputs(result);
  }
  std::fflush(stdout);
  PrintOutcome(result, messages, !command.Quiet && (terminal || command.Verbose));
  return ExitStatus(result);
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
  // From here on Ctrl-C stops the run (also one interrupted while the lists are read).
  TBatchHost::InstallInterruptHandler();

  TBatchOptions options;
  if (!MakeBatchOptions(command, options, error)) return UsageError(error);
  std::vector<TSource> sources;
  if (!CollectSources(command, sources, error)) return UsageError(error);
  if (sources.empty()) return UsageError("no FILE to convert");
  std::error_code ec;
  if (command.Parents && !command.DryRun) fs::create_directories(options.Options.ComboBoxPath, ec);

  const TMessageTable messages = EnglishMessages();
  const std::vector<TRunItem> items = SourceItems(command, sources);
  if (command.Verbose) PrintVerboseSettings(command, options);
  // An empty shard has nothing to do, which is not an error.
  if (items.empty() && command.Shard) {
    if (command.Json) std::fputs(JsonSummary(TRunResult{}, 0, command.DryRun).c_str(), stdout);
    return kExitConverted;
  }
  if (const std::string refusal = StartCheckMessage(items, options.Options, messages);
      !refusal.empty()) {
    std::fprintf(stderr, "quorvane-batch: %s\n", refusal.c_str());
    return kExitUsage;
  }
  return command.DryRun ? DryRun(command, options.Options, items)
                        : Run(command, options, items, messages, started);
}
