// Adding sources as a user of other converters expects: one note that names every file left out
// and why, folders (chosen or dropped) adding their pictures, the open dialog's named filters, the
// page column and the note about pages left out, a list that fills while the headers are read
// without holding the window up, and the thumbnail view.
#include <QAction>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <thread>

#include "app/ui/source_list.h"
#include "codecs/bmp.h"
#include "codecs/format_table.h"
#include "ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;
using qvtest::Q;

class AddSourcesTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    list = W<TSourceListView>("ListViewFiles");
  }
  QStringList Captions() const {
    QStringList captions;
    for (int i = 0; i < list->Count(); ++i) captions << list->Entry(i)->FileName();
    return captions;
  }
  // The text of the note the last add showed ("" when it showed none).
  QString NoteText() const {
    auto* note = qobject_cast<QMessageBox*>(window->AddNoteBox());
    return note != nullptr ? note->text() : QString();
  }
  TSourceListView* list = nullptr;
};

TEST_F(AddSourcesTest, OneNoteNamesEveryFileLeftOutAndWhy) {
  qvtest::WriteBmp(files / "good.bmp", 4, 3);
  qvtest::WriteFileText(files / "empty.png", "");
  qvtest::WriteFileText(files / "words.png", "These are words, not pixels.\n");
  {
    TImBitmap picture(64, 64, im24RGB);
    TImageIO io(&picture);
    ASSERT_TRUE(io.SaveToFile((files / "whole.png").string(), fmtPNG));
    qvtest::WriteFileText(files / "cut.png",
                          qvtest::ReadFileText(files / "whole.png").substr(0, 20));
  }
  DialogScript script;  // nothing may wait for an answer
  window->AddFiles(
      {Q(files / "empty.png"), Q(files / "words.png"), Q(files / "good.bmp"), Q(files / "cut.png")},
      0);
  EXPECT_EQ(Captions(), QStringList{QStringLiteral("good.bmp")});
  EXPECT_TRUE(script.boxes.empty());
  // The note stays open beside the window, which goes on.
  QWidget* note = window->AddNoteBox();
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_FALSE(note->isModal());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  const QStringList lines = NoteText().split('\n');
  ASSERT_EQ(lines.size(), 4) << NoteText().toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("以下文件没有添加："));
  EXPECT_EQ(lines[1], Q(files / "empty.png") + QStringLiteral(" — 文件是空的"));
  EXPECT_EQ(lines[2], Q(files / "words.png") + QStringLiteral(" — 不是图片文件"));
  EXPECT_TRUE(lines[3].startsWith(Q(files / "cut.png") + QStringLiteral(" — PNG: ")))
      << lines[3].toStdString();

  // An add that leaves nothing out shows no note.
  note->close();
  QApplication::processEvents();
  window->AddFiles({Q(files / "good.bmp")}, 0);
  EXPECT_EQ(window->AddNoteBox(), nullptr);
}

TEST_F(AddSourcesTest, FoldersAddTheirPicturesFromEveryLevelInOrder) {
  fs::create_directories(files / "trip" / "day2");
  fs::create_directories(files / "trip" / "day1");
  qvtest::WriteBmp(files / "trip" / "day2" / "b.bmp", 2, 2);
  qvtest::WriteBmp(files / "trip" / "day1" / "z.bmp", 2, 2);
  qvtest::WriteBmp(files / "trip" / "cover.bmp", 2, 2);
  qvtest::WriteFileText(files / "trip" / "notes.txt", "not a picture, not even tried");
  qvtest::WriteBmp(files / "single.bmp", 2, 2);

  // Dropped: the folder and a file beside it.
  auto* mime = new QMimeData;
  mime->setUrls(
      {QUrl::fromLocalFile(Q(files / "trip")), QUrl::fromLocalFile(Q(files / "single.bmp"))});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  QApplication::processEvents();
  delete mime;
  ASSERT_EQ(Captions(), (QStringList{"cover.bmp", "z.bmp", "b.bmp", "single.bmp"}));
  EXPECT_EQ(list->Entry(1)->Folder(), Q(files / "trip" / "day1") + '/');
  EXPECT_EQ(window->AddNoteBox(), nullptr);

  // Chosen in the folder dialog from the File menu.
  DialogScript script;
  window->M_DeleteAllClick();
  script.onDialog = [this](QWidget* dialog) {
    auto* chooser = qobject_cast<QFileDialog*>(dialog);
    if (chooser == nullptr) return false;
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    chooser->setDirectory(Q(files / "trip"));
    chooser->selectFile(Q(files / "trip"));
    QMetaObject::invokeMethod(chooser, "accept");
    return true;
  };
  W<QAction>("M_AddFolder")->trigger();
  EXPECT_EQ(Captions(), (QStringList{"cover.bmp", "z.bmp", "b.bmp"}));
  for (const char* name : {"PM_AddFolder", "M_AddFolder"})
    EXPECT_TRUE(W<QAction>(name)->isEnabled());
  EXPECT_FALSE(W<QToolButton>("BtnAddFolder")->icon().isNull());
}

TEST_F(AddSourcesTest, TheOpenDialogOffersNamedGroups) {
  DialogScript script;
  QStringList filters;
  script.onDialog = [&filters](QWidget* dialog) {
    auto* chooser = qobject_cast<QFileDialog*>(dialog);
    if (chooser == nullptr) return false;
    filters = chooser->nameFilters();
    QMetaObject::invokeMethod(chooser, "reject");
    return true;
  };
  window->M_AddSourceFilesClick();
  ASSERT_GT(filters.size(), 3);
  EXPECT_TRUE(filters.front().startsWith(QStringLiteral("所有图片 (")));
  for (const char* pattern : {"*.jpg", "*.JPEG", "*.tif", "*.png", "*.bmp"}) {
    EXPECT_TRUE(filters.front().contains(QLatin1String(pattern))) << pattern;
  }
  EXPECT_TRUE(filters.contains(QStringLiteral("所有文件 (*)")));
  EXPECT_EQ(filters.back(), QStringLiteral("所有文件 (*)"));
  EXPECT_TRUE(std::any_of(filters.begin(), filters.end(), [](const QString& f) {
    return f.startsWith(QStringLiteral("JPEG Image (")) && f.contains(QStringLiteral("*.jpeg"));
  }));
}

TEST_F(AddSourcesTest, PagesShowInTheirColumnAndPagesLeftOutAreNoted) {
  const std::string tiff = (files / "multi.tif").string();
  {
    TImBitmap page(8, 6, im24RGB);
    TImageIO io(&page);
    ASSERT_TRUE(io.WriteTIFF(tiff));
    for (int i = 1; i < 5; ++i) {
      io.Params().SetPageIndex(i);
      ASSERT_TRUE(io.AppendTIFFPage(tiff));
    }
  }
  qvtest::WriteBmp(files / "other.bmp", 2, 2);
  // Added among others: page 1 only, and the note says what was left.
  window->AddFiles({Q(files / "multi.tif"), Q(files / "other.bmp")}, 0);
  ASSERT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Entry(0)->text(kColumnPage), QStringLiteral("1 / 5"));
  EXPECT_EQ(list->Entry(1)->text(kColumnPage), QString());
  EXPECT_EQ(NoteText(),
            QStringLiteral("这些多页文件只添加了第一页（单独添加一个文件可以选择页面）：\n") +
                Q(files / "multi.tif") + QStringLiteral(" — 5 页"));

  // Added alone, every page: each row tells its page.
  DialogScript script;
  window->M_DeleteAllClick();
  script.onDialog = [](QWidget* dialog) {
    if (dialog->objectName() != QLatin1String("FrmMultiSel")) return false;
    qvtest::Find<QRadioButton>(dialog, "RzRadioButton2")->click();
    qvtest::Find<QPushButton>(dialog, "BtnClose")->click();
    return true;
  };
  window->AddFiles({Q(files / "multi.tif")}, 0);
  ASSERT_EQ(list->Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list->Entry(i)->text(kColumnPage), QStringLiteral("%1 / 5").arg(i + 1));
  }
}

// Headers that take their time: the window keeps answering while the list fills, entry by entry in
// the order of the names.
std::atomic<int> gSlowHeaders{0};
bool ReadHeaderSlowly(qv::ByteReader& in, TImBitmap& bitmap, TIOParams& params,
                      qv::Progress& progress, bool paramsOnly) {
  if (paramsOnly) {
    ++gSlowHeaders;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  return qv::bmp::Read(in, bitmap, params, progress, paramsOnly);
}

TEST_F(AddSourcesTest, TheListFillsWhileTheWindowGoesOn) {
  QStringList names;
  for (int i = 0; i < 120; ++i) {
    const fs::path path = files / QStringLiteral("p%1.bmp").arg(1000 + i).toStdString();
    qvtest::WriteBmp(path, 2, 2);
    names << Q(path);
  }
  const qv::ScopedCodecOverride slow(
      {fmtBMP, ReadHeaderSlowly, qv::bmp::Write, nullptr, nullptr, nullptr, {}});
  std::vector<int> seen;  // the list's length at each turn of the window's own events
  QTimer timer;
  timer.setInterval(1);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (window->Busy()) seen.push_back(list->Count());
  });
  timer.start();
  window->AddFiles(names, 0);
  timer.stop();
  ASSERT_EQ(list->Count(), 120);
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(list->Entry(i)->FileName(), QStringLiteral("p%1.bmp").arg(1000 + i));
  }
  // The window's events ran many times, and saw the list part way.
  ASSERT_GT(seen.size(), 5u);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int n) { return n > 0 && n < 120; }));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // The status bar told how far the add had come, and has its own text again.
  EXPECT_FALSE(W<QLabel>("StatusPane")->text().startsWith(QStringLiteral("正在添加")));
}

TEST_F(AddSourcesTest, ThumbnailViewShowsTheSameEntriesWithTheirPictures) {
  qvtest::WriteBmp(files / "wide.bmp", 400, 200, 50);
  qvtest::WriteBmp(files / "tall.bmp", 100, 300, 90);
  qvtest::WriteFileText(files / "broken.bmp", "BM and nothing useful after it");
  window->AddFiles({Q(files / "wide.bmp"), Q(files / "tall.bmp")}, 0);
  auto* thumbs = W<QListView>("ListViewThumbs");
  EXPECT_TRUE(thumbs->isHidden());
  // The rows show no pictures.
  EXPECT_FALSE(list->Entry(0)->data(kColumnFile, Qt::DecorationRole).isValid());

  W<QToolButton>("BtnThumbnails")->click();
  EXPECT_TRUE(window->ThumbnailView());
  EXPECT_FALSE(thumbs->isHidden());
  EXPECT_TRUE(list->isHidden());
  EXPECT_TRUE(W<QAction>("PM_Thumbnails")->isChecked());
  EXPECT_EQ(thumbs->model(), list->model());
  EXPECT_EQ(thumbs->selectionModel(), list->selectionModel());

  // The pictures arrive off the window's thread.
  const auto picture = [&](int row) {
    return list->Entry(row)->data(kColumnFile, Qt::DecorationRole).value<QPixmap>();
  };
  picture(0);
  picture(1);
  QElapsedTimer clock;
  clock.start();
  QImage wide;
  while (clock.elapsed() < 20000) {
    QTest::qWait(20);
    wide = picture(0).toImage();
    // Blank stand-ins are grey; the picture's first row holds the red of x * 10 + seed.
    if (!wide.isNull() && wide.pixelColor(wide.width() / 2, 24).blue() == 50) break;
  }
  ASSERT_FALSE(wide.isNull());
  EXPECT_EQ(wide.size(), QSize(96, 96));
  EXPECT_EQ(wide.pixelColor(wide.width() / 2, 24 + 2).blue(), 50);  // 96 × 48 centred
  EXPECT_EQ(wide.pixelColor(wide.width() / 2, 10).alpha(), 0);

  // A check mark set among the thumbnails is the entry's.
  list->Entry(1)->SetChecked(false);
  EXPECT_FALSE(list->Entry(1)->Checked());

  // The choice survives a restart.
  Restart();
  EXPECT_TRUE(window->ThumbnailView());
  EXPECT_FALSE(W<QListView>("ListViewThumbs")->isHidden());
  W<QAction>("PM_Thumbnails")->trigger();
  EXPECT_FALSE(window->ThumbnailView());
}

}  // namespace
