// The main window's widgets: regions, option tabs, toolbar, menus and the run's progress panel.
// Inside the option tabs controls sit at fixed places (as the language files may move them by
// Left and Top); the regions around them follow the window's size.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/output_options.h"
#include "app/dialogs/named.h"
#include "app/ui/frm_convert.h"
#include "app/ui/icons.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/thumbnails.h"
#include "app/ui/widgets.h"

namespace {

// Toolbar height is the 65 pixel button plus the layout's 5 pixel top and bottom margins set in
// CreateToolbar: 65 + 5 + 5 = 75.
constexpr int kToolbarHeight = 75;
constexpr int kToolButtonWidth = 105;
constexpr int kToolButtonHeight = 65;
constexpr int kBorder = 5;
// Fixed width of the whole right column. BtnHideShow is placed from this value, so changing it
// moves that button with it.
constexpr int kRightWidth = 340;
// One row of the option pages. With the 7 pixel gap used on the general page, rows fall every 29
// pixels: 6, 35, 64, 93, 122, 151, 180.
constexpr int kRowHeight = 22;

// Makes a caption, registers its name through Named, and gives it a box one row high at a fixed
// spot inside its page.
QLabel* NewLabel(const char* name, const QString& text, QWidget* parent, int x, int y, int w) {
  auto* label = Named(new QLabel(text, parent), name);
  label->setGeometry(x, y, w, kRowHeight);
  return label;
}

// The range is set before the value because QSpinBox starts with a 0 to 99 range and clamps on
// setValue. Setting 640 first would leave 99, and only then widen the range.
QSpinBox* NewSpin(const char* name, QWidget* parent, int min, int max, int step, int value,
                  QRect geometry) {
  auto* spin = Named(new QSpinBox(parent), name);
  spin->setRange(min, max);
  spin->setSingleStep(step);
  spin->setValue(value);
  spin->setGeometry(geometry);
  return spin;
}

// Returns an empty list at a fixed place; each caller adds its own items, and the item order is
// the index the handlers see.
QComboBox* NewList(const char* name, QWidget* parent, QRect geometry) {
  auto* combo = Named(new QComboBox(parent), name);
  combo->setGeometry(geometry);
  return combo;
}

// A check box that starts unchecked at a fixed place. Its state changes are wired up in
// ConnectCommands.
QCheckBox* NewCheck(const char* name, const QString& text, QWidget* parent, QRect geometry) {
  auto* check = Named(new QCheckBox(text, parent), name);
  check->setGeometry(geometry);
  return check;
}

// A text-less button with a 16 pixel icon, so the tooltip is the only caption the user sees.
QToolButton* NewSmallButton(const char* name, TPicture picture, const QString& hint,
                            QWidget* parent, QRect geometry) {
  auto* button = Named(new QToolButton(parent), name);
  button->setIcon(PictureIcon(picture));
  button->setIconSize(QSize(16, 16));
  button->setToolTip(hint);
  button->setGeometry(geometry);
  return button;
}

// Caption under a 36 pixel icon, flat until hovered (autoRaise). The fixed 105 by 65 size keeps
// the toolbar row from stretching the buttons; only the banner takes spare width.
QToolButton* NewToolbarButton(const char* name, TPicture picture, const QString& caption,
                              QWidget* parent) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(caption);
  button->setIcon(PictureIcon(picture));
  button->setIconSize(QSize(36, 36));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setFixedSize(kToolButtonWidth, kToolButtonHeight);
  return button;
}

// A header strip with a caption (the panels "图片源文件", "转换设置").
QLabel* NewHeader(const char* name, const QString& caption, QWidget* parent, int height) {
  // Painted with the palette's Button role over a styled frame, with 6 pixels kept free at both
  // ends for the caption.
  auto* header = Named(new QLabel(caption, parent), name);
  header->setFixedHeight(height);
  header->setContentsMargins(6, 0, 6, 0);
  header->setFrameShape(QFrame::StyledPanel);
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Button);
  return header;
}

}  // namespace

// Builds the menu bar, the source list's context menu and the empty language menu. Their signals
// are connected only later, in ConnectCommands, so this must run first.
void TFrmConvert::CreateMenus() {
  AdvMainMenu1 = Named(new QMenuBar(this), "AdvMainMenu1");
  setMenuBar(AdvMainMenu1);
  // Each action is parented to the window, named, and appended to the given menu. The caller keeps
  // the returned pointer for its connections.
  auto action = [this](QMenu* menu, const char* name, const QString& caption) {
    QAction* a = Named(new QAction(caption, this), name);
    menu->addAction(a);
    return a;
  };

  M_Files = Named(AdvMainMenu1->addMenu(QStringLiteral(".   文件")), "M_Files");
  M_AddSourceFiles = action(M_Files, "M_AddSourceFiles", QStringLiteral("添加图片源文件"));
  M_AddFolder = action(M_Files, "M_AddFolder", QStringLiteral("添加文件夹..."));
  M_OpenDFolder = action(M_Files, "M_OpenDFolder", QStringLiteral("打开目的文件夹"));
  M_Files->addSeparator();
  M_Close = action(M_Files, "M_Close", QStringLiteral("退出"));

  M_Convert = Named(AdvMainMenu1->addMenu(QStringLiteral(".   操作")), "M_Convert");
  M_SelAll = action(M_Convert, "M_SelAll", QStringLiteral("全部选择"));
  M_SelNone = action(M_Convert, "M_SelNone", QStringLiteral("全部不选择"));
  M_SelD = action(M_Convert, "M_SelD", QStringLiteral("反向选择"));
  M_SelWidth = action(M_Convert, "M_SelWidth", QStringLiteral("选择宽度大的源文件"));
  M_SelHeight = action(M_Convert, "M_SelHeight", QStringLiteral("选择高度大的源文件"));
  M_SelCus = action(M_Convert, "M_SelCus", QStringLiteral("自定义选择"));
  M_SelFailed = action(M_Convert, "M_SelFailed", QStringLiteral("选择转换失败的源文件"));
  M_Convert->addSeparator();
  M_DeleteSelected = action(M_Convert, "M_DeleteSelected", QStringLiteral("移除选择的源文件"));
  M_DeleteAll = action(M_Convert, "M_DeleteAll", QStringLiteral("移除所有源文件"));
  M_Convert->addSeparator();
  M_Start = action(M_Convert, "M_Start", QStringLiteral("开始转换"));

  M_Help = Named(AdvMainMenu1->addMenu(QStringLiteral(".   帮助")), "M_Help");
  M_HelpContent = action(M_Help, "M_HelpContent", QStringLiteral("在线帮助"));
  // With an application-wide context the F1 shortcut also fires while another window of the
  // application is active.
  M_HelpContent->setShortcut(QKeySequence(Qt::Key_F1));
  M_HelpContent->setShortcutContext(Qt::ApplicationShortcut);
  addAction(M_HelpContent);  // F1 works wherever the focus is
  M_Help->addSeparator();
  M_HomePage = action(M_Help, "M_HomePage", QStringLiteral("主页"));

  // The context menu repeats most menu-bar commands, but with its own QAction objects. Each PM_
  // action therefore needs its own connection, which ConnectCommands adds next to its menu-bar
  // twin.
  PopupMenuList = Named(new QMenu(this), "PopupMenuList");
  PM_Add = action(PopupMenuList, "PM_Add", QStringLiteral("添加图片源文件"));
  PM_AddFolder = action(PopupMenuList, "PM_AddFolder", QStringLiteral("添加文件夹..."));
  PopupMenuList->addSeparator();
  PM_SelAll = action(PopupMenuList, "PM_SelAll", QStringLiteral("全部选择"));
  PM_SelNone = action(PopupMenuList, "PM_SelNone", QStringLiteral("全部不选择"));
  PM_SelD = action(PopupMenuList, "PM_SelD", QStringLiteral("反向选择"));
  PM_SelWidth = action(PopupMenuList, "PM_SelWidth", QStringLiteral("选择宽度大的"));
  PM_SelHeight = action(PopupMenuList, "PM_SelHeight", QStringLiteral("选择高度大的"));
  PM_SelCus = action(PopupMenuList, "PM_SelCus", QStringLiteral("自定义选择"));
  PM_SelFailed = action(PopupMenuList, "PM_SelFailed", QStringLiteral("选择失败的"));
  PopupMenuList->addSeparator();
  PM_Delete = action(PopupMenuList, "PM_Delete", QStringLiteral("移除选择"));
  PM_DeleteAll = action(PopupMenuList, "PM_DeleteAll", QStringLiteral("移除所有"));
  PopupMenuList->addSeparator();
  PM_Thumbnails = action(PopupMenuList, "PM_Thumbnails", QStringLiteral("缩略图"));
  // Checkable so it can carry the thumbnail state. Its toggled signal and BtnThumbnails' both go
  // to SetThumbnailView.
  PM_Thumbnails->setCheckable(true);

  // Filled from the Languages folder.
  PopupMenuLug = Named(new QMenu(this), "PopupMenuLug");
}

// Every panel here is parented to centralWidget(), which returns null until one is set. The
// window's central widget must therefore exist before this and the other panel builders run.
void TFrmConvert::CreateToolbar() {
  PanelBtns = Named(new QFrame(centralWidget()), "PanelBtns");
  PanelBtns->setFixedHeight(kToolbarHeight);
  PanelBtns->setFrameShape(QFrame::NoFrame);
  // Margins of 5 above and below around the 65 pixel buttons add up to kToolbarHeight.
  auto* row = new QHBoxLayout(PanelBtns);
  row->setContentsMargins(kBorder, 5, kBorder, 5);
  row->setSpacing(2);
  BtnAdd =
      NewToolbarButton("BtnAdd", TPicture::AddSources, QStringLiteral("添加图片源文件"), PanelBtns);
  BtnAddFolder = NewToolbarButton("BtnAddFolder", TPicture::AddFolder, QStringLiteral("添加文件夹"),
                                  PanelBtns);
  BtnOpenDFolder = NewToolbarButton("BtnOpenDFolder", TPicture::OpenFolder,
                                    QStringLiteral("打开目的文件夹"), PanelBtns);
  BtnStartConvert = NewToolbarButton("BtnStartConvert", TPicture::StartConvert,
                                     QStringLiteral("开始转换"), PanelBtns);
  BtnHomepage =
      NewToolbarButton("BtnHomepage", TPicture::HomePage, QStringLiteral("主 页"), PanelBtns);
  BtnHelp = NewToolbarButton("BtnHelp", TPicture::Help, QStringLiteral("帮 助"), PanelBtns);
  ImageBanner = Named(new QLabel(PanelBtns), "ImageBanner");
  ImageBanner->setPixmap(BannerPicture());
  ImageBanner->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // With an Ignored horizontal policy the banner's pixmap width never sets a minimum window width;
  // the label just takes what the stretch gives it and clips.
  ImageBanner->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  ImageLanguage = new TClickLabel(QStringLiteral("ImageLanguage"), PanelBtns);
  ImageLanguage->setPixmap(LanguagePicture());
  ImageLanguage->setFixedSize(18, 13);
  ImageLanguage->setToolTip(QStringLiteral("语言切换"));

  // Order left to right: the four command buttons, the banner taking the spare width (stretch 1),
  // the language picture pinned to the top, then home page and help at the right end.
  row->addWidget(BtnAdd);
  row->addWidget(BtnAddFolder);
  row->addWidget(BtnOpenDFolder);
  row->addWidget(BtnStartConvert);
  row->addWidget(ImageBanner, 1);
  row->addWidget(ImageLanguage, 0, Qt::AlignTop);
  row->addWidget(BtnHomepage);
  row->addWidget(BtnHelp);
}

// Stacks the source header over the list and the thumbnail view, and adds the thin spacer that
// sits between the two columns.
void TFrmConvert::CreateSourcePanel() {
  PanelLeft = Named(new QWidget(centralWidget()), "PanelLeft");
  auto* column = new QVBoxLayout(PanelLeft);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  PanelListTop = NewHeader("PanelListTop", QStringLiteral("图片源文件"), PanelLeft, 22);
  // The switch between the rows and the thumbnails, at the right end of the header.
  BtnThumbnails = NewSmallButton("BtnThumbnails", TPicture::Thumbnails,
                                 QStringLiteral("显示缩略图"), PanelListTop, QRect(0, 0, 20, 20));
  // Checkable so the button keeps the on/off state that ConnectCommands passes to SetThumbnailView
  // through toggled.
  BtnThumbnails->setCheckable(true);
  BtnThumbnails->setAutoRaise(true);
  // The header gets a layout only to push the button to its right end. The stretch before it takes
  // the remaining width, so the QRect's position given above is replaced by the layout.
  auto* headerRow = new QHBoxLayout(PanelListTop);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->addStretch(1);
  headerRow->addWidget(BtnThumbnails);
  ListViewFiles = new TSourceListView(PanelLeft);
  // Built without a parent and handed to the list through SetHeaderBox. Its clicked signal is
  // connected in ConnectCommands.
  RzCheckBoxSelAll = new TSelAllCheckBox(QStringLiteral("RzCheckBoxSelAll"), nullptr);
  ListViewFiles->SetHeaderBox(RzCheckBoxSelAll);
  // The thumbnail view is built over ListViewFiles, so both show the same rows (see the comment at
  // the itemChanged connection).
  auto* thumbs = new TSourceThumbView(ListViewFiles, PanelLeft);
  thumbs->setIconSize(QSize(TThumbnails::kSide, TThumbnails::kSide));
  // Each grid cell is the icon side plus 28 pixels across and 36 down, leaving room around every
  // thumbnail.
  thumbs->setGridSize(QSize(TThumbnails::kSide + 28, TThumbnails::kSide + 36));
  // Both views get stretch 1 in the column, but only the visible one takes the space; the
  // thumbnails start hidden.
  thumbs->hide();
  ListViewThumbs = thumbs;
  column->addWidget(PanelListTop);
  column->addWidget(ListViewFiles, 1);
  column->addWidget(ListViewThumbs, 1);

  PanelCenter = Named(new QWidget(centralWidget()), "PanelCenter");
  // Holds only its 5 pixel width, the same as the toolbar's side margins.
  PanelCenter->setFixedWidth(kBorder);
}

// Builds the right column: the preview header, the preview that takes the free height, and the
// fixed-height option pages. It then fills each page.
void TFrmConvert::CreateRightPanel() {
  PanelRight = Named(new QWidget(centralWidget()), "PanelRight");
  PanelRight->setFixedWidth(kRightWidth);
  auto* column = new QVBoxLayout(PanelRight);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Preview header: view choice and the output size.
  PanelPreviewTop = Named(new QFrame(PanelRight), "PanelPreviewTop");
  PanelPreviewTop->setFixedHeight(27);
  PanelPreviewTop->setFrameShape(QFrame::StyledPanel);
  PanelPreviewTop->setAutoFillBackground(true);
  PanelPreviewTop->setBackgroundRole(QPalette::Button);
  // Item order is the index the view handlers get: 0 source image, 1 converted result, 2 none.
  ComboBoxView = NewList("ComboBoxView", PanelPreviewTop, QRect(3, 2, 110, kRowHeight));
  ComboBoxView->addItems(
      {QStringLiteral("源图"), QStringLiteral("转换后效果"), QStringLiteral("无")});
  // Starts as the size prefix followed by " N/A" until a size is known. It sits at x 124, right of
  // the 3 + 110 pixel view list, and its 210 pixel width ends at 334, inside the 340 pixel column.
  LabelOutputSize = NewLabel("LabelOutputSize", Msg("MS_Size") + QStringLiteral(" N/A"),
                             PanelPreviewTop, 124, 2, 210);

  // Preview, with the strip that shows while a preview image is decoded.
  PanelPreview = Named(new QWidget(PanelRight), "PanelPreview");
  auto* previewLayout = new QVBoxLayout(PanelPreview);
  previewLayout->setContentsMargins(0, 2, 0, 2);
  ImagePrev = new TImageView(QStringLiteral("ImagePrev"), PanelPreview);
  previewLayout->addWidget(ImagePrev);
  // Not added to previewLayout, so the layout never places or resizes it. It keeps its fixed 250
  // by 7 size over the preview and stays hidden until shown.
  PanelProgress = Named(new QFrame(PanelPreview), "PanelProgress");
  PanelProgress->setFixedSize(250, 7);
  auto* progressLayout = new QVBoxLayout(PanelProgress);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  ProgressBarPreview = Named(new QProgressBar(PanelProgress), "ProgressBarPreview");
  // A 0 to 100 range, with no text because a 7 pixel bar has no room for it.
  ProgressBarPreview->setRange(0, 100);
  ProgressBarPreview->setTextVisible(false);
  progressLayout->addWidget(ProgressBarPreview);
  PanelProgress->hide();

  // Option pages.
  PanelOptions = Named(new QWidget(PanelRight), "PanelOptions");
  // Fixed height, so only the preview above grows or shrinks with the window.
  PanelOptions->setFixedHeight(kOptionsHeight);
  auto* optionsLayout = new QVBoxLayout(PanelOptions);
  optionsLayout->setContentsMargins(0, 0, 0, 0);
  optionsLayout->setSpacing(0);
  PanelOptionsTop =
      NewHeader("PanelOptionsTop", QStringLiteral("转换设置"), PanelOptions, kOptionsHeaderHeight);
  // The header has no layout, so the button is placed by geometry: x = 340 - 26 = 314, and its 23
  // pixel width ends 3 pixels short of the column's edge.
  BtnHideShow =
      NewSmallButton("BtnHideShow", TPicture::HideSettings, QStringLiteral("隐藏/显示转换设置"),
                     PanelOptionsTop, QRect(kRightWidth - 26, 2, 23, 23));
  BtnHideShow->setAutoRaise(true);
  RzPageControl1 = Named(new QTabWidget(PanelOptions), "RzPageControl1");
  // Short 18 pixel tabs leave the fixed-height options panel more room for its pages.
  RzPageControl1->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: 18px; }"));
  // The pages start without a parent; addTab reparents each into the tab widget. Their order sets
  // the tab indexes 0 to 4 that currentChanged reports.
  TabSheetNormal = Named(new QWidget, "TabSheetNormal");
  TabSheetSize = Named(new QWidget, "TabSheetSize");
  TabSheetEffect = Named(new QWidget, "TabSheetEffect");
  TabSheetWM = Named(new QWidget, "TabSheetWM");
  TabSheetName = Named(new QWidget, "TabSheetName");
  RzPageControl1->addTab(TabSheetNormal, QStringLiteral("常规"));
  RzPageControl1->addTab(TabSheetSize, QStringLiteral("尺寸"));
  RzPageControl1->addTab(TabSheetEffect, QStringLiteral("效果"));
  RzPageControl1->addTab(TabSheetWM, QStringLiteral("水印"));
  RzPageControl1->addTab(TabSheetName, QStringLiteral("命名"));
  RzPageControl1->setCurrentIndex(0);
  optionsLayout->addWidget(PanelOptionsTop);
  optionsLayout->addWidget(RzPageControl1, 1);

  column->addWidget(PanelPreviewTop);
  column->addWidget(PanelPreview, 1);
  column->addWidget(PanelOptions);

  // Each page builder parents its controls to a TabSheet pointer set above, so these calls must
  // come after the pages are created.
  CreateGeneralTab();
  CreateSizeTab();
  CreateEffectTab();
  CreateWatermarkTab();
  CreateNamesTab();
}

void TFrmConvert::CreateGeneralTab() {
  QWidget* tab = TabSheetNormal;
  LabelPath = NewLabel("LabelPath", QStringLiteral("目的文件夹:"), tab, 6, 6, 66);
  ComboBoxPath = NewList("ComboBoxPath", tab, QRect(72, 6, 226, kRowHeight));
  ComboBoxPath->setEditable(true);
  // NoInsert keeps Enter from adding the typed folder to the list, so the list holds only the
  // entries put there by code.
  ComboBoxPath->setInsertPolicy(QComboBox::NoInsert);
  // The history is offered in a list under the box, never written into it: what is typed is the
  // folder that is used ("/out/big" must not become "/out/big-png").
  auto* completer = new QCompleter(ComboBoxPath->model(), ComboBoxPath);
  completer->setCompletionMode(QCompleter::PopupCompletion);
  completer->setCaseSensitivity(Qt::CaseSensitive);
  ComboBoxPath->setCompleter(completer);
  // Sits 4 pixels right of the path box, which ends at 72 + 226 = 298.
  BtnSelPath = NewSmallButton("BtnSelPath", TPicture::ChooseFolder, QStringLiteral("选择文件夹"),
                              tab, QRect(302, 6, 24, kRowHeight));

  LabelType = NewLabel("LabelType", QStringLiteral("输出格式:"), tab, 6, 35, 66);
  ComboBoxType = NewList("ComboBoxType", tab, QRect(72, 35, 140, kRowHeight));
  // Item 0 is the keep-original entry. The loop starts at 1, so combo index i always matches
  // kOutputItems[i], and kOutputItems[0].Text is never shown. With kOutputItemCount of 1 only the
  // original entry exists.
  ComboBoxType->addItem(Msg("MS_Original"));
  for (int i = 1; i < kOutputItemCount; ++i) {
    ComboBoxType->addItem(QString::fromUtf8(kOutputItems[i].Text));
  }
  LabelColor = NewLabel("LabelColor", QStringLiteral("颜色:"), tab, 6, 64, 66);
  ComboBoxColor = NewList("ComboBoxColor", tab, QRect(72, 64, 140, kRowHeight));
  for (const char* item : kColorItemsChinese) ComboBoxColor->addItem(QString::fromUtf8(item));
  LabelQuality = NewLabel("LabelQuality", QStringLiteral("品质:"), tab, 6, 93, 66);
  // Both captions share one spot in front of ComboBoxCom at y 93.
  LabelCompression = NewLabel("LabelCompression", QStringLiteral("压缩:"), tab, 6, 93, 66);
  ComboBoxCom = NewList("ComboBoxCom", tab, QRect(72, 93, 140, kRowHeight));
  CheckBoxExif =
      NewCheck("CheckBoxExif", QStringLiteral("保留元数据"), tab, QRect(6, 95, 200, kRowHeight));

  CheckBoxDPI =
      NewCheck("CheckBoxDPI", QStringLiteral("DPI:"), tab, QRect(222, 35, 50, kRowHeight));
  // DPI from 10 to 500, default 72. It is disabled below because its check box starts unchecked.
  SpinEditDPI = NewSpin("SpinEditDPI", tab, 10, 500, 1, 72, QRect(272, 35, 56, kRowHeight));
  // Beside the colour list; the merge box goes to the row under the quality, where the keep
  // metadata box of the formats that offer a merge never is.
  CheckBoxDither =
      NewCheck("CheckBoxDither", QStringLiteral("抖动"), tab, QRect(218, 64, 116, kRowHeight));
  CheckBoxDither->setToolTip(QStringLiteral("调色板输出：误差扩散，渐变不出现色带"));
  CheckBoxInOne =
      NewCheck("CheckBoxInOne", QStringLiteral("合并输出"), tab, QRect(6, 151, 206, kRowHeight));
  LabelPaper = NewLabel("LabelPaper", QStringLiteral("纸张:"), tab, 218, 93, 50);
  ComboBoxPaper = NewList("ComboBoxPaper", tab, QRect(268, 93, 64, kRowHeight));
  LabelMargin = NewLabel("LabelMargin", QStringLiteral("边距:"), tab, 218, 122, 50);
  SpinEditMargin = NewSpin("SpinEditMargin", tab, 0, 5, 1, 0, QRect(268, 122, 42, kRowHeight));
  LabelCM = NewLabel("LabelCM", QStringLiteral("cm"), tab, 312, 122, 22);
  LabelBackground = NewLabel("LabelBackground", QStringLiteral("背景色:"), tab, 218, 151, 88);
  // The background swatch sits at x 308 after the 88 pixel caption that starts at 218, one pixel
  // lower than the row so the 20 pixel square centres in the 22 pixel row.
  PanelBackground = new TColorPanel(QStringLiteral("PanelBackground"), tab);
  PanelBackground->setGeometry(308, 152, 20, 20);
  PanelBackground->setToolTip(QStringLiteral("透明部分在不支持透明的格式中合成到此颜色上"));
  // The swatch starts with the colour a default-constructed TConvertOptions holds, so the shown
  // colour and the options' default agree.
  PanelBackground->SetColor(TConvertOptions().PanelBackground);
  CheckBoxLenient = NewCheck("CheckBoxLenient", QStringLiteral("尽量转换损坏文件的可读部分"), tab,
                             QRect(6, 180, 322, kRowHeight));
  SpinEditDPI->setEnabled(false);
  // WebP, AVIF and HEIC: the effort beside the quality list, lossless coding below it, and the AVIF
  // sampling in the row below the quality (where PDF's paper and margin show for PDF).
  LabelEffort = NewLabel("LabelEffort", QStringLiteral("力度:"), tab, 218, 93, 50);
  // Effort from 0 to 10, default 4. It takes the same 218, 93 spot as the paper caption and list.
  SpinEditEffort = NewSpin("SpinEditEffort", tab, 0, 10, 1, 4, QRect(268, 93, 64, kRowHeight));
  SpinEditEffort->setToolTip(QStringLiteral("编码力度：越大越慢，文件越小"));
  CheckBoxLossless =
      NewCheck("CheckBoxLossless", QStringLiteral("无损"), tab, QRect(218, 122, 116, kRowHeight));
  LabelSampling = NewLabel("LabelSampling", QStringLiteral("采样:"), tab, 6, 122, 66);
  ComboBoxSampling = NewList("ComboBoxSampling", tab, QRect(72, 122, 140, kRowHeight));
  ComboBoxSampling->addItems({QStringLiteral("4:2:0 8位"), QStringLiteral("4:4:4 8位"),
                              QStringLiteral("4:2:0 10位"), QStringLiteral("4:4:4 10位")});
  // All five start hidden. Effort and lossless share spots with paper and margin, and sampling
  // with the row at y 122, so nothing overlaps until one set is shown.
  for (QWidget* w : std::initializer_list<QWidget*>{LabelEffort, SpinEditEffort, CheckBoxLossless,
                                                    LabelSampling, ComboBoxSampling}) {
    w->hide();
  }
}

// Builds the rotation, resize and orientation controls; the resize choices live in one panel that
// starts hidden.
void TFrmConvert::CreateSizeTab() {
  QWidget* tab = TabSheetSize;
  CheckBoxRotate =
      NewCheck("CheckBoxRotate", QStringLiteral("旋转"), tab, QRect(6, 6, 80, kRowHeight));
  ComboBoxRote = NewList("ComboBoxRote", tab, QRect(90, 6, 130, kRowHeight));
  // The item order is the index RefreshPreview's side reads from ComboBoxRote: 0 counter-clockwise
  // 90, 1 clockwise 90, 2 180, 3 vertical flip, 4 horizontal flip. The list starts hidden with
  // index 0.
  ComboBoxRote->addItems({QStringLiteral("逆时针90度"), QStringLiteral("顺时针90度"),
                          QStringLiteral("180度"), QStringLiteral("垂直翻转"),
                          QStringLiteral("水平翻转")});
  ComboBoxRote->setCurrentIndex(0);
  ComboBoxRote->hide();
  CheckBoxResize =
      NewCheck("CheckBoxResize", QStringLiteral("调整大小"), tab, QRect(6, 32, 100, kRowHeight));
  CheckBoxAutoOrient = NewCheck("CheckBoxAutoOrient", QStringLiteral("按EXIF自动旋转"), tab,
                                QRect(150, 32, 182, kRowHeight));

  PanelOptinSize = Named(new QWidget(tab), "PanelOptinSize");
  PanelOptinSize->setGeometry(6, 56, 326, 147);
  RadioGroupResize =
      new TRadioGroup(QStringLiteral("RadioGroupResize"), QString(),
                      {QStringLiteral("按比例"), QStringLiteral("指定尺寸")}, PanelOptinSize);
  RadioGroupResize->setGeometry(0, 0, 92, 56);
  RadioGroupResize->SetItemIndex(0);
  // Pages are added in the same order as RadioGroupResize's items: page 0 is the percentage scale,
  // page 1 the width and height, so a radio index can select the page directly.
  Notebook1 = Named(new QStackedWidget(PanelOptinSize), "Notebook1");
  Notebook1->setGeometry(98, 0, 228, 118);

  auto* scalePage = new QWidget;
  LabelScale = NewLabel("LabelScale", QStringLiteral("比例:"), scalePage, 4, 4, 40);
  RzSpinEditScale =
      NewSpin("RzSpinEditScale", scalePage, 5, 10000, 5, 100, QRect(46, 4, 72, kRowHeight));
  LabelScalePercent = NewLabel("LabelScalePercent", QStringLiteral("%"), scalePage, 122, 4, 20);
  Notebook1->addWidget(scalePage);

  auto* sizePage = new QWidget;
  LabelWidth = NewLabel("LabelWidth", QStringLiteral("宽度:"), sizePage, 2, 4, 46);
  // Width and height both run from 5 to 10000 in steps of 5, starting at 640 by 480.
  SpinEditWidth =
      NewSpin("SpinEditWidth", sizePage, 5, 10000, 5, 640, QRect(48, 4, 62, kRowHeight));
  LabelHeight = NewLabel("LabelHeight", QStringLiteral("高度:"), sizePage, 114, 4, 48);
  SpinEditHeight =
      NewSpin("SpinEditHeight", sizePage, 5, 10000, 5, 480, QRect(162, 4, 62, kRowHeight));
  RadioGroupSize = new TRadioGroup(
      QStringLiteral("RadioGroupSize"), QString(),
      {QStringLiteral("拉伸"), QStringLiteral("拉伸剪切"), QStringLiteral("适合")}, sizePage);
  // The three fit modes sit under the size row; 30 + 76 = 106 ends inside the 118 pixel stack
  // page.
  RadioGroupSize->setGeometry(4, 30, 110, 76);
  RadioGroupSize->SetItemIndex(0);
  CheckBoxFill = NewCheck("CheckBoxFill", QStringLiteral("填充空白"), sizePage,
                          QRect(120, 80, 80, kRowHeight));
  PanelColor = new TColorPanel(QStringLiteral("PanelColor"), sizePage);
  PanelColor->setGeometry(202, 81, 20, 20);
  PanelColor->setToolTip(QStringLiteral("填充颜色"));
  // The fill box and its colour swatch start hidden inside the size page.
  CheckBoxFill->hide();
  PanelColor->hide();
  Notebook1->addWidget(sizePage);
  // Every resize mode: pictures the resize would make larger keep their size.
  CheckBoxNoEnlarge = NewCheck("CheckBoxNoEnlarge", QStringLiteral("不放大"), PanelOptinSize,
                               QRect(0, 122, 320, kRowHeight));
  CheckBoxNoEnlarge->setToolTip(QStringLiteral("只缩小比目标尺寸大的图片，较小的图片保持原尺寸"));
  PanelOptinSize->hide();
}

void TFrmConvert::CreateEffectTab() {
  QWidget* tab = TabSheetEffect;
  // One list shared by both groups. Index 2 is the third entry, the no-change choice that both
  // groups start on.
  const QStringList levels = {QStringLiteral("增大"), QStringLiteral("减小"),
                              QStringLiteral("无变化")};
  RadioGroupBright =
      new TRadioGroup(QStringLiteral("RadioGroupBright"), QStringLiteral("亮度"), levels, tab);
  RadioGroupBright->setGeometry(6, 4, 156, 100);
  RadioGroupBright->SetItemIndex(2);
  LabelBrightValue = NewLabel("LabelBrightValue", QStringLiteral("值:"), tab, 10, 110, 30);
  // Brightness and contrast values run from 0 to 100 in steps of 5, starting at 0.
  SpinEditBrightValue =
      NewSpin("SpinEditBrightValue", tab, 0, 100, 5, 0, QRect(42, 110, 64, kRowHeight));
  RadioGroupContrast =
      new TRadioGroup(QStringLiteral("RadioGroupContrast"), QStringLiteral("对比度"), levels, tab);
  RadioGroupContrast->setGeometry(170, 4, 156, 100);
  RadioGroupContrast->SetItemIndex(2);
  LabelContrastValue = NewLabel("LabelContrastValue", QStringLiteral("值:"), tab, 174, 110, 30);
  SpinEditContrastValue =
      NewSpin("SpinEditContrastValue", tab, 0, 100, 5, 0, QRect(206, 110, 64, kRowHeight));
  // The value captions and boxes start hidden.
  for (QWidget* w : std::initializer_list<QWidget*>{LabelBrightValue, SpinEditBrightValue,
                                                    LabelContrastValue, SpinEditContrastValue}) {
    w->hide();
  }
}

void TFrmConvert::CreateWatermarkTab() {
  QWidget* tab = TabSheetWM;
  CheckBoxShuiYin =
      NewCheck("CheckBoxShuiYin", QStringLiteral("水印"), tab, QRect(6, 4, 70, kRowHeight));
  // The three watermark buttons are spaced 26 pixels apart (80, 106, 132) on the check box's row.
  BtnSelFile = NewSmallButton("BtnSelFile", TPicture::ChoosePicture, QStringLiteral("选择水印图片"),
                              tab, QRect(80, 3, 24, 24));
  BtnWriteText = NewSmallButton("BtnWriteText", TPicture::EditText, QStringLiteral("编辑文字水印"),
                                tab, QRect(106, 3, 24, 24));
  BtnSaveWM = NewSmallButton("BtnSaveWM", TPicture::SavePng, QStringLiteral("保存为PNG"), tab,
                             QRect(132, 3, 24, 24));

  PanelWM = Named(new QFrame(tab), "PanelWM");
  PanelWM->setGeometry(6, 30, 104, 104);
  PanelWM->setFrameShape(QFrame::StyledPanel);
  auto* wmLayout = new QVBoxLayout(PanelWM);
  // A 1 pixel margin keeps the image inside the 104 pixel frame's border, leaving a 102 pixel
  // square.
  wmLayout->setContentsMargins(1, 1, 1, 1);
  ImageWM = new TImageView(QStringLiteral("ImageWM"), PanelWM);
  wmLayout->addWidget(ImageWM);
  LabelWmSize = NewLabel("LabelWmSize", Msg("MS_Size") + QStringLiteral(" N/A"), tab, 6, 136, 150);

  RzGroupBoxPos = Named(new QGroupBox(QStringLiteral("位置"), tab), "RzGroupBoxPos");
  RzGroupBoxPos->setGeometry(116, 26, 86, 92);
  // Builds a 3 by 3 grid of position buttons: i % 3 is the column and i / 3 the row. BtnPos5 (i =
  // 4) lands at 8 + 24 = 32, 20 + 23 = 43. The last (i = 8) at 56, 66 ends at 78 by 87, inside the
  // 86 by 92 box.
  for (int i = 0; i < 9; ++i) {
    const QByteArray name = "BtnPos" + QByteArray::number(i + 1);
    auto* button = new QToolButton(RzGroupBoxPos);
    button->setObjectName(QString::fromLatin1(name));
    button->setCheckable(true);
    // autoExclusive works among checkable buttons with the same parent, so at most one of the nine
    // stays checked.
    button->setAutoExclusive(true);
    button->setIconSize(QSize(12, 12));
    // The Tag property holds 1 to 9, the button's place in the grid counted row by row from the
    // top left.
    button->setProperty("Tag", i + 1);
    button->setGeometry(8 + (i % 3) * 24, 20 + (i / 3) * 23, 22, 21);
    // BtnPos must hold at least nine entries; the index runs from 0 to 8.
    BtnPos[static_cast<size_t>(i)] = button;
  }

  RzGroupBoxSpace = Named(new QGroupBox(QStringLiteral("边距"), tab), "RzGroupBoxSpace");
  RzGroupBoxSpace->setGeometry(208, 26, 120, 64);
  LabelLR = NewLabel("LabelLR", QStringLiteral("X:"), RzGroupBoxSpace, 8, 16, 18);
  // The X and Y margins each run from 0 to 500 in steps of 5.
  RzSpinEditLR =
      NewSpin("RzSpinEditLR", RzGroupBoxSpace, 0, 500, 5, 0, QRect(28, 16, 64, kRowHeight));
  LabelTB = NewLabel("LabelTB", QStringLiteral("Y:"), RzGroupBoxSpace, 8, 39, 18);
  RzSpinEditTB =
      NewSpin("RzSpinEditTB", RzGroupBoxSpace, 0, 500, 5, 0, QRect(28, 39, 64, kRowHeight));

  LabelWMTrans = NewLabel("LabelWMTrans", QStringLiteral("透明度:"), tab, 208, 96, 50);
  // Transparency from 0 to 255, starting at 255. The tooltip shows the range since the box has no
  // unit.
  RzSpinEditTrans = NewSpin("RzSpinEditTrans", tab, 0, 255, 5, 255, QRect(260, 96, 60, kRowHeight));
  RzSpinEditTrans->setToolTip(QStringLiteral("0 - 255"));
  LabelWMScale = NewLabel("LabelWMScale", QStringLiteral("比例:"), tab, 208, 124, 50);
  // Watermark scale in percent from 10 to 1000 in steps of 10, default 100.
  RzSpinEditWMScale =
      NewSpin("RzSpinEditWMScale", tab, 10, 1000, 10, 100, QRect(260, 124, 60, kRowHeight));
  LabelWMScale2 = NewLabel("LabelWMScale2", QStringLiteral("%"), tab, 322, 124, 12);
}

void TFrmConvert::CreateNamesTab() {
  QWidget* tab = TabSheetName;
  LabelNamePattern = NewLabel("LabelNamePattern", QStringLiteral("文件名:"), tab, 6, 6, 90);
  EditNamePattern = Named(new QLineEdit(tab), "EditNamePattern");
  EditNamePattern->setGeometry(98, 6, 228, kRowHeight);
  // The placeholder shows only while the box is empty; the empty text itself is what the tooltip
  // describes.
  EditNamePattern->setPlaceholderText(QStringLiteral("%n"));
  EditNamePattern->setToolTip(QStringLiteral("空白：使用源文件的名称"));
  LabelNameHelp = NewLabel("LabelNameHelp", QStringLiteral("%n 名称  %e 扩展名  %p 页码  %i 序号"),
                           tab, 6, 30, 320);
  // Disabled so it is drawn greyed and takes no focus or clicks.
  LabelNameHelp->setEnabled(false);  // drawn as a hint
  LabelOnExists = NewLabel("LabelOnExists", QStringLiteral("文件已存在时:"), tab, 6, 56, 90);
  ComboBoxOnExists = NewList("ComboBoxOnExists", tab, QRect(98, 56, 170, kRowHeight));
  // Item order is the index the handlers see: 0 new name with a suffix, 1 skip, 2 overwrite.
  ComboBoxOnExists->addItems(
      {QStringLiteral("使用新名称 (_1, _2…)"), QStringLiteral("跳过"), QStringLiteral("覆盖")});
  CheckBoxSameFolder = NewCheck("CheckBoxSameFolder", QStringLiteral("保存到源文件所在的文件夹"),
                                tab, QRect(6, 86, 320, kRowHeight));
  LabelNamePreview = NewLabel("LabelNamePreview", QString(), tab, 6, 114, 320);
  // setFixedHeight overrides the one-row height NewLabel set, giving two rows (44 pixels) for the
  // preview text, which starts at the top left.
  LabelNamePreview->setFixedHeight(2 * kRowHeight);
  LabelNamePreview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Selectable so the previewed name can be copied.
  LabelNamePreview->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

// Builds the run's progress box as a direct child of the window, not of the central widget or a
// layout, so it floats at its own geometry over the other panels and starts hidden.
void TFrmConvert::CreateRunPanel() {
  PanelState = Named(new QFrame(this), "PanelState");
  PanelState->setFixedSize(300, 100);
  PanelState->setFrameShape(QFrame::Panel);
  PanelState->setFrameShadow(QFrame::Raised);
  PanelState->setLineWidth(2);
  PanelState->setAutoFillBackground(true);
  LabelState = Named(new QLabel(QStringLiteral("正在转换..."), PanelState), "LabelState");
  LabelState->setGeometry(12, 8, 276, 18);
  ProgressBarDo = Named(new QProgressBar(PanelState), "ProgressBarDo");
  // Inside the 300 by 100 box the rows stack at 8, 28, 46 and 68, and the 276 pixel width leaves
  // 12 pixels at each side.
  ProgressBarDo->setGeometry(12, 28, 276, 16);
  ProgressBarDo->setTextVisible(false);
  // "12 of 40", and the time left once it can be told.
  LabelStateCount = Named(new QLabel(PanelState), "LabelStateCount");
  LabelStateCount->setGeometry(12, 46, 276, 18);
  BtnCancel = Named(new QPushButton(QStringLiteral("取消"), PanelState), "BtnCancel");
  // (300 - 80) / 2 = 110 centres the 80 pixel button.
  BtnCancel->setGeometry(110, 68, 80, 24);
  PanelState->hide();
}

// Wires every control to its handler; it must run after all the Create functions, since it uses
// their pointers.
void TFrmConvert::ConnectCommands() {
  // QAction::triggered carries a bool that these no-argument handlers simply drop. Each menu-bar
  // action and its PM_ twin share one handler.
  auto on = [this](QAction* action, void (TFrmConvert::*handler)()) {
    connect(action, &QAction::triggered, this, handler);
  };
  on(M_AddSourceFiles, &TFrmConvert::M_AddSourceFilesClick);
  on(PM_Add, &TFrmConvert::M_AddSourceFilesClick);
  on(M_AddFolder, &TFrmConvert::M_AddFolderClick);
  on(PM_AddFolder, &TFrmConvert::M_AddFolderClick);
  on(M_SelFailed, &TFrmConvert::M_SelFailedClick);
  on(PM_SelFailed, &TFrmConvert::M_SelFailedClick);
  connect(PM_Thumbnails, &QAction::toggled, this, &TFrmConvert::SetThumbnailView);
  connect(BtnThumbnails, &QToolButton::toggled, this, &TFrmConvert::SetThumbnailView);
  on(M_OpenDFolder, &TFrmConvert::M_OpenDFolderClick);
  on(M_Close, &TFrmConvert::M_CloseClick);
  on(M_SelAll, &TFrmConvert::M_SelAllClick);
  on(PM_SelAll, &TFrmConvert::M_SelAllClick);
  on(M_SelNone, &TFrmConvert::M_SelNoneClick);
  on(PM_SelNone, &TFrmConvert::M_SelNoneClick);
  on(M_SelD, &TFrmConvert::M_SelDClick);
  on(PM_SelD, &TFrmConvert::M_SelDClick);
  on(M_SelWidth, &TFrmConvert::M_SelWidthClick);
  on(PM_SelWidth, &TFrmConvert::M_SelWidthClick);
  on(M_SelHeight, &TFrmConvert::M_SelHeightClick);
  on(PM_SelHeight, &TFrmConvert::M_SelHeightClick);
  on(M_SelCus, &TFrmConvert::M_SelCusClick);
  on(PM_SelCus, &TFrmConvert::M_SelCusClick);
  on(M_DeleteSelected, &TFrmConvert::M_DeleteSelectedClick);
  on(PM_Delete, &TFrmConvert::M_DeleteSelectedClick);
  on(M_DeleteAll, &TFrmConvert::M_DeleteAllClick);
  on(PM_DeleteAll, &TFrmConvert::M_DeleteAllClick);
  on(M_Start, &TFrmConvert::M_StartClick);
  on(M_HelpContent, &TFrmConvert::M_HelpContentClick);
  on(M_HomePage, &TFrmConvert::M_HomePageClick);
  // aboutToShow fires each time the menu is about to open, so these handlers run just before the
  // user sees the entries.
  connect(M_Convert, &QMenu::aboutToShow, this, &TFrmConvert::M_ConvertClick);
  connect(M_Files, &QMenu::aboutToShow, this, &TFrmConvert::UpdateCommandStates);
  connect(PopupMenuList, &QMenu::aboutToShow, this, &TFrmConvert::PopupMenuListPopup);

  // clicked comes only from user clicks or click() calls, not from setChecked, so setting a
  // button's state in code runs no handler.
  auto click = [this](QAbstractButton* button, void (TFrmConvert::*handler)()) {
    connect(button, &QAbstractButton::clicked, this, handler);
  };
  click(BtnAdd, &TFrmConvert::M_AddSourceFilesClick);
  click(BtnAddFolder, &TFrmConvert::M_AddFolderClick);
  click(BtnOpenDFolder, &TFrmConvert::M_OpenDFolderClick);
  click(BtnStartConvert, &TFrmConvert::M_StartClick);
  click(BtnHelp, &TFrmConvert::M_HelpContentClick);
  click(BtnHomepage, &TFrmConvert::M_HomePageClick);
  click(BtnCancel, &TFrmConvert::BtnCancelClick);
  click(BtnSelPath, &TFrmConvert::BtnSelPathClick);
  click(BtnSelFile, &TFrmConvert::BtnSelFileClick);
  click(BtnWriteText, &TFrmConvert::BtnWriteTextClick);
  click(BtnSaveWM, &TFrmConvert::BtnSaveWMClick);
  click(BtnHideShow, &TFrmConvert::BtnHideShowClick);
  connect(ImageLanguage, &TClickLabel::Clicked, this, &TFrmConvert::ImageLanguageClick);

  // The source list. Drops are taken after the drop itself has finished, so that the page chooser
  // never opens inside the drag and drop.
  connect(ListViewFiles, &TSourceListView::FilesDropped, this, &TFrmConvert::FilesDropped,
          Qt::QueuedConnection);
  // The list's Delete and Insert keys run the same handlers as the remove and add commands.
  connect(ListViewFiles, &TSourceListView::DeletePressed, this,
          &TFrmConvert::M_DeleteSelectedClick);
  connect(ListViewFiles, &TSourceListView::InsertPressed, this,
          &TFrmConvert::M_AddSourceFilesClick);
  connect(ListViewFiles->header(), &QHeaderView::sectionClicked, this,
          &TFrmConvert::ListViewFilesColumnClick);
  // A check mark set in the rows or among the thumbnails (one model under both).
  connect(ListViewFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int column) {
    if (column != kColumnFile || suspendEvents_) return;
    ListViewFilesClick();
    UpdateNamePreview();
  });
  ConnectPreview();
  // This signal arrives only when a view's context menu policy is Qt::CustomContextMenu. For a
  // scroll view the position is in viewport coordinates, hence the mapping from the viewport to
  // global.
  connect(ListViewFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    PopupMenuList->popup(ListViewFiles->viewport()->mapToGlobal(pos));
  });
  // The thumbnails' drops and keys are the list's; their menu is the list's too.
  connect(ListViewThumbs, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    PopupMenuList->popup(ListViewThumbs->viewport()->mapToGlobal(pos));
  });

  // clicked, not toggled, so setting the header box's state in code does not run the select-all
  // handler again.
  connect(RzCheckBoxSelAll, &QCheckBox::clicked, this, &TFrmConvert::RzCheckBoxSelAllClick);

  // General tab.
  connect(ComboBoxType, &QComboBox::currentIndexChanged, this, &TFrmConvert::ComboBoxTypeChange);
  // The compression choice has its own handler, separate from the format change.
  connect(ComboBoxCom, &QComboBox::currentIndexChanged, this, &TFrmConvert::ComboBoxComChange);
  // The compression list tells what each item gives for the chosen colours.
  connect(ComboBoxColor, &QComboBox::currentIndexChanged, this, &TFrmConvert::ComboBoxTypeChange);

  // Names tab, and the first output name under it, kept up to date.
  connect(EditNamePattern, &QLineEdit::textChanged, this, &TFrmConvert::UpdateNamePreview);
  connect(ComboBoxOnExists, &QComboBox::currentIndexChanged, this, &TFrmConvert::UpdateNamePreview);
  connect(CheckBoxSameFolder, &QCheckBox::toggled, this, &TFrmConvert::UpdateNamePreview);
  connect(ComboBoxPath, &QComboBox::currentTextChanged, this, &TFrmConvert::UpdateNamePreview);
  // Slots connected to one signal run in the order they were connected, so ComboBoxTypeChange runs
  // before the name preview is rebuilt for the new format.
  connect(ComboBoxType, &QComboBox::currentIndexChanged, this, &TFrmConvert::UpdateNamePreview);
  connect(CheckBoxInOne, &QCheckBox::toggled, this, &TFrmConvert::UpdateNamePreview);
  // Adding or removing sources can change which row comes first, so model row changes also refresh
  // the preview.
  connect(ListViewFiles->model(), &QAbstractItemModel::rowsInserted, this,
          &TFrmConvert::UpdateNamePreview);
  connect(ListViewFiles->model(), &QAbstractItemModel::rowsRemoved, this,
          &TFrmConvert::UpdateNamePreview);
  // Switching tabs also reruns the preview, so the names page is up to date whenever it is shown.
  connect(RzPageControl1, &QTabWidget::currentChanged, this, &TFrmConvert::UpdateNamePreview);
  // The lossless box, effort and sampling all go to one handler.
  connect(CheckBoxLossless, &QCheckBox::toggled, this, &TFrmConvert::EncoderOptionChange);
  connect(SpinEditEffort, &QSpinBox::valueChanged, this, &TFrmConvert::EncoderOptionChange);
  connect(ComboBoxSampling, &QComboBox::currentIndexChanged, this,
          &TFrmConvert::EncoderOptionChange);

  // Size, effect and watermark tabs: each handler ends by refreshing the converted preview; the
  // other controls that change the picture refresh it directly.
  using Handler = void (TFrmConvert::*)();
  // Each pair links a check box's toggled signal to its handler. toggled also fires when code
  // calls setChecked, so restoring settings runs these handlers too.
  for (auto [box, handler] :
       {std::pair<QCheckBox*, Handler>{CheckBoxDPI, &TFrmConvert::CheckBoxDPIClick},
        {CheckBoxResize, &TFrmConvert::CheckBoxResizeClick},
        {CheckBoxRotate, &TFrmConvert::CheckBoxRotateClick},
        {CheckBoxShuiYin, &TFrmConvert::CheckBoxShuiYinClick},
        {CheckBoxFill, &TFrmConvert::RefreshPreview},
        {CheckBoxAutoOrient, &TFrmConvert::CheckBoxAutoOrientClick},
        // Damaged sources read the other way: the cached pictures are read again too.
        {CheckBoxLenient, &TFrmConvert::CheckBoxAutoOrientClick}}) {
    connect(box, &QCheckBox::toggled, this, handler);
  }
  for (auto [group, handler] :
       {std::pair<TRadioGroup*, Handler>{RadioGroupResize, &TFrmConvert::RadioGroupResizeClick},
        {RadioGroupSize, &TFrmConvert::RadioGroupSizeClick},
        {RadioGroupBright, &TFrmConvert::RadioGroupBrightClick},
        {RadioGroupContrast, &TFrmConvert::RadioGroupContrastClick}}) {
    connect(group, &TRadioGroup::Changed, this, handler);
  }
  connect(PanelColor, &TColorPanel::Clicked, this, &TFrmConvert::PanelColorClick);
  connect(PanelBackground, &TColorPanel::Clicked, this, &TFrmConvert::PanelBackgroundClick);
  // Unlike the boxes above, this uses clicked, so only a user's click runs its handler.
  connect(CheckBoxNoEnlarge, &QCheckBox::clicked, this, &TFrmConvert::CheckBoxNoEnlargeClick);
  connect(CheckBoxDither, &QCheckBox::toggled, this, &TFrmConvert::RefreshPreview);
  // The lambda captures the button itself, so the one shared handler learns which of the nine was
  // pressed.
  for (QToolButton* button : BtnPos) {
    connect(button, &QToolButton::clicked, this, [this, button] { BtnPos1Click(button); });
  }
  // Connected after ComboBoxTypeChange, so for a colour change the compression list is brought up
  // to date before the preview is refreshed.
  connect(ComboBoxColor, &QComboBox::currentIndexChanged, this, &TFrmConvert::RefreshPreview);
  connect(ComboBoxRote, &QComboBox::currentIndexChanged, this, &TFrmConvert::RefreshPreview);
  // valueChanged fires on every arrow step and, with keyboard tracking on by default, on each
  // typed digit. Each one causes a preview refresh.
  for (QSpinBox* spin :
       {RzSpinEditScale, SpinEditWidth, SpinEditHeight, SpinEditBrightValue, SpinEditContrastValue,
        RzSpinEditTrans, RzSpinEditLR, RzSpinEditTB, RzSpinEditWMScale}) {
    connect(spin, &QSpinBox::valueChanged, this, &TFrmConvert::RefreshPreview);
  }
}
