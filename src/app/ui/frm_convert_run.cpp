// The run from the window: the start command (with the offer to create a missing destination),
// the window as the run's host (message boxes, the progress panel with its count and the time
// left, Cancel, the end message with the counts and a way to the outputs) and the progress
// panel's place over the window.
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>
#include <filesystem>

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
  // A name pattern that cannot name files (a "/" would also lead out of the destination) is
  // refused, as quorvane-batch refuses it.
  if (const std::string bad =
          options.NamePattern.empty() ? std::string() : CheckNamePattern(options.NamePattern);
      !bad.empty()) {
    ShowMessage(TMessageKind::Information, messages_.Text("MS_Info"),
                messages_.Text("MS_BadPattern") + "\n" + bad);
    return;
  }
  // A destination that does not exist yet is offered to be made (a file of that name is not).
  std::error_code ec;
  if (StartCheck(items, options) == TStartRefusal::MissingDestination &&
      !std::filesystem::exists(options.ComboBoxPath, ec)) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(options.ComboBoxPath));
    if (!Confirm(Msg("MS_Confirm"), Msg("MS_CreateFolder", 0, 0, path))) return;
    if (!std::filesystem::create_directories(options.ComboBoxPath, ec) &&
        !std::filesystem::is_directory(options.ComboBoxPath)) {
      ShowMessage(
          TMessageKind::Error, messages_.Text("MS_Error"),
          messages_.Text("MS_CreateFailed") + "\n" + options.ComboBoxPath + "\n" + ec.message());
      return;
    }
  }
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

void TFrmConvert::UpdateRunCount(int done, int total) {
  runDone_ = done;
  runTotal_ = total;
  LabelStateCount->setText(CountText(messages_, runDone_, runTotal_, runLeft_));
}

QString TFrmConvert::CountText(const TMessageTable& messages, int done, int total,
                               double secondsLeft) {
  const auto text = [&messages](const char* key, qint64 n, qint64 t) {
    return QString::fromStdString(messages.Text(key))
        .replace(QLatin1String("%n"), QString::number(n))
        .replace(QLatin1String("%t"), QString::number(t));
  };
  QString line = text("MS_Of", done, total);
  if (secondsLeft >= 0) {
    // Under a minute in steps of five seconds, else in whole minutes.
    const QString time =
        secondsLeft < 57.5
            ? text("MS_Seconds", std::max<qint64>(5, 5 * std::llround(std::ceil(secondsLeft / 5))),
                   0)
            : text("MS_Minutes", std::llround(secondsLeft / 60), 0);
    line += QStringLiteral(" \u00b7 ") +
            QString::fromStdString(messages.Text("MS_TimeLeft")).replace(QLatin1String("%s"), time);
  }
  return line;
}

void TFrmConvert::ShowRunPanel(int total) {
  runStartMs_ = QDateTime::currentMSecsSinceEpoch();
  runDone_ = 0;
  runTotal_ = 0;
  runLeft_ = -1;
  LabelStateCount->clear();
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
  // Several images at a time: the bar never moves back (the next item's name comes with the
  // count of the items done, while the workers' progress already stands beyond it).
  ProgressBarDo->setValue(std::max(ProgressBarDo->value(), position));
  // The time left, from the pace so far, once two seconds and a little of the work have passed.
  const double elapsed = (QDateTime::currentMSecsSinceEpoch() - runStartMs_) / 1000.0;
  const double fraction =
      ProgressBarDo->maximum() > 0 ? static_cast<double>(position) / ProgressBarDo->maximum() : 0;
  runLeft_ = elapsed >= 2 && fraction >= 0.02 ? elapsed * (1 - fraction) / fraction : -1;
  if (runTotal_ > 0) LabelStateCount->setText(CountText(messages_, runDone_, runTotal_, runLeft_));
  QApplication::processEvents();
}

void TFrmConvert::ShowRunEnd(const TRunResult& result, const TEndMessage& end) {
  ShowRunResults(result);
  QMessageBox::Icon icon = QMessageBox::Information;
  if (end.Kind == TMessageKind::Warning) icon = QMessageBox::Warning;
  if (end.Kind == TMessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, QString::fromStdString(end.Caption), QString::fromStdString(end.Text),
                  QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("RunEnd"));
  // The counts: converted and failed always, skipped and not done when there are any.
  QStringList counts = {Msg("MS_CountConverted", result.Converted),
                        Msg("MS_CountFailed", static_cast<qint64>(result.FailedFiles.size()))};
  if (!result.Skipped.empty()) {
    counts << Msg("MS_CountSkipped", static_cast<qint64>(result.Skipped.size()));
  }
  if (result.NotDone() > 0) counts << Msg("MS_CountNotDone", result.NotDone());
  box.setInformativeText(counts.join(QStringLiteral("    ")));
  if (!end.Detail.empty()) box.setDetailedText(QString::fromStdString(end.Detail));
  // The folder the outputs went to: that of the first output, else the destination.
  std::string folder = QFile::encodeName(ComboBoxPath->currentText()).toStdString();
  if (!result.Outputs.empty()) {
    folder = std::filesystem::path(result.Outputs.front().Output).parent_path().string();
  }
  QPushButton* open = nullptr;
  std::error_code ec;
  if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
    open = box.addButton(Msg("MS_OpenFolder"), QMessageBox::ActionRole);
    open->setObjectName(QStringLiteral("BtnOpenFolder"));
  }
  box.setDefaultButton(QMessageBox::Ok);
  runEnd_ = &box;
  box.exec();
  runEnd_ = nullptr;
  if (open != nullptr && box.clickedButton() == open) OpenWithDesktop(folder, true);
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
