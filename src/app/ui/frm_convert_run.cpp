// The run from the window: the start command, the window as the run's host (message boxes, the
// progress panel, Cancel) and the progress panel's place over the window.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "app/core/conversion_run.h"
#include "app/ui/frm_convert.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"

std::vector<TRunItem> TFrmConvert::RunItems() const {
  std::vector<TRunItem> items;
  items.reserve(static_cast<size_t>(ListViewFiles->Count()));
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    const TSourceItem* entry = ListViewFiles->Entry(i);
    TRunItem item;
    item.Folder = QFile::encodeName(entry->Folder()).toStdString();
    item.Caption = QFile::encodeName(entry->FileName()).toStdString();
    item.PageIndex = entry->Data().PageIndex;
    item.Checked = entry->Checked();
    items.push_back(std::move(item));
  }
  return items;
}

void TFrmConvert::M_StartClick() {
  if (busy_ != TBusy::Idle) return;
  BusyScope busy(*this, TBusy::Running);
  const TConvertOptions options = CurrentOptions();
  const std::vector<TRunItem> items = RunItems();
  const TImBitmap* watermark = WatermarkBitmap();
  // The checks, the question, the run and the history, as quorvane-batch has them too.
  if (StartConversion(options, items, watermark, *this, history_)) ShowPathHistory();
}

void TFrmConvert::BtnCancelClick() {
  cancelRequested_ = true;
}

void TFrmConvert::ShowMessage(TMessageKind kind, const std::string& caption,
                              const std::string& text) {
  ShowEndMessage(kind, caption, text, std::string());
}

void TFrmConvert::ShowEndMessage(TMessageKind kind, const std::string& caption,
                                 const std::string& text, const std::string& detail) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == TMessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == TMessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok, this);
  // The message keeps its own text; why each source failed is in the detail area.
  if (!detail.empty()) box.setDetailedText(QString::fromStdString(detail));
  box.exec();
}

bool TFrmConvert::AskYesNo(const std::string& caption, const std::string& text) {
  // Closing the window during the run already asked to cancel it, and the user said yes.
  if (busy_ == TBusy::Running && closeRequested_) return true;
  return Confirm(QString::fromStdString(caption), QString::fromStdString(text));
}

void TFrmConvert::PlaceRunPanel() {
  // Centred in the client area (below the menu bar), halves rounded toward zero.
  const int top = menuBar() != nullptr && menuBar()->isVisible() ? menuBar()->height() : 0;
  const int clientWidth = width();
  const int clientHeight = height() - top;
  PanelState->move((clientWidth - PanelState->width()) / 2,
                   top + (clientHeight - PanelState->height()) / 2);
}

void TFrmConvert::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (PanelState != nullptr && PanelState->isVisible()) PlaceRunPanel();
}

void TFrmConvert::ShowRunPanel(int total) {
  LabelState->setText(Msg("MS_Ready"));
  ProgressBarDo->setRange(0, std::max(total, 1));
  ProgressBarDo->setValue(0);
  PlaceRunPanel();
  PanelState->show();
  PanelState->raise();
  PanelRight->setEnabled(false);
  PanelLeft->setEnabled(false);
  PanelBtns->setEnabled(false);
  BtnCancel->setFocus();
  QApplication::processEvents();
}

void TFrmConvert::UpdateRunProgress(const std::string& text, int position) {
  if (!text.empty()) {
    LabelState->setText(Msg("MS_Press") + QStringLiteral("... ") + QString::fromStdString(text));
  }
  ProgressBarDo->setValue(position);
  QApplication::processEvents();
}

void TFrmConvert::ProcessEvents() {
  QApplication::processEvents();
}

void TFrmConvert::HideRunPanel() {
  LabelState->clear();
  ProgressBarDo->setValue(0);
  PanelState->hide();
  PanelRight->setEnabled(true);
  PanelLeft->setEnabled(true);
  PanelBtns->setEnabled(true);
  QApplication::processEvents();
}
