/*
 * Builds and drives the custom selection dialog: three foldable panels (file type patterns moved
 * between two sorted lists, and width and height comparisons) and an apply that tests each entry
 * of the host's list. Each panel folds to a strip of its check box when that box is off. ShowRange
 * records which range widgets the chosen comparison hides in a qvRangeHidden property, so Fold and
 * ShowRange agree on what to show. Apply reads the entries through TCusSelHost, requires a
 * readable size of at least 1×1, then ANDs the criteria that are on and writes each check mark
 * back.
 */
#include "app/dialogs/frm_cus_sel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

#include "app/core/source_files.h"
#include "app/dialogs/named.h"

namespace {

// Outer width of the dialog's column. Each panel is 16 pixels narrower, leaving the layout's
// 8-pixel margins on both sides.
constexpr int kWidth = 300;
// Height of a folded panel: only the 20-pixel check box row stays visible. ShowRange also treats
// any panel taller than this as open.
constexpr int kFolded = 20;
// Unfolded heights: the format panel's lists end at 40 + 108 = 148, and the size panels' boxes end
// at 24 + 22 = 46.
constexpr int kFormatHeight = 150;
constexpr int kSizeHeight = 50;

// A spin box for 0 … INT_MAX with no arrows, placed on the second row of a size panel at column x.
QSpinBox* NumberBox(QWidget* parent, const char* name, int x) {
  auto* box = Named(new QSpinBox(parent), name);
  box->setRange(0, std::numeric_limits<int>::max());
  box->setGroupSeparatorShown(true);  // whole numbers with thousands separators
  box->setButtonSymbols(QAbstractSpinBox::NoButtons);
  box->setGeometry(x, 24, 70, 22);
  return box;
}

// Panels get a fixed width so the vertical layout cannot stretch them; their children are placed
// by absolute geometry.
QWidget* Panel(QWidget* parent, const char* name) {
  auto* panel = Named(new QWidget(parent), name);
  panel->setFixedWidth(kWidth - 16);
  return panel;
}

}  // namespace

// Starts from a fixed list and appends "*.ext" for each registered extension. removeDuplicates
// keeps the first of each, so a fixed pattern that a format also lists, such as "*.jpg", appears
// once.
QStringList TFrmCusSel::DefaultPatterns() {
  QStringList patterns = {"*.bmp", "*.crw", "*.cur", "*.dcx", "*.emf",  "*.gif",
                          "*.ico", "*.j2k", "*.jp2", "*.jpg", "*.pcx",  "*.png",
                          "*.psd", "*.pxm", "*.tga", "*.tif", "*.wbmp", "*.wmf"};
  for (const TPictureFormat& format : PictureFormats()) {
    for (const std::string& extension : format.Extensions) {
      patterns << QStringLiteral("*.") + QString::fromStdString(extension);
    }
  }
  patterns.removeDuplicates();
  return patterns;
}

// The widgets sit at fixed positions inside their panels. The vertical layout only stacks the
// panels, and SetFixedSize makes the dialog follow their heights as they fold and unfold.
TFrmCusSel::TFrmCusSel(QWidget* parent, TCusSelHost host)
    : QDialog(parent), host_(std::move(host)) {
  setObjectName(QStringLiteral("FrmCusSel"));
  // A non-modal tool window kept on top, so the source list stays usable while the dialog is open.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setModal(false);

  // File type.
  PanelFormat = Panel(this, "PanelFormat");
  CheckBoxFormat = Named(new QCheckBox(QStringLiteral("文件类型"), PanelFormat), "CheckBoxFormat");
  CheckBoxFormat->setGeometry(0, 0, 200, 20);
  PanelSelected = Named(new QLabel(QStringLiteral("  已选"), PanelFormat), "PanelSelected");
  PanelSelected->setGeometry(0, 22, 110, 18);
  PanelSelected->setFrameShape(QFrame::Panel);
  ListBoxSel = Named(new QListWidget(PanelFormat), "ListBoxSel");
  ListBoxSel->setGeometry(0, 40, 110, 108);
  PanelUnselected = Named(new QLabel(QStringLiteral("  待选"), PanelFormat), "PanelUnselected");
  PanelUnselected->setGeometry(174, 22, 110, 18);
  PanelUnselected->setFrameShape(QFrame::Panel);
  ListBoxUnSel = Named(new QListWidget(PanelFormat), "ListBoxUnSel");
  ListBoxUnSel->setGeometry(174, 40, 110, 108);
  // Both lists allow several items to be highlighted for the move buttons, and both stay sorted,
  // so moved items land in order.
  for (QListWidget* list : {ListBoxSel, ListBoxUnSel}) {
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSortingEnabled(true);
  }
  // Every pattern starts on the available side. Filtering by type therefore passes nothing until
  // some patterns are moved to the selected list.
  ListBoxUnSel->addItems(DefaultPatterns());
  BtnSel = Named(new QPushButton(QStringLiteral("<<"), PanelFormat), "BtnSel");
  BtnSel->setGeometry(122, 62, 40, 24);
  BtnUnSel = Named(new QPushButton(QStringLiteral(">>"), PanelFormat), "BtnUnSel");
  BtnUnSel->setGeometry(122, 96, 40, 24);

  // Width and height.
  const QStringList comparisons = {QStringLiteral("大于等于"), QStringLiteral("小于等于"),
                                   QStringLiteral("指定范围")};
  PanelWidth = Panel(this, "PanelWidth");
  CheckBoxWidth = Named(new QCheckBox(QStringLiteral("图片宽度"), PanelWidth), "CheckBoxWidth");
  CheckBoxWidth->setGeometry(0, 0, 200, 20);
  ComboBoxWidth = Named(new QComboBox(PanelWidth), "ComboBoxWidth");
  ComboBoxWidth->setGeometry(0, 24, 96, 22);
  ComboBoxWidth->addItems(comparisons);
  // No comparison is chosen at first. ShowRange then hides the number boxes, and SizeTest fails
  // every entry for this criterion until one is picked.
  ComboBoxWidth->setCurrentIndex(-1);
  RzNumericEdit1 = NumberBox(PanelWidth, "RzNumericEdit1", 102);
  LabelAnd1 = Named(new QLabel(QStringLiteral("到"), PanelWidth), "LabelAnd1");
  LabelAnd1->setGeometry(176, 24, 30, 22);
  LabelAnd1->setAlignment(Qt::AlignCenter);
  RzNumericEdit2 = NumberBox(PanelWidth, "RzNumericEdit2", 210);

  PanelHeight = Panel(this, "PanelHeight");
  CheckBoxHeight = Named(new QCheckBox(QStringLiteral("图片高度"), PanelHeight), "CheckBoxHeight");
  CheckBoxHeight->setGeometry(0, 0, 200, 20);
  ComboBoxHeight = Named(new QComboBox(PanelHeight), "ComboBoxHeight");
  ComboBoxHeight->setGeometry(0, 24, 96, 22);
  ComboBoxHeight->addItems(comparisons);
  ComboBoxHeight->setCurrentIndex(-1);
  RzNumericEdit3 = NumberBox(PanelHeight, "RzNumericEdit3", 102);
  LabelAnd2 = Named(new QLabel(QStringLiteral("到"), PanelHeight), "LabelAnd2");
  LabelAnd2->setGeometry(176, 24, 30, 22);
  LabelAnd2->setAlignment(Qt::AlignCenter);
  RzNumericEdit4 = NumberBox(PanelHeight, "RzNumericEdit4", 210);

  auto* buttons = new QWidget(this);
  buttons->setFixedSize(kWidth - 16, 30);
  BtnApply = Named(new QPushButton(QStringLiteral("应用"), buttons), "BtnApply");
  BtnApply->setGeometry(kWidth - 16 - 170, 4, 80, 26);
  BtnApply->setDefault(true);
  BtnClose = Named(new QPushButton(QStringLiteral("关闭"), buttons), "BtnClose");
  BtnClose->setGeometry(kWidth - 16 - 84, 4, 80, 26);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  for (QWidget* w : {PanelFormat, PanelWidth, PanelHeight, buttons}) layout->addWidget(w);

  connect(CheckBoxFormat, &QCheckBox::clicked, this, &TFrmCusSel::CheckBoxFormatClick);
  connect(CheckBoxWidth, &QCheckBox::clicked, this, &TFrmCusSel::CheckBoxWidthClick);
  connect(CheckBoxHeight, &QCheckBox::clicked, this, &TFrmCusSel::CheckBoxHeightClick);
  connect(ComboBoxWidth, &QComboBox::currentIndexChanged, this, &TFrmCusSel::ComboBoxWidthChange);
  connect(ComboBoxHeight, &QComboBox::currentIndexChanged, this, &TFrmCusSel::ComboBoxHeightChange);
  connect(BtnSel, &QPushButton::clicked, this, &TFrmCusSel::BtnSelClick);
  connect(BtnUnSel, &QPushButton::clicked, this, &TFrmCusSel::BtnUnSelClick);
  connect(ListBoxSel, &QListWidget::itemDoubleClicked, this, &TFrmCusSel::ListBoxSelDblClick);
  connect(ListBoxUnSel, &QListWidget::itemDoubleClicked, this, &TFrmCusSel::ListBoxUnSelDblClick);
  connect(BtnApply, &QPushButton::clicked, this, &TFrmCusSel::BtnApplyClick);
  connect(BtnClose, &QPushButton::clicked, this, &TFrmCusSel::BtnCloseClick);
  // Runs after all widgets exist. It folds each panel to match its (unchecked) box and hides the
  // range widgets.
  FormCreate();

  // The size is settled before centring on the primary screen's available area. Centring is
  // skipped when there is no primary screen.
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
}

// Folding runs first because ShowRange reads each panel's height to decide whether it is open. At
// this point every panel is folded, so nothing in the range rows shows.
void TFrmCusSel::FormCreate() {
  CheckBoxFormatClick();
  CheckBoxWidthClick();
  CheckBoxHeightClick();
  ShowRange(ComboBoxWidth, RzNumericEdit1, LabelAnd1, RzNumericEdit2);
  ShowRange(ComboBoxHeight, RzNumericEdit3, LabelAnd2, RzNumericEdit4);
}

// Sets the panel's height, then shows each child widget other than the check box only when the
// panel is open and ShowRange has not marked the widget qvRangeHidden. A widget never marked reads
// false, so lists and buttons follow the fold alone. Non-widget children are skipped by the cast.
void TFrmCusSel::Fold(QWidget* panel, bool on, int height) {
  panel->setFixedHeight(on ? height : kFolded);
  for (QObject* child : panel->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || qobject_cast<QCheckBox*>(widget) != nullptr) continue;
    widget->setVisible(on && widget->property("qvRangeHidden").toBool() == false);
  }
}

void TFrmCusSel::CheckBoxFormatClick() {
  Fold(PanelFormat, CheckBoxFormat->isChecked(), kFormatHeight);
}
void TFrmCusSel::CheckBoxWidthClick() {
  Fold(PanelWidth, CheckBoxWidth->isChecked(), kSizeHeight);
}
void TFrmCusSel::CheckBoxHeightClick() {
  Fold(PanelHeight, CheckBoxHeight->isChecked(), kSizeHeight);
}

// The first number box shows once a comparison is chosen; "to" and the second box only for a
// range. Panels that are folded keep their boxes hidden until unfolded.
void TFrmCusSel::ShowRange(QComboBox* combo, QSpinBox* first, QLabel* label, QSpinBox* second) {
  const int item = combo->currentIndex();
  // The properties keep the choice for Fold, which runs again when the panel is unfolded. Index 0
  // (at least) and 1 (at most) need one bound; index 2 (range) needs both.
  first->setProperty("qvRangeHidden", item < 0);
  label->setProperty("qvRangeHidden", item != 2);
  second->setProperty("qvRangeHidden", item != 2);
  // The panel's own height tells whether Fold left it open, so a combo change needs no access to
  // the panel's check box.
  const bool open = combo->parentWidget()->height() > kFolded;
  first->setVisible(open && item >= 0);
  label->setVisible(open && item == 2);
  second->setVisible(open && item == 2);
}

void TFrmCusSel::ComboBoxWidthChange() {
  ShowRange(ComboBoxWidth, RzNumericEdit1, LabelAnd1, RzNumericEdit2);
}
void TFrmCusSel::ComboBoxHeightChange() {
  ShowRange(ComboBoxHeight, RzNumericEdit3, LabelAnd2, RzNumericEdit4);
}

// Only the text moves: a new item is added to the target, and the original is detached with
// takeItem and then deleted.
void TFrmCusSel::MoveItem(QListWidget* from, QListWidget* to, QListWidgetItem* item) {
  to->addItem(item->text());  // the sorted list puts it in place
  delete from->takeItem(from->row(item));
}

void TFrmCusSel::MoveHighlighted(QListWidget* from, QListWidget* to) {
  // Walks backwards because removing row i shifts only later rows. For example, with rows 1 and 2
  // of three highlighted, row 2 goes first and row 1 is still at index 1.
  for (int i = from->count() - 1; i >= 0; --i) {
    QListWidgetItem* item = from->item(i);
    if (item->isSelected()) MoveItem(from, to, item);
  }
}

void TFrmCusSel::BtnSelClick() {
  MoveHighlighted(ListBoxUnSel, ListBoxSel);
}
void TFrmCusSel::BtnUnSelClick() {
  MoveHighlighted(ListBoxSel, ListBoxUnSel);
}
void TFrmCusSel::ListBoxSelDblClick(QListWidgetItem* item) {
  // A double click moves just that item, whatever else is highlighted.
  if (item != nullptr) MoveItem(ListBoxSel, ListBoxUnSel, item);
}
void TFrmCusSel::ListBoxUnSelDblClick(QListWidgetItem* item) {
  if (item != nullptr) MoveItem(ListBoxUnSel, ListBoxSel, item);
}

// A criterion that is off passes every value. Index 0 tests at least, 1 at most, 2 an inclusive
// range: with 100 to 200, widths 150 and 200 pass and 201 fails. A first bound above the second
// passes nothing.
bool TFrmCusSel::SizeTest(bool on, QComboBox* combo, QSpinBox* first, QSpinBox* second, int value) {
  if (!on) return true;
  switch (combo->currentIndex()) {
    case 0:
      return value >= first->value();
    case 1:
      return value <= first->value();
    case 2:
      return first->value() <= value && value <= second->value();
    default:
      return false;  // no comparison chosen
  }
}

// With no criterion on, it only calls NoCriterion and leaves every check mark as it was. Otherwise
// every entry's mark is set, passing or not.
void TFrmCusSel::BtnApplyClick() {
  const bool byType = CheckBoxFormat->isChecked();
  const bool byWidth = CheckBoxWidth->isChecked();
  const bool byHeight = CheckBoxHeight->isChecked();
  if (!byType && !byWidth && !byHeight) {
    if (host_.NoCriterion) host_.NoCriterion();
    return;
  }
  // A host without Count has no entries. Size, Caption and SetChecked are called without a check,
  // so a host with entries must supply them.
  const int count = host_.Count ? host_.Count() : 0;
  for (int i = 0; i < count; ++i) {
    int width = -1, height = -1;
    host_.Size(i, width, height);
    // An entry whose size is unreadable (−1) or zero is unchecked whatever the criteria.
    bool pass = width >= 1 && height >= 1;
    if (pass && byType) {
      const QString caption = host_.Caption(i);
      // The pattern is "*" plus the caption from its last dot. "Photo.JPG" gives "*.JPG", which
      // matches "*.jpg" because the compare ignores case; "a.tar.gz" gives "*.gz". A caption with
      // no dot gives "*".
      const qsizetype dot = caption.lastIndexOf('.');
      const QString pattern = QStringLiteral("*") + (dot >= 0 ? caption.mid(dot) : QString());
      pass = false;
      // Stops at the first selected pattern that matches.
      for (int k = 0; k < ListBoxSel->count() && !pass; ++k)
        pass = ListBoxSel->item(k)->text().compare(pattern, Qt::CaseInsensitive) == 0;
    }
    // The && short-circuits, so the size tests run only for entries that passed so far.
    pass = pass && SizeTest(byWidth, ComboBoxWidth, RzNumericEdit1, RzNumericEdit2, width);
    pass = pass && SizeTest(byHeight, ComboBoxHeight, RzNumericEdit3, RzNumericEdit4, height);
    host_.SetChecked(i, pass);
  }
  // Called once, after every mark is set.
  if (host_.Applied) host_.Applied();
}

// Only hides the dialog, so its patterns and comparisons remain for the next time it is shown.
void TFrmCusSel::BtnCloseClick() {
  hide();
}
