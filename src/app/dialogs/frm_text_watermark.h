// The text watermark editor: text objects on a small coloured canvas, turned into the watermark
// bitmap of the main window on OK. The canvas and its objects are kept between uses in Wobj.w in
// the settings folder.
#pragma once

#include <QDialog>
#include <string>

#include "image/bitmap.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;
class TVectorViewWidget;
class TVectorView;

class TFrmTextWatermark : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmTextWatermark(QWidget* parent);

  // --- the operations of the editor -------------------------------------------------------------
  void NewCanvas(int width, int height);
  void ReadCanvasControls();
  // False (and nothing changed) when the file cannot be read or has no usable canvas.
  bool LoadObjectsFile(const std::string& file);
  void PrepareNewText();
  void ApplyTextProperty(int32_t hobj, int tag);
  // Sizes a text object's box to its text and keeps it on the canvas.
  void FitToText(int32_t hobj);
  bool ProduceWatermark(TImBitmap& target);
  std::u16string MainText();
  void SetMainText(const std::u16string& text);

  // --- handlers
  // -----------------------------------------------------------------------------------
  void FormCreate();
  void BtnAddClick();
  void VectorView1NewObject(int hobj);
  void VectorView1SelectObject();
  void VectorView1KeyDown(int key);
  void FontComboBoxNameChange(QObject* control);
  void SpinEditWidthChange();
  void PanelColorClick();
  void BtnFitClick();
  void BtnRealClick();
  void BtnZoomInClick();
  void BtnZoomOutClick();
  void ComboBoxNRChange();
  void BtnOkClick();

  // The canvas background colour (0x00BBGGRR) and its setter (as an accepted colour dialog does).
  TColor PanelColorValue() const { return panelColor_; }
  void SetPanelColor(TColor color);
  TVectorViewWidget* View() const { return VectorView1; }
  TVectorView& Objects();
  // Where the objects are kept between uses (settings folder + "Wobj.w").
  static std::string ObjectsFilePath();

  bool SuspendEvents = false;
  int ContentKind = 0;
  std::u16string CustomText;
  std::u16string SourceFileName;

 private:
  void FillCanvas();
  TColor FontColor() const;
  void ShowPanelColor();

  QLabel* LabelInfo1;
  QLabel* LabelInfo2;
  QLabel* LabelInfo3;
  QToolButton* BtnAdd;
  QSpinBox* SpinEditWidth;
  QSpinBox* SpinEditHeight;
  QSpinBox* SpinEditTran;
  QPushButton* PanelColor;
  QFontComboBox* FontComboBoxName;
  QSpinBox* SpinEditFontSize;
  QComboBox* ColorComboBoxFont;
  QToolButton* BtnBold;
  QToolButton* BtnItalic;
  QToolButton* BtnfsUnderline;
  QSpinBox* SpinEditAngle;
  QCheckBox* CheckBoxShadow;
  QComboBox* ComboBoxNR;
  QToolButton* BtnFit;
  QToolButton* BtnReal;
  QToolButton* BtnZoomIn;
  QToolButton* BtnZoomOut;
  QPushButton* BtnOk;
  QPushButton* BtnCancel;
  TVectorViewWidget* VectorView1;
  TColor panelColor_ = 0xFFFFFF;
  int previousKind_ = 0;
};

// Opens the editor modally: with Wobj.w of the settings folder when it exists, else a new w × h
// canvas. On OK the watermark is produced into `target`; when that happened, `kind` becomes the
// chosen content kind and the result is true. The language's texts and font are applied.
bool OpenTextWatermarkEditor(QWidget* parent, const QString& caption, int width, int height,
                             int& kind, const QString& sourceFileName, TImBitmap& target,
                             const std::string& language, const std::string& languagesFolder);
