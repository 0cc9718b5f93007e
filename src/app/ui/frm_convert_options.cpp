// The option tabs: what each control shows or hides, the watermark picture and its cell, and the
// options record the run reads from the controls.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>

#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "app/dialogs/frm_text_watermark.h"
#include "app/ui/frm_convert.h"
#include "app/ui/icons.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/widgets.h"
#include "io/image_io.h"

namespace {

// Cells are numbered 1 to 9, three to a row, with 1 to 3 on top and 7 to 9 at the bottom. This
// holds for the six cells outside the middle row, and those are the cells where a top or bottom
// offset has any meaning.
bool InTopOrBottomRow(int cell) {
  return cell == 1 || cell == 2 || cell == 3 || cell == 7 || cell == 8 || cell == 9;
}
// Holds for the six cells outside the middle column, where a left or right offset applies. The
// centre cell 5 is in neither set, so it takes no offset at all.
bool InLeftOrRightColumn(int cell) {
  return cell == 1 || cell == 3 || cell == 4 || cell == 6 || cell == 7 || cell == 9;
}

}  // namespace

// Builds the record the run and the name preview read. Most fields are the controls' present
// values. The format's list choices, encoder settings and resize rule come from member state,
// because that state is kept per format or changed by handlers rather than held in one control.
TConvertOptions TFrmConvert::CurrentOptions() const {
  TConvertOptions o;
  o.ComboBoxPath = QFile::encodeName(ComboBoxPath->currentText()).toStdString();
  o.ComboBoxType = ComboBoxType->currentIndex();
  o.ComIndex = comIndex_;
  o.Jobs = jobs_;
  o.Lossless = lossless_;
  o.Effort = effort_;
  o.AvifSampling = avifSampling_;
  o.CheckBoxDPI = CheckBoxDPI->isChecked();
  o.SpinEditDPI = SpinEditDPI->value();
  o.CheckBoxExif = CheckBoxExif->isChecked();
  o.CheckBoxInOne = CheckBoxInOne->isChecked();
  o.ComboBoxPaper = ComboBoxPaper->currentIndex();
  o.SpinEditMargin = SpinEditMargin->value();
  o.CheckBoxLenient = CheckBoxLenient->isChecked();
  o.CheckBoxRotate = CheckBoxRotate->isChecked();
  o.CheckBoxAutoOrient = CheckBoxAutoOrient->isChecked();
  o.ComboBoxRote = ComboBoxRote->currentIndex();
  o.CheckBoxResize = CheckBoxResize->isChecked();
  o.RadioGroupResize = RadioGroupResize->ItemIndex();
  o.RzSpinEditScale = RzSpinEditScale->value();
  o.SpinEditWidth = SpinEditWidth->value();
  o.SpinEditHeight = SpinEditHeight->value();
  o.RadioGroupSize = RadioGroupSize->ItemIndex();
  o.CheckBoxFill = CheckBoxFill->isChecked();
  o.PanelColor = PanelColor->Color();
  o.ComboBoxColor = ComboBoxColor->currentIndex();
  o.RadioGroupBright = RadioGroupBright->ItemIndex();
  o.SpinEditBrightValue = SpinEditBrightValue->value();
  o.RadioGroupContrast = RadioGroupContrast->ItemIndex();
  o.SpinEditContrastValue = SpinEditContrastValue->value();
  o.CheckBoxShuiYin = CheckBoxShuiYin->isChecked();
  // This is -1 when no position button is checked.
  o.WatermarkCell = SelectedWatermarkCell();
  o.RzSpinEditLR = RzSpinEditLR->value();
  o.RzSpinEditTB = RzSpinEditTB->value();
  o.RzSpinEditTrans = RzSpinEditTrans->value();
  o.RzSpinEditWMScale = RzSpinEditWMScale->value();
  o.NamePattern = EditNamePattern->text().toStdString();
  // An empty combo box reports -1, so the index is clamped to 0, the first choice.
  o.OnExists = std::max(ComboBoxOnExists->currentIndex(), 0);
  o.SameFolder = CheckBoxSameFolder->isChecked();
  o.ResizeWhen = resizeWhen_;
  o.PanelBackground = PanelBackground->Color();
  o.CheckBoxDither = CheckBoxDither->isChecked();
  return o;
}

// ---- general tab --------------------------------------------------------------------------------

void TFrmConvert::ComboBoxTypeChange() {
  const int type = ComboBoxType->currentIndex();
  // The chosen type alone decides which general-tab controls show, and where the EXIF box sits.
  const TTypeControls c = ComboBoxTypeControls(type);
  CheckBoxInOne->setVisible(c.InOne);
  ComboBoxPaper->setVisible(c.Paper);
  LabelPaper->setVisible(c.Paper);
  SpinEditMargin->setVisible(c.Margin);
  LabelMargin->setVisible(c.Margin);
  LabelCM->setVisible(c.Margin);
  LabelQuality->setVisible(c.LabelQuality);
  LabelCompression->setVisible(c.LabelCompression);
  ComboBoxCom->setVisible(c.Com);
  CheckBoxExif->setVisible(c.Exif);
  // The EXIF box keeps its x position; only its top moves to the row the type gives, so it does
  // not leave a gap under hidden controls.
  CheckBoxExif->move(CheckBoxExif->x(), c.ExifTop);
  // Only types that show the combo box and name a list have their items rebuilt. Other types leave
  // it as it was.
  if (c.Com && c.List) {
    // Refilling selects the remembered position without changing it.
    const bool suspended = suspendEvents_;
    // Clearing and refilling fire index changes. With events suspended, ComboBoxComChange returns
    // at once, so the cleared or partly filled list never reaches comIndex_.
    suspendEvents_ = true;
    const TComListInfo& info = ComListInfo(*c.List);
    // The item texts depend on the colour choice, so a scratch record carries just that field into
    // ComItemText.
    TConvertOptions colours;
    colours.ComboBoxColor = ComboBoxColor->currentIndex();
    ComboBoxCom->clear();
    for (int i = 0; i < info.Count; ++i) {
      ComboBoxCom->addItem(QString::fromStdString(ComItemText(colours, *c.List, i)));
    }
    // comIndex_ keeps one remembered position per list. Switching types therefore brings back each
    // list's own choice.
    ComboBoxCom->setCurrentIndex(comIndex_[static_cast<size_t>(*c.List)]);
    suspendEvents_ = suspended;
  }
  // The encoder controls come before the dither, background and preview updates. The preview then
  // reads the shown encoder state.
  ShowEncoderControls(c.Encoder);
  UpdateDitherState();
  UpdateBackgroundState();
  StatusPane->setText(QString::fromStdString(StatusPaneText(type, messages_)));
  // The converted preview shows transparency as the chosen format keeps it.
  RefreshPreview();
}

// With no encoder, every encoder control is hidden and the quality list is left enabled. Otherwise
// the controls are loaded from the values stored for that format in effort_, lossless_ and
// avifSampling_.
void TFrmConvert::ShowEncoderControls(std::optional<TEncoderFormat> encoder) {
  const TEncoderInfo* info = encoder ? &EncoderInfo(*encoder) : nullptr;
  LabelEffort->setVisible(info != nullptr);
  SpinEditEffort->setVisible(info != nullptr);
  CheckBoxLossless->setVisible(info != nullptr && info->OffersLossless);
  LabelSampling->setVisible(info != nullptr && info->OffersSampling);
  ComboBoxSampling->setVisible(info != nullptr && info->OffersSampling);
  if (info == nullptr) {
    ComboBoxCom->setEnabled(true);
    return;
  }
  const size_t f = static_cast<size_t>(*encoder);
  const bool suspended = suspendEvents_;
  // Loading the controls would otherwise run EncoderOptionChange. That would write the half-loaded
  // values back and call this method again.
  suspendEvents_ = true;
  // The range is set before the value, because a spin box clamps a value to its current range. A
  // value valid only for the new format would otherwise be cut to the old bounds.
  SpinEditEffort->setRange(info->EffortMin, info->EffortMax);
  SpinEditEffort->setValue(effort_[f]);
  CheckBoxLossless->setChecked(info->OffersLossless && lossless_[f]);
  ComboBoxSampling->setCurrentIndex(avifSampling_);
  suspendEvents_ = suspended;
  // Lossless coding has no quality and keeps every sample.
  const bool lossless = info->OffersLossless && lossless_[f];
  // For example, ticking lossless on a format that offers it greys out both the quality list and
  // the sampling choice.
  ComboBoxCom->setEnabled(!lossless);
  ComboBoxSampling->setEnabled(!lossless);
}

void TFrmConvert::ComboBoxComChange() {
  if (suspendEvents_) return;
  // A scratch record gives the shared handler only what it needs: the type and the per-list
  // positions. It updates ComIndex for the current type's list, which is then copied back.
  TConvertOptions options;
  options.ComboBoxType = ComboBoxType->currentIndex();
  options.ComIndex = comIndex_;
  ::ComboBoxComChange(options, ComboBoxCom->currentIndex());
  comIndex_ = options.ComIndex;
  // Only encoder formats redraw the preview here.
  if (EncoderFormatOfType(options.ComboBoxType)) RefreshPreview();
}

// Stores the shown encoder controls under the current format. It then calls ShowEncoderControls
// again, so a change to lossless at once enables or disables quality and sampling.
void TFrmConvert::EncoderOptionChange() {
  if (suspendEvents_) return;
  const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(ComboBoxType->currentIndex());
  if (!encoder) return;
  const size_t f = static_cast<size_t>(*encoder);
  const TEncoderInfo& info = EncoderInfo(*encoder);
  effort_[f] = SpinEditEffort->value();
  // Lossless and sampling are stored only when the format offers them. Their hidden controls hold
  // values that belong to another format.
  if (info.OffersLossless) lossless_[f] = CheckBoxLossless->isChecked();
  if (info.OffersSampling) avifSampling_ = ComboBoxSampling->currentIndex();
  ShowEncoderControls(encoder);
  RefreshPreview();
}

void TFrmConvert::UpdateNamePreview() {
  // Only the Names tab shows it; it is brought up to date when that tab is shown.
  if (LabelNamePreview == nullptr || RzPageControl1->currentWidget() != TabSheetName) return;
  const TConvertOptions options = CurrentOptions();
  // The first checked entry, with its place in the list for %i.
  std::vector<TRunItem> first;
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    const TSourceItem* entry = ListViewFiles->Entry(i);
    if (!entry->Checked()) continue;
    TRunItem item;
    item.Folder = QFile::encodeName(entry->Folder()).toStdString();
    item.Caption = QFile::encodeName(entry->FileName()).toStdString();
    item.PageIndex = entry->Data().PageIndex;
    item.ListIndex = i;
    first.push_back(std::move(item));
    break;
  }
  // The name stays empty when nothing is checked. It also stays empty when output goes to a chosen
  // folder and no folder is given; the label then shows a dash.
  const QString name = QFile::decodeName(QByteArray::fromStdString(
      first.empty() || (!options.SameFolder && options.ComboBoxPath.empty())
          ? std::string()
          : PlannedOutputName(options, first)));
  // The name is cut in the middle to fit the label's width. The tooltip carries it whole.
  const QString shown = LabelNamePreview->fontMetrics().elidedText(
      name.isEmpty() ? QStringLiteral("—") : name, Qt::ElideMiddle, LabelNamePreview->width());
  LabelNamePreview->setText(Msg("MS_FirstOutput") + QLatin1Char('\n') + shown);
  LabelNamePreview->setToolTip(name);
}

void TFrmConvert::UpdateDitherState() {
  // Palettes of 16 to 256 colours, pictures kept as the source (a palette stays one), and GIF,
  // which builds a palette for true colour too. Black and white keeps its own dithering.
  const int color = ComboBoxColor->currentIndex();
  const int type = ComboBoxType->currentIndex();
  // For example, a palette choice such as index 4, or the keep-as-source choice, enables
  // dithering. True colour enables it only when the type is GIF or original.
  const bool palette = (color >= 2 && color <= 6) || color == kColorAsSource;
  const bool gif = color == kColorTrueColor && (type == kTypeGif || type == kTypeOriginal);
  CheckBoxDither->setEnabled(palette || gif);
}

void TFrmConvert::UpdateBackgroundState() {
  // Outputs that keep alpha are written with it; original format may write either kind.
  const int type = ComboBoxType->currentIndex();
  // The short-circuit keeps kOutputItems from being indexed by a type that is not an output type.
  // Those types, original format among them, always enable the background colour.
  const bool flattens = !IsOutputType(type) || !KeepsAlpha(kOutputItems[type].FormatId);
  LabelBackground->setEnabled(flattens);
  PanelBackground->setEnabled(flattens);
}

void TFrmConvert::PanelBackgroundClick() {
  // Clicking the panel while it is disabled does nothing.
  if (!PanelBackground->isEnabled()) return;
  const QColor chosen =
      QColorDialog::getColor(ToQColor(PanelBackground->Color()), this, PanelBackground->toolTip());
  if (chosen.isValid()) PanelBackground->SetColor(FromQColor(chosen));
  // The preview is redrawn even when the colour dialog is cancelled.
  RefreshPreview();
}

void TFrmConvert::CheckBoxDPIClick() {
  SpinEditDPI->setEnabled(CheckBoxDPI->isChecked());
}

void TFrmConvert::BtnSelPathClick() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, BtnSelPath->toolTip(), ComboBoxPath->currentText());
  // Only a folder that exists is put into the path box, as edit text.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) ComboBoxPath->setEditText(folder);
}

// ---- size and effect tabs -----------------------------------------------------------------------

void TFrmConvert::CheckBoxResizeClick() {
  PanelOptinSize->setVisible(CheckBoxResize->isChecked());
  // Page 1 of the notebook serves resize choice 1; every other choice shows page 0.
  Notebook1->setCurrentIndex(RadioGroupResize->ItemIndex() == 1 ? 1 : 0);
  RefreshPreview();
}

void TFrmConvert::RadioGroupResizeClick() {
  Notebook1->setCurrentIndex(RadioGroupResize->ItemIndex() == 1 ? 1 : 0);
  RefreshPreview();
}

void TFrmConvert::RadioGroupSizeClick() {
  // Only the third size choice, index 2, shows the fill box and its colour.
  const bool fit = RadioGroupSize->ItemIndex() == 2;
  CheckBoxFill->setVisible(fit);
  PanelColor->setVisible(fit);
  RefreshPreview();
}

void TFrmConvert::PanelColorClick() {
  const QColor chosen =
      QColorDialog::getColor(ToQColor(PanelColor->Color()), this, PanelColor->toolTip());
  if (chosen.isValid()) PanelColor->SetColor(FromQColor(chosen));
  RefreshPreview();
}

void TFrmConvert::CheckBoxNoEnlargeClick() {
  // CurrentOptions passes resizeWhen_ to the run as ResizeWhen: 1 when the no-enlarge box is
  // ticked, 0 otherwise.
  resizeWhen_ = CheckBoxNoEnlarge->isChecked() ? 1 : 0;
  RefreshPreview();
}

void TFrmConvert::CheckBoxRotateClick() {
  ComboBoxRote->setVisible(CheckBoxRotate->isChecked());
  RefreshPreview();
}

void TFrmConvert::CheckBoxAutoOrientClick() {
  // The cached pictures were read with the other choice: each is read again when it is shown.
  currentPreview_ = nullptr;
  ClearPreview();
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    ListViewFiles->Entry(i)->Data().PreviewBitmap.reset();
  }
  // Selecting the single selected entry again makes it read its picture anew, with the new
  // orientation choice.
  if (TSourceItem* entry = SoleSelectedEntry()) ListViewFilesSelectItem(entry, true);
}

void TFrmConvert::RadioGroupBrightClick() {
  // Only the first two brightness choices take an amount.
  const bool value = RadioGroupBright->ItemIndex() == 0 || RadioGroupBright->ItemIndex() == 1;
  SpinEditBrightValue->setVisible(value);
  LabelBrightValue->setVisible(value);
  RefreshPreview();
}

void TFrmConvert::RadioGroupContrastClick() {
  const bool value = RadioGroupContrast->ItemIndex() == 0 || RadioGroupContrast->ItemIndex() == 1;
  SpinEditContrastValue->setVisible(value);
  LabelContrastValue->setVisible(value);
  RefreshPreview();
}

// ---- watermark tab ------------------------------------------------------------------------------

void TFrmConvert::CheckBoxShuiYinClick() {
  const bool on = CheckBoxShuiYin->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{
           BtnSelFile, BtnWriteText, BtnSaveWM, PanelWM, RzGroupBoxPos, RzGroupBoxSpace,
           RzSpinEditTrans, LabelWMTrans, RzSpinEditWMScale, LabelWMScale, LabelWmSize}) {
    w->setVisible(on);
  }
  // The transparency box was just shown or hidden by the loop, so this label follows the watermark
  // box too.
  LabelWMScale2->setVisible(!RzSpinEditTrans->isHidden());
  RefreshPreview();
}

// Marks the chosen cell and enables only the offsets that make sense there. For cell 2, the
// top/bottom offset is enabled and the left/right offset is reset to 0. For cell 5, both offsets
// are disabled and reset to 0. One redraw follows at the end.
void TFrmConvert::BtnPos1Click(QToolButton* button) {
  for (QToolButton* cell : BtnPos) cell->setIcon(QIcon());
  button->setChecked(true);
  button->setIcon(PictureIcon(TPicture::CellMarker));
  const int cell = button->property("Tag").toInt();
  const bool vertical = InTopOrBottomRow(cell);
  const bool horizontal = InLeftOrRightColumn(cell);
  RzSpinEditTB->setEnabled(vertical);
  RzSpinEditLR->setEnabled(horizontal);
  const bool suspended = suspendPreview_;
  suspendPreview_ = true;  // the resets below need no redraw of their own
  if (!vertical) RzSpinEditTB->setValue(0);
  if (!horizontal) RzSpinEditLR->setValue(0);
  suspendPreview_ = suspended;
  RefreshPreview();
}

// A tag that no button carries leaves the position unchanged.
void TFrmConvert::SelectWatermarkCell(int tag) {
  for (QToolButton* button : BtnPos) {
    if (button->property("Tag").toInt() == tag) {
      BtnPos1Click(button);
      return;
    }
  }
}

// Returns the tag of the first checked button, or -1 when none is checked.
int TFrmConvert::SelectedWatermarkCell() const {
  for (const QToolButton* button : BtnPos) {
    if (button->isChecked()) return button->property("Tag").toInt();
  }
  return -1;
}

void TFrmConvert::ShowWatermarkSize() {
  const TImBitmap& bitmap = ImageWM->Bitmap();
  // An empty watermark reads "N/A"; a 200 by 50 picture reads "200x50".
  const QString size = bitmap.IsEmpty()
                           ? QStringLiteral("N/A")
                           : QStringLiteral("%1x%2").arg(bitmap.Width()).arg(bitmap.Height());
  LabelWmSize->setText(Msg("MS_Size") + ' ' + size);
}

void TFrmConvert::BtnSelFileClick() {
  QFileDialog dialog(this, Msg("MS_Open"), QFile::decodeName(QByteArray::fromStdString(syPath_)));
  dialog.setFont(font());  // a dialog window does not take the window's font by itself
  dialog.setObjectName(QStringLiteral("OpenImageDialog2"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(QStringLiteral(
      "(*.gif;*.jpg;*.jpeg;*.bmp;*.png) (*.gif *.jpg *.jpeg *.bmp *.png *.GIF *.JPG *.JPEG *.BMP "
      "*.PNG)"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString name = dialog.selectedFiles().front();
  // The folder is remembered even if the picture then fails to load.
  syPath_ = QFile::encodeName(QFileInfo(name).absolutePath()).toStdString();
  // The reader loads straight into the bitmap the watermark view shows, so a failed load leaves
  // the view to be cleared.
  TImageIO io(&ImageWM->Bitmap());
  const bool loaded = io.LoadFromFile(QFile::encodeName(name).toStdString(), true);
  if (loaded) {
    ImageWM->Update();
  } else {
    ImageWM->Clear();
  }
  ShowWatermarkSize();
  if (!loaded)
    ShowMessage(TMessageKind::Error, messages_.Text("MS_Error"), messages_.Text("MS_OpenError"));
  RefreshPreview();
}

void TFrmConvert::BtnWriteTextClick() {
  const bool made =
      OpenTextWatermarkEditor(this, BtnWriteText->toolTip(), 200, 50, watermarkContentKind_,
                              selectedCaption_, ImageWM->Bitmap(), language_, languagesFolder_);
  // If the editor is cancelled, the watermark and preview are left as they were.
  if (!made) return;
  ImageWM->Update();
  ShowWatermarkSize();
  RefreshPreview();
}

void TFrmConvert::BtnSaveWMClick() {
  // With no watermark picture there is nothing to save, so the dialog is not shown.
  if (ImageWM->IsEmpty()) return;
  QFileDialog dialog(this, BtnSaveWM->toolTip());
  dialog.setObjectName(QStringLiteral("SaveDialogPNG"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("(*.png) (*.png)"));
  dialog.setDefaultSuffix(QStringLiteral("png"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string name = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  TImageIO io(&ImageWM->Bitmap());
  io.Params().BitsPerSample = 8;
  io.Params().SamplesPerPixel = 3;  // RGB, with the alpha channel when the picture has one
  std::string failure;
  // A false return and a thrown exception both end up as one error message naming the file.
  try {
    if (!io.SaveToFilePNG(name)) failure = io.LastFailure().ToString();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    ShowMessage(TMessageKind::Error, messages_.Text("MS_Error"), name + "\n" + failure);
  }
}

void TFrmConvert::BtnHideShowClick() {
  // The settings tabs toggle. The panel shrinks to its header height while they are hidden.
  const bool show = RzPageControl1->isHidden();
  RzPageControl1->setVisible(show);
  BtnHideShow->setIcon(PictureIcon(show ? TPicture::HideSettings : TPicture::ShowSettings));
  PanelOptions->setFixedHeight(show ? kOptionsHeight : kOptionsHeaderHeight);
}

void TFrmConvert::RefreshPreview() {
  // Redraws the converted effect of the entry the preview shows.
  if (currentPreview_ == nullptr || ComboBoxView->currentIndex() != 1) return;
  ShowCurrentPreview(1);
}
