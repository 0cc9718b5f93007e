// How quorvane-batch shows a run: a progress bar on a terminal, one line per source otherwise,
// nothing with --quiet; each output on standard output as soon as it has its name. The outcome
// (failed sources, the summary line) is printed by main from the run's result, so the run's end
// message is not printed again.
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE cancel the run as the window's Cancel does (the signal
// itself is the confirmation): the picture in hand is finished and nothing more is started. A
// second signal drops the picture in hand instead. Either way the run ends as a cancelled run does:
// no unfinished file is left, a merged document takes its name with the pages done, and the tool
// reports and exits with 128 + the number of the first signal.
#pragma once

#include <cstdio>
#include <string>

#include "app/core/run_host.h"

class TMessageTable;

enum class TProgressStyle { None, Lines, Bar };

// What becomes of each output: a line SOURCE<TAB>OUTPUT (<TAB>PAGE) on standard output, ended by
// a newline or a NUL, or nothing (--json prints its summary at the end); with `verbose`, a note on
// standard error when an output took another name than its own because the run wrote that one.
struct TOutputLines {
  bool Print = true;
  bool Nul = false;
  bool Verbose = false;
};

class TBatchHost : public TRunHost {
 public:
  TBatchHost(const TMessageTable& messages, TProgressStyle style, std::FILE* out,
             TOutputLines lines = {});

  const TMessageTable& Messages() const override { return messages_; }
  void ShowMessage(TMessageKind kind, const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void ShowRunPanel(int total) override;
  void UpdateRunProgress(const std::string& text, int position) override;
  void HideRunPanel() override;
  bool CancelRequested() const override;
  void SetCancelRequested(bool value) override;
  bool AbortRequested() const override;
  void OutputWritten(const TRunResult::TOutput& output) override;

  // From here on SIGINT, SIGTERM, SIGHUP and SIGPIPE cancel the run (see above), except those
  // that the tool was started with ignored.
  static void InstallSignalHandlers();
  // The first of those signals that arrived, 0 when none did.
  static int FirstSignal();

 private:
  void DrawBar();

  const TMessageTable& messages_;
  const TProgressStyle style_;
  std::FILE* out_;
  std::string label_;
  int total_ = 0;
  int position_ = 0;
  int drawnPercent_ = -1;
  std::string drawnLabel_;
  int width_ = 80;
  const TOutputLines lines_;
};

// One output line, SOURCE<TAB>OUTPUT or SOURCE<TAB>OUTPUT<TAB>PAGE, ended by `end`.
std::string OutputLine(const TRunResult::TOutput& output, char end);
