// Small controls of the main window that Qt has no direct counterpart for: a captioned group of
// radio buttons addressed by item index, a colour swatch that opens the colour dialog, the
// three-state check-all box of the source list, and a picture that reacts to clicks.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>
#include <vector>

#include "image/pixel_format.h"

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

// Radio buttons in a captioned frame, one per item, stacked. `Items` and `ItemIndex` are
// properties so that a language file can replace the item texts by name.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
  Q_PROPERTY(QStringList Items READ Items WRITE SetItems)
  Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)

 public:
  TRadioGroup(const QString& objectName, const QString& caption, const QStringList& items,
              QWidget* parent);

  QStringList Items() const;
  // New texts; the same number of items keeps the chosen one.
  void SetItems(const QStringList& items);
  // The chosen item, -1 when none is.
  int ItemIndex() const;
  void SetItemIndex(int index);
  QRadioButton* Button(int index) const;
  int Count() const { return static_cast<int>(buttons_.size()); }

 signals:
  // Whenever the chosen item changes, by the user or by the program.
  void Changed(int index);

 private:
  QButtonGroup* group_;
  QVBoxLayout* layout_;
  std::vector<QRadioButton*> buttons_;
};

// A plain coloured panel; a click asks for a new colour (the window decides how).
class TColorPanel : public QFrame {
  Q_OBJECT

 public:
  TColorPanel(const QString& objectName, QWidget* parent);
  // The colour as the settings store it, 0x00BBGGRR.
  TColor Color() const { return color_; }
  void SetColor(TColor color);

 signals:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Reached with Tab like the other controls: Space or Enter opens the colour as a click does,
  // and a thicker frame shows where the focus is.
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  TColor color_ = 0;
};

// The check-all box over the list header. The window sets it to any of the three states; a click
// by the user never leads into the grey state: grey and unchecked become checked, checked becomes
// unchecked.
class TSelAllCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  TSelAllCheckBox(const QString& objectName, QWidget* parent);

 protected:
  void nextCheckState() override;
};

// A picture that emits Clicked (the language flag).
class TClickLabel : public QLabel {
  Q_OBJECT

 public:
  TClickLabel(const QString& objectName, QWidget* parent);

 signals:
  void Clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// 0x00BBGGRR and back.
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);
