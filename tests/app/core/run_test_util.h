// Helpers of the run tests: a host that records what the run shows and answers its questions, and
// real BMP sources.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/convert_options.h"
#include "app/core/messages.h"
#include "app/core/run_host.h"
#include "image/bitmap.h"
#include "io/image_io.h"
#include "test_util.h"

namespace qvtest {

class RecordingHost : public TRunHost {
 public:
  struct Shown {
    TMessageKind Kind;
    std::string Caption;
    std::string Text;
  };
  struct Question {
    std::string Caption;
    std::string Text;
  };

  const TMessageTable& Messages() const override { return messages; }
  void ShowMessage(TMessageKind kind, const std::string& caption,
                   const std::string& text) override {
    shown.push_back({kind, caption, text});
  }
  bool AskYesNo(const std::string& caption, const std::string& text) override {
    questions.push_back({caption, text});
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowRunPanel(int total) override {
    panelTotal = total;
    panelShown = true;
  }
  void UpdateRunProgress(const std::string& text, int position) override {
    EXPECT_TRUE(panelShown);
    if (!text.empty()) {
      labels.push_back(text);
      labelPositions.push_back(position);
      if (onLabel) onLabel(text);
    }
    maxPosition = std::max(maxPosition, position);
  }
  void HideRunPanel() override {
    panelShown = false;
    ++hideCount;
  }
  bool CancelRequested() const override { return cancel; }
  void SetCancelRequested(bool value) override { cancel = value; }

  TMessageTable messages;
  std::deque<bool> answers;  // for AskYesNo; Yes once they run out
  bool cancel = false;
  // Called when the run comes to an item (its caption), before the item is worked on.
  std::function<void(const std::string& caption)> onLabel;

  std::vector<Shown> shown;
  std::vector<Question> questions;
  std::vector<std::string> labels;
  std::vector<int> labelPositions;
  int panelTotal = -1;
  int maxPosition = 0;
  bool panelShown = false;
  int hideCount = 0;
};

// Writes a w × h 24-bit BMP whose pixel (x, y) is (red x*10+seed, green y*10, blue seed).
inline void WriteBmp(const std::filesystem::path& path, int w, int h, int seed = 0) {
  TImBitmap bitmap(w, h, im24RGB);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      bitmap.SetPixel(x, y,
                      MakeRGB(static_cast<uint8_t>(x * 10 + seed), static_cast<uint8_t>(y * 10),
                              static_cast<uint8_t>(seed)));
    }
  }
  TImageIO io(&bitmap);
  ASSERT_TRUE(io.SaveToFile(path.string(), fmtBMP)) << io.LastFailure().ToString();
}

// Loads an image file; an empty bitmap when it cannot be read.
inline std::unique_ptr<TImBitmap> LoadImage(const std::filesystem::path& path) {
  auto bitmap = std::make_unique<TImBitmap>();
  TImageIO io(bitmap.get());
  if (!io.LoadFromFile(path.string())) bitmap->Clear();
  return bitmap;
}

// Every name in a folder (hidden ones too), sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs between a source folder and a destination in a fresh temporary folder; the parameter is
// the number of images at a time (tests run with 1 and with several: the outcome is the same).
class RunFixture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(src_);
    std::filesystem::create_directories(out_);
  }
  // Options that write `type` (an item of the output-format list) into the destination.
  TConvertOptions Options(int type) const {
    TConvertOptions options;
    options.ComboBoxType = type;
    options.ComboBoxPath = out_.string();
    options.Jobs = GetParam();
    return options;
  }

  TempDir dir_;
  std::filesystem::path src_ = dir_ / "src";
  std::filesystem::path out_ = dir_ / "out";
};

inline TRunItem Item(const std::filesystem::path& path, bool checked = true, int page = 0) {
  TRunItem item;
  item.Folder = path.parent_path().string() + "/";
  item.Caption = path.filename().string();
  item.Checked = checked;
  item.PageIndex = page;
  return item;
}

}  // namespace qvtest
