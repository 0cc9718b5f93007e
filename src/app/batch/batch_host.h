// How quorvane-batch shows a run: a progress bar on a terminal, one line per source otherwise,
// nothing with --quiet. The outcome (failed sources, the summary line) is printed by main from the
// run's result, so the run's end message is not printed again. Ctrl-C asks the run to stop after
// the current source; the interrupt itself is the confirmation.
#pragma once

#include <cstdio>
#include <string>

#include "app/core/run_host.h"

class TMessageTable;

enum class TProgressStyle { None, Lines, Bar };

class TBatchHost : public TRunHost {
 public:
  TBatchHost(const TMessageTable& messages, TProgressStyle style, std::FILE* out);

  const TMessageTable& Messages() const override { return messages_; }
  void ShowMessage(TMessageKind kind, const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void ShowRunPanel(int total) override;
  void UpdateRunProgress(const std::string& text, int position) override;
  void HideRunPanel() override;
  bool CancelRequested() const override;
  void SetCancelRequested(bool value) override;

  // The first Ctrl-C sets the cancel flag; a second one ends the program at once.
  static void InstallInterruptHandler();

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
};
