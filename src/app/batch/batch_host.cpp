#include "app/batch/batch_host.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "app/core/messages.h"

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int) {
  gInterrupted = 1;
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

TBatchHost::TBatchHost(const TMessageTable& messages, TProgressStyle style, std::FILE* out)
    : messages_(messages), style_(style), out_(out) {
  winsize size{};
  if (style_ == TProgressStyle::Bar && ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 &&
      size.ws_col >= 40) {
    width_ = size.ws_col;
  }
}

void TBatchHost::InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the next Ctrl-C ends the program
  sigaction(SIGINT, &action, nullptr);
}

void TBatchHost::ShowMessage(TMessageKind, const std::string&, const std::string&) {
  // The end message: main prints the outcome from the run's result instead.
}

bool TBatchHost::AskYesNo(const std::string&, const std::string&) {
  return true;
}

bool TBatchHost::CancelRequested() const {
  return gInterrupted != 0;
}

void TBatchHost::SetCancelRequested(bool value) {
  gInterrupted = value ? 1 : 0;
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
