// The main window: its regions and their sizes, every component name, the first start's
// defaults, the settings, history and watermark picture that survive a restart, and the controls
// each option shows, hides or enables.
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

#include "app/core/output_options.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/widgets.h"
#include "ui_test_util.h"

namespace {

using qvtest::DialogScript;
using qvtest::Q;

class FrmConvertTest : public qvtest::WindowTest {
 protected:
  // Uses isHidden, the widget's own hide flag, rather than isVisible, which is also false whenever
  // a parent such as an inactive tab page is not shown.
  bool Shown(const char* name) const { return !W<QWidget>(name)->isHidden(); }

  // Answers the next file dialog with `path`.
  void ChooseInNextFileDialog(DialogScript& script, const std::filesystem::path& path,
                              QString* title = nullptr) {
    // The callback declines any dialog that is not a file dialog by returning false. The title is
    // written through the caller's pointer, so that QString must outlive the dialog.
    script.onDialog = [path, title](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      if (files == nullptr) return false;
      if (title != nullptr) *title = files->windowTitle();
      qvtest::AnswerFileDialog(files, {path});
      return true;
    };
  }
};

TEST_F(FrmConvertTest, FirstStartWithoutSettingsShowsTheDefaults) {
  // The fixture starts without a settings file, so every value checked below is a built-in
  // default.
  ASSERT_FALSE(std::filesystem::exists(config / "Convert.ini"));
  EXPECT_EQ(window->LanguageName(), "English");
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("24位真彩"));
  EXPECT_EQ(W<QComboBox>("ComboBoxType")->currentIndex(), 0);
  EXPECT_EQ(W<QComboBox>("ComboBoxType")->currentText(), QStringLiteral("原始格式"));
  EXPECT_FALSE(W<QCheckBox>("CheckBoxDPI")->isChecked());
  EXPECT_EQ(W<QSpinBox>("SpinEditDPI")->value(), 72);
  // The DPI box disabled while its check box is off.
  EXPECT_FALSE(W<QSpinBox>("SpinEditDPI")->isEnabled());
  EXPECT_FALSE(W<QCheckBox>("CheckBoxResize")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("CheckBoxAutoOrient")->isChecked());
  EXPECT_FALSE(W<QCheckBox>("CheckBoxLenient")->isChecked());
  EXPECT_EQ(W<TRadioGroup>("RadioGroupResize")->ItemIndex(), 0);
  EXPECT_EQ(W<QSpinBox>("RzSpinEditScale")->value(), 100);
  EXPECT_EQ(W<QSpinBox>("SpinEditWidth")->value(), 640);
  EXPECT_EQ(W<QSpinBox>("SpinEditHeight")->value(), 480);
  EXPECT_TRUE(W<QToolButton>("BtnPos5")->isChecked());
  // Only the chosen watermark cell carries the marker icon; the others have none.
  EXPECT_FALSE(W<QToolButton>("BtnPos5")->icon().isNull());  // the marker
  EXPECT_TRUE(W<QToolButton>("BtnPos4")->icon().isNull());
  // With the centre cell 5 chosen, both margin boxes are disabled.
  EXPECT_FALSE(W<QSpinBox>("RzSpinEditLR")->isEnabled());
  EXPECT_FALSE(W<QSpinBox>("RzSpinEditTB")->isEnabled());
  EXPECT_EQ(W<QSpinBox>("RzSpinEditTrans")->value(), 255);
  EXPECT_EQ(W<QSpinBox>("RzSpinEditWMScale")->value(), 100);
  EXPECT_EQ(W<QComboBox>("ComboBoxPaper")->currentText(), QStringLiteral("A4"));
  // Twelve paper sizes are offered, A4 first selected.
  EXPECT_EQ(W<QComboBox>("ComboBoxPaper")->count(), 12);
  EXPECT_EQ(W<QComboBox>("ComboBoxView")->currentText(), QStringLiteral("源图"));
  EXPECT_EQ(W<QComboBox>("ComboBoxPath")->currentText(), QString());
  EXPECT_EQ(W<QLabel>("StatusPane")->text(),
            QStringLiteral("输出格式范围以外的文件将被转换为JPEG格式。"));
  EXPECT_TRUE(W<TImageView>("ImageWM")->IsEmpty());
  EXPECT_EQ(W<QTabWidget>("RzPageControl1")->currentWidget()->objectName(),
            QStringLiteral("TabSheetNormal"));
  EXPECT_EQ(W<QCheckBox>("RzCheckBoxSelAll")->checkState(), Qt::Unchecked);
}

TEST_F(FrmConvertTest, RegionsKeepTheirSizes) {
  EXPECT_EQ(window->size(), QSize(860, 590));
  EXPECT_EQ(window->minimumSize(), QSize(800, 590));
  // Below the minimum size the window keeps at least 800 × 590.
  window->resize(700, 400);
  EXPECT_GE(window->width(), 800);
  EXPECT_GE(window->height(), 590);
  window->resize(1200, 800);
  // Lets the layouts settle at 1200 × 800 before the region sizes are read.
  QApplication::processEvents();
  EXPECT_EQ(W<QWidget>("PanelRight")->width(), 340);
  EXPECT_EQ(W<QWidget>("PanelBtns")->height(), 75);
  EXPECT_EQ(W<QStatusBar>("RzStatusBar1")->height(), 19);
  EXPECT_EQ(W<QWidget>("PanelOptions")->height(), 254);
  // The list takes the rest of the width, beside the 5-pixel gap.
  EXPECT_EQ(W<QWidget>("PanelCenter")->width(), 5);
  // The list gets what the fixed regions leave: 1200 − 340 − 5 − 2 × 5 = 845 pixels.
  EXPECT_EQ(W<QWidget>("PanelLeft")->width(), 1200 - 340 - 5 - 2 * 5);
  for (const char* name :
       {"BtnAdd", "BtnAddFolder", "BtnOpenDFolder", "BtnStartConvert", "BtnHelp", "BtnHomepage"}) {
    auto* button = W<QToolButton>(name);
    EXPECT_EQ(button->size(), QSize(105, 65)) << name;
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << name;
    EXPECT_FALSE(button->icon().isNull()) << name;
  }
  // Help and home page keep to the right edge.
  EXPECT_GT(W<QToolButton>("BtnHelp")->x(), 1200 - 120);
  // Room for the count and the time left under the bar.
  EXPECT_EQ(W<QWidget>("PanelState")->size(), QSize(300, 100));
  // The progress panel keeps its size while hidden.
  EXPECT_TRUE(W<QWidget>("PanelState")->isHidden());

  // Hiding the option pages folds the options panel to its header; the preview grows.
  auto* preview = W<QWidget>("ImagePrev");
  // Read before folding so the preview's growth can be measured.
  const int previewHeight = preview->height();
  QTest::mouseClick(W<QToolButton>("BtnHideShow"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(W<QWidget>("PanelOptions")->height(), 27);
  EXPECT_TRUE(W<QWidget>("RzPageControl1")->isHidden());
  // The preview gains exactly what the options panel gives up: 254 − 27 = 227 pixels.
  EXPECT_EQ(preview->height(), previewHeight + 254 - 27);
  // A second click unfolds the panel back to 254.
  QTest::mouseClick(W<QToolButton>("BtnHideShow"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(W<QWidget>("PanelOptions")->height(), 254);
}

// The language files address the window's parts by these names.
TEST_F(FrmConvertTest, EveryComponentCarriesItsNameAndText) {
  const std::vector<std::pair<const char*, const char*>> texts = {
      {"M_Files", ".   文件"},
      {"M_AddSourceFiles", "添加图片源文件"},
      {"M_OpenDFolder", "打开目的文件夹"},
      {"M_Close", "退出"},
      {"M_Convert", ".   操作"},
      {"M_SelAll", "全部选择"},
      {"M_SelNone", "全部不选择"},
      {"M_SelD", "反向选择"},
      {"M_SelWidth", "选择宽度大的源文件"},
      {"M_SelHeight", "选择高度大的源文件"},
      {"M_SelCus", "自定义选择"},
      {"M_DeleteSelected", "移除选择的源文件"},
      {"M_DeleteAll", "移除所有源文件"},
      {"M_Start", "开始转换"},
      {"M_Help", ".   帮助"},
      {"M_HelpContent", "在线帮助"},
      {"M_HomePage", "主页"},
      {"PM_Add", "添加图片源文件"},
      {"PM_SelAll", "全部选择"},
      {"PM_SelNone", "全部不选择"},
      {"PM_SelD", "反向选择"},
      {"PM_SelWidth", "选择宽度大的"},
      {"PM_SelHeight", "选择高度大的"},
      {"PM_SelCus", "自定义选择"},
      {"PM_Delete", "移除选择"},
      {"PM_DeleteAll", "移除所有"},
      {"BtnAdd", "添加图片源文件"},
      {"BtnOpenDFolder", "打开目的文件夹"},
      {"BtnStartConvert", "开始转换"},
      {"BtnHelp", "帮 助"},
      {"BtnHomepage", "主 页"},
      {"PanelListTop", "图片源文件"},
      {"PanelOptionsTop", "转换设置"},
      {"LabelState", "正在转换..."},
      {"BtnCancel", "取消"},
      {"CheckBoxExif", "保留元数据"},
      {"CheckBoxInOne", "合并输出"},
      {"CheckBoxDPI", "DPI:"},
      {"LabelPaper", "纸张:"},
      {"LabelMargin", "边距:"},
      {"LabelCM", "cm"},
      {"LabelQuality", "品质:"},
      {"LabelCompression", "压缩:"},
      {"LabelEffort", "力度:"},
      {"CheckBoxLossless", "无损"},
      {"LabelSampling", "采样:"},
      {"CheckBoxRotate", "旋转"},
      {"CheckBoxResize", "调整大小"},
      {"CheckBoxAutoOrient", "按EXIF自动旋转"},
      {"CheckBoxLenient", "尽量转换损坏文件的可读部分"},
      {"CheckBoxFill", "填充空白"},
      {"CheckBoxShuiYin", "水印"},
      {"LabelWMTrans", "透明度:"},
      {"LabelWMScale", "比例:"},
      {"LabelWMScale2", "%"},
      {"LabelLR", "X:"},
      {"LabelTB", "Y:"},
      // Beyond the classic window: folders, failed sources, thumbnails and output names.
      {"M_AddFolder", "添加文件夹..."},
      {"PM_AddFolder", "添加文件夹..."},
      {"BtnAddFolder", "添加文件夹"},
      {"M_SelFailed", "选择转换失败的源文件"},
      {"PM_SelFailed", "选择失败的"},
      {"PM_Thumbnails", "缩略图"},
      {"LabelNamePattern", "文件名:"},
      {"LabelOnExists", "文件已存在时:"},
      {"CheckBoxSameFolder", "保存到源文件所在的文件夹"},
      {"CheckBoxDither", "抖动"},
      {"LabelBackground", "背景色:"},
      {"CheckBoxNoEnlarge", "不放大"},
  };
  // Each named object must exist and show exactly its text.
  for (const auto& [name, text] : texts) {
    QObject* object = window->findChild<QObject*>(QString::fromLatin1(name));
    ASSERT_NE(object, nullptr) << name;
    QString shown;
    // The object is tried as action, menu, button and label in turn; a check box is a
    // QAbstractButton too. An object of none of these kinds leaves `shown` empty, so its
    // comparison fails.
    if (auto* action = qobject_cast<QAction*>(object)) shown = action->text();
    if (auto* menu = qobject_cast<QMenu*>(object)) shown = menu->title();
    if (auto* button = qobject_cast<QAbstractButton*>(object)) shown = button->text();
    if (auto* label = qobject_cast<QLabel*>(object)) shown = label->text();
    EXPECT_EQ(shown, QString::fromUtf8(text)) << name;
  }
  // Controls checked by their tooltips rather than their text.
  const std::vector<std::pair<const char*, const char*>> hints = {
      {"BtnSelPath", "选择文件夹"},
      {"BtnHideShow", "隐藏/显示转换设置"},
      {"BtnSelFile", "选择水印图片"},
      {"BtnWriteText", "编辑文字水印"},
      {"BtnSaveWM", "保存为PNG"},
      {"PanelColor", "填充颜色"},
      {"RzSpinEditTrans", "0 - 255"},
      {"ImageLanguage", "语言切换"},
      {"PanelBackground", "透明部分在不支持透明的格式中合成到此颜色上"},
  };
  for (const auto& [name, hint] : hints) {
    EXPECT_EQ(W<QWidget>(name)->toolTip(), QString::fromUtf8(hint)) << name;
  }
  // Names that must exist, whatever kind of object carries them.
  for (const char* name : {"AdvMainMenu1",
                           "PopupMenuList",
                           "PopupMenuLug",
                           "PanelBtns",
                           "ImageLanguage",
                           "StatusPane",
                           "PanelLeft",
                           "ListViewFiles",
                           "PanelCenter",
                           "PanelPreviewTop",
                           "ComboBoxView",
                           "LabelOutputSize",
                           "ImagePrev",
                           "PanelProgress",
                           "ProgressBarPreview",
                           "PanelOptions",
                           "RzPageControl1",
                           "TabSheetNormal",
                           "TabSheetSize",
                           "TabSheetEffect",
                           "TabSheetWM",
                           "ComboBoxPath",
                           "ComboBoxType",
                           "ComboBoxColor",
                           "ComboBoxCom",
                           "SpinEditDPI",
                           "ComboBoxPaper",
                           "SpinEditMargin",
                           "SpinEditEffort",
                           "ComboBoxSampling",
                           "ComboBoxRote",
                           "PanelOptinSize",
                           "RadioGroupResize",
                           "Notebook1",
                           "RzSpinEditScale",
                           "SpinEditWidth",
                           "SpinEditHeight",
                           "RadioGroupSize",
                           "RadioGroupBright",
                           "SpinEditBrightValue",
                           "RadioGroupContrast",
                           "SpinEditContrastValue",
                           "PanelWM",
                           "ImageWM",
                           "LabelWmSize",
                           "RzGroupBoxPos",
                           "RzGroupBoxSpace",
                           "RzSpinEditLR",
                           "RzSpinEditTB",
                           "RzSpinEditWMScale",
                           "PanelState",
                           "ProgressBarDo"}) {
    EXPECT_NE(window->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;
  }
  const QStringList header = {QStringLiteral("    文件"), QStringLiteral("尺寸"),
                              QStringLiteral("路径"), QStringLiteral("页"), QStringLiteral("结果")};
  auto* list = W<QTreeWidget>("ListViewFiles");
  // The list has five columns with these header texts.
  ASSERT_EQ(list->columnCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->headerItem()->text(i), header[i]);
  EXPECT_EQ(W<QAction>("M_HelpContent")->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(
      W<TRadioGroup>("RadioGroupSize")->Items(),
      (QStringList{QStringLiteral("拉伸"), QStringLiteral("拉伸剪切"), QStringLiteral("适合")}));
  // Each cell button BtnPos1 to BtnPos9 has its own number as its Tag property; the watermark cell
  // option is read from it.
  for (int i = 1; i <= 9; ++i) {
    const QByteArray name = "BtnPos" + QByteArray::number(i);
    EXPECT_EQ(W<QToolButton>(name.constData())->property("Tag").toInt(), i);
  }
}

TEST_F(FrmConvertTest, SettingsSurviveARestart) {
  auto* type = W<QComboBox>("ComboBoxType");
  // PNG is chosen first so the compression index 9 set next lands in PNG's own slot, saved as
  // PNG_Com.
  type->setCurrentIndex(kTypePng);
  W<QComboBox>("ComboBoxCom")->setCurrentIndex(9);
  W<QComboBox>("ComboBoxColor")->setCurrentIndex(1);
  W<QCheckBox>("CheckBoxDPI")->setChecked(true);
  W<QSpinBox>("SpinEditDPI")->setValue(300);
  W<QCheckBox>("CheckBoxRotate")->setChecked(true);
  W<QComboBox>("ComboBoxRote")->setCurrentIndex(3);
  W<QCheckBox>("CheckBoxAutoOrient")->setChecked(true);
  W<QCheckBox>("CheckBoxLenient")->setChecked(true);
  W<QCheckBox>("CheckBoxResize")->setChecked(true);
  W<TRadioGroup>("RadioGroupResize")->Button(1)->click();
  W<QSpinBox>("SpinEditWidth")->setValue(800);
  W<QSpinBox>("SpinEditHeight")->setValue(600);
  W<TRadioGroup>("RadioGroupSize")->Button(2)->click();
  W<QCheckBox>("CheckBoxFill")->setChecked(true);
  W<TColorPanel>("PanelColor")->SetColor(0x00336699);
  W<QToolButton>("BtnPos9")->click();
  W<QSpinBox>("RzSpinEditLR")->setValue(10);
  W<QSpinBox>("RzSpinEditTB")->setValue(20);
  W<QSpinBox>("RzSpinEditTrans")->setValue(128);
  W<QSpinBox>("RzSpinEditWMScale")->setValue(50);
  W<QComboBox>("ComboBoxView")->setCurrentIndex(2);
  // Not kept: the watermark switch, brightness and the paper.
  W<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  W<TRadioGroup>("RadioGroupBright")->Button(0)->click();
  W<QComboBox>("ComboBoxPaper")->setCurrentIndex(0);

  // The settings file is read after the restart, so these values must have been written when the
  // old window went away.
  Restart();
  const std::string ini = qvtest::ReadFileText(config / "Convert.ini");
  EXPECT_NE(ini.find("[LANGUAGE]"), std::string::npos);
  EXPECT_NE(ini.find("PNG_Com=9"), std::string::npos);
  EXPECT_NE(ini.find("ShuiYinPos=9"), std::string::npos);
  EXPECT_NE(ini.find("AutoOrient=1"), std::string::npos);
  EXPECT_NE(ini.find("Lenient=1"), std::string::npos);
  // The colour is stored as a decimal number: 0x00336699 is written as 3368601.
  EXPECT_NE(ini.find("FillColor=" + std::to_string(0x00336699)), std::string::npos);

  EXPECT_EQ(W<QComboBox>("ComboBoxType")->currentIndex(), kTypePng);
  // PNG shows its compression list again, at the remembered 9.
  EXPECT_FALSE(W<QWidget>("ComboBoxCom")->isHidden());
  EXPECT_EQ(W<QComboBox>("ComboBoxCom")->currentText(), QStringLiteral("9"));
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->currentIndex(), 1);
  EXPECT_TRUE(W<QCheckBox>("CheckBoxDPI")->isChecked());
  EXPECT_TRUE(W<QSpinBox>("SpinEditDPI")->isEnabled());
  EXPECT_EQ(W<QSpinBox>("SpinEditDPI")->value(), 300);
  EXPECT_TRUE(W<QCheckBox>("CheckBoxRotate")->isChecked());
  EXPECT_FALSE(W<QWidget>("ComboBoxRote")->isHidden());
  EXPECT_EQ(W<QComboBox>("ComboBoxRote")->currentIndex(), 3);
  EXPECT_TRUE(W<QCheckBox>("CheckBoxAutoOrient")->isChecked());
  EXPECT_TRUE(W<QCheckBox>("CheckBoxLenient")->isChecked());
  EXPECT_FALSE(W<QWidget>("PanelOptinSize")->isHidden());
  // Resize mode 1 brings back page 1 of the size notebook.
  EXPECT_EQ(W<QStackedWidget>("Notebook1")->currentIndex(), 1);
  EXPECT_EQ(W<QSpinBox>("SpinEditWidth")->value(), 800);
  EXPECT_EQ(W<QSpinBox>("SpinEditHeight")->value(), 600);
  EXPECT_EQ(W<TRadioGroup>("RadioGroupSize")->ItemIndex(), 2);
  EXPECT_FALSE(W<QWidget>("CheckBoxFill")->isHidden());
  EXPECT_TRUE(W<QCheckBox>("CheckBoxFill")->isChecked());
  EXPECT_EQ(W<TColorPanel>("PanelColor")->Color(), 0x00336699u);
  EXPECT_TRUE(W<QToolButton>("BtnPos9")->isChecked());
  EXPECT_FALSE(W<QToolButton>("BtnPos9")->icon().isNull());
  // The marker moved from the default cell 5 to cell 9.
  EXPECT_TRUE(W<QToolButton>("BtnPos5")->icon().isNull());
  EXPECT_EQ(W<QSpinBox>("RzSpinEditLR")->value(), 10);
  EXPECT_EQ(W<QSpinBox>("RzSpinEditTB")->value(), 20);
  EXPECT_EQ(W<QSpinBox>("RzSpinEditTrans")->value(), 128);
  EXPECT_EQ(W<QSpinBox>("RzSpinEditWMScale")->value(), 50);
  EXPECT_EQ(W<QComboBox>("ComboBoxView")->currentIndex(), 2);
  // The watermark switch, brightness and paper are back at their defaults: off, item 2 and A4.
  EXPECT_FALSE(W<QCheckBox>("CheckBoxShuiYin")->isChecked());
  EXPECT_EQ(W<TRadioGroup>("RadioGroupBright")->ItemIndex(), 2);
  EXPECT_EQ(W<QComboBox>("ComboBoxPaper")->currentText(), QStringLiteral("A4"));
}

TEST_F(FrmConvertTest, OutputFormatShowsItsControls) {
  auto* type = W<QComboBox>("ComboBoxType");
  auto* exif = W<QCheckBox>("CheckBoxExif");
  struct Case {
    int type;
    bool inOne, paper, margin, quality, compression, exif;
    const char* status;
  };
  const Case cases[] = {
      {kTypeOriginal, false, false, false, false, false, true,
       "输出格式范围以外的文件将被转换为JPEG格式。"},
      {kTypeJpeg, false, false, false, true, false, true, "准备"},
      {kTypeGif, false, false, false, false, false, false, "GIF格式最多只能保存256种颜色。"},
      {kTypeTiff, true, false, false, false, true, true, "准备"},
      {kTypePng, false, false, false, false, true, true, "准备"},
      {kTypePsd, false, false, false, false, false, true, "准备"},
      {kTypeDcx, true, false, false, false, false, false, "准备"},
      {kTypePdf, true, true, true, false, true, false, "PDF文件的每一页保存一个图像。"},
      {kTypePs, true, true, false, false, true, false, "准备"},
  };
  for (const Case& c : cases) {
    // Each format shows or hides its controls and sets the status text.
    type->setCurrentIndex(c.type);
    SCOPED_TRACE(type->currentText().toStdString());
    EXPECT_EQ(Shown("CheckBoxInOne"), c.inOne);
    EXPECT_EQ(Shown("ComboBoxPaper"), c.paper);
    EXPECT_EQ(Shown("LabelPaper"), c.paper);
    EXPECT_EQ(Shown("SpinEditMargin"), c.margin);
    EXPECT_EQ(Shown("LabelCM"), c.margin);
    EXPECT_EQ(Shown("LabelQuality"), c.quality);
    EXPECT_EQ(Shown("LabelCompression"), c.compression);
    EXPECT_EQ(Shown("ComboBoxCom"), c.quality || c.compression);
    EXPECT_EQ(Shown("CheckBoxExif"), c.exif);
    // The keep-metadata box moves down from y 95 to 121 when a quality or compression list takes
    // the row above it.
    EXPECT_EQ(exif->y(), c.quality || c.compression ? 121 : 95);
    // The merge box and the keep-metadata box never share their place.
    if (c.inOne && c.exif) {
      EXPECT_NE(exif->y(), W<QWidget>("CheckBoxInOne")->y());
    }
    EXPECT_EQ(W<QLabel>("StatusPane")->text(), QString::fromUtf8(c.status));
  }
  // JPEG offers 19 quality steps, starting at 90.
  type->setCurrentIndex(kTypeJpeg);
  EXPECT_EQ(W<QComboBox>("ComboBoxCom")->count(), 19);
  EXPECT_EQ(W<QComboBox>("ComboBoxCom")->currentText(), QStringLiteral("90"));

  // Clicking the DPI box enables the DPI number box.
  QTest::mouseClick(W<QCheckBox>("CheckBoxDPI"), Qt::LeftButton, {}, QPoint(4, 8));
  EXPECT_TRUE(W<QSpinBox>("SpinEditDPI")->isEnabled());
}

TEST_F(FrmConvertTest, QualityListsRememberTheirPositionPerFormat) {
  auto* type = W<QComboBox>("ComboBoxType");
  auto* com = W<QComboBox>("ComboBoxCom");
  // JP2 starts at quality "7".
  type->setCurrentIndex(kTypeJp2);
  EXPECT_EQ(com->currentText(), QStringLiteral("7"));
  com->setCurrentIndex(10);  // "20"
  type->setCurrentIndex(kTypeTiff);
  // True colour is written with LZW whatever a fax compression says; the list tells so.
  EXPECT_EQ(com->currentText(), QStringLiteral("TIFF_CCITT1D(B/W) → TIFF_LZW"));
  // Index 5 is TIFF_LZW, as read back below.
  com->setCurrentIndex(5);
  // JP2 and J2K share their position; TIFF keeps its own.
  type->setCurrentIndex(kTypeJ2k);
  // J2K shows JP2's "20", not its own default.
  EXPECT_EQ(com->currentText(), QStringLiteral("20"));
  type->setCurrentIndex(kTypeTiff);
  EXPECT_EQ(com->currentText(), QStringLiteral("TIFF_LZW"));
  const TConvertOptions options = window->CurrentOptions();
  // Each slot of ComIndex holds the list position for one family of formats: 10 for JPEG 2000, 5
  // for TIFF.
  EXPECT_EQ(options.ComIndex[static_cast<size_t>(TComList::Jp2000)], 10);
  EXPECT_EQ(options.ComIndex[static_cast<size_t>(TComList::Tiff)], 5);
  // ComText gives the text for the current format's remembered position.
  EXPECT_EQ(ComText(options), "TIFF_LZW");
}

// WebP, AVIF, HEIC and JPEG XL: the quality list beside the encoder's effort, lossless coding for
// WebP, AVIF and JPEG XL, the AVIF sampling; each format remembers its own, and Convert.ini keeps
// them.
TEST_F(FrmConvertTest, WebpAvifHeicAndJxlShowTheirEncoderOptions) {
  auto* type = W<QComboBox>("ComboBoxType");
  auto* com = W<QComboBox>("ComboBoxCom");
  auto* effort = W<QSpinBox>("SpinEditEffort");
  auto* lossless = W<QCheckBox>("CheckBoxLossless");
  auto* sampling = W<QComboBox>("ComboBoxSampling");
  EXPECT_EQ(type->count(), kOutputItemCount);
  EXPECT_EQ(type->itemText(kTypeWebp), QStringLiteral("WebP (*.webp)"));
  EXPECT_EQ(type->itemText(kTypeHeic), QStringLiteral("HEIC (*.heic)"));
  EXPECT_EQ(type->itemText(kTypeJxl), QStringLiteral("JPEG XL (*.jxl)"));
  struct Case {
    int type;
    const char* quality;
    int effort, effortMin, effortMax;
    bool lossless, sampling;
  };
  // Each format's quality, effort and effort range at first start; HEIC has no lossless box, and
  // AVIF alone has sampling.
  const Case cases[] = {{kTypeWebp, "80", 4, 0, 6, true, false},
                        {kTypeAvif, "60", 4, 0, 10, true, true},
                        {kTypeHeic, "50", 6, 0, 9, false, false},
                        {kTypeJxl, "90", 7, 1, 9, true, false}};
  for (const Case& c : cases) {
    type->setCurrentIndex(c.type);
    SCOPED_TRACE(type->currentText().toStdString());
    EXPECT_TRUE(Shown("LabelQuality"));
    EXPECT_FALSE(Shown("LabelCompression"));
    // The one keep-metadata switch governs their EXIF and XMP too; under the AVIF sampling list.
    EXPECT_TRUE(Shown("CheckBoxExif"));
    // The sampling list pushes the keep-metadata box down from 121 to 150.
    EXPECT_EQ(W<QWidget>("CheckBoxExif")->y(), c.sampling ? 150 : 121);
    EXPECT_FALSE(Shown("CheckBoxInOne"));
    // The same 19-step quality list serves these formats.
    EXPECT_EQ(com->count(), 19);
    EXPECT_EQ(com->currentText(), QString::fromLatin1(c.quality));
    EXPECT_TRUE(Shown("LabelEffort"));
    EXPECT_TRUE(Shown("SpinEditEffort"));
    EXPECT_EQ(effort->value(), c.effort);
    EXPECT_EQ(effort->minimum(), c.effortMin);
    EXPECT_EQ(effort->maximum(), c.effortMax);
    EXPECT_EQ(Shown("CheckBoxLossless"), c.lossless);
    EXPECT_EQ(Shown("ComboBoxSampling"), c.sampling);
    EXPECT_EQ(Shown("LabelSampling"), c.sampling);
    EXPECT_FALSE(Shown("ComboBoxPaper"));  // the place the sampling list takes
  }
  // Each format keeps its own choices; lossless coding leaves no quality to choose.
  type->setCurrentIndex(kTypeWebp);
  // Index 18 is "100", as read back when WebP is chosen again.
  com->setCurrentIndex(18);
  effort->setValue(6);
  lossless->setChecked(true);
  // Lossless coding disables the quality list.
  EXPECT_FALSE(com->isEnabled());
  type->setCurrentIndex(kTypeAvif);
  // AVIF keeps its own lossless state and effort: unchecked, 4, and its quality list is enabled.
  EXPECT_FALSE(lossless->isChecked());
  EXPECT_TRUE(com->isEnabled());
  EXPECT_EQ(effort->value(), 4);
  sampling->setCurrentIndex(3);
  effort->setValue(9);
  type->setCurrentIndex(kTypeJpeg);
  // JPEG hides effort and lossless and enables its quality list again, whatever WebP's lossless
  // state.
  EXPECT_FALSE(Shown("SpinEditEffort"));
  EXPECT_FALSE(Shown("CheckBoxLossless"));
  EXPECT_TRUE(com->isEnabled());
  // Back on WebP, its own quality 100, effort 6 and lossless state return.
  type->setCurrentIndex(kTypeWebp);
  EXPECT_EQ(com->currentText(), QStringLiteral("100"));
  EXPECT_EQ(effort->value(), 6);
  EXPECT_TRUE(lossless->isChecked());

  Restart();
  const std::string ini = qvtest::ReadFileText(config / "Convert.ini");
  // Type=15 is the WebP item, as the type read back below shows; HEIC and JPEG XL keep their
  // untouched defaults 6 and 7.
  for (const char* key :
       {"Type=15", "WEBP_Com=18", "WEBP_Lossless=1", "WEBP_Effort=6", "AVIF_Effort=9",
        "AVIF_Sampling=3", "HEIC_Effort=6", "JXL_Com=16", "JXL_Lossless=0", "JXL_Effort=7"}) {
    // Wrapped in newlines so a key cannot match inside a longer line, such as "JXL_Effort=7"
    // inside "JXL_Effort=70".
    EXPECT_NE(ini.find(std::string("\n") + key + "\n"), std::string::npos) << key;
  }
  EXPECT_EQ(W<QComboBox>("ComboBoxType")->currentIndex(), kTypeWebp);
  EXPECT_TRUE(W<QCheckBox>("CheckBoxLossless")->isChecked());
  EXPECT_EQ(W<QSpinBox>("SpinEditEffort")->value(), 6);
  W<QComboBox>("ComboBoxType")->setCurrentIndex(kTypeAvif);
  EXPECT_EQ(W<QComboBox>("ComboBoxSampling")->currentIndex(), 3);
  const TConvertOptions options = window->CurrentOptions();
  // Arrays in the order WebP, AVIF, HEIC, JPEG XL: efforts 6 and 9 as set, 6 and 7 as defaults;
  // only WebP is lossless.
  EXPECT_EQ(options.Effort, (std::array<int, kEncoderFormatCount>{6, 9, 6, 7}));
  EXPECT_EQ(options.Lossless, (std::array<bool, kEncoderFormatCount>{true, false, false, false}));
  EXPECT_EQ(options.AvifSampling, 3);
}

TEST_F(FrmConvertTest, SizeEffectAndWatermarkControlsFollowTheirSwitches) {
  EXPECT_FALSE(Shown("PanelOptinSize"));
  W<QCheckBox>("CheckBoxResize")->click();
  EXPECT_TRUE(Shown("PanelOptinSize"));
  // Resize mode 0 shows notebook page 0; mode 1 shows page 1.
  EXPECT_EQ(W<QStackedWidget>("Notebook1")->currentIndex(), 0);
  W<TRadioGroup>("RadioGroupResize")->Button(1)->click();
  EXPECT_EQ(W<QStackedWidget>("Notebook1")->currentIndex(), 1);
  // The fill box appears only for "fit" (item 2); the fill colour goes again with stretch-crop
  // (item 1).
  EXPECT_FALSE(Shown("CheckBoxFill"));
  W<TRadioGroup>("RadioGroupSize")->Button(2)->click();
  EXPECT_TRUE(Shown("CheckBoxFill"));
  EXPECT_TRUE(Shown("PanelColor"));
  W<TRadioGroup>("RadioGroupSize")->Button(1)->click();
  EXPECT_FALSE(Shown("PanelColor"));

  EXPECT_FALSE(Shown("ComboBoxRote"));
  W<QCheckBox>("CheckBoxRotate")->click();
  EXPECT_TRUE(Shown("ComboBoxRote"));

  for (const char* group : {"RadioGroupBright", "RadioGroupContrast"}) {
    const char* value =
        group == std::string("RadioGroupBright") ? "SpinEditBrightValue" : "SpinEditContrastValue";
    const char* label =
        group == std::string("RadioGroupBright") ? "LabelBrightValue" : "LabelContrastValue";
    EXPECT_FALSE(Shown(value));
    // Items 0 and 1 show the value box and its label; item 2 hides both.
    for (int item : {0, 1, 2}) {
      W<TRadioGroup>(group)->Button(item)->click();
      EXPECT_EQ(Shown(value), item != 2) << group << " " << item;
      EXPECT_EQ(Shown(label), item != 2) << group << " " << item;
    }
  }

  const char* watermarkControls[] = {"BtnSelFile",      "BtnWriteText",  "BtnSaveWM",
                                     "PanelWM",         "RzGroupBoxPos", "RzGroupBoxSpace",
                                     "RzSpinEditTrans", "LabelWMTrans",  "RzSpinEditWMScale",
                                     "LabelWMScale",    "LabelWMScale2", "LabelWmSize"};
  // All twelve controls stay hidden until the watermark switch is on.
  for (const char* name : watermarkControls) EXPECT_FALSE(Shown(name)) << name;
  W<QCheckBox>("CheckBoxShuiYin")->click();
  for (const char* name : watermarkControls) EXPECT_TRUE(Shown(name)) << name;
  // The button opens the text watermark editor.
  EXPECT_TRUE(W<QToolButton>("BtnWriteText")->isEnabled());
}

TEST_F(FrmConvertTest, WatermarkCellEnablesItsMarginsAndResetsTheOthers) {
  auto* lr = W<QSpinBox>("RzSpinEditLR");
  auto* tb = W<QSpinBox>("RzSpinEditTB");
  // Cell 1, a corner, enables both margins.
  W<QToolButton>("BtnPos1")->click();
  ASSERT_TRUE(lr->isEnabled());
  ASSERT_TRUE(tb->isEnabled());
  lr->setValue(30);
  tb->setValue(40);
  struct Case {
    const char* cell;
    bool lr, tb;
  };
  // Cell 2 disables the horizontal margin, cell 6 the vertical one, and centre cell 5 both.
  for (const Case& c : {Case{"BtnPos2", false, true}, Case{"BtnPos1", true, true},
                        Case{"BtnPos6", true, false}, Case{"BtnPos5", false, false}}) {
    // Reset before each click, so a disabled margin falling to 0 shows.
    lr->setValue(30);
    tb->setValue(40);
    W<QToolButton>(c.cell)->click();
    EXPECT_EQ(lr->isEnabled(), c.lr) << c.cell;
    EXPECT_EQ(tb->isEnabled(), c.tb) << c.cell;
    // An enabled margin keeps its value; a disabled one is set to 0.
    EXPECT_EQ(lr->value(), c.lr ? 30 : 0) << c.cell;
    EXPECT_EQ(tb->value(), c.tb ? 40 : 0) << c.cell;
    // Exactly one of the nine cells carries the marker after each click.
    int markers = 0;
    for (int i = 1; i <= 9; ++i) {
      const QByteArray name = "BtnPos" + QByteArray::number(i);
      markers += W<QToolButton>(name.constData())->icon().isNull() ? 0 : 1;
    }
    EXPECT_EQ(markers, 1);
    // The option takes the chosen cell's Tag.
    EXPECT_EQ(window->CurrentOptions().WatermarkCell,
              W<QToolButton>(c.cell)->property("Tag").toInt());
  }
}

TEST_F(FrmConvertTest, WatermarkPictureIsChosenKeptInWpngAndShownAgain) {
  const auto picture = files / "logo.bmp";
  qvtest::WriteBmp(picture, 30, 20);
  qvtest::WriteFileText(files / "broken.png", "not a picture");
  W<QCheckBox>("CheckBoxShuiYin")->click();
  {
    DialogScript script;
    QString title;
    ChooseInNextFileDialog(script, picture, &title);
    QTest::mouseClick(W<QToolButton>("BtnSelFile"), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("打开"));
    // A readable picture raises no message box.
    EXPECT_TRUE(script.boxes.empty());
  }
  EXPECT_EQ(W<TImageView>("ImageWM")->Bitmap().Width(), 30);
  // The size label shows width × height of the loaded picture.
  EXPECT_EQ(W<QLabel>("LabelWmSize")->text(), QStringLiteral("尺寸: 30x20"));

  // Kept at exit, shown at the next start; the folder of the picture is remembered.
  Restart();
  // The picture is kept in Wpng.w in the settings folder and reloaded, 30 × 20, at the next start.
  ASSERT_TRUE(std::filesystem::exists(config / "Wpng.w"));
  EXPECT_EQ(W<TImageView>("ImageWM")->Bitmap().Height(), 20);
  EXPECT_EQ(W<QLabel>("LabelWmSize")->text(), QStringLiteral("尺寸: 30x20"));
  // The folder of the chosen picture is kept as SYPath.
  EXPECT_NE(qvtest::ReadFileText(config / "Convert.ini").find("SYPath=" + files.Str()),
            std::string::npos);

  // A file that cannot be read empties the watermark and says so.
  W<QCheckBox>("CheckBoxShuiYin")->click();
  DialogScript script;
  ChooseInNextFileDialog(script, files / "broken.png");
  QTest::mouseClick(W<QToolButton>("BtnSelFile"), Qt::LeftButton);
  // Exactly one critical error box, with the watermark emptied and the size shown as N/A.
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.Last().Icon, QMessageBox::Critical);
  EXPECT_EQ(script.Last().Title, QStringLiteral("错误"));
  EXPECT_EQ(script.Last().Text, QStringLiteral("文件打开错误"));
  EXPECT_TRUE(W<TImageView>("ImageWM")->IsEmpty());
  EXPECT_EQ(W<QLabel>("LabelWmSize")->text(), QStringLiteral("尺寸: N/A"));

  // An empty watermark leaves the older Wpng.w in place.
  const std::string kept = qvtest::ReadFileText(config / "Wpng.w");
  // Destroying the window with an empty watermark must not overwrite the older picture.
  window.reset();
  EXPECT_EQ(qvtest::ReadFileText(config / "Wpng.w"), kept);
}

TEST_F(FrmConvertTest, FolderAndColourPickersFillTheirControls) {
  const auto folder = files / "chosen";
  std::filesystem::create_directories(folder);
  {
    DialogScript script;
    QString title;
    ChooseInNextFileDialog(script, folder, &title);
    QTest::mouseClick(W<QToolButton>("BtnSelPath"), Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("选择文件夹"));
  }
  // The chosen folder becomes the output path's text.
  EXPECT_EQ(W<QComboBox>("ComboBoxPath")->currentText(), Q(folder));

  // Resize mode 1 with "fit" brings up the fill colour panel the click below needs.
  W<TRadioGroup>("RadioGroupResize")->Button(1)->click();
  W<TRadioGroup>("RadioGroupSize")->Button(2)->click();
  DialogScript script;
  script.onDialog = [](QWidget* dialog) {
    auto* colours = qobject_cast<QColorDialog*>(dialog);
    if (colours == nullptr) return false;
    colours->setCurrentColor(QColor(1, 2, 3));
    colours->accept();
    return true;
  };
  QTest::mouseClick(W<TColorPanel>("PanelColor"), Qt::LeftButton);
  // The colour is held with red in the low byte: QColor(1, 2, 3) becomes 0x00030201.
  EXPECT_EQ(W<TColorPanel>("PanelColor")->Color(), 0x00030201u);
  EXPECT_EQ(window->CurrentOptions().PanelColor, 0x00030201u);

  // The same from the keyboard: the colour controls take the focus, and Space opens them.
  script.onDialog = [](QWidget* dialog) {
    auto* colours = qobject_cast<QColorDialog*>(dialog);
    if (colours == nullptr) return false;
    colours->setCurrentColor(QColor(4, 5, 6));
    colours->accept();
    return true;
  };
  auto* background = W<TColorPanel>("PanelBackground");
  EXPECT_EQ(background->focusPolicy(), Qt::StrongFocus);
  // Space on the focused panel opens the colour dialog: QColor(4, 5, 6) gives 0x00060504.
  QTest::keyClick(W<TColorPanel>("PanelColor"), Qt::Key_Space);
  EXPECT_EQ(W<TColorPanel>("PanelColor")->Color(), 0x00060504u);
}

TEST_F(FrmConvertTest, WatermarkIsSavedAsPngWithItsAlpha) {
  TImageView* view = W<TImageView>("ImageWM");
  // A 4 × 3 picture in one colour with a single pixel at alpha 77, to show the saved PNG keeps
  // both colour and alpha.
  ASSERT_TRUE(view->Bitmap().Allocate(4, 3, im24RGB));
  view->Bitmap().Fill(RGBToColor(MakeRGB(10, 20, 30)));
  view->Bitmap().SetAlpha(1, 1, 77);
  // Update refreshes the view after its bitmap was changed in place.
  view->Update();
  // The save button shows only with the watermark switch on.
  W<QCheckBox>("CheckBoxShuiYin")->click();
  DialogScript script;
  QString title;
  // The chosen name has no extension; the save adds ".png".
  ChooseInNextFileDialog(script, files / "saved", &title);
  QTest::mouseClick(W<QToolButton>("BtnSaveWM"), Qt::LeftButton);
  EXPECT_EQ(title, QStringLiteral("保存为PNG"));
  const auto saved = qvtest::LoadImage(files / "saved.png");  // the extension is added
  ASSERT_EQ(saved->Width(), 4);
  EXPECT_TRUE(saved->HasAlphaChannel());
  EXPECT_EQ(saved->Alpha(1, 1), 77);
  EXPECT_EQ(saved->Pixel(0, 0), MakeRGB(10, 20, 30));
}

}  // namespace
