// The source list as a user works it: adding files (non-images left out), the page chooser for a
// multi-page file, the open dialog, dropped files (folders and videos ignored, long paths whole),
// sorting by the texts, the check-all box, the selection commands, removal with its question, the
// Delete and Insert keys and the menu enabling.
#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <chrono>
#include <thread>

#include "app/dialogs/frm_multi_sel.h"
#include "app/ui/source_list.h"
#include "codecs/bmp.h"
#include "codecs/byte_reader.h"
#include "codecs/format_table.h"
#include "ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;
using qvtest::Q;

// A stand-in for a multi-page format: a "TIFF" stream header, then the page count. Page n reads
// as a (10 + n) × 20 picture.
constexpr int kStandInPages = 5;
int CountStandInPages(qv::ByteReader& in) {
  in.Seek(12);
  return in.U8();
}
bool ReadStandInPage(qv::ByteReader&, TImBitmap& bitmap, TIOParams& params, qv::Progress&,
                     bool paramsOnly) {
  params.Width = params.OriginalWidth = 10 + params.PageIndex();
  params.Height = params.OriginalHeight = 20;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  return paramsOnly || bitmap.Allocate(params.Width, params.Height, im8g);
}

void WriteStandIn(const fs::path& path) {
  std::string bytes = "TIFF";
  bytes.append(8, '\0');
  bytes.push_back(static_cast<char>(kStandInPages));
  qvtest::WriteFileText(path, bytes);
}

class SourceListTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    list = W<TSourceListView>("ListViewFiles");
    box = W<QCheckBox>("RzCheckBoxSelAll");
  }

  // Files a.bmp … in `files`, of the given sizes.
  QStringList MakeBmps(const std::vector<std::pair<int, int>>& sizes,
                       const std::string& prefix = "") {
    QStringList names;
    char letter = 'a';
    for (const auto& [w, h] : sizes) {
      const fs::path path = files / (prefix + std::string(1, letter++) + ".bmp");
      qvtest::WriteBmp(path, w, h);
      names << Q(path);
    }
    return names;
  }

  QStringList Captions() const {
    QStringList captions;
    for (int i = 0; i < list->Count(); ++i) captions << list->Entry(i)->FileName();
    return captions;
  }
  std::vector<bool> Checks() const {
    std::vector<bool> checks;
    for (int i = 0; i < list->Count(); ++i) checks.push_back(list->Entry(i)->Checked());
    return checks;
  }

  // The user clicks the check box of entry `index`.
  void ClickCheckOf(int index) {
    const QRect cell = list->visualItemRect(list->Entry(index));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(cell.left() + 10, cell.center().y()));
  }
  void ClickHeader(int column) {
    QHeaderView* header = list->header();
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2 + 10;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  }

  void Drop(const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    mime->setUrls(urls);
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    QApplication::processEvents();  // dropped files are taken after the drop
    delete mime;
  }

  TSourceListView* list = nullptr;
  QCheckBox* box = nullptr;
};

TEST_F(SourceListTest, AddedFilesShowNameSizeAndFolderAndAreChecked) {
  QStringList names = MakeBmps({{800, 600}, {30, 20}});
  qvtest::WriteFileText(files / "notes.txt", "not a picture");
  names.insert(1, Q(files / "notes.txt"));
  window->AddFiles(names, 0);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(Captions(), (QStringList{"a.bmp", "b.bmp"}));
  EXPECT_EQ(list->Entry(0)->SizeText(), QStringLiteral("800x600  24bit"));
  EXPECT_EQ(list->Entry(1)->Folder(), Q(files.Path()) + "/");
  EXPECT_EQ(Checks(), (std::vector<bool>{true, true}));
  EXPECT_EQ(list->Entry(0)->Data().PageIndex, 0);
  EXPECT_EQ(list->Entry(0)->Data().OriginalWidth, 800);
  EXPECT_EQ(list->Entry(0)->Data().OriginalHeight, 600);
  EXPECT_EQ(list->Entry(0)->Data().PreviewBitmap, nullptr);
  EXPECT_EQ(box->checkState(), Qt::Checked);

  // Added to a list whose box is not checked: the box turns grey.
  ClickCheckOf(0);
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  window->M_SelNoneClick();
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  window->AddFiles(MakeBmps({{5, 5}}, "more-"), 0);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
}

TEST_F(SourceListTest, PageChooserAddsOnePageOrAllOfThem) {
  const qv::ScopedCodecOverride tiff(
      {fmtTIFF, ReadStandInPage, nullptr, CountStandInPages, nullptr, nullptr, {}});
  const fs::path document = files / "scan.tif";
  WriteStandIn(document);

  struct Run {
    bool all;
    int number;   // image number typed into the box
    bool accept;  // OK, or the dialog closed without it
  };
  for (const Run& run : {Run{true, 1, true}, Run{false, 3, true}, Run{true, 1, false}}) {
    DialogScript script;
    window->M_DeleteAllClick();
    script.boxes.clear();
    QString caption;
    int maximum = 0, initial = 0;
    script.onDialog = [&](QWidget* dialog) {
      auto* chooser = qobject_cast<TFrmMultiSel*>(dialog);
      if (chooser == nullptr) return false;
      caption = qvtest::Find<QLabel>(chooser, "LabelCaption")->text();
      auto* spin = qvtest::Find<QSpinBox>(chooser, "RzSpinEdit1");
      maximum = spin->maximum();
      initial = spin->value();
      if (run.all) {
        qvtest::Find<QRadioButton>(chooser, "RzRadioButton2")->click();
      } else {
        spin->setValue(run.number);
      }
      if (run.accept) {
        qvtest::Find<QPushButton>(chooser, "BtnClose")->click();
      } else {
        chooser->reject();
      }
      return true;
    };
    window->AddFiles({Q(document)}, 0);
    EXPECT_EQ(caption, QStringLiteral("文件中包含 5 张图片"));
    EXPECT_EQ(maximum, kStandInPages);
    EXPECT_EQ(initial, 1);
    if (!run.accept) {
      EXPECT_EQ(list->Count(), 0);
    } else if (run.all) {
      ASSERT_EQ(list->Count(), kStandInPages);
      for (int i = 0; i < kStandInPages; ++i) {
        EXPECT_EQ(list->Entry(i)->Data().PageIndex, i);
        EXPECT_EQ(list->Entry(i)->FileName(), QStringLiteral("scan.tif"));
        EXPECT_EQ(list->Entry(i)->SizeText(), QStringLiteral("%1x20  8bit").arg(10 + i));
        EXPECT_TRUE(list->Entry(i)->Checked());
      }
    } else {
      ASSERT_EQ(list->Count(), 1);
      EXPECT_EQ(list->Entry(0)->Data().PageIndex, 2);
      EXPECT_EQ(list->Entry(0)->Data().OriginalWidth, 12);
    }
  }

  // With another file beside it there is no question: page 0 of each.
  DialogScript script;
  bool asked = false;
  script.onDialog = [&](QWidget*) { return asked = true; };
  window->AddFiles({Q(document), MakeBmps({{7, 7}}).front()}, 0);
  EXPECT_FALSE(asked);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Entry(0)->Data().PageIndex, 0);
}

TEST_F(SourceListTest, OpenDialogAddsTheChosenFilesAndRemembersTheFolder) {
  const QStringList names = MakeBmps({{4, 4}, {6, 6}});
  DialogScript script;
  QString title;
  script.onDialog = [&](QWidget* dialog) {
    auto* open = qobject_cast<QFileDialog*>(dialog);
    if (open == nullptr) return false;
    EXPECT_EQ(open->objectName(), QStringLiteral("OpenImageDialog1"));
    EXPECT_EQ(open->fileMode(), QFileDialog::ExistingFiles);
    title = open->windowTitle();
    qvtest::AnswerFileDialog(open, {files / "a.bmp", files / "b.bmp"});
    return true;
  };
  // Insert in the list runs the add command.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Insert);
  EXPECT_EQ(title, QStringLiteral("打开"));
  EXPECT_EQ(Captions(), (QStringList{"a.bmp", "b.bmp"}));
  window.reset();
  EXPECT_NE(qvtest::ReadFileText(config / "Convert.ini").find("CurPath=" + files.Str() + "\n"),
            std::string::npos);
}

// Dropped names arrive whole, however long; folders, videos and other files are ignored.
TEST_F(SourceListTest, DroppedPicturesAreAddedWithTheirWholePath) {
  fs::path deep = files.Path();
  for (int i = 0; i < 4; ++i) deep /= std::string(80, static_cast<char>('k' + i));
  fs::create_directories(deep);
  const fs::path longName = deep / (std::string(60, 'p') + ".bmp");
  ASSERT_GT(longName.string().size(), 300u);
  qvtest::WriteBmp(longName, 9, 9);
  const fs::path png = files / "pic.png";
  {
    TImBitmap bitmap(3, 2, im24RGB);
    TImageIO io(&bitmap);
    ASSERT_TRUE(io.SaveToFilePNG(png.string()));
  }
  fs::create_directories(files / "folder.png");
  std::string avi = "RIFF";
  avi += std::string("\x10\0\0\0", 4) + "AVI LIST" + std::string(16, '\0');
  qvtest::WriteFileText(files / "clip.avi", avi);
  qvtest::WriteFileText(files / "readme.txt", "text");

  Drop({Q(files / "folder.png"), Q(files / "clip.avi"), Q(png), Q(files / "readme.txt"),
        Q(longName)});
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Entry(0)->FileName(), QStringLiteral("pic.png"));
  EXPECT_EQ(list->Entry(1)->Folder() + list->Entry(1)->FileName(), Q(longName));
  EXPECT_EQ(list->Entry(1)->SizeText(), QStringLiteral("9x9  24bit"));
}

TEST_F(SourceListTest, SortingComparesTheTextsOfTheClickedColumn) {
  window->AddFiles(MakeBmps({{800, 600}, {1024, 768}, {30, 20}}, "x"), 0);
  // Only the texts matter.
  list->Entry(0)->setText(kColumnFile, QStringLiteral("B.bmp"));
  list->Entry(1)->setText(kColumnFile, QStringLiteral("a.bmp"));
  list->Entry(2)->setText(kColumnFile, QStringLiteral("c.bmp"));

  ClickHeader(kColumnSize);  // "1024x768" < "30x20" < "800x600" as texts
  EXPECT_EQ(Captions(), (QStringList{"a.bmp", "c.bmp", "B.bmp"}));
  ClickHeader(kColumnSize);  // the same column again: the other way round
  EXPECT_EQ(Captions(), (QStringList{"B.bmp", "c.bmp", "a.bmp"}));
  ClickHeader(kColumnFile);  // another column: ascending, without regard to case
  EXPECT_EQ(Captions(), (QStringList{"a.bmp", "B.bmp", "c.bmp"}));

  EXPECT_LT(CompareSourceTexts(kColumnPath, "/A/b/", "/a/C/"), 0);
  EXPECT_EQ(CompareSourceTexts(kColumnSize, "10X10", "10x10"), 0);
}

TEST_F(SourceListTest, CheckAllBoxAndSelectionCommands) {
  window->AddFiles(MakeBmps({{800, 600}, {600, 800}, {50, 50}}), 0);
  ASSERT_EQ(list->Count(), 3);

  // Invert with all checked: all unchecked, box unchecked; with a mix: flipped, box stays grey.
  window->M_SelDClick();
  EXPECT_EQ(Checks(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  ClickCheckOf(1);
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  window->M_SelDClick();
  EXPECT_EQ(Checks(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);

  // A click on the grey box checks everything; the next one unchecks everything.
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
  EXPECT_EQ(Checks(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(box->checkState(), Qt::Checked);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
  EXPECT_EQ(Checks(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(box->checkState(), Qt::Unchecked);

  // Wider and taller: squares are both.
  window->M_SelWidthClick();
  EXPECT_EQ(Checks(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
  window->M_SelHeightClick();
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true}));
  window->M_SelAllClick();
  EXPECT_EQ(Checks(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(box->checkState(), Qt::Checked);
  // A size text that is not a size unchecks its entry.
  list->Entry(2)->setText(kColumnSize, QStringLiteral("?x50  24bit"));
  window->M_SelWidthClick();
  EXPECT_EQ(Checks(), (std::vector<bool>{true, false, false}));
}

TEST_F(SourceListTest, RemovingAsksFirstAndTakesTheCheckedEntries) {
  window->AddFiles(MakeBmps({{4, 4}, {5, 5}, {6, 6}}), 0);
  ClickCheckOf(1);
  {
    DialogScript script;
    script.answers = {QMessageBox::No};
    window->M_DeleteSelectedClick();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.Last().Icon, QMessageBox::Question);
    EXPECT_EQ(script.Last().Title, QStringLiteral("确认"));
    EXPECT_EQ(script.Last().Text, QStringLiteral("从列表中移除选择的源文件，确定吗？"));
    EXPECT_EQ(list->Count(), 3);
  }
  {
    // Delete in the list: the same question and, on Yes, only the unchecked entry stays.
    DialogScript script;
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(Captions(), (QStringList{"b.bmp"}));
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
  }
  {
    DialogScript script;
    window->M_DeleteAllClick();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.Last().Text, QStringLiteral("从列表中移除所有源文件，确定吗？"));
    EXPECT_EQ(list->Count(), 0);
  }
}

TEST_F(SourceListTest, MenusOfferWhatTheListAllows) {
  auto enabled = [this](const char* name) { return W<QAction>(name)->isEnabled(); };
  auto openMenus = [this] {
    window->M_ConvertClick();
    window->PopupMenuListPopup();
  };
  openMenus();
  for (const char* name : {"M_DeleteAll", "PM_DeleteAll", "M_DeleteSelected", "PM_Delete",
                           "M_SelAll", "PM_SelNone", "M_SelD", "PM_SelWidth", "M_SelHeight",
                           "M_SelCus", "PM_SelCus"}) {
    EXPECT_FALSE(enabled(name)) << name;
  }
  EXPECT_TRUE(enabled("M_Start"));
  EXPECT_TRUE(enabled("PM_Add"));
  window->AddFiles(MakeBmps({{4, 4}}), 0);
  window->M_SelNoneClick();
  openMenus();
  EXPECT_TRUE(enabled("M_DeleteAll"));
  EXPECT_TRUE(enabled("PM_SelAll"));
  EXPECT_FALSE(enabled("M_DeleteSelected"));
  EXPECT_FALSE(enabled("PM_Delete"));
  window->M_SelAllClick();
  openMenus();
  EXPECT_TRUE(enabled("M_DeleteSelected"));
  EXPECT_TRUE(enabled("PM_Delete"));
  // Custom selection follows remove-all.
  EXPECT_TRUE(enabled("M_SelCus"));
  EXPECT_TRUE(enabled("PM_SelCus"));
}

// Files are added with the window's events processed in between: meanwhile no other command
// touches the list, and closing the window stops the adding and closes it afterwards.
// Headers that take their time, so that a close comes while the list is still filling.
bool ReadHeaderSlowly(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params,
                      qv::Progress& progress, bool paramsOnly) {
  if (paramsOnly) std::this_thread::sleep_for(std::chrono::milliseconds(15));
  return qv::bmp::Read(in, bitmap, params, progress, paramsOnly);
}

TEST_F(SourceListTest, ClosingWhileAddingStopsTheAdd) {
  const QStringList names = MakeBmps(std::vector<std::pair<int, int>>(12, {3, 3}));
  const qv::ScopedCodecOverride slow(
      {fmtBMP, ReadHeaderSlowly, qv::bmp::Write, nullptr, nullptr, nullptr, {}});
  DialogScript script;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (!window->Busy()) return;
    // Nothing that would change the list or start a run is taken meanwhile.
    window->M_DeleteAllClick();
    window->M_StartClick();
    window->AddFiles({names.front()}, 0);
    if (++ticks == 3) window->M_CloseClick();
  });
  timer.start();
  window->AddFiles(names, 0);
  timer.stop();
  EXPECT_TRUE(script.boxes.empty());
  EXPECT_LT(list->Count(), names.size());
  for (int i = 0; i < list->Count(); ++i) {
    EXPECT_EQ(list->Entry(i)->FileName(), QFileInfo(names[i]).fileName());  // the first ones
  }
  QTest::qWait(20);
  EXPECT_FALSE(window->isVisible());
}

TEST(SourceListText, SizeTextsAreReadBack) {
  struct Case {
    const char* text;
    int width, height;
  };
  const Case cases[] = {{"800x600  24bit", 800, 600}, {"12x7", 12, 7}, {"x5  8bit", -1, 5},
                        {"9x  1bit", 9, -1},          {"abc", -1, -1}, {"", -1, -1},
                        {"-3x4  8bit", -3, 4}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    ParseSizeText(QString::fromLatin1(c.text), w, h);
    EXPECT_EQ(w, c.width) << c.text;
    EXPECT_EQ(h, c.height) << c.text;
  }
  EXPECT_EQ(SizeText(800, 600, 24), QStringLiteral("800x600  24bit"));
}

}  // namespace
