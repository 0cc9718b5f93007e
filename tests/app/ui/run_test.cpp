// The run from the window: the start checks and their messages, a run that writes the files and
// moves the destination to the top of the history, the progress panel over the disabled window,
// Cancel between files, the commands refused while a run goes on, closing the window during a
// run, and opening the destination folder through the desktop without a shell.
#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QUrl>

#include "app/core/output_options.h"
#include "app/ui/source_list.h"
#include "ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;
using qvtest::Q;

// Receives what the window asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;
  Q_INVOKABLE void Open(const QUrl& url) { opened << url; }
};

class RunFromWindowTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    destination = files / "out";
    fs::create_directories(destination);
    fs::create_directories(files / "in");
  }

  QStringList Sources(int count, int side = 8, const std::string& prefix = "src") {
    QStringList names;
    for (int i = 0; i < count; ++i) {
      const fs::path path = files / "in" / (prefix + std::to_string(1000 + i) + ".bmp");
      qvtest::WriteBmp(path, side, side, i % 200);
      names << Q(path);
    }
    return names;
  }
  void PrepareRun(int count, int type) {
    window->AddFiles(Sources(count), 0);
    ASSERT_EQ(W<TSourceListView>("ListViewFiles")->Count(), count);
    W<QComboBox>("ComboBoxPath")->setEditText(Q(destination));
    W<QComboBox>("ComboBoxType")->setCurrentIndex(type);
  }
  std::vector<fs::path> Outputs() const {
    std::vector<fs::path> outputs;
    for (const auto& entry : fs::directory_iterator(destination)) outputs.push_back(entry.path());
    std::sort(outputs.begin(), outputs.end());
    return outputs;
  }

  // Runs `tick` every millisecond while the window is running (from inside the run's event
  // processing); counts the ticks.
  int RunWithTicks(const std::function<void(int tick)>& tick) {
    int ticks = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (window->Running() && W<QWidget>("PanelState")->isVisible()) tick(++ticks);
    });
    timer.start();
    QTest::mouseClick(W<QToolButton>("BtnStartConvert"), Qt::LeftButton);
    return ticks;
  }

  fs::path destination;
};

TEST_F(RunFromWindowTest, StartChecksRefuseWithTheirMessages) {
  DialogScript script;
  window->M_StartClick();
  window->AddFiles(Sources(2), 0);
  window->M_SelNoneClick();
  window->M_StartClick();
  window->M_SelAllClick();
  const fs::path missing = files / "missing";
  W<QComboBox>("ComboBoxPath")->setEditText(Q(missing));
  script.answers = {QMessageBox::No};  // not made: the run does not start
  window->M_StartClick();

  ASSERT_EQ(script.boxes.size(), 3u);
  const QString texts[] = {QStringLiteral("请先添加需要转换的源文件"),
                           QStringLiteral("请钩选需要转换的源文件")};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(script.boxes[i].Icon, QMessageBox::Information);
    EXPECT_EQ(script.boxes[i].Title, QStringLiteral("提示"));
    EXPECT_EQ(script.boxes[i].Text, texts[i]);
  }
  EXPECT_EQ(script.boxes[2].Icon, QMessageBox::Question);
  EXPECT_FALSE(fs::exists(missing));  // created only when the user says so
  EXPECT_TRUE(window->DestinationHistory().empty());
}

TEST_F(RunFromWindowTest, RunWritesTheFilesAndMovesTheDestinationToTheTopOfTheHistory) {
  window.reset();  // it would write its own history over this one
  qvtest::WriteFileText(config / "DPath.his", "/c/a\r\n" + destination.string() + "\r\n/e/b\r\n");
  Restart();
  EXPECT_EQ(W<QComboBox>("ComboBoxPath")->currentText(), QStringLiteral("/c/a"));
  PrepareRun(3, kTypePng);
  W<TSourceListView>("ListViewFiles")->Entry(1)->SetChecked(false);

  {
    // Declined: nothing is written and the history stays.
    DialogScript script;
    script.answers = {QMessageBox::No};
    window->M_StartClick();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.Last().Icon, QMessageBox::Question);
    EXPECT_EQ(script.Last().Title, QStringLiteral("确认"));
    EXPECT_EQ(script.Last().Text, QStringLiteral("将要进行文件转换，确实要这样执行吗？"));
    EXPECT_TRUE(Outputs().empty());
    ASSERT_EQ(window->DestinationHistory().size(), 3u);
    EXPECT_EQ(window->DestinationHistory().front(), "/c/a");
  }

  DialogScript script;
  QTest::mouseClick(W<QToolButton>("BtnStartConvert"), Qt::LeftButton);
  ASSERT_EQ(script.boxes.size(), 2u);
  EXPECT_EQ(script.Last().Icon, QMessageBox::Information);
  EXPECT_EQ(script.Last().Title, QStringLiteral("提示"));
  EXPECT_EQ(script.Last().Text, QStringLiteral("文件转换成功"));
  const std::vector<fs::path> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].filename(), "src1000.png");
  EXPECT_EQ(outputs[1].filename(), "src1002.png");
  const auto written = qvtest::LoadImage(outputs[1]);
  const auto source = qvtest::LoadImage(files / "in" / "src1002.bmp");
  ASSERT_EQ(written->Width(), 8);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) ASSERT_EQ(written->Pixel(x, y), source->Pixel(x, y));
  }

  const std::vector<std::string> history = {destination.string(), "/c/a", "/e/b"};
  EXPECT_EQ(window->DestinationHistory(), history);
  auto* path = W<QComboBox>("ComboBoxPath");
  ASSERT_EQ(path->count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(path->itemText(i).toStdString(), history[size_t(i)]);
  EXPECT_EQ(path->currentText(), Q(destination));
  EXPECT_TRUE(W<QWidget>("PanelState")->isHidden());

  window.reset();
  EXPECT_EQ(qvtest::ReadFileText(config / "DPath.his"),
            destination.string() + "\r\n/c/a\r\n/e/b\r\n");
}

// A run with failed sources: the message lists their paths, and its detail area says why each
// failed, one "path — reason" line per source.
TEST_F(RunFromWindowTest, FailedSourcesShowTheirReasonsInTheDetailArea) {
  PrepareRun(3, kTypeBmp);
  const fs::path gone = files / "in" / "src1001.bmp";
  const fs::path broken = files / "in" / "src1002.bmp";
  fs::remove(gone);
  qvtest::WriteFileText(broken, "not a bitmap");
  DialogScript script;
  QTest::mouseClick(W<QToolButton>("BtnStartConvert"), Qt::LeftButton);
  ASSERT_EQ(script.boxes.size(), 2u);
  EXPECT_EQ(script.Last().Icon, QMessageBox::Critical);
  EXPECT_EQ(script.Last().Text, QStringLiteral("文件转换错误:\n") + Q(gone) + "\n" + Q(broken));
  const QStringList lines = script.Last().Detail.split('\n');
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0], Q(gone) + QStringLiteral(" \u2014 the file does not exist"));
  EXPECT_TRUE(lines[1].startsWith(Q(broken) + QStringLiteral(" \u2014 BMP: ")))
      << lines[1].toStdString();
  // Messages of a run without failures have no detail.
  EXPECT_TRUE(script.boxes[0].Detail.isEmpty());
}

// A few hundred files: the window keeps processing its events, shows the panel centred over the
// disabled window, refuses every command that would touch the list or start again, and a Cancel
// stops the run between two files.
TEST_F(RunFromWindowTest, WindowStaysResponsiveAndCancelStopsBetweenFiles) {
  constexpr int kSources = 250;
  PrepareRun(kSources, kTypeBmp);
  auto* list = W<TSourceListView>("ListViewFiles");
  const QString extra = Sources(1, 4, "extra").front();
  DialogScript script;
  QString label;
  int pressedAt = 0;
  const int ticks = RunWithTicks([&](int tick) {
    auto* panel = W<QWidget>("PanelState");
    const int menu = window->menuBar()->height();
    EXPECT_EQ(panel->pos(), QPoint((window->width() - panel->width()) / 2,
                                   menu + (window->height() - menu - panel->height()) / 2));
    EXPECT_FALSE(W<QWidget>("PanelLeft")->isEnabled());
    EXPECT_FALSE(W<QWidget>("PanelRight")->isEnabled());
    EXPECT_FALSE(W<QWidget>("PanelBtns")->isEnabled());
    EXPECT_FALSE(W<QAction>("M_Start")->isEnabled());
    EXPECT_EQ(W<QProgressBar>("ProgressBarDo")->maximum(), kSources * 200);
    label = W<QLabel>("LabelState")->text();
    // The commands that the live menu could still reach change nothing.
    window->M_DeleteAllClick();
    window->M_DeleteSelectedClick();
    window->M_SelNoneClick();
    window->AddFiles({extra}, 0);
    window->M_StartClick();
    EXPECT_EQ(list->Count(), kSources);
    EXPECT_TRUE(list->Entry(0)->Checked());
    if (tick == 20) {
      pressedAt = W<QProgressBar>("ProgressBarDo")->value();
      QTest::mouseClick(W<QPushButton>("BtnCancel"), Qt::LeftButton);
    }
  });
  EXPECT_GE(ticks, 20);
  EXPECT_TRUE(label.startsWith(QStringLiteral("正在处理... src1"))) << label.toStdString();

  ASSERT_EQ(script.boxes.size(), 3u);
  EXPECT_EQ(script.boxes[1].Text, QStringLiteral("确实要取消转换吗？"));
  EXPECT_EQ(script.boxes[1].Title, QStringLiteral("确认"));
  EXPECT_EQ(script.boxes[2].Text, QStringLiteral("转换被取消"));
  // Stopped at the next file: every file written before is whole, the rest were not started.
  const std::vector<fs::path> outputs = Outputs();
  EXPECT_GE(outputs.size(), 1u);
  EXPECT_LT(outputs.size(), static_cast<size_t>(kSources));
  EXPECT_LE(static_cast<int>(outputs.size()), pressedAt / 200 + 1);
  for (const fs::path& output : outputs) {
    EXPECT_EQ(output.extension(), ".bmp");
    EXPECT_EQ(qvtest::LoadImage(output)->Width(), 8) << output;
  }
  EXPECT_TRUE(W<QWidget>("PanelState")->isHidden());
  EXPECT_TRUE(W<QWidget>("PanelLeft")->isEnabled());
  EXPECT_TRUE(W<QAction>("M_Start")->isEnabled());
  EXPECT_FALSE(window->Running());
}

TEST_F(RunFromWindowTest, CancelAnsweredNoGoesOnToTheEnd) {
  PrepareRun(30, kTypeBmp);
  DialogScript script;
  script.answers = {QMessageBox::Yes, QMessageBox::No};
  RunWithTicks([&](int tick) {
    if (tick == 3) QTest::mouseClick(W<QPushButton>("BtnCancel"), Qt::LeftButton);
  });
  ASSERT_EQ(script.boxes.size(), 3u);
  EXPECT_EQ(script.boxes[1].Text, QStringLiteral("确实要取消转换吗？"));
  EXPECT_EQ(script.boxes[2].Text, QStringLiteral("文件转换成功"));
  EXPECT_EQ(Outputs().size(), 30u);
}

// Closing the window during a run asks to cancel it first; on Yes the run stops at the next file
// (without asking again) and the window closes after the end message.
TEST_F(RunFromWindowTest, ClosingDuringARunAsksToCancelFirst) {
  constexpr int kSources = 120;
  PrepareRun(kSources, kTypeBmp);
  DialogScript script;
  script.answers = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Yes};
  RunWithTicks([&](int tick) {
    if (tick == 5 || tick == 15) window->M_CloseClick();
    if (tick < 15) {
      EXPECT_TRUE(window->isVisible());
    }
  });
  ASSERT_EQ(script.boxes.size(), 4u);
  EXPECT_EQ(script.boxes[1].Text, QStringLiteral("确实要取消转换吗？"));
  EXPECT_EQ(script.boxes[2].Text, QStringLiteral("确实要取消转换吗？"));
  EXPECT_EQ(script.boxes[3].Text, QStringLiteral("转换被取消"));
  EXPECT_LT(Outputs().size(), static_cast<size_t>(kSources));
  EXPECT_GE(Outputs().size(), 5u);
  QTest::qWait(20);
  EXPECT_FALSE(window->isVisible());
}

// The window's run with four images at a time (Jobs in Convert.ini): the progress label still
// follows the list, the names are those of the list order, and one end message names the
// failed source.
TEST_F(RunFromWindowTest, SeveralImagesAtATimeKeepTheListOrder) {
  window.reset();
  qvtest::WriteFileText(config / "Convert.ini", "[CONVERT]\r\nJobs=4\r\n");
  Restart();
  fs::create_directories(files / "in" / "x");
  QStringList sources = Sources(6, 300);
  // A second source named src1001 from another folder, and one that vanishes before the run.
  qvtest::WriteBmp(files / "in" / "x" / "src1001.bmp", 5, 5, 7);
  sources.insert(3, Q(files / "in" / "x" / "src1001.bmp"));
  window->AddFiles(sources, 0);
  W<QComboBox>("ComboBoxPath")->setEditText(Q(destination));
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypePng);
  qvtest::WriteFileText(destination / "src1000.png", "taken");
  fs::remove(files / "in" / "src1004.bmp");

  DialogScript script;
  QStringList labels;
  RunWithTicks([&](int) {
    const QString label = W<QLabel>("LabelState")->text();
    if (labels.isEmpty() || labels.back() != label) labels << label;
  });
  ASSERT_EQ(script.boxes.size(), 2u);
  EXPECT_EQ(script.boxes[1].Icon, QMessageBox::Critical);
  EXPECT_EQ(script.boxes[1].Title, QStringLiteral("错误"));
  EXPECT_EQ(script.boxes[1].Text,
            QStringLiteral("文件转换错误:\n") + Q(files / "in" / "src1004.bmp"));
  // The labels seen come in list order (a label may pass between two looks at it).
  const QStringList order = {"src1000.bmp", "src1001.bmp", "src1002.bmp", "src1001.bmp",
                             "src1003.bmp", "src1004.bmp", "src1005.bmp"};
  int at = 0;
  for (const QString& label : labels) {
    if (!label.startsWith(QStringLiteral("正在处理... "))) continue;
    const QString name = label.mid(QStringLiteral("正在处理... ").size());
    while (at < order.size() && order[at] != name) ++at;
    EXPECT_LT(at, order.size()) << label.toStdString();
  }
  std::vector<std::string> names;
  for (const fs::path& output : Outputs()) names.push_back(output.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"src1000.png", "src1000_1.png", "src1001.png",
                                             "src1001_1.png", "src1002.png", "src1003.png",
                                             "src1005.png"}));
  EXPECT_EQ(qvtest::LoadImage(destination / "src1001.png")->Width(), 300);
  EXPECT_EQ(qvtest::LoadImage(destination / "src1001_1.png")->Width(), 5);
  EXPECT_TRUE(W<QWidget>("PanelState")->isHidden());

  // The setting survives the window.
  window.reset();
  EXPECT_NE(qvtest::ReadFileText(config / "Convert.ini").find("Jobs=4"), std::string::npos);
}

TEST_F(RunFromWindowTest, DestinationFolderOpensThroughTheDesktopWithoutAShell) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
  // A name that a shell would take for commands.
  const fs::path folder = files / "out; touch hacked $(touch hacked2) `touch hacked3` 'q\"";
  fs::create_directories(folder);
  W<QComboBox>("ComboBoxPath")->setEditText(Q(folder));
  DialogScript script;
  QTest::mouseClick(W<QToolButton>("BtnOpenDFolder"), Qt::LeftButton);
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.front().toLocalFile(), Q(folder));
  EXPECT_TRUE(script.boxes.empty());

  const fs::path missing = files / "nowhere";
  W<QComboBox>("ComboBoxPath")->setEditText(Q(missing));
  W<QAction>("M_OpenDFolder")->trigger();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_EQ(catcher.opened.size(), 1);
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.Last().Icon, QMessageBox::Warning);
  EXPECT_EQ(script.Last().Title, QStringLiteral("警告"));
  EXPECT_EQ(script.Last().Text, "\"" + Q(missing) + QStringLiteral("\" 不存在！"));
  for (const char* name : {"hacked", "hacked2", "hacked3"}) {
    EXPECT_FALSE(fs::exists(files / name));
    EXPECT_FALSE(fs::exists(fs::current_path() / name));
  }

  // F1 is the help command's key.
  QSignalSpy help(W<QAction>("M_HelpContent"), &QAction::triggered);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_F1);
  EXPECT_EQ(help.count(), 1);
}

}  // namespace

#include "run_test.moc"
