// The preview pane: the reduced decode of a large JPEG, the three view modes and their size
// labels, multiple selections, and a list that changes while a preview image is decoded.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QSpinBox>
#include <cstring>
#include <fstream>

#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/widgets.h"
#include "ui_test_util.h"

namespace {

using qvtest::DialogScript;
using qvtest::Q;

// A 6000 × 4000 JPEG, written once per test program.
const std::filesystem::path& LargeJpeg() {
  static qvtest::TempDir dir;
  static const std::filesystem::path path = [] {
    const int w = 6000, h = 4000;
    TImBitmap bitmap(w, h, im24RGB);
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(bitmap.Scanline(y));
      for (int x = 0; x < w; ++x) {
        row[3 * x] = static_cast<uint8_t>(x * 255 / w);
        row[3 * x + 1] = static_cast<uint8_t>(y * 255 / h);
        row[3 * x + 2] = static_cast<uint8_t>((x ^ y) & 0xff);
      }
    }
    TImageIO io(&bitmap);
    const std::filesystem::path jpeg = dir / "large.jpg";
    EXPECT_TRUE(io.SaveToFile(jpeg.string(), fmtJPEG));
    return jpeg;
  }();
  return path;
}

bool SamePixels(const TImBitmap& a, const TImBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) {
    return false;
  }
  const auto length = static_cast<size_t>(RowLength(a.Width(), a.BitCount(), 8));
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.Scanline(y), b.Scanline(y), length) != 0) return false;
  }
  return true;
}

TEST(PreviewDecode, LargeJpegIsDecodedAtOneEighthAndFittedTo500) {
  TImageIO reader;
  TImBitmap bitmap;
  int w = 0, h = 0;
  std::vector<int> percents;
  ASSERT_TRUE(LoadSourceImage(LargeJpeg().string(), bitmap, w, h, true, 0, &reader,
                              [&percents](int percent) { percents.push_back(percent); }));
  EXPECT_EQ(reader.Params().JpegScaleUsed, 8);  // 750 × 500 decoded
  EXPECT_EQ(reader.Params().JpegDCTMethod, 1);
  EXPECT_EQ(bitmap.Width(), 500);
  EXPECT_EQ(bitmap.Height(), 333);
  EXPECT_EQ(w, 6000);
  EXPECT_EQ(h, 4000);
  EXPECT_FALSE(percents.empty());
}

class PreviewTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    list = W<TSourceListView>("ListViewFiles");
    view = W<QComboBox>("ComboBoxView");
    image = W<TImageView>("ImagePrev");
    label = W<QLabel>("LabelOutputSize");
  }

  // Adds the large JPEG (entry 0) and a 40 × 30 BMP (entry 1).
  void AddSources() {
    std::filesystem::copy_file(LargeJpeg(), files / "a.jpg");
    qvtest::WriteBmp(files / "b.bmp", 40, 30);
    window->AddFiles({Q(files / "a.jpg"), Q(files / "b.bmp")}, 0);
    ASSERT_EQ(list->Count(), 2);
  }
  TSourceItem* Entry(const QString& name) const {
    for (int i = 0; i < list->Count(); ++i) {
      if (list->Entry(i)->FileName() == name) return list->Entry(i);
    }
    return nullptr;
  }
  QString SizeLabel(const QString& size) const {
    return QString::fromStdString(window->MessageTable().Text("MS_Size")) + ' ' + size;
  }
  // Selects one entry as a click does; its decode runs from the event loop.
  void Select(TSourceItem* entry) {
    list->setCurrentItem(entry);
    QApplication::processEvents();
  }

  TSourceListView* list = nullptr;
  QComboBox* view = nullptr;
  TImageView* image = nullptr;
  QLabel* label = nullptr;
};

TEST_F(PreviewTest, SourceModeShowsTheReducedCopyAndTheStoredSize) {
  AddSources();
  view->setCurrentIndex(0);
  TSourceItem* jpeg = Entry("a.jpg");
  // The strip shows, centred in the pane, while the image is decoded.
  auto* strip = W<QFrame>("PanelProgress");
  auto* panel = W<QWidget>("PanelPreview");
  std::vector<int> values;
  bool centred = true;
  QObject::connect(
      W<QProgressBar>("ProgressBarPreview"), &QProgressBar::valueChanged, [&](int value) {
        values.push_back(value);
        if (value == 0) return;  // the reset, before the strip shows
        centred = centred && strip->isVisible() && strip->x() == (panel->width() - 250) / 2 &&
                  strip->y() == (panel->height() - 7) / 2;
      });
  Select(jpeg);
  EXPECT_EQ(window->SelectedCaption(), QStringLiteral("a.jpg"));
  ASSERT_NE(jpeg->Data().PreviewBitmap, nullptr);
  EXPECT_EQ(jpeg->Data().PreviewBitmap->Width(), 500);
  EXPECT_EQ(jpeg->Data().PreviewBitmap->Height(), 333);
  EXPECT_TRUE(SamePixels(image->Bitmap(), *jpeg->Data().PreviewBitmap));
  EXPECT_EQ(label->text(), SizeLabel("6000x4000"));
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values.front(), 0);
  EXPECT_TRUE(centred);
  EXPECT_TRUE(W<QFrame>("PanelProgress")->isHidden());
  EXPECT_FALSE(window->PreviewDecoding());

  // Another entry, already small: shown as it is.
  Select(Entry("b.bmp"));
  EXPECT_EQ(label->text(), SizeLabel("40x30"));
  EXPECT_EQ(image->Bitmap().Width(), 40);
  EXPECT_EQ(window->SelectedCaption(), QStringLiteral("b.bmp"));
}

TEST_F(PreviewTest, EffectModeShowsTheFullOutputSize) {
  struct Case {
    const char* name;
    bool rotate;
    int rotation;
    bool resize;
    int resizeMode;  // 0 by percentage, 1 given size
    int scale;
    int width, height;
    QString label;
    int shownWidth, shownHeight;
  };
  const Case cases[] = {
      {"as it is", false, 0, false, 0, 100, 640, 480, "6000x4000", 500, 333},
      {"50 %", false, 0, true, 0, 50, 640, 480, "3000x2000", 500, 333},
      {"90° clockwise", true, 1, false, 0, 100, 640, 480, "4000x6000", 333, 500},
      {"90° anticlockwise, 10 %", true, 0, true, 0, 10, 640, 480, "400x600", 333, 500},
      {"90° clockwise, given 300x200", true, 1, true, 1, 100, 300, 200, "300x200", 300, 200},
      {"180°, given 300x200", true, 2, true, 1, 100, 300, 200, "300x200", 300, 200},
  };
  AddSources();
  TSourceItem* jpeg = Entry("a.jpg");
  view->setCurrentIndex(1);
  Select(jpeg);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each control refreshes the preview on its own; the last state is what counts.
    W<QCheckBox>("CheckBoxRotate")->setChecked(c.rotate);
    W<QComboBox>("ComboBoxRote")->setCurrentIndex(c.rotation);
    W<QCheckBox>("CheckBoxResize")->setChecked(c.resize);
    W<TRadioGroup>("RadioGroupResize")->SetItemIndex(c.resizeMode);
    W<QSpinBox>("RzSpinEditScale")->setValue(c.scale);
    W<QSpinBox>("SpinEditWidth")->setValue(c.width);
    W<QSpinBox>("SpinEditHeight")->setValue(c.height);
    EXPECT_EQ(label->text(), SizeLabel(c.label));
    EXPECT_EQ(image->Bitmap().Width(), c.shownWidth);
    EXPECT_EQ(image->Bitmap().Height(), c.shownHeight);
  }
  // The entry's own copy is never changed by the pipeline.
  EXPECT_EQ(jpeg->Data().PreviewBitmap->Width(), 500);
  EXPECT_EQ(jpeg->Data().PreviewBitmap->Height(), 333);
}

// Fitting without filling writes the fitted picture: the label says its size, not the box's.
TEST_F(PreviewTest, FitShowsTheSizeOfTheFittedPicture) {
  AddSources();
  view->setCurrentIndex(1);
  Select(Entry("a.jpg"));
  W<QCheckBox>("CheckBoxResize")->setChecked(true);
  W<TRadioGroup>("RadioGroupResize")->SetItemIndex(1);
  W<QSpinBox>("SpinEditWidth")->setValue(300);
  W<QSpinBox>("SpinEditHeight")->setValue(300);
  W<TRadioGroup>("RadioGroupSize")->SetItemIndex(2);
  EXPECT_EQ(label->text(), SizeLabel("300x200"));
  W<QCheckBox>("CheckBoxFill")->setChecked(true);
  EXPECT_EQ(label->text(), SizeLabel("300x300"));
}

// A half-transparent picture: GIF keeps what is at least half opaque, as the file will.
TEST_F(PreviewTest, ConvertedPreviewShowsTransparencyAsTheFormatKeepsIt) {
  const std::filesystem::path png = files / "half.png";
  {
    TImBitmap picture(8, 2, im24RGB);
    picture.Fill(0x3080C0);
    picture.AlphaChannel();
    for (int x = 0; x < 8; ++x) {
      picture.SetAlpha(x, 0, 128);  // half
      picture.SetAlpha(x, 1, 100);  // less than half
    }
    TImageIO io(&picture);
    ASSERT_TRUE(io.SaveToFile(png.string(), fmtPNG));
  }
  window->AddFiles({Q(png)}, 0);
  view->setCurrentIndex(1);
  Select(Entry("half.png"));
  auto* type = W<QComboBox>("ComboBoxType");
  const auto alphaAt = [this](int y) {
    const TImBitmap& shown = image->Bitmap();
    return shown.HasAlphaChannel() ? int{shown.Alpha(3, y)} : 255;
  };
  type->setCurrentIndex(kTypePng);
  EXPECT_EQ(alphaAt(0), 128);
  EXPECT_EQ(alphaAt(1), 100);
  type->setCurrentIndex(kTypeGif);
  EXPECT_EQ(alphaAt(0), 255);
  EXPECT_EQ(alphaAt(1), 0);
  const TRGB shownColour = image->Bitmap().Pixel(3, 0);
  type->setCurrentIndex(kTypeJpeg);
  EXPECT_FALSE(image->Bitmap().HasAlphaChannel());

  // The GIF written holds what the preview showed.
  type->setCurrentIndex(kTypeGif);
  std::filesystem::create_directories(files / "out");
  W<QComboBox>("ComboBoxPath")->setEditText(Q(files / "out"));
  {
    DialogScript script;
    window->M_StartClick();
  }
  const auto gif = qvtest::LoadImage(files / "out" / "half.gif");
  ASSERT_EQ(gif->Width(), 8);
  ASSERT_TRUE(gif->HasAlphaChannel());
  EXPECT_EQ(gif->Alpha(3, 0), 255);
  EXPECT_EQ(gif->Alpha(3, 1), 0);
  EXPECT_EQ(gif->Pixel(3, 0), shownColour);
}

// WebP, AVIF and HEIC: the converted preview shows what their coding at the chosen quality leaves,
// and follows the quality and the format as they change.
TEST_F(PreviewTest, EffectModeShowsTheCodedResultOfWebpAvifAndHeic) {
  AddSources();
  view->setCurrentIndex(1);
  Select(Entry("a.jpg"));
  auto* type = W<QComboBox>("ComboBoxType");
  auto* com = W<QComboBox>("ComboBoxCom");
  type->setCurrentIndex(kTypePng);
  TImBitmap plain;
  plain.Assign(&image->Bitmap());
  const auto difference = [&plain](const TImBitmap& shown) {
    double sum = 0;
    for (int y = 0; y < shown.Height(); ++y) {
      for (int x = 0; x < shown.Width(); ++x) {
        const TRGB a = shown.Pixel(x, y), b = plain.Pixel(x, y);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    }
    return sum / (3.0 * shown.Width() * shown.Height());
  };
  for (int format : {kTypeWebp, kTypeAvif, kTypeHeic}) {
    SCOPED_TRACE(format);
    type->setCurrentIndex(format);
    com->setCurrentIndex(0);  // quality 10
    EXPECT_EQ(image->Bitmap().Width(), 500);
    const double low = difference(image->Bitmap());
    com->setCurrentIndex(18);  // quality 100
    const double high = difference(image->Bitmap());
    EXPECT_GT(low, high);
    EXPECT_GT(low, 0.5);
  }
  // Back to a format without loss: the processed picture as it is.
  type->setCurrentIndex(kTypePng);
  EXPECT_EQ(difference(image->Bitmap()), 0.0);
}

// JPEG XL: a JPEG source that the run recompresses without loss shows as it is, whatever the
// quality; once a step changes the pixels the preview shows the coding at the chosen quality.
TEST_F(PreviewTest, JpegXlShowsItsCodingOnlyWhenTheRunCodesThePixels) {
  AddSources();
  view->setCurrentIndex(1);
  Select(Entry("a.jpg"));
  auto* type = W<QComboBox>("ComboBoxType");
  auto* com = W<QComboBox>("ComboBoxCom");
  const auto difference = [](const TImBitmap& a, const TImBitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
      for (int x = 0; x < a.Width(); ++x) {
        const TRGB p = a.Pixel(x, y), q = b.Pixel(x, y);
        sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      }
    }
    return sum / (3.0 * a.Width() * a.Height());
  };
  for (const bool resized : {false, true}) {
    SCOPED_TRACE(resized ? "resized" : "as it is");
    W<QCheckBox>("CheckBoxResize")->setChecked(resized);
    W<QSpinBox>("RzSpinEditScale")->setValue(resized ? 90 : 100);
    type->setCurrentIndex(kTypePng);
    TImBitmap plain;
    plain.Assign(&image->Bitmap());
    type->setCurrentIndex(kTypeJxl);
    com->setCurrentIndex(0);  // quality 10
    ASSERT_EQ(image->Bitmap().Width(), plain.Width());
    if (resized) {
      EXPECT_GT(difference(image->Bitmap(), plain), 0.5);
    } else {
      EXPECT_EQ(difference(image->Bitmap(), plain), 0.0);
    }
  }
}

TEST_F(PreviewTest, OptionsOutsideTheEffectModeLeaveThePaneAlone) {
  AddSources();
  view->setCurrentIndex(0);
  Select(Entry("a.jpg"));
  W<QCheckBox>("CheckBoxResize")->setChecked(true);
  W<QSpinBox>("RzSpinEditScale")->setValue(50);
  EXPECT_EQ(label->text(), SizeLabel("6000x4000"));
  EXPECT_EQ(image->Bitmap().Width(), 500);
}

TEST_F(PreviewTest, AutoOrientReadsTheSourceAgainUpright) {
  // Stored 24 × 16 with EXIF orientation 6: 16 × 24 as shown.
  std::filesystem::copy_file(std::filesystem::path(QV_TEST_DATA) / "orientation" / "lying6.jpg",
                             files / "lying.jpg");
  window->AddFiles({Q(files / "lying.jpg")}, 0);
  ASSERT_EQ(list->Count(), 1);
  view->setCurrentIndex(0);
  Select(Entry("lying.jpg"));
  EXPECT_EQ(image->Bitmap().Width(), 24);
  EXPECT_EQ(label->text(), SizeLabel("24x16"));

  W<QCheckBox>("CheckBoxAutoOrient")->setChecked(true);
  QApplication::processEvents();
  EXPECT_EQ(image->Bitmap().Width(), 16);
  EXPECT_EQ(image->Bitmap().Height(), 24);
  EXPECT_EQ(label->text(), SizeLabel("16x24"));
  EXPECT_GT(image->Bitmap().Pixel(2, 2).r, 200);  // the red block is at the top left

  view->setCurrentIndex(1);
  W<QCheckBox>("CheckBoxResize")->setChecked(true);
  W<QSpinBox>("RzSpinEditScale")->setValue(50);
  EXPECT_EQ(label->text(), SizeLabel("8x12"));

  W<QCheckBox>("CheckBoxAutoOrient")->setChecked(false);
  QApplication::processEvents();
  EXPECT_EQ(label->text(), SizeLabel("12x8"));
}

TEST_F(PreviewTest, SelectingSeveralEntriesShowsNothing) {
  AddSources();
  view->setCurrentIndex(0);
  Select(Entry("b.bmp"));
  ASSERT_FALSE(image->IsEmpty());
  Entry("a.jpg")->setSelected(true);
  EXPECT_TRUE(image->IsEmpty());
  EXPECT_EQ(label->text(), SizeLabel("N/A"));
  EXPECT_EQ(Entry("a.jpg")->Data().PreviewBitmap, nullptr);  // not decoded
  EXPECT_EQ(window->SelectedCaption(), QStringLiteral("a.jpg"));
  // Changing an option then draws nothing either.
  view->setCurrentIndex(1);
  W<QSpinBox>("RzSpinEditScale")->setValue(50);
  EXPECT_TRUE(image->IsEmpty());
}

TEST_F(PreviewTest, SwitchingModesNeverReloadsTheFile) {
  AddSources();
  TSourceItem* jpeg = Entry("a.jpg");
  view->setCurrentIndex(1);
  Select(jpeg);
  const TImBitmap* decoded = jpeg->Data().PreviewBitmap.get();
  ASSERT_NE(decoded, nullptr);
  // The file is gone: anything shown afterwards comes from the kept copy.
  std::filesystem::remove(files / "a.jpg");

  view->setCurrentIndex(2);
  EXPECT_TRUE(image->IsEmpty());
  EXPECT_EQ(label->text(), SizeLabel("N/A"));
  EXPECT_EQ(jpeg->Data().PreviewBitmap.get(), decoded);  // kept in mode 2

  view->setCurrentIndex(1);
  EXPECT_EQ(label->text(), SizeLabel("6000x4000"));
  EXPECT_EQ(image->Bitmap().Width(), 500);
  view->setCurrentIndex(0);
  EXPECT_TRUE(SamePixels(image->Bitmap(), *decoded));
  EXPECT_EQ(jpeg->Data().PreviewBitmap.get(), decoded);

  // Selecting it again after another entry does not decode it again either.
  Select(Entry("b.bmp"));
  Select(jpeg);
  EXPECT_EQ(jpeg->Data().PreviewBitmap.get(), decoded);
  EXPECT_EQ(image->Bitmap().Width(), 500);
}

TEST_F(PreviewTest, SelectingInModeNoneDecodesNothing) {
  AddSources();
  view->setCurrentIndex(2);
  Select(Entry("a.jpg"));
  EXPECT_EQ(Entry("a.jpg")->Data().PreviewBitmap, nullptr);
  EXPECT_TRUE(image->IsEmpty());
  EXPECT_EQ(window->SelectedCaption(), QStringLiteral("a.jpg"));
}

TEST_F(PreviewTest, RemovingTheShownEntryClearsThePane) {
  AddSources();
  view->setCurrentIndex(1);
  Select(Entry("a.jpg"));
  ASSERT_FALSE(image->IsEmpty());
  window->RemoveEntry(list->indexOfTopLevelItem(Entry("a.jpg")));
  EXPECT_TRUE(image->IsEmpty());
  EXPECT_EQ(label->text(), SizeLabel("N/A"));
  // An option change afterwards has nothing to redraw.
  W<QSpinBox>("SpinEditBrightValue")->setValue(10);
  view->setCurrentIndex(0);
  EXPECT_TRUE(image->IsEmpty());
}

TEST_F(PreviewTest, UndecodableFileLeavesAnEmptyPreview) {
  AddSources();
  // The header was read when the entry was added; the picture data is gone by now.
  {
    std::ofstream broken(files / "a.jpg", std::ios::binary | std::ios::trunc);
    broken << "\xFF\xD8\xFF\xE0 not a picture";
  }
  TSourceItem* jpeg = Entry("a.jpg");
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    view->setCurrentIndex(mode);
    Select(Entry("b.bmp"));
    Select(jpeg);
    ASSERT_NE(jpeg->Data().PreviewBitmap, nullptr);
    EXPECT_TRUE(jpeg->Data().PreviewBitmap->IsEmpty());
    EXPECT_TRUE(image->IsEmpty());
    EXPECT_TRUE(W<QFrame>("PanelProgress")->isHidden());
  }
  EXPECT_EQ(label->text(), SizeLabel("6000x4000"));  // the size read with the header
}

// Things the user can do while a preview image is decoded (window events are processed at each
// progress step). Each is done from the first progress step of the reader.
TEST_F(PreviewTest, ListChangesDuringTheDecodeAreSafe) {
  enum class Action { RemoveIt, RemoveAll, SelectOther, SelectBoth, ModeNone, Close, Start };
  for (Action action : {Action::RemoveIt, Action::RemoveAll, Action::SelectOther,
                        Action::SelectBoth, Action::ModeNone, Action::Close, Action::Start}) {
    SCOPED_TRACE(static_cast<int>(action));
    SetUp();  // a new window
    std::filesystem::remove_all(files.Path());
    std::filesystem::create_directories(files.Path());
    AddSources();
    qvtest::TempDir out;
    W<QComboBox>("ComboBoxPath")->setEditText(Q(out.Path()));
    view->setCurrentIndex(0);
    Entry("a.jpg")->SetChecked(false);  // the run converts the small one only
    DialogScript script;

    bool done = false;
    bool duringDecode = false;
    auto* bar = W<QProgressBar>("ProgressBarPreview");
    QMetaObject::Connection hook =
        QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
          if (done || value == 0) return;
          done = true;
          duringDecode = window->PreviewDecoding();
          switch (action) {
            case Action::RemoveIt:
              window->RemoveEntry(list->indexOfTopLevelItem(Entry("a.jpg")));
              break;
            case Action::RemoveAll:
              window->M_DeleteAllClick();
              break;
            case Action::SelectOther:
              Select(Entry("b.bmp"));
              break;
            case Action::SelectBoth:
              Entry("b.bmp")->setSelected(true);
              break;
            case Action::ModeNone:
              view->setCurrentIndex(2);
              break;
            case Action::Close:
              window->close();
              EXPECT_TRUE(window->isVisible());  // closes once the decode has ended
              break;
            case Action::Start:
              window->M_StartClick();
              break;
          }
        });
    Select(Entry("a.jpg"));
    QObject::disconnect(hook);
    ASSERT_TRUE(done);
    EXPECT_TRUE(duringDecode);
    EXPECT_FALSE(window->PreviewDecoding());
    EXPECT_TRUE(W<QFrame>("PanelProgress")->isHidden());
    TSourceItem* jpeg = Entry("a.jpg");
    switch (action) {
      case Action::RemoveIt:
      case Action::RemoveAll:
        EXPECT_EQ(jpeg, nullptr);
        EXPECT_TRUE(image->IsEmpty());
        EXPECT_EQ(label->text(), SizeLabel("N/A"));
        break;
      case Action::SelectOther:
        // The decode still went to its entry; the pane shows the entry selected now.
        ASSERT_NE(jpeg, nullptr);
        EXPECT_NE(jpeg->Data().PreviewBitmap, nullptr);
        EXPECT_EQ(label->text(), SizeLabel("40x30"));
        EXPECT_EQ(image->Bitmap().Width(), 40);
        break;
      case Action::SelectBoth:
      case Action::ModeNone:
        ASSERT_NE(jpeg, nullptr);
        EXPECT_NE(jpeg->Data().PreviewBitmap, nullptr);
        EXPECT_TRUE(image->IsEmpty());
        EXPECT_EQ(label->text(), SizeLabel("N/A"));
        break;
      case Action::Close:
        QApplication::processEvents();
        EXPECT_FALSE(window->isVisible());
        break;
      case Action::Start:
        ASSERT_NE(jpeg, nullptr);
        EXPECT_EQ(out.FileCount(), 1);
        EXPECT_FALSE(window->Busy());
        EXPECT_EQ(label->text(), SizeLabel("6000x4000"));
        break;
    }
  }
}

}  // namespace
