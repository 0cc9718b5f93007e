/*
 * Builds and drives the text watermark editor: a canvas of 10 to 500 pixels a side shown in a
 * TVectorViewWidget, text objects placed on it and styled from a top bar, and the canvas size,
 * transparency and background colour in the left column. SuspendEvents makes the handlers return
 * while code fills the controls, so loading an object or canvas does not write back into it.
 * OpenTextWatermarkEditor reloads the objects from Wobj.w in the app data folder or starts a new
 * canvas, applies the content kind, and on OK renders through ProduceTextWatermark into the
 * target.
 */
#include "app/dialogs/frm_text_watermark.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <cmath>
#include <filesystem>

#include "app/dialogs/language_apply.h"
#include "app/dialogs/named.h"
#include "app/dialogs/vector_view_widget.h"
#include "platform/app_folder.h"
#include "vect/text_watermark.h"

namespace {

// The sixteen standard colours of the font colour box, 0x00BBGGRR.
struct NamedColor {
  const char* name;
  TColor color;
};
// Each colour is also stored as item data, so FontColor and the selection handler find an item by
// its value.
constexpr NamedColor kFontColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

// Unpacks the low three bytes: 0x0000FF gives red 255, green 0, blue 0. FromQColor packs them back
// and drops alpha.
QColor ToQColor(TColor c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}
TColor FromQColor(const QColor& c) {
  return static_cast<TColor>(c.red()) | (static_cast<TColor>(c.green()) << 8) |
         (static_cast<TColor>(c.blue()) << 16);
}

QIcon Swatch(TColor color) {
  QPixmap pixmap(12, 12);
  pixmap.fill(ToQColor(color));
  return QIcon(pixmap);
}

// QString holds UTF-16, so its code units are copied unchanged, and the size counts code units.
std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<size_t>(text.size()));
}
QString FromU16(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text, const QString& hint,
                        bool toggle) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(text);
  button->setToolTip(hint);
  button->setCheckable(toggle);
  return button;
}

QSpinBox* SpinBox(QWidget* parent, const char* name, int low, int high, int value) {
  auto* box = Named(new QSpinBox(parent), name);
  box->setRange(low, high);
  box->setValue(value);
  return box;
}

}  // namespace

// Lays out every control at a fixed position in a fixed-size modal window, wires each control to
// its handler, and ends by resetting the controls through FormCreate.
TFrmTextWatermark::TFrmTextWatermark(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmTextWatermark"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  setFixedSize(660, 430);

  // Text controls (top bar); each control's Tag tells the property it changes.
  FontComboBoxName = Named(new QFontComboBox(this), "FontComboBoxName");
  FontComboBoxName->setGeometry(8, 8, 170, 24);
  FontComboBoxName->setToolTip(QStringLiteral("字体名称"));
  SpinEditFontSize = SpinBox(this, "SpinEditFontSize", 1, 500, 9);
  SpinEditFontSize->setGeometry(184, 8, 52, 24);
  SpinEditFontSize->setToolTip(QStringLiteral("字体大小"));
  ColorComboBoxFont = Named(new QComboBox(this), "ColorComboBoxFont");
  ColorComboBoxFont->setGeometry(242, 8, 100, 24);
  ColorComboBoxFont->setToolTip(QStringLiteral("字体颜色"));
  for (const NamedColor& c : kFontColors)
    ColorComboBoxFont->addItem(Swatch(c.color), QString::fromLatin1(c.name),
                               QVariant::fromValue(static_cast<uint>(c.color)));
  BtnBold = ToolButton(this, "BtnBold", QStringLiteral("B"), QStringLiteral("粗体"), true);
  BtnBold->setGeometry(348, 8, 24, 24);
  BtnItalic = ToolButton(this, "BtnItalic", QStringLiteral("I"), QStringLiteral("斜体"), true);
  BtnItalic->setGeometry(374, 8, 24, 24);
  BtnfsUnderline =
      ToolButton(this, "BtnfsUnderline", QStringLiteral("U"), QStringLiteral("下划线"), true);
  BtnfsUnderline->setGeometry(400, 8, 24, 24);
  SpinEditAngle = SpinBox(this, "SpinEditAngle", -90, 90, 0);
  SpinEditAngle->setSingleStep(5);
  SpinEditAngle->setGeometry(432, 8, 56, 24);
  SpinEditAngle->setToolTip(QStringLiteral("旋转角度"));
  CheckBoxShadow = Named(new QCheckBox(QStringLiteral("阴影"), this), "CheckBoxShadow");
  CheckBoxShadow->setGeometry(496, 8, 70, 24);
  ComboBoxNR = Named(new QComboBox(this), "ComboBoxNR");
  ComboBoxNR->addItems(
      {QStringLiteral("自定义"), QStringLiteral("文件名称"), QStringLiteral("文件名称+后缀")});
  ComboBoxNR->setGeometry(570, 8, 80, 24);
  ComboBoxNR->hide();  // hidden as shipped
  // The loop numbers the six controls 0 to 5 in order. Italic and underline then share bold's tag
  // 3, and angle and shadow are given again the 4 and 5 the loop set. ApplyTextProperty treats
  // tags 0 to 3 as a font change.
  int tag = 0;
  for (QWidget* control :
       std::initializer_list<QWidget*>{FontComboBoxName, SpinEditFontSize, ColorComboBoxFont,
                                       BtnBold, SpinEditAngle, CheckBoxShadow}) {
    control->setProperty("Tag", tag++);
  }
  BtnItalic->setProperty("Tag", 3);
  BtnfsUnderline->setProperty("Tag", 3);
  SpinEditAngle->setProperty("Tag", 4);
  CheckBoxShadow->setProperty("Tag", 5);

  // Canvas controls (left column).
  BtnAdd = ToolButton(this, "BtnAdd", QStringLiteral("添加文本"), QString(), true);
  BtnAdd->setGeometry(8, 44, 140, 28);
  // Labels for the left column, 60 pixels wide, placed at x 8 and the given y.
  auto label = [this](const QString& text, int y) {
    auto* l = new QLabel(text, this);
    l->setGeometry(8, y, 60, 24);
    return l;
  };
  Named(label(QStringLiteral("宽度"), 82), "LabelWidth");
  SpinEditWidth = SpinBox(this, "SpinEditWidth", 10, 500, 100);
  SpinEditWidth->setGeometry(72, 82, 76, 24);
  Named(label(QStringLiteral("高度"), 112), "LabelHeight");
  SpinEditHeight = SpinBox(this, "SpinEditHeight", 10, 500, 50);
  SpinEditHeight->setGeometry(72, 112, 76, 24);
  Named(label(QStringLiteral("透明度"), 142), "LabelTran");
  SpinEditTran = SpinBox(this, "SpinEditTran", 0, 255, 0);
  SpinEditTran->setGeometry(72, 142, 76, 24);
  Named(label(QStringLiteral("背景颜色"), 172), "LabelColor");
  PanelColor = Named(new QPushButton(this), "PanelColor");
  PanelColor->setGeometry(72, 172, 76, 24);
  PanelColor->setToolTip(QStringLiteral("背景颜色"));

  LabelInfo1 = Named(new QLabel(QStringLiteral("单击“添加文本”，然后在工作区上单击以添加文本对象。 "
                                               "您可以添加多个文本对象。"),
                                this),
                     "LabelInfo1");
  LabelInfo2 =
      Named(new QLabel(QStringLiteral("双击工作区中的文本对象以编辑文本。"), this), "LabelInfo2");
  LabelInfo3 = Named(new QLabel(QStringLiteral("选择一个文本对象并设置其参数(字体样式、旋转角度、"
                                               "阴影特效等)。"),
                                this),
                     "LabelInfo3");
  // The three hints stack 64 pixels apart from y 206, each wrapping within 140 pixels.
  int y = 206;
  for (QLabel* info : {LabelInfo1, LabelInfo2, LabelInfo3}) {
    info->setWordWrap(true);
    info->setGeometry(8, y, 140, 62);
    y += 64;
  }

  // The view and its tools.
  VectorView1 = new TVectorViewWidget(this);
  VectorView1->setGeometry(156, 44, 496, 330);
  BtnFit = ToolButton(this, "BtnFit", QStringLiteral("⤢"), QStringLiteral("适合"), false);
  BtnReal = ToolButton(this, "BtnReal", QStringLiteral("1:1"), QStringLiteral("实际尺寸"), false);
  BtnZoomIn = ToolButton(this, "BtnZoomIn", QStringLiteral("+"), QStringLiteral("放大"), false);
  BtnZoomOut = ToolButton(this, "BtnZoomOut", QStringLiteral("−"), QStringLiteral("缩小"), false);
  // The four zoom buttons sit in a row below the view, 36 pixels apart from x 156.
  int x = 156;
  for (QToolButton* b : {BtnFit, BtnReal, BtnZoomIn, BtnZoomOut}) {
    b->setGeometry(x, 386, 32, 28);
    x += 36;
  }
  BtnOk = Named(new QPushButton(QStringLiteral("确 定"), this), "BtnOk");
  BtnOk->setGeometry(484, 386, 80, 28);
  BtnOk->setDefault(true);
  BtnCancel = Named(new QPushButton(QStringLiteral("取 消"), this), "BtnCancel");
  BtnCancel->setGeometry(572, 386, 80, 28);

  // Wiring.
  connect(BtnAdd, &QToolButton::toggled, this, [this](bool) { BtnAddClick(); });
  connect(VectorView1, &TVectorViewWidget::NewObject, this,
          &TFrmTextWatermark::VectorView1NewObject);
  connect(VectorView1, &TVectorViewWidget::SelectionChanged, this,
          &TFrmTextWatermark::VectorView1SelectObject);
  connect(VectorView1, &TVectorViewWidget::KeyDown, this, &TFrmTextWatermark::VectorView1KeyDown);
  // Each top-bar control gets its own lambda that passes the control itself, so the handler reads
  // that control's Tag to know which property to apply.
  auto textChange = [this](QObject* control) {
    return [this, control] { FontComboBoxNameChange(control); };
  };
  connect(FontComboBoxName, &QFontComboBox::currentFontChanged, this, textChange(FontComboBoxName));
  connect(SpinEditFontSize, &QSpinBox::valueChanged, this, textChange(SpinEditFontSize));
  connect(ColorComboBoxFont, &QComboBox::currentIndexChanged, this, textChange(ColorComboBoxFont));
  for (QToolButton* b : {BtnBold, BtnItalic, BtnfsUnderline})
    connect(b, &QToolButton::toggled, this, textChange(b));
  connect(SpinEditAngle, &QSpinBox::valueChanged, this, textChange(SpinEditAngle));
  connect(CheckBoxShadow, &QCheckBox::toggled, this, textChange(CheckBoxShadow));
  // All three boxes rebuild the canvas, transparency included.
  for (QSpinBox* box : {SpinEditWidth, SpinEditHeight, SpinEditTran})
    connect(box, &QSpinBox::valueChanged, this, &TFrmTextWatermark::SpinEditWidthChange);
  connect(PanelColor, &QPushButton::clicked, this, &TFrmTextWatermark::PanelColorClick);
  connect(BtnFit, &QToolButton::clicked, this, &TFrmTextWatermark::BtnFitClick);
  connect(BtnReal, &QToolButton::clicked, this, &TFrmTextWatermark::BtnRealClick);
  connect(BtnZoomIn, &QToolButton::clicked, this, &TFrmTextWatermark::BtnZoomInClick);
  connect(BtnZoomOut, &QToolButton::clicked, this, &TFrmTextWatermark::BtnZoomOutClick);
  connect(ComboBoxNR, &QComboBox::currentIndexChanged, this, &TFrmTextWatermark::ComboBoxNRChange);
  connect(BtnOk, &QPushButton::clicked, this, &TFrmTextWatermark::BtnOkClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // OpenTextWatermarkEditor calls FormCreate again once the language is applied.
  FormCreate();
}

TVectorView& TFrmTextWatermark::Objects() {
  return VectorView1->Objects();
}

// The name is appended to the app data folder as it comes, with no separator added.
std::string TFrmTextWatermark::ObjectsFilePath() {
  return qv::AppDataFolder() + "Wobj.w";
}

// Resets the controls under SuspendEvents so that no setter reaches a selected object. The font
// controls start from the dialog's font, with size 9 when that font has no point size (a
// pixel-sized font reports −1).
void TFrmTextWatermark::FormCreate() {
  SuspendEvents = true;
  ContentKind = 0;
  CustomText.clear();
  Objects().SetMouseInteractVt(miObjectSelect);
  BtnAdd->setChecked(false);
  FontComboBoxName->setCurrentFont(font());
  SpinEditFontSize->setValue(font().pointSize() > 0 ? font().pointSize() : 9);
  ColorComboBoxFont->setCurrentIndex(0);  // black
  CheckBoxShadow->setChecked(false);
  ShowPanelColor();
  SuspendEvents = false;
}

void TFrmTextWatermark::ShowPanelColor() {
  PanelColor->setStyleSheet(
      QStringLiteral("background-color: %1;").arg(ToQColor(panelColor_).name()));
}

// Masks to 24 bits, then refills the whole canvas with the new colour.
void TFrmTextWatermark::SetPanelColor(TColor color) {
  panelColor_ = color & 0xFFFFFF;
  ShowPanelColor();
  FillCanvas();
}

// An empty canvas is left alone. Otherwise the alpha channel is removed, the canvas is filled with
// panelColor_, marked changed and redrawn.
void TFrmTextWatermark::FillCanvas() {
  TImBitmap& canvas = Objects().Bitmap();
  if (canvas.IsEmpty()) return;
  canvas.RemoveAlphaChannel();
  canvas.Fill(panelColor_);
  canvas.Changed();
  VectorView1->Redraw();
}

// With no current item the data is invalid, and black (0) is used.
TColor TFrmTextWatermark::FontColor() const {
  const QVariant data = ColorComboBoxFont->currentData();
  return data.isValid() ? static_cast<TColor>(data.toUInt()) : 0;
}

// The size is clamped to the spin boxes' range, so 800×40 becomes 500×40. The new canvas is white
// with transparency 0 and a black font. SuspendEvents is cleared before ReadCanvasControls, which
// sets and restores it itself.
void TFrmTextWatermark::NewCanvas(int width, int height) {
  SuspendEvents = true;
  Objects().RemoveAllObjects();
  TImBitmap& canvas = Objects().Bitmap();
  canvas.Clear();
  canvas.Allocate(std::clamp(width, 10, 500), std::clamp(height, 10, 500), im24RGB);
  Objects().Layer(0).Transparency = 0;
  panelColor_ = 0xFFFFFF;
  ShowPanelColor();
  ColorComboBoxFont->setCurrentIndex(0);
  FillCanvas();
  CustomText.clear();
  SuspendEvents = false;
  ReadCanvasControls();
}

// Saves and restores SuspendEvents, so a caller that is already suspended stays suspended. The
// background colour is read from pixel (1, 1), and only on a canvas larger than 1×1.
void TFrmTextWatermark::ReadCanvasControls() {
  const bool suspended = SuspendEvents;
  SuspendEvents = true;
  TImBitmap& canvas = Objects().Bitmap();
  SpinEditWidth->setValue(canvas.Width());
  SpinEditHeight->setValue(canvas.Height());
  SpinEditTran->setValue(Objects().Layer(0).Transparency);
  if (canvas.Width() > 1 && canvas.Height() > 1) {
    panelColor_ = RGBToColor(canvas.Pixel(1, 1));
    ShowPanelColor();
  }
  SuspendEvents = suspended;
}

// A canvas in another pixel format is converted to 24-bit RGB, matching what NewCanvas and
// SpinEditWidthChange allocate. The last object is selected when it is text, and the first
// object's text becomes the custom text.
bool TFrmTextWatermark::LoadObjectsFile(const std::string& file) {
  TVectorView& view = Objects();
  // A file that cannot be read, or holds no canvas the editor can show, changes nothing.
  if (!view.ReadObjectsFile(file)) return false;
  if (view.Bitmap().Width() < 10 || view.Bitmap().Height() < 10) return false;
  if (view.Bitmap().PixelFormat() != im24RGB) view.Bitmap().ConvertTo(im24RGB);
  ReadCanvasControls();
  if (view.ObjectsCount() > 0) {
    const int32_t last = view.GetObjectAt(view.ObjectsCount() - 1);
    if (view.ObjectKind(last) == iekTEXT) view.SelectObject(last);
  }
  CustomText = MainText();
  VectorView1->Redraw();
  return true;
}

namespace {

// Builds the font record from the bar's face, size and style buttons.
TImLogFont FontFromControls(const QFontComboBox* name, const QSpinBox* size, bool bold, bool italic,
                            bool underline) {
  return TextObjectFont(ToU16(name->currentFont().family()), size->value(), bold, italic,
                        underline);
}

}  // namespace

// Switches the view to placing text and sets the template from the bar's current values, so the
// next click creates an object styled as the bar shows.
void TFrmTextWatermark::PrepareNewText() {
  TVectorView& view = Objects();
  view.SetMouseInteractVt(miPutText);
  // The template quorvane-batch's --text builds its object from as well.
  SetTextObjectTemplate(view,
                        FontFromControls(FontComboBoxName, SpinEditFontSize, BtnBold->isChecked(),
                                         BtnItalic->isChecked(), BtnfsUnderline->isChecked()),
                        FontColor(), SpinEditAngle->value(), CheckBoxShadow->isChecked());
  VectorView1->setCursor(Qt::CrossCursor);
}

// The button's toggle state decides the mode: checked places text, unchecked returns to selecting
// objects with the arrow cursor.
void TFrmTextWatermark::BtnAddClick() {
  if (BtnAdd->isChecked()) {
    PrepareNewText();
  } else {
    Objects().SetMouseInteractVt(miObjectSelect);
    VectorView1->setCursor(Qt::ArrowCursor);
  }
}

// Placing one object ends placing mode. The blocker keeps unchecking the button from running
// BtnAddClick a second time.
void TFrmTextWatermark::VectorView1NewObject(int) {
  Objects().SetMouseInteractVt(miObjectSelect);
  const QSignalBlocker blocker(BtnAdd);
  BtnAdd->setChecked(false);
  VectorView1->setCursor(Qt::ArrowCursor);
}

// Tags 0 to 3 rebuild the whole font from every bar control, so changing one of them also applies
// the others' current values. Tag 4 sets the angle, tag 5 turns the soft shadow on (1) or off (0),
// and any other tag does nothing.
void TFrmTextWatermark::ApplyTextProperty(int32_t hobj, int tag) {
  TVectorView& view = Objects();
  if (tag >= 0 && tag <= 3) {
    view.SetObjectFont(hobj,
                       FontFromControls(FontComboBoxName, SpinEditFontSize, BtnBold->isChecked(),
                                        BtnItalic->isChecked(), BtnfsUnderline->isChecked()),
                       FontColor());
    // The new font record carries angle 0: the angle box still shows the object's angle, so it
    // is set again from the box.
    view.SetObjectAngle(hobj, SpinEditAngle->value());
  } else if (tag == 4) {
    view.SetObjectAngle(hobj, SpinEditAngle->value());
  } else if (tag == 5) {
    view.ObjectSoftShadow(hobj).Enabled = CheckBoxShadow->isChecked() ? 1 : 0;
  }
}

// Applies the changed property to every selected object, then redraws once.
void TFrmTextWatermark::FontComboBoxNameChange(QObject* control) {
  if (SuspendEvents) return;
  const int tag = control->property("Tag").toInt();
  TVectorView& view = Objects();
  for (int i = 0; i < view.SelectedObjectsCount(); ++i)
    ApplyTextProperty(view.SelectedObject(i), tag);
  VectorView1->Redraw();
}

// Fills the bar from the first selected object under SuspendEvents, so the setters do not apply
// back to all selected objects. A negative lfHeight is taken as pixels at 96 per inch: −24 gives
// 24 × 72 / 96 = 18 points; a positive one leaves the size box as it is. A weight of 700 or more
// checks bold. A colour missing from the box is added under its hex name: 0x336699 becomes
// "#996633".
void TFrmTextWatermark::VectorView1SelectObject() {
  TVectorView& view = Objects();
  if (view.SelectedObjectsCount() < 1) return;
  const int32_t h = view.SelectedObject(0);
  const TImVObject& o = view.Object(h);
  const bool suspended = SuspendEvents;
  SuspendEvents = true;
  if (o.Font) {
    FontComboBoxName->setCurrentFont(QFont(FromU16(o.Font->FaceName())));
    if (o.Font->lfHeight < 0)
      SpinEditFontSize->setValue(static_cast<int>(std::lround(-o.Font->lfHeight * 72.0 / 96.0)));
    BtnBold->setChecked(o.Font->lfWeight >= 700);
    BtnItalic->setChecked(o.Font->lfItalic != 0);
    BtnfsUnderline->setChecked(o.Font->lfUnderline != 0);
  }
  int index = ColorComboBoxFont->findData(QVariant::fromValue(static_cast<uint>(o.PenColor)));
  if (index < 0) {
    ColorComboBoxFont->addItem(Swatch(o.PenColor), ToQColor(o.PenColor).name(),
                               QVariant::fromValue(static_cast<uint>(o.PenColor)));
    index = ColorComboBoxFont->count() - 1;
  }
  ColorComboBoxFont->setCurrentIndex(index);
  SpinEditAngle->setValue(static_cast<int>(std::lround(view.ObjectAngle(h))));
  CheckBoxShadow->setChecked(o.SoftShadow && o.SoftShadow->Enabled != 0);
  SuspendEvents = suspended;
}

// Delete removes the selected objects. The arrow keys move every selected object by 1 along their
// axis, and other keys do nothing.
void TFrmTextWatermark::VectorView1KeyDown(int key) {
  TVectorView& view = Objects();
  if (key == Qt::Key_Delete) {
    view.RemoveObject(TVectorView::kSelected);
    return;
  }
  int dx = 0, dy = 0;
  if (key == Qt::Key_Up) dy = -1;
  if (key == Qt::Key_Down) dy = 1;
  if (key == Qt::Key_Left) dx = -1;
  if (key == Qt::Key_Right) dx = 1;
  if (dx == 0 && dy == 0) return;
  for (int i = 0; i < view.SelectedObjectsCount(); ++i) {
    const int32_t h = view.SelectedObject(i);
    if (dx != 0) view.SetObjectLeft(h, view.ObjectLeft(h) + dx);
    if (dy != 0) view.SetObjectTop(h, view.ObjectTop(h) + dy);
  }
}

// Reallocates the canvas at the boxes' size and refills it with the background colour. The
// transparency value is stored on layer 0 afterwards.
void TFrmTextWatermark::SpinEditWidthChange() {
  if (SuspendEvents) return;
  TImBitmap& canvas = Objects().Bitmap();
  canvas.Clear();
  canvas.Allocate(SpinEditWidth->value(), SpinEditHeight->value(), im24RGB);
  FillCanvas();
  Objects().Layer(0).Transparency = SpinEditTran->value();
  VectorView1->Redraw();
}

// A cancelled colour dialog returns an invalid colour and changes nothing.
void TFrmTextWatermark::PanelColorClick() {
  if (SuspendEvents) return;
  const QColor chosen = QColorDialog::getColor(ToQColor(panelColor_), this);
  if (chosen.isValid()) SetPanelColor(FromQColor(chosen));
}

// Never enlarges: a canvas that fits is shown at 1. Otherwise the smaller ratio is used, so a
// 496×330 view and a 500×500 canvas give min(0.992, 0.66) = 0.66.
void TFrmTextWatermark::BtnFitClick() {
  const TImBitmap& canvas = Objects().Bitmap();
  if (canvas.IsEmpty()) return;
  const int w = VectorView1->width(), h = VectorView1->height();
  if (w >= canvas.Width() && h >= canvas.Height()) {
    VectorView1->SetZoom(1.0);
  } else {
    VectorView1->SetZoom(std::min(static_cast<double>(w) / canvas.Width(),
                                  static_cast<double>(h) / canvas.Height()));
  }
}

void TFrmTextWatermark::BtnRealClick() {
  VectorView1->SetZoom(1.0);
}
// Each step multiplies the zoom: 1.2 in and 0.8 out, so in then out gives 0.96, not 1.
void TFrmTextWatermark::BtnZoomInClick() {
  VectorView1->SetZoom(VectorView1->Zoom() * 1.2);
}
void TFrmTextWatermark::BtnZoomOutClick() {
  VectorView1->SetZoom(VectorView1->Zoom() * 0.8);
}

// The main text belongs to the first object in order, and only when that object is text; otherwise
// the result is empty.
std::u16string TFrmTextWatermark::MainText() {
  TVectorView& view = Objects();
  if (view.ObjectsCount() == 0) return {};
  const int32_t first = view.GetObjectAt(0);
  return view.ObjectKind(first) == iekTEXT ? view.ObjectText(first) : std::u16string();
}

// Does nothing when there are no objects or the first object is not text.
void TFrmTextWatermark::SetMainText(const std::u16string& text) {
  TVectorView& view = Objects();
  if (view.ObjectsCount() == 0) return;
  const int32_t first = view.GetObjectAt(0);
  if (view.ObjectKind(first) == iekTEXT) view.SetObjectText(first, text);
}

// Ends any text edit first so the typed text is in the object. Leaving kind 0 saves the current
// text as the custom text, so switching back restores it. Kind 1 uses the file name without its
// last extension ("a.b.jpg" gives "a.b"), kind 2 the full name; the folders are dropped in both.
// Any other kind sets empty text.
void TFrmTextWatermark::ComboBoxNRChange() {
  if (SuspendEvents) return;
  Objects().EditObjectText(-1);
  if (ContentKind == 0) CustomText = MainText();
  ContentKind = ComboBoxNR->currentIndex();
  const QFileInfo source(FromU16(SourceFileName));
  switch (ContentKind) {
    case 0:
      SetMainText(CustomText);
      break;
    case 1: {
      const QString name = source.fileName();
      const qsizetype dot = name.lastIndexOf('.');
      SetMainText(ToU16(dot >= 0 ? name.left(dot) : name));
      break;
    }
    case 2:
      SetMainText(ToU16(source.fileName()));
      break;
    default:
      SetMainText(u"");
  }
}

// Ends an edit in progress so its text is part of the result.
void TFrmTextWatermark::BtnOkClick() {
  Objects().EditObjectText(-1);
  accept();
}

// If writing Wobj.w throws EImException, the render is repeated with no file name. The target is
// assigned only when a watermark was produced and is left untouched otherwise.
bool TFrmTextWatermark::ProduceWatermark(TImBitmap& target) {
  std::string file = ObjectsFilePath();
  TImBitmap result;
  bool produced = false;
  try {
    produced = ProduceTextWatermark(Objects(), SpinEditTran->value(), panelColor_, result, file);
  } catch (const EImException&) {
    // Wobj.w could not be written: the watermark is still made, without a file to keep it.
    produced = ProduceTextWatermark(Objects(), SpinEditTran->value(), panelColor_, result, "");
  }
  if (!produced) return false;
  target.Assign(&result);
  target.Changed();
  return true;
}

// The language is applied before FormCreate so the controls take its font. The saved objects are
// loaded, or a new canvas of the requested size is made. A sample name stands in for an empty
// source name so kinds 1 and 2 show text. kind is written back only when a watermark was produced.
bool OpenTextWatermarkEditor(QWidget* parent, const QString& caption, int width, int height,
                             int& kind, const QString& sourceFileName, TImBitmap& target,
                             const std::string& language, const std::string& languagesFolder) {
  TFrmTextWatermark dialog(parent);
  dialog.setWindowTitle(caption);
  ApplyDialogLanguage(&dialog, language, languagesFolder);
  dialog.FormCreate();  // the controls take the language's font
  const std::string file = TFrmTextWatermark::ObjectsFilePath();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec) || !dialog.LoadObjectsFile(file))
    dialog.NewCanvas(width, height);
  dialog.SourceFileName =
      ToU16(sourceFileName.isEmpty() ? QStringLiteral("SampleFile.jpg") : sourceFileName);
  auto* nr = dialog.findChild<QComboBox*>(QStringLiteral("ComboBoxNR"));
  dialog.SuspendEvents = true;
  // A kind out of range falls back to 0. The index is set under SuspendEvents, and the explicit
  // call below then runs the change once, even when the index was already the same and no signal
  // fired.
  nr->setCurrentIndex(kind >= 0 && kind < nr->count() ? kind : 0);
  dialog.SuspendEvents = false;
  dialog.ComboBoxNRChange();
  // Centres the dialog over its parent when there is one.
  if (parent != nullptr) dialog.move(parent->geometry().center() - dialog.rect().center());
  if (dialog.exec() != QDialog::Accepted) return false;
  if (!dialog.ProduceWatermark(target)) return false;
  kind = nr->currentIndex();
  return true;
}
