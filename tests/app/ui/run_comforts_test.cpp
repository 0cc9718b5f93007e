// The run from the window without traps: a typed destination is used as typed, an empty one is
// named as such and a missing one may be made; the panel counts the items; the end message gives
// the counts and opens the folder; each row shows its outcome and the failed ones can be chosen
// again; the output names follow the Names tab, whose first name is shown as it will be.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include "app/core/messages.h"
#include "app/core/output_options.h"
#include "app/ui/source_list.h"
#include "ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;
using qvtest::Q;

// Receives what the window asks the desktop to open.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;
  Q_INVOKABLE void Open(const QUrl& url) { opened << url; }
};

class RunComfortsTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    fs::create_directories(files / "in");
    fs::create_directories(files / "out");
  }
  // One after another, so that a cancel comes between two known sources.
  void OneAtATime() {
    window.reset();
    qvtest::WriteFileText(config / "Convert.ini", "[CONVERT]\nJobs=1\n");
    Restart();
  }
  QStringList Sources(int count) {
    QStringList names;
    for (int i = 0; i < count; ++i) {
      const fs::path path = files / "in" / ("s" + std::to_string(i) + ".bmp");
      qvtest::WriteBmp(path, 6, 4, i * 20);
      names << Q(path);
    }
    window->AddFiles(names, 0);
    return names;
  }
  void Destination(const fs::path& folder, int type = kTypePng) {
    W<QComboBox>("ComboBoxPath")->setEditText(Q(folder));
    W<QComboBox>("ComboBoxType")->setCurrentIndex(type);
  }
  TSourceListView* List() const { return W<TSourceListView>("ListViewFiles"); }
};

// Typing a folder whose name begins another one of the history: the typed folder is used.
TEST_F(RunComfortsTest, TheTypedDestinationIsNeverCompletedIntoAnother) {
  fs::create_directories(files / "big-png");
  fs::create_directories(files / "big");
  window.reset();
  qvtest::WriteFileText(config / "DPath.his", (files / "big-png").string() + "\r\n");
  Restart();
  Sources(1);
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypePng);
  auto* path = W<QComboBox>("ComboBoxPath");
  EXPECT_EQ(path->completer()->completionMode(), QCompleter::PopupCompletion);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  path->setFocus();
  path->lineEdit()->selectAll();
  QTest::keyClicks(path->lineEdit(), Q(files / "big"));
  EXPECT_EQ(path->currentText(), Q(files / "big"));
  QTest::keyClick(path->lineEdit(), Qt::Key_Tab);
  EXPECT_EQ(path->currentText(), Q(files / "big"));

  DialogScript script;
  window->M_StartClick();
  EXPECT_TRUE(fs::exists(files / "big" / "s0.png"));
  EXPECT_TRUE(fs::is_empty(files / "big-png"));
}

TEST_F(RunComfortsTest, EmptyAndMissingDestinations) {
  Sources(1);
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypePng);
  DialogScript script;
  W<QComboBox>("ComboBoxPath")->setEditText(QString());
  window->M_StartClick();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.Last().Text, QStringLiteral("请指定目的文件夹"));
  // Open folder says the same.
  window->M_OpenDFolderClick();
  ASSERT_EQ(script.boxes.size(), 2u);
  EXPECT_EQ(script.Last().Text, QStringLiteral("请指定目的文件夹"));

  // A missing folder may be made: No leaves it, Yes makes it and the run goes on.
  const fs::path missing = files / "new" / "deeper";
  W<QComboBox>("ComboBoxPath")->setEditText(Q(missing));
  script.answers = {QMessageBox::No};
  window->M_StartClick();
  ASSERT_EQ(script.boxes.size(), 3u);
  EXPECT_EQ(script.Last().Icon, QMessageBox::Question);
  EXPECT_EQ(script.Last().Text,
            QStringLiteral("文件夹“") + Q(missing) + QStringLiteral("”不存在，要创建它吗？"));
  EXPECT_FALSE(fs::exists(missing));
  window->M_StartClick();  // Yes to the folder, Yes to the run, OK to the end
  EXPECT_TRUE(fs::exists(missing / "s0.png"));
  EXPECT_EQ(script.Last().Text, QStringLiteral("文件转换成功"));

  // A file in the way is not a folder to make.
  qvtest::WriteFileText(files / "afile", "x");
  W<QComboBox>("ComboBoxPath")->setEditText(Q(files / "afile"));
  const size_t before = script.boxes.size();
  window->M_StartClick();
  ASSERT_EQ(script.boxes.size(), before + 1);
  EXPECT_EQ(script.Last().Text, "\"" + Q(files / "afile") + QStringLiteral("\"不存在！"));
}

TEST_F(RunComfortsTest, ThePanelCountsAndTheEndMessageGivesTheCountsAndTheFolder) {
  OneAtATime();
  Sources(4);
  Destination(files / "out");
  QStringList counts;
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!window->Running()) return;
    const QString text = W<QLabel>("LabelStateCount")->text();
    if (!text.isEmpty() && (counts.isEmpty() || counts.back() != text)) counts << text;
  });
  timer.start();
  DialogScript script;
  OpenedUrls urls;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "Open");
  script.onBox = [](QMessageBox* box) {
    auto* open = box->findChild<QPushButton*>(QStringLiteral("BtnOpenFolder"));
    if (open == nullptr) return false;
    open->click();
    return true;
  };
  window->M_StartClick();
  timer.stop();
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_TRUE(counts.contains(QStringLiteral("0 / 4")) || counts.contains(QStringLiteral("1 / 4")))
      << counts.join(',').toStdString();
  for (const QString& count : counts) EXPECT_TRUE(count.contains(QStringLiteral(" / 4")));
  const DialogScript::Box& end = script.Last();
  EXPECT_EQ(end.Text, QStringLiteral("文件转换成功"));
  EXPECT_EQ(end.Informative, QStringLiteral("已转换：4    失败：0"));
  EXPECT_TRUE(end.Buttons.contains(QStringLiteral("BtnOpenFolder")));
  ASSERT_EQ(urls.opened.size(), 1);
  EXPECT_EQ(urls.opened.front().toLocalFile(), Q(files / "out"));

  // A cancel says how many were done and how many were not.
  script.onBox = nullptr;
  int seen = 0;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // Once the run is under way (the question before it clears the flag).
    if (window->Running() && W<QWidget>("PanelState")->isVisible() && ++seen == 1) {
      window->BtnCancelClick();
    }
  });
  timer.start();
  window->M_StartClick();
  timer.stop();
  EXPECT_EQ(script.Last().Text, QStringLiteral("转换被取消"));
  EXPECT_TRUE(script.Last().Informative.contains(QStringLiteral("未处理：")))
      << script.Last().Informative.toStdString();
}

TEST_F(RunComfortsTest, RowsShowTheirOutcomeAndTheFailedOnesCanBeChosenAgain) {
  const QStringList names = Sources(3);
  Destination(files / "out");
  fs::remove(names[1].toStdString());
  {
    DialogScript script;
    window->M_StartClick();
  }
  TSourceListView* list = List();
  EXPECT_EQ(list->Entry(0)->text(kColumnResult), QStringLiteral("已转换"));
  EXPECT_EQ(list->Entry(0)->toolTip(kColumnFile), Q(files / "out" / "s0.png"));
  EXPECT_EQ(list->Entry(1)->text(kColumnResult), QStringLiteral("失败"));
  EXPECT_EQ(list->Entry(1)->toolTip(kColumnResult), QStringLiteral("the file does not exist"));
  EXPECT_EQ(list->Entry(2)->text(kColumnResult), QStringLiteral("已转换"));

  // Select failed: only the failed entry stays checked, and a second run takes only it.
  window->M_ConvertClick();
  ASSERT_TRUE(W<QAction>("M_SelFailed")->isEnabled());
  W<QAction>("PM_SelFailed")->trigger();
  EXPECT_FALSE(list->Entry(0)->Checked());
  EXPECT_TRUE(list->Entry(1)->Checked());
  EXPECT_FALSE(list->Entry(2)->Checked());
  qvtest::WriteBmp(names[1].toStdString(), 6, 4);
  {
    DialogScript script;
    window->M_StartClick();
    EXPECT_EQ(script.Last().Informative, QStringLiteral("已转换：1    失败：0"));
  }
  EXPECT_TRUE(fs::exists(files / "out" / "s1.png"));
  EXPECT_FALSE(fs::exists(files / "out" / "s0_1.png"));
  EXPECT_EQ(list->Entry(1)->text(kColumnResult), QStringLiteral("已转换"));
  EXPECT_EQ(list->Entry(0)->text(kColumnResult), QString());  // not in this run
  window->M_ConvertClick();
  EXPECT_FALSE(W<QAction>("M_SelFailed")->isEnabled());
}

TEST_F(RunComfortsTest, NamesTabShowsTheFirstOutputAsItWillBe) {
  Sources(2);
  List()->Entry(0)->SetChecked(false);
  Destination(files / "out");
  W<QTabWidget>("RzPageControl1")->setCurrentWidget(W<QWidget>("TabSheetName"));
  auto* preview = W<QLabel>("LabelNamePreview");
  const auto shown = [preview] { return preview->toolTip(); };
  EXPECT_EQ(shown(), Q(files / "out" / "s1.png"));
  EXPECT_TRUE(preview->text().startsWith(QStringLiteral("第一个输出文件：\n")));
  W<QLineEdit>("EditNamePattern")->setText(QStringLiteral("%n-%i-%e"));
  EXPECT_EQ(shown(), Q(files / "out" / "s1-2-bmp.png"));
  qvtest::WriteFileText(files / "out" / "s1-2-bmp.png", "taken");
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypeJpeg);
  EXPECT_EQ(shown(), Q(files / "out" / "s1-2-bmp.jpg"));
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypePng);
  EXPECT_EQ(shown(), Q(files / "out" / "s1-2-bmp_1.png"));
  W<QComboBox>("ComboBoxOnExists")->setCurrentIndex(1);  // skip
  EXPECT_EQ(shown(), Q(files / "out" / "s1-2-bmp.png"));
  W<QCheckBox>("CheckBoxSameFolder")->setChecked(true);
  EXPECT_EQ(shown(), Q(files / "in" / "s1-2-bmp.png"));

  // The run names as shown, and skips what exists.
  W<QCheckBox>("CheckBoxSameFolder")->setChecked(false);
  List()->Entry(0)->SetChecked(true);
  {
    DialogScript script;
    window->M_StartClick();
    EXPECT_EQ(script.Last().Informative, QStringLiteral("已转换：1    失败：0    已跳过：1"));
  }
  EXPECT_TRUE(fs::exists(files / "out" / "s0-1-bmp.png"));
  EXPECT_EQ(qvtest::ReadFileText(files / "out" / "s1-2-bmp.png"), "taken");
  EXPECT_EQ(List()->Entry(1)->text(kColumnResult), QStringLiteral("已跳过"));

  // A pattern that cannot name files is refused before anything is written, as the batch tool
  // refuses it: a "/" would lead out of the destination.
  for (const QString& bad : {QStringLiteral("../%n"), QStringLiteral("%n-%x")}) {
    W<QLineEdit>("EditNamePattern")->setText(bad);
    DialogScript script;
    window->M_StartClick();
    ASSERT_EQ(script.boxes.size(), 1u) << bad.toStdString();
    EXPECT_TRUE(script.Last().Text.startsWith(QStringLiteral("名称模板不能用作输出文件名：\n")));
  }
  EXPECT_FALSE(fs::exists(files / "s0.png"));
  EXPECT_FALSE(fs::exists(files / "out" / "s0-%x.png"));
  W<QLineEdit>("EditNamePattern")->setText(QStringLiteral("%n-%i-%e"));

  // The fields survive a restart (Convert.ini).
  Restart();
  EXPECT_EQ(W<QLineEdit>("EditNamePattern")->text(), QStringLiteral("%n-%i-%e"));
  EXPECT_EQ(W<QComboBox>("ComboBoxOnExists")->currentIndex(), 1);
  EXPECT_FALSE(W<QCheckBox>("CheckBoxSameFolder")->isChecked());
  const std::string ini = qvtest::ReadFileText(config / "Convert.ini");
  EXPECT_NE(ini.find("NamePattern=%n-%i-%e"), std::string::npos);
  EXPECT_NE(ini.find("OnExists=1"), std::string::npos);
  EXPECT_LT(ini.find("AutoOrient="), ini.find("NamePattern="));
}

TEST_F(RunComfortsTest, TiffListNamesWhatTheChosenColoursGet) {
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypeTiff);
  auto* list = W<QComboBox>("ComboBoxCom");
  auto* colours = W<QComboBox>("ComboBoxColor");
  colours->setCurrentIndex(kColorTrueColor);
  EXPECT_EQ(list->itemText(1), QStringLiteral("TIFF_CCITT1D(B/W) → TIFF_LZW"));
  EXPECT_EQ(list->itemText(5), QStringLiteral("TIFF_LZW"));
  EXPECT_EQ(list->currentIndex(), 1);  // the remembered position stays
  colours->setCurrentIndex(kColorBlackWhite);
  EXPECT_EQ(list->itemText(1), QStringLiteral("TIFF_CCITT1D(B/W)"));
  EXPECT_EQ(list->itemText(6), QStringLiteral("TIFF_JPEG → TIFF_LZW"));
  EXPECT_EQ(list->currentIndex(), 1);
}

// The count under the bar, and the time left in steps a reader takes in at a glance.
TEST(RunCount, CountAndTimeLeft) {
  const TMessageTable messages;
  struct Case {
    int done, total;
    double seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, 40, -1, "0 / 40"},
      {12, 40, 3, "12 / 40 · 剩余约 5 秒"},
      {12, 40, 41, "12 / 40 · 剩余约 45 秒"},
      {12, 40, 58, "12 / 40 · 剩余约 1 分钟"},
      {39, 40, 150, "39 / 40 · 剩余约 3 分钟"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFrmConvert::CountText(messages, c.done, c.total, c.seconds),
              QString::fromUtf8(c.text))
        << c.seconds;
  }
}

// Without a program of the desktop to open it, a message names the folder to open by hand.
TEST_F(RunComfortsTest, AFolderNothingOpensIsNamed) {
  W<QComboBox>("ComboBoxPath")->setEditText(Q(files / "out"));
  DialogScript script;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), nullptr, nullptr);
  window->M_OpenDFolderClick();
  if (script.boxes.empty()) GTEST_SKIP() << "this desktop has a program that opens folders";
  EXPECT_EQ(script.Last().Icon, QMessageBox::Warning);
  EXPECT_EQ(script.Last().Text, QStringLiteral("没有可以打开它的程序：\n") + Q(files / "out"));
}

}  // namespace

#include "run_comforts_test.moc"
