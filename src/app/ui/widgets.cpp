/*
 * Implements the main window's small controls. TRadioGroup keeps its buttons in a vector whose
 * positions equal their button-group ids, so an item index, a button and checkedId all match. It
 * emits Changed only when a button becomes checked, so each new choice gives one signal, whether
 * the user or SetItemIndex made it. The colour panel and the click label turn a left-button
 * release inside them into Clicked. ToQColor and FromQColor convert between QColor and the
 * 0x00BBGGRR form.
 */
#include "app/ui/widgets.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRadioButton>
#include <QVBoxLayout>

TRadioGroup::TRadioGroup(const QString& objectName, const QString& caption,
                         const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)), layout_(new QVBoxLayout(this)) {
  setObjectName(objectName);
  layout_->setContentsMargins(6, 2, 4, 2);
  layout_->setSpacing(0);
  SetItems(items);
  // Unchecking the previous button also sends idToggled, with false; skipping it keeps one Changed
  // per choice.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) emit Changed(id);
  });
}

QStringList TRadioGroup::Items() const {
  QStringList items;
  for (const QRadioButton* button : buttons_) items << button->text();
  return items;
}

void TRadioGroup::SetItems(const QStringList& items) {
  // With the same count only the texts change, so the chosen button stays chosen (three items
  // renamed keep index 1). Otherwise every button is rebuilt and nothing is chosen.
  if (static_cast<int>(buttons_.size()) == items.size()) {
    for (int i = 0; i < items.size(); ++i) buttons_[static_cast<size_t>(i)]->setText(items[i]);
    return;
  }
  for (QRadioButton* button : buttons_) {
    group_->removeButton(button);
    delete button;
  }
  buttons_.clear();
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    // The id is the item index, so checkedId gives ItemIndex directly.
    group_->addButton(button, i);
    layout_->addWidget(button);
    buttons_.push_back(button);
  }
}

int TRadioGroup::ItemIndex() const {
  return group_->checkedId();
}

void TRadioGroup::SetItemIndex(int index) {
  if (index >= 0 && index < Count()) {
    buttons_[static_cast<size_t>(index)]->setChecked(true);
  } else if (QAbstractButton* checked = group_->checkedButton()) {
    group_->setExclusive(false);
    checked->setChecked(false);
    group_->setExclusive(true);
  }
}

QRadioButton* TRadioGroup::Button(int index) const {
  return index >= 0 && index < Count() ? buttons_[static_cast<size_t>(index)] : nullptr;
}

TColorPanel::TColorPanel(const QString& objectName, QWidget* parent) : QFrame(parent) {
  setObjectName(objectName);
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  SetColor(0);
}

void TColorPanel::SetColor(TColor color) {
  // The top byte is dropped, so Color() always fits 0x00BBGGRR.
  color_ = color & 0x00FFFFFF;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(color_));
  setPalette(palette);
}

void TColorPanel::mouseReleaseEvent(QMouseEvent* event) {
  // A press that is dragged off the panel and released outside does not count as a click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit Clicked();
  }
  QFrame::mouseReleaseEvent(event);
}

void TColorPanel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit Clicked();
      return;
    default:
      QFrame::keyPressEvent(event);
  }
}

void TColorPanel::focusInEvent(QFocusEvent* event) {
  setLineWidth(2);
  QFrame::focusInEvent(event);
}

void TColorPanel::focusOutEvent(QFocusEvent* event) {
  setLineWidth(1);
  QFrame::focusOutEvent(event);
}

TSelAllCheckBox::TSelAllCheckBox(const QString& objectName, QWidget* parent) : QCheckBox(parent) {
  setObjectName(objectName);
}

void TSelAllCheckBox::nextCheckState() {
  // Grey moves to checked just as unchecked does. Turning tristate off keeps later clicks out of
  // grey.
  const Qt::CheckState next = checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
  setTristate(false);
  setCheckState(next);
}

TClickLabel::TClickLabel(const QString& objectName, QWidget* parent) : QLabel(parent) {
  setObjectName(objectName);
  setCursor(Qt::PointingHandCursor);
}

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit Clicked();
  }
  QLabel::mouseReleaseEvent(event);
}

QColor ToQColor(TColor color) {
  // Red is the low byte: 0x0000FF gives QColor(255, 0, 0).
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

TColor FromQColor(const QColor& color) {
  return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
         (static_cast<TColor>(color.blue()) << 16);
}
