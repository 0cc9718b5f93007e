// The custom selection dialog: checks and unchecks the entries of the source list by file type,
// image width and image height. Non-modal and always on top; it is kept (with its settings) once
// made, and each apply sets the check mark of every entry.
//
// The dialog sees the list through TCusSelHost, so it needs nothing of the main window's classes.
#pragma once

#include <QDialog>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;
class QWidget;

struct TCusSelHost {
  std::function<int()> Count;
  // The entry's caption (the file name, with its extension as written).
  std::function<QString(int index)> Caption;
  // Width and height of the entry's size column, each −1 when it cannot be read.
  std::function<void(int index, int& width, int& height)> Size;
  std::function<void(int index, bool checked)> SetChecked;
  // After an apply: the check-all box is recomputed.
  std::function<void()> Applied;
  // Apply with no criterion switched on: the "choose a criterion" message.
  std::function<void()> NoCriterion;
};

class TFrmCusSel : public QDialog {
  Q_OBJECT

 public:
  TFrmCusSel(QWidget* parent, TCusSelHost host);

  void FormCreate();
  void CheckBoxFormatClick();
  void CheckBoxWidthClick();
  void CheckBoxHeightClick();
  void ComboBoxWidthChange();
  void ComboBoxHeightChange();
  void BtnSelClick();
  void BtnUnSelClick();
  void ListBoxSelDblClick(QListWidgetItem* item);
  void ListBoxUnSelDblClick(QListWidgetItem* item);
  void BtnApplyClick();
  void BtnCloseClick();

  // The patterns shown at the start in the available list: one per extension of every format
  // that can be read (JPEG's "*.jpeg", TIFF's "*.tiff", WebP, HEIC, AVIF … as well as the classic
  // "*.jpg", "*.tif" …), each once.
  static QStringList DefaultPatterns();

 private:
  static void MoveHighlighted(QListWidget* from, QListWidget* to);
  static void MoveItem(QListWidget* from, QListWidget* to, QListWidgetItem* item);
  void Fold(QWidget* panel, bool on, int height);
  static void ShowRange(QComboBox* combo, QSpinBox* first, QLabel* label, QSpinBox* second);
  static bool SizeTest(bool on, QComboBox* combo, QSpinBox* first, QSpinBox* second, int value);

  TCusSelHost host_;
  QWidget* PanelFormat;
  QCheckBox* CheckBoxFormat;
  QLabel* PanelSelected;
  QListWidget* ListBoxSel;
  QLabel* PanelUnselected;
  QListWidget* ListBoxUnSel;
  QPushButton* BtnSel;
  QPushButton* BtnUnSel;
  QWidget* PanelWidth;
  QCheckBox* CheckBoxWidth;
  QComboBox* ComboBoxWidth;
  QSpinBox* RzNumericEdit1;
  QLabel* LabelAnd1;
  QSpinBox* RzNumericEdit2;
  QWidget* PanelHeight;
  QCheckBox* CheckBoxHeight;
  QComboBox* ComboBoxHeight;
  QSpinBox* RzNumericEdit3;
  QLabel* LabelAnd2;
  QSpinBox* RzNumericEdit4;
  QPushButton* BtnApply;
  QPushButton* BtnClose;
};
