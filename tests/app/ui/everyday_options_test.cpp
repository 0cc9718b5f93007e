// The window's controls of the everyday options: "Don't enlarge" on the Size tab, the background
// colour and the dither box on the General tab. Each one loads from Convert.ini, saves to it, and
// a run made with it gives its result; the converted preview shows it too.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <cmath>

#include "app/core/output_options.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/widgets.h"
#include "block_means.h"
#include "ui_test_util.h"

namespace {

namespace fs = std::filesystem;
using qvtest::DialogScript;
using qvtest::Q;

class EverydayOptionsTest : public qvtest::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    out = files / "out";
    fs::create_directories(out);
  }

  // Restarts the window over a Convert.ini that holds `lines` in section CONVERT.
  void RestartWith(const std::string& lines) {
    window.reset();
    qvtest::WriteFileText(config / "Convert.ini", "[CONVERT]\n" + lines);
    Restart();
  }
  std::string Ini() const { return qvtest::ReadFileText(config / "Convert.ini"); }
  bool IniHas(const std::string& line) const {
    return Ini().find("\n" + line + "\n") != std::string::npos;
  }

  // Converts the files into `out` (emptied first) as the window's controls say.
  void Run(const QStringList& sources) {
    for (const auto& entry : fs::directory_iterator(out)) fs::remove(entry.path());
    DialogScript script;  // answers the removal's question and the run's messages
    window->M_DeleteAllClick();
    window->AddFiles(sources, 0);
    W<QComboBox>("ComboBoxPath")->setEditText(Q(out));
    window->M_StartClick();
  }

  // Answers the next colour dialog with `colour`.
  static void ChooseColour(DialogScript& script, QColor colour) {
    script.onDialog = [colour](QWidget* dialog) {
      auto* colours = qobject_cast<QColorDialog*>(dialog);
      if (colours == nullptr) return false;
      colours->setCurrentColor(colour);
      colours->accept();
      return true;
    };
  }

  fs::path out;
};

// A w × h PNG of one light colour whose left half is fully transparent.
fs::path HalfTransparentPng(const fs::path& path, int w, int h) {
  TImBitmap picture(w, h, im24RGB);
  picture.Fill(0x00E0F0FF);
  picture.AlphaChannel();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) picture.SetAlpha(x, y, x < w / 2 ? 0 : 255);
  }
  TImageIO io(&picture);
  EXPECT_TRUE(io.SaveToFile(path.string(), fmtPNG)) << io.LastFailure().ToString();
  return path;
}

bool Near(TRGB a, TRGB b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

TEST_F(EverydayOptionsTest, DontEnlargeLeavesSmallPicturesAloneAndIsKept) {
  auto* noEnlarge = W<QCheckBox>("CheckBoxNoEnlarge");
  EXPECT_FALSE(noEnlarge->isChecked());
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 0);
  // It belongs to the resize: shown with it, for every mode.
  EXPECT_TRUE(noEnlarge->isHidden() || !noEnlarge->isVisibleTo(W<QWidget>("TabSheetSize")));
  W<QCheckBox>("CheckBoxResize")->setChecked(true);
  EXPECT_TRUE(noEnlarge->isVisibleTo(W<QWidget>("TabSheetSize")));

  W<TRadioGroup>("RadioGroupResize")->Button(1)->click();
  W<TRadioGroup>("RadioGroupSize")->Button(2)->click();  // fit
  W<QSpinBox>("SpinEditWidth")->setValue(800);
  W<QSpinBox>("SpinEditHeight")->setValue(800);
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypeBmp);
  qvtest::WriteBmp(files / "logo.bmp", 300, 200);
  qvtest::WriteBmp(files / "photo.bmp", 1000, 500);
  const QStringList sources = {Q(files / "logo.bmp"), Q(files / "photo.bmp")};

  Run(sources);
  EXPECT_EQ(qvtest::LoadImage(out / "logo.bmp")->Width(), 800);  // enlarged: 800 × 533
  EXPECT_EQ(qvtest::LoadImage(out / "logo.bmp")->Height(), 533);

  noEnlarge->click();
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 1);
  Run(sources);
  const auto logo = qvtest::LoadImage(out / "logo.bmp");
  EXPECT_EQ(logo->Width(), 300);
  EXPECT_EQ(logo->Height(), 200);
  const auto photo = qvtest::LoadImage(out / "photo.bmp");
  EXPECT_EQ(photo->Width(), 800);  // still made smaller
  EXPECT_EQ(photo->Height(), 400);

  Restart();
  EXPECT_TRUE(IniHas("ResizeWhen=1"));
  EXPECT_TRUE(W<QCheckBox>("CheckBoxNoEnlarge")->isChecked());
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 1);
  W<QCheckBox>("CheckBoxNoEnlarge")->click();
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 0);
  Restart();
  EXPECT_TRUE(IniHas("ResizeWhen=0"));
}

// "Only make larger" (2) has no box: it stays as the file says until the box is clicked.
TEST_F(EverydayOptionsTest, OnlyLargerFromTheFileStaysUntilTheBoxIsClicked) {
  RestartWith("ResizeWhen=2\n");
  auto* noEnlarge = W<QCheckBox>("CheckBoxNoEnlarge");
  EXPECT_FALSE(noEnlarge->isChecked());
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 2);
  Restart();
  EXPECT_TRUE(IniHas("ResizeWhen=2"));
  W<QCheckBox>("CheckBoxResize")->setChecked(true);
  W<QCheckBox>("CheckBoxNoEnlarge")->click();
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 1);
  W<QCheckBox>("CheckBoxNoEnlarge")->click();
  EXPECT_EQ(window->CurrentOptions().ResizeWhen, 0);
}

TEST_F(EverydayOptionsTest, BackgroundIsChosenKeptAndFlattensTransparency) {
  auto* background = W<TColorPanel>("PanelBackground");
  EXPECT_EQ(background->Color(), 0x00FFFFFFu);  // white at first
  {
    DialogScript script;
    ChooseColour(script, QColor(255, 0, 0));
    QTest::mouseClick(background, Qt::LeftButton);
  }
  EXPECT_EQ(background->Color(), 0x000000FFu);
  EXPECT_EQ(window->CurrentOptions().PanelBackground, 0x000000FFu);

  // Offered where alpha is flattened: not for outputs that keep it.
  auto* type = W<QComboBox>("ComboBoxType");
  for (const auto& [item, offered] : {std::pair{kTypeOriginal, true},
                                      {kTypeJpeg, true},
                                      {kTypeGif, true},
                                      {kTypePdf, true},
                                      {kTypePng, false},
                                      {kTypeWebp, false}}) {
    type->setCurrentIndex(item);
    EXPECT_EQ(background->isEnabled(), offered) << item;
    EXPECT_EQ(W<QLabel>("LabelBackground")->isEnabled(), offered) << item;
  }

  // A JPEG of a half-transparent picture is red where alpha was 0; the converted preview too.
  const fs::path png = HalfTransparentPng(files / "half.png", 16, 8);
  type->setCurrentIndex(kTypeJpeg);
  Run({Q(png)});
  const auto jpeg = qvtest::LoadImage(out / "half.jpg");
  ASSERT_EQ(jpeg->Width(), 16);
  EXPECT_TRUE(Near(jpeg->Pixel(2, 4), MakeRGB(255, 0, 0), 8));
  EXPECT_TRUE(Near(jpeg->Pixel(13, 4), MakeRGB(0xFF, 0xF0, 0xE0), 8));

  W<QComboBox>("ComboBoxView")->setCurrentIndex(1);
  auto* list = W<TSourceListView>("ListViewFiles");
  list->setCurrentItem(list->Entry(0));
  QApplication::processEvents();
  const TImBitmap& shown = W<TImageView>("ImagePrev")->Bitmap();
  ASSERT_FALSE(shown.IsEmpty());
  EXPECT_EQ(shown.Pixel(2, 4), MakeRGB(255, 0, 0));

  Restart();
  EXPECT_TRUE(IniHas("Background=255"));
  EXPECT_EQ(W<TColorPanel>("PanelBackground")->Color(), 0x000000FFu);
}

// Writers that drop alpha themselves for the chosen depth (1-bit PNG, JPEG-coded TIFF pages)
// compose it over the chosen background too: black where the picture was transparent, where the
// hidden colour is light (white before the choice reached these writers).
TEST_F(EverydayOptionsTest, BackgroundReachesWritersThatDropAlphaThemselves) {
  {
    DialogScript script;
    ChooseColour(script, QColor(0, 0, 0));
    QTest::mouseClick(W<TColorPanel>("PanelBackground"), Qt::LeftButton);
  }
  const fs::path png = HalfTransparentPng(files / "half.png", 16, 8);
  auto* type = W<QComboBox>("ComboBoxType");
  auto* colours = W<QComboBox>("ComboBoxColor");
  struct Case {
    int type, colour;
    const char* tiffCompression;  // the TIFF list's item, or nullptr
    const char* output;
  };
  const Case cases[] = {{kTypePng, kColorBlackWhite, nullptr, "half.png"},
                        {kTypeTiff, kColorTrueColor, "TIFF_JPEG", "half.tif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + std::string(" ") + std::to_string(c.colour));
    type->setCurrentIndex(c.type);
    colours->setCurrentIndex(c.colour);
    if (c.tiffCompression != nullptr) {
      auto* com = W<QComboBox>("ComboBoxCom");
      const int item = com->findText(QString::fromLatin1(c.tiffCompression));
      ASSERT_GE(item, 0);
      com->setCurrentIndex(item);
    }
    Run({Q(png)});
    const auto written = qvtest::LoadImage(out / c.output);
    ASSERT_EQ(written->Width(), 16);
    EXPECT_TRUE(Near(written->Pixel(2, 4), MakeRGB(0, 0, 0), 8));
    EXPECT_GT(written->Pixel(13, 4).g, 200);
  }
}

TEST_F(EverydayOptionsTest, DitherIsOfferedForPalettesKeptAndChangesAGradientGif) {
  auto* dither = W<QCheckBox>("CheckBoxDither");
  auto* type = W<QComboBox>("ComboBoxType");
  auto* colours = W<QComboBox>("ComboBoxColor");
  EXPECT_FALSE(dither->isChecked());
  struct Case {
    int type, colour;
    bool offered;
  };
  const Case cases[] = {
      {kTypeGif, kColorTrueColor, true},
      {kTypeOriginal, kColorTrueColor, true},
      {kTypePng, 2, true},
      {kTypeBmp, 6, true},
      {kTypeTiff, kColorAsSource, true},
      {kTypeJpeg, kColorTrueColor, false},
      {kTypePng, kColorTrueColor, false},
      {kTypeGif, kColorBlackWhite, false},  // its own rule
      {kTypePng, kColorGray, false},
  };
  for (const Case& c : cases) {
    type->setCurrentIndex(c.type);
    colours->setCurrentIndex(c.colour);
    EXPECT_EQ(dither->isEnabled(), c.offered) << c.type << " " << c.colour;
  }

  // A gradient GIF at 16 colours: dithered, the local means stay near the source's.
  const fs::path bmp = files / "gradient.bmp";
  {
    TImBitmap gradient(120, 80, im24RGB);
    for (int y = 0; y < 80; ++y) {
      for (int x = 0; x < 120; ++x) {
        gradient.SetPixel(
            x, y,
            MakeRGB(static_cast<uint8_t>(x * 255 / 119), static_cast<uint8_t>(y * 255 / 79), 90));
      }
    }
    TImageIO io(&gradient);
    ASSERT_TRUE(io.SaveToFile(bmp.string(), fmtBMP));
  }
  const auto source = qvtest::LoadImage(bmp);
  const auto blockError = [&](const TImBitmap& written) {
    return qvtest::MeanBlockError(*source, written);
  };
  type->setCurrentIndex(kTypeGif);
  colours->setCurrentIndex(2);  // 16 colours
  Run({Q(bmp)});
  const std::string plainBytes = qvtest::ReadFileText(out / "gradient.gif");
  const double plain = blockError(*qvtest::LoadImage(out / "gradient.gif"));
  dither->setChecked(true);
  EXPECT_TRUE(window->CurrentOptions().CheckBoxDither);
  Run({Q(bmp)});
  EXPECT_NE(qvtest::ReadFileText(out / "gradient.gif"), plainBytes);
  const double dithered = blockError(*qvtest::LoadImage(out / "gradient.gif"));
  EXPECT_LT(dithered * 3, plain * 2) << plain << " " << dithered;

  Restart();
  EXPECT_TRUE(IniHas("Dither=1"));
  EXPECT_TRUE(W<QCheckBox>("CheckBoxDither")->isChecked());
}

// The appended items close their lists in both languages; the colour kept as the source reaches
// the run (a grey picture stays grey in a PNG).
TEST_F(EverydayOptionsTest, AsTheSourceAndPdfZipCloseTheirLists) {
  auto* colours = W<QComboBox>("ComboBoxColor");
  auto* type = W<QComboBox>("ComboBoxType");
  auto* com = W<QComboBox>("ComboBoxCom");
  for (const char* language : {"English", "Chinese"}) {
    window->ApplyLanguage(language, 0);
    SCOPED_TRACE(language);
    ASSERT_EQ(colours->count(), kColorItemCount);
    EXPECT_EQ(
        colours->itemText(kColorAsSource),
        QString::fromUtf8(std::string(language) == "Chinese" ? "与原图相同" : "As the source"));
    type->setCurrentIndex(kTypePdf);
    EXPECT_EQ(com->itemText(com->count() - 1), QStringLiteral("PDF_ZIP"));
  }

  colours->setCurrentIndex(kColorAsSource);
  type->setCurrentIndex(kTypePng);
  const fs::path grey = files / "grey.png";
  {
    TImBitmap picture(12, 6, im8g);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 12; ++x) picture.Scanline(y)[x] = static_cast<uint8_t>(x * 20);
    }
    TImageIO io(&picture);
    io.Params().SamplesPerPixel = 1;
    ASSERT_TRUE(io.SaveToFile(grey.string(), fmtPNG));
  }
  Run({Q(grey)});
  TImBitmap written;
  TImageIO reader(&written);
  ASSERT_TRUE(reader.LoadFromFile((out / "grey.png").string()));
  EXPECT_EQ(reader.Params().SamplesPerPixel, 1);
  EXPECT_EQ(reader.Params().BitsPerSample, 8);
}

}  // namespace
