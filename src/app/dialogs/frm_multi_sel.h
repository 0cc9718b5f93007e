// The page chooser: asked when a single file with several images is added to the source list.
// The user adds one image (by its number, 1 … count) or all of them.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

class TFrmMultiSel : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmMultiSel(QWidget* parent = nullptr);

  // Puts the count into the caption (in place of its first "%n") and makes it the largest image
  // number that can be chosen.
  void SetImageCount(int count);
  // The image number shown at the start (1-based).
  void SetImageNumber(int number);
  int ImageNumber() const;
  // True when "add all images" is chosen.
  bool AllImages() const;

 protected:
  // A click on a choice's text chooses it, as a click on its button does.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* LabelCaption;
  QRadioButton* RzRadioButton1;
  QLabel* LabelSelOne1;
  QSpinBox* RzSpinEdit1;
  QLabel* LabelSelOne2;
  QRadioButton* RzRadioButton2;
  QLabel* LabelSelAll;
  QPushButton* BtnClose;
};
