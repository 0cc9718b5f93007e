/*
 * Builds the fixed-size modal page chooser: a caption with a %n placeholder, a radio choice
 * between one image (numbered in a spin box) and all images, and an OK button that accepts. The
 * caller sets the count and starting number before exec and reads ImageNumber and AllImages
 * afterwards. Clicking a choice's text or changing the number selects that choice.
 */
#include "app/dialogs/frm_multi_sel.h"

#include "app/dialogs/named.h"

#include <QButtonGroup>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

TFrmMultiSel::TFrmMultiSel(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmMultiSel"));
  setWindowTitle(QStringLiteral("确认"));
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setModal(true);
  setFixedSize(260, 132);

  LabelCaption = Named(new QLabel(QStringLiteral("文件中包含 %n 张图片"), this), "LabelCaption");
  LabelCaption->setGeometry(16, 10, 230, 20);

  RzRadioButton1 = Named(new QRadioButton(this), "RzRadioButton1");
  RzRadioButton1->setGeometry(24, 38, 20, 22);
  RzRadioButton1->setChecked(true);
  LabelSelOne1 = Named(new QLabel(QStringLiteral("添加第"), this), "LabelSelOne1");
  LabelSelOne1->setGeometry(46, 38, 44, 22);
  RzSpinEdit1 = Named(new QSpinBox(this), "RzSpinEdit1");
  RzSpinEdit1->setGeometry(92, 38, 64, 22);
  // Only image 1 can be chosen until SetImageCount widens the range.
  RzSpinEdit1->setRange(1, 1);
  LabelSelOne2 = Named(new QLabel(QStringLiteral("张图片"), this), "LabelSelOne2");
  LabelSelOne2->setGeometry(162, 38, 60, 22);

  RzRadioButton2 = Named(new QRadioButton(this), "RzRadioButton2");
  RzRadioButton2->setGeometry(24, 66, 20, 22);
  LabelSelAll = Named(new QLabel(QStringLiteral("添加全部图片"), this), "LabelSelAll");
  LabelSelAll->setGeometry(46, 66, 180, 22);

  // The texts belong to their buttons: clicking one chooses that button.
  for (QLabel* label : {LabelSelOne1, LabelSelOne2}) label->setBuddy(RzRadioButton1);
  LabelSelAll->setBuddy(RzRadioButton2);
  for (QLabel* label : {LabelSelOne1, LabelSelOne2, LabelSelAll}) {
    // setBuddy alone moves focus only for a shortcut key, so the filter turns a click on the text
    // into choosing the button.
    label->installEventFilter(this);
    label->setCursor(Qt::PointingHandCursor);
  }

  auto* group = new QButtonGroup(this);
  group->addButton(RzRadioButton1);
  group->addButton(RzRadioButton2);
  // The number box belongs to the first choice: using it chooses that.
  connect(RzSpinEdit1, &QSpinBox::valueChanged, this, [this] { RzRadioButton1->setChecked(true); });

  BtnClose = Named(new QPushButton(QStringLiteral("确 定"), this), "BtnClose");
  BtnClose->setGeometry(92, 98, 76, 26);
  BtnClose->setDefault(true);
  connect(BtnClose, &QPushButton::clicked, this, &QDialog::accept);
}

// Only the first "%n" is replaced, so a second call finds none and leaves the caption as the first
// call set it. The maximum is at least 1, so a count of 0 keeps the range 1 … 1 valid.
void TFrmMultiSel::SetImageCount(int count) {
  QString caption = LabelCaption->text();
  const qsizetype at = caption.indexOf(QStringLiteral("%n"));
  if (at >= 0) caption.replace(at, 2, QString::number(count));
  LabelCaption->setText(caption);
  RzSpinEdit1->setMaximum(std::max(count, 1));
}

void TFrmMultiSel::SetImageNumber(int number) {
  // The blocker keeps the valueChanged hook from choosing the first button, so setting a starting
  // number does not override a choice already made. A number outside the range is clamped by the
  // spin box.
  const QSignalBlocker blocker(RzSpinEdit1);
  RzSpinEdit1->setValue(number);
}

int TFrmMultiSel::ImageNumber() const {
  return RzSpinEdit1->value();
}

bool TFrmMultiSel::AllImages() const {
  return RzRadioButton2->isChecked();
}

// Only a left-button release on a label whose buddy is a radio button is consumed; every other
// event goes on to QDialog.
bool TFrmMultiSel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (auto* label = qobject_cast<QLabel*>(watched); label != nullptr && label->buddy()) {
      if (auto* button = qobject_cast<QRadioButton*>(label->buddy())) {
        button->setChecked(true);
        button->setFocus();
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}
