// Helpers of the window tests: the application object, a settings folder of the test's own, a
// script that answers the message boxes and dialogs the window opens, and sample files.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/run_test_util.h"
#include "app/ui/frm_convert.h"
#include "test_util.h"

namespace qvtest {

// The one QApplication of the test program (offscreen), made on first use.
inline void EnsureApplication() {
  if (QApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the program ends
}

// Convert.ini, DPath.his and Wpng.w of the window go to a folder of the test's own.
class ScopedConfigDir {
 public:
  ScopedConfigDir() { setenv("QUORVANE_CONFIG_DIR", dir_.Str().c_str(), 1); }
  ~ScopedConfigDir() { unsetenv("QUORVANE_CONFIG_DIR"); }
  const TempDir& Dir() const { return dir_; }
  std::filesystem::path operator/(const std::string& leaf) const { return dir_ / leaf; }

 private:
  TempDir dir_;
};

// Answers every modal dialog the window opens while the object lives: message boxes with the
// queued answers (Yes, or OK, once they run out) and other dialogs through `onDialog`. Every
// message box seen is recorded.
class DialogScript {
 public:
  struct Box {
    QMessageBox::Icon Icon;
    QString Title;
    QString Text;
    QString Detail;       // the detail area ("" when none)
    QString Informative;  // the line under the text ("" when none)
    QStringList Buttons;  // the object names of the buttons the window added
  };

  DialogScript() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }

  std::vector<Box> boxes;
  std::deque<QMessageBox::StandardButton> answers;
  // Called for a modal dialog that is not a message box; returns true once it has handled it.
  std::function<bool(QWidget* dialog)> onDialog;
  // Called for a message box before the queued answer; returns true when it answered the box.
  std::function<bool(QMessageBox* box)> onBox;

  const Box& Last() const { return boxes.back(); }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (modal->property("qvtestHandled").toBool()) {
      // A dialog that stays open after its answer would hang the test: fail and close it.
      if (modal != stuck_) {
        stuck_ = modal;
        stuckSince_.start();
      } else if (stuckSince_.elapsed() > 5000) {
        ADD_FAILURE() << "dialog still open after its answer: "
                      << modal->windowTitle().toStdString();
        QMetaObject::invokeMethod(modal, "reject");
      }
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      QStringList buttons;
      for (QAbstractButton* button : box->buttons()) {
        if (!button->objectName().isEmpty()) buttons << button->objectName();
      }
      boxes.push_back({box->icon(), box->windowTitle(), box->text(), box->detailedText(),
                       box->informativeText(), buttons});
      if (onBox && onBox(box)) {
        box->setProperty("qvtestHandled", true);
        return;
      }
      QMessageBox::StandardButton answer =
          box->button(QMessageBox::Yes) != nullptr ? QMessageBox::Yes : QMessageBox::Ok;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      box->setProperty("qvtestHandled", true);
      box->button(answer)->click();
      return;
    }
    if (onDialog && onDialog(modal)) modal->setProperty("qvtestHandled", true);
  }

  QTimer timer_;
  QPointer<QWidget> stuck_;
  QElapsedTimer stuckSince_;
};

// A widget of the window by its component name; fails the test when there is none.
template <typename T>
T* Find(const QObject* window, const char* name) {
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

inline QString Q(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// Answers a file dialog (Qt's own, as the offscreen platform has no other) with files of one
// folder, as a user typing their names would.
inline void AnswerFileDialog(QFileDialog* dialog, const std::vector<std::filesystem::path>& paths) {
  dialog->setDirectory(Q(paths.front().parent_path()));
  QString names;
  for (const auto& path : paths) {
    if (!names.isEmpty()) names += ' ';
    names += paths.size() == 1 ? Q(path.filename()) : '"' + Q(path.filename()) + '"';
  }
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  edit->setText(names);
  QMetaObject::invokeMethod(dialog, "accept");
}

}  // namespace qvtest

namespace qvtest {

// A window over a settings folder of the test's own; the window can be closed and made again to
// see what survives a restart.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    Restart();
  }
  void TearDown() override { window.reset(); }

  void Restart() {
    window.reset();
    window = std::make_unique<TFrmConvert>();
    window->show();
  }

  template <typename T>
  T* W(const char* name) const {
    return Find<T>(window.get(), name);
  }

  ScopedConfigDir config;
  TempDir files;
  std::unique_ptr<TFrmConvert> window;
};

}  // namespace qvtest
