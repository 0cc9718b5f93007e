#include "app/batch/batch_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "app/core/messages.h"

namespace {

volatile std::sig_atomic_t gCancel = 0;       // the run is asked to stop
volatile std::sig_atomic_t gFirstSignal = 0;  // the first signal that arrived
volatile std::sig_atomic_t gSignals = 0;      // how many arrived (counted up to 2)

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void OnStopSignal(int number) {
  // Every later write to a closed pipe raises SIGPIPE again: only the first one counts.
  if (number == SIGPIPE && gSignals > 0) return;
  if (gFirstSignal == 0) gFirstSignal = number;
  if (gSignals < 2) gSignals = gSignals + 1;
  gCancel = 1;
}

// The first `columns` characters of a UTF-8 text (continuation bytes do not count).
std::string FirstColumns(const std::string& text, int columns) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == columns) {
      return text.substr(0, i);
    }
  }
  return text;
}

}  // namespace

TBatchHost::TBatchHost(const TMessageTable& messages, TProgressStyle style, std::FILE* out,
                       TOutputLines lines)
    : messages_(messages), style_(style), out_(out), lines_(lines) {
  winsize size{};
  if (style_ == TProgressStyle::Bar && ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 &&
      size.ws_col >= 40) {
    width_ = size.ws_col;
  }
}

void TBatchHost::InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : kStopSignals) sigaddset(&action.sa_mask, number);
  // No SA_RESTART: a list being read from a terminal or a pipe ends at the signal, and the run
  // that follows stops before its first source.
  action.sa_flags = 0;
  for (const int number : kStopSignals) {
    // A signal the caller ignores stays ignored (nohup, a job started in the background).
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}

int TBatchHost::FirstSignal() {
  return gFirstSignal;
}

void TBatchHost::ShowMessage(TMessageKind, const std::string&, const std::string&) {
  // The end message: main prints the outcome from the run's result instead.
}

bool TBatchHost::AskYesNo(const std::string&, const std::string&) {
  return true;
}

bool TBatchHost::CancelRequested() const {
  return gCancel != 0;
}

void TBatchHost::SetCancelRequested(bool value) {
  gCancel = value ? 1 : 0;
}

bool TBatchHost::AbortRequested() const {
  return gSignals >= 2;
}

std::string OutputLine(const TRunResult::TOutput& output, char end) {
  std::string line = output.Source + "\t" + output.Output;
  if (output.Page > 0) line += "\t" + std::to_string(output.Page);
  return line + end;
}

void TBatchHost::OutputWritten(const TRunResult::TOutput& output) {
  if (lines_.Verbose && !output.InsteadOf.empty()) {
    std::fprintf(stderr, "%s: %s was written earlier in this run; this output is %s\n",
                 output.Source.c_str(), output.InsteadOf.c_str(), output.Output.c_str());
  }
  if (lines_.Verbose) {
    std::fprintf(stderr, "%s: kept %s\n", output.Output.c_str(),
                 output.Metadata.empty() ? "no metadata" : output.Metadata.c_str());
  }
  if (!lines_.Print) return;
  // A bar on the same terminal is cleared first, and drawn again at the next step.
  if (style_ == TProgressStyle::Bar && drawnPercent_ >= 0) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawnPercent_ = -1;
  }
  const std::string line = OutputLine(output, lines_.Nul ? '\0' : '\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void TBatchHost::ShowRunPanel(int total) {
  total_ = total;
  position_ = 0;
  label_ = messages_.Text("MS_Ready");
  if (style_ == TProgressStyle::Bar) DrawBar();
}

void TBatchHost::UpdateRunProgress(const std::string& text, int position) {
  position_ = position;
  if (!text.empty()) {
    label_ = messages_.Text("MS_Press") + "... " + text;
    if (style_ == TProgressStyle::Lines) {
      std::fputs(label_.c_str(), out_);
      std::fputc('\n', out_);
    }
  }
  if (style_ == TProgressStyle::Bar) DrawBar();
}

void TBatchHost::HideRunPanel() {
  if (style_ == TProgressStyle::Bar && drawnPercent_ >= 0) {
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
  }
  drawnPercent_ = -1;
}

// "[#########...........]  45%  Processing... name", redrawn only when the bar or the label
// changes, so that the many progress events of a run cost next to nothing.
void TBatchHost::DrawBar() {
  const int percent =
      total_ > 0 ? static_cast<int>(std::clamp<long long>(100LL * position_ / total_, 0, 100)) : 0;
  if (percent == drawnPercent_ && label_ == drawnLabel_) return;
  drawnPercent_ = percent;
  drawnLabel_ = label_;
  constexpr int kBarWidth = 25;
  const int filled = percent * kBarWidth / 100;
  std::string line = "\r[";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kBarWidth - filled), '.');
  char number[16];
  std::snprintf(number, sizeof number, "] %3d%%  ", percent);
  line += number;
  const int room = width_ - kBarWidth - 11;  // "[", "] 100%  " and the last column
  line += FirstColumns(label_, std::max(room, 0));
  line += "\033[K";
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
}
