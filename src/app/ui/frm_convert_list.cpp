// The source list's commands: adding by the open dialog, by dropping and through the page
// chooser, the check-all box, sorting, the selection commands and removal.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <algorithm>
#include <set>

#include "app/dialogs/frm_cus_sel.h"
#include "app/dialogs/frm_multi_sel.h"
#include "app/dialogs/language_apply.h"
#include "app/ui/frm_convert.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/widgets.h"
#include "io/format_registry.h"
#include "platform/app_folder.h"

namespace {

std::string ToPath(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

// The open dialog's filter: every extension of a format that can be read, in both cases.
QString ImageFilesFilter() {
  std::set<QString> patterns;
  for (const TImFileFormatInfo& info : qv::FormatRegistry::Instance().Entries()) {
    if (!info.CanRead()) continue;
    for (const QString& ext :
         QString::fromStdString(info.Extensions).split(';', Qt::SkipEmptyParts)) {
      patterns.insert(QStringLiteral("*.") + ext.toLower());
      patterns.insert(QStringLiteral("*.") + ext.toUpper());
    }
  }
  QStringList list(patterns.begin(), patterns.end());
  return QStringLiteral("(%1)").arg(list.join(' '));
}

}  // namespace

// ---- adding -------------------------------------------------------------------------------------

void TFrmConvert::M_AddSourceFilesClick() {
  if (busy_ != TBusy::Idle) return;
  QApplication::processEvents();
  QFileDialog dialog(this, Msg("MS_Open"), QFile::decodeName(QByteArray::fromStdString(curPath_)));
  dialog.setFont(font());  // a dialog window does not take the window's font by itself
  dialog.setObjectName(QStringLiteral("OpenImageDialog1"));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilter(ImageFilesFilter());
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList names = dialog.selectedFiles();
  if (names.isEmpty()) return;
  curPath_ = ToPath(QFileInfo(names.front()).absolutePath());
  AddFiles(names, 0);
}

void TFrmConvert::FilesDropped(const QStringList& paths) {
  if (busy_ != TBusy::Idle) return;
  QStringList kept;
  for (const QString& path : paths) {
    if (IsReadableImageFile(ToPath(path))) kept << path;  // folders and other files are ignored
  }
  AddFiles(kept, 0);
}

void TFrmConvert::AddFiles(const QStringList& names, int page) {
  if (names.isEmpty() || busy_ != TBusy::Idle) return;
  BusyScope busy(*this, TBusy::Adding);
  int count = 1;
  int chosenPage = page;
  bool allPages = false;
  if (names.size() == 1) {
    count = CountImagesInFile(ToPath(names.front()));
    if (count > 1) {
      const TPageChoice choice = ChoosePages(page + 1, count);
      if (!choice.Accepted) return;
      chosenPage = choice.PageIndex;
      allPages = choice.AllPages;
    }
  }

  const bool hadEntries = ListViewFiles->Count() > 0;
  ListViewFiles->setUpdatesEnabled(false);
  bool ok = true;
  for (const QString& name : names) {
    QApplication::processEvents();
    if (closeRequested_) break;
    if (allPages) {
      for (int p = 0; p < count && ok; ++p) ok = AddEntry(name, p);
    } else {
      ok = AddEntry(name, chosenPage);
    }
    if (!ok) break;
  }
  ListViewFiles->setUpdatesEnabled(true);
  if (RzCheckBoxSelAll->checkState() != Qt::Checked) {
    SetSelAllState(hadEntries ? Qt::PartiallyChecked : Qt::Checked);
  }
}

bool TFrmConvert::AddEntry(const QString& name, int page) {
  try {
    TIOParams& params = ImageIO1.Params();
    params.SetDefaultParams();
    params.SetPageIndex(page);
    ImageIO1.ReadHeader(ToPath(name));
    if (params.FileType == fmtUnknown) return true;  // not an image: nothing to add
    const QFileInfo info(name);
    SourceItemData header;
    header.PageIndex = page;
    header.OriginalWidth = params.OriginalWidth > 0 ? params.OriginalWidth : params.Width;
    header.OriginalHeight = params.OriginalHeight > 0 ? params.OriginalHeight : params.Height;
    const QString folder = QFile::decodeName(
        QByteArray::fromStdString(qv::WithTrailingSeparator(ToPath(info.absolutePath()))));
    auto* entry = new TSourceItem(
        info.fileName(),
        SizeText(params.Width, params.Height, params.BitsPerSample * params.SamplesPerPixel),
        folder, header);
    const bool suspended = suspendEvents_;
    suspendEvents_ = true;
    ListViewFiles->addTopLevelItem(entry);
    suspendEvents_ = suspended;
    return true;
  } catch (...) {
    return false;
  }
}

TPageChoice TFrmConvert::ChoosePages(int initialNumber, int count) {
  TFrmMultiSel dialog(this);
  ApplyDialogLanguage(&dialog, language_, languagesFolder_);
  dialog.SetImageCount(count);
  dialog.SetImageNumber(initialNumber);
  TPageChoice choice;
  choice.Accepted = dialog.exec() == QDialog::Accepted;
  choice.PageIndex = dialog.ImageNumber() - 1;
  choice.AllPages = dialog.AllImages();
  return choice;
}

// ---- check marks --------------------------------------------------------------------------------

int TFrmConvert::CheckedCount() const {
  int count = 0;
  for (int i = 0; i < ListViewFiles->Count(); ++i) count += ListViewFiles->Entry(i)->Checked();
  return count;
}

void TFrmConvert::SetSelAllState(Qt::CheckState state) {
  selAllTag_ = -1;
  RzCheckBoxSelAll->setTristate(state == Qt::PartiallyChecked);
  RzCheckBoxSelAll->setCheckState(state);
  selAllTag_ = 0;
}

void TFrmConvert::SetAllChecked(bool checked) {
  const bool suspended = suspendEvents_;
  suspendEvents_ = true;
  for (int i = 0; i < ListViewFiles->Count(); ++i) ListViewFiles->Entry(i)->SetChecked(checked);
  suspendEvents_ = suspended;
}

void TFrmConvert::RzCheckBoxSelAllClick() {
  if (selAllTag_ != 0 || busy_ == TBusy::Running) return;
  RzCheckBoxSelAll->setTristate(false);
  if (RzCheckBoxSelAll->checkState() == Qt::Unchecked) {
    SetAllChecked(false);
  } else if (RzCheckBoxSelAll->checkState() == Qt::Checked) {
    SetAllChecked(true);
  }
}

void TFrmConvert::ListViewFilesClick() {
  const int count = ListViewFiles->Count();
  const int checked = CheckedCount();
  if (count == 0 || checked == 0) {
    SetSelAllState(Qt::Unchecked);
  } else if (checked == count) {
    SetSelAllState(Qt::Checked);
  } else {
    SetSelAllState(Qt::PartiallyChecked);
  }
}

void TFrmConvert::M_SelAllClick() {
  if (busy_ == TBusy::Running) return;
  SetAllChecked(true);
  SetSelAllState(Qt::Checked);
}

void TFrmConvert::M_SelNoneClick() {
  if (busy_ == TBusy::Running) return;
  SetAllChecked(false);
  SetSelAllState(Qt::Unchecked);
}

void TFrmConvert::M_SelDClick() {
  if (busy_ == TBusy::Running) return;
  const bool suspended = suspendEvents_;
  suspendEvents_ = true;
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    TSourceItem* entry = ListViewFiles->Entry(i);
    entry->SetChecked(!entry->Checked());
  }
  suspendEvents_ = suspended;
  const Qt::CheckState state = RzCheckBoxSelAll->checkState();
  if (state == Qt::Unchecked) {
    SetSelAllState(Qt::Checked);
  } else if (state == Qt::Checked) {
    SetSelAllState(Qt::Unchecked);
  }
}

void TFrmConvert::SelectBySize(bool wider) {
  const bool suspended = suspendEvents_;
  suspendEvents_ = true;
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    TSourceItem* entry = ListViewFiles->Entry(i);
    int width = -1, height = -1;
    ParseSizeText(entry->SizeText(), width, height);
    const bool sized = width > 0 && height > 0;
    entry->SetChecked(sized && (wider ? width >= height : height >= width));
  }
  suspendEvents_ = suspended;
  ListViewFilesClick();
}

void TFrmConvert::M_SelWidthClick() {
  if (busy_ == TBusy::Running) return;
  SelectBySize(true);
}

void TFrmConvert::M_SelHeightClick() {
  if (busy_ == TBusy::Running) return;
  SelectBySize(false);
}

void TFrmConvert::M_SelCusClick() {
  if (busy_ == TBusy::Running) return;
  ShowCustomSelection(M_SelCus->text());
}

void TFrmConvert::ShowCustomSelection(const QString& caption) {
  if (frmCusSel_ == nullptr) {
    TCusSelHost host;
    host.Count = [this] { return ListViewFiles->Count(); };
    host.Caption = [this](int i) { return ListViewFiles->Entry(i)->FileName(); };
    host.Size = [this](int i, int& width, int& height) {
      ParseSizeText(ListViewFiles->Entry(i)->SizeText(), width, height);
    };
    host.SetChecked = [this](int i, bool checked) {
      const bool suspended = suspendEvents_;
      suspendEvents_ = true;
      ListViewFiles->Entry(i)->SetChecked(checked);
      suspendEvents_ = suspended;
    };
    host.Applied = [this] { ListViewFilesClick(); };
    host.NoCriterion = [this] {
      ShowMessage(TMessageKind::Information, messages_.Text("MS_Info"),
                  messages_.Text("MS_SelItem"));
    };
    frmCusSel_ = new TFrmCusSel(this, std::move(host));
  }
  frmCusSel_->setWindowTitle(caption);
  ApplyDialogLanguage(frmCusSel_, language_, languagesFolder_);
  frmCusSel_->show();
  frmCusSel_->raise();
}

void TFrmConvert::PopupMenuListPopup() {
  UpdateListCommands();
}

void TFrmConvert::M_ConvertClick() {
  UpdateListCommands();
}

// ---- sorting ------------------------------------------------------------------------------------

void TFrmConvert::ListViewFilesColumnClick(int column) {
  if (busy_ == TBusy::Running) return;
  if (column == sortColumn_) {
    sortAscending_ = !sortAscending_;
  } else {
    sortColumn_ = column;
    sortAscending_ = true;
  }
  ListViewFiles->header()->setSortIndicatorShown(true);
  ListViewFiles->sortItems(column, sortAscending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// ---- removal ------------------------------------------------------------------------------------

void TFrmConvert::M_DeleteSelectedClick() {
  if (busy_ != TBusy::Idle) return;
  if (!Confirm(Msg("MS_Confirm"), Msg("MS_Del1"))) return;
  RemoveEntries(true);
  SetSelAllState(Qt::Unchecked);
}

void TFrmConvert::M_DeleteAllClick() {
  if (busy_ != TBusy::Idle) return;
  if (!Confirm(Msg("MS_Confirm"), Msg("MS_Del2"))) return;
  RemoveEntries(false);
  SetSelAllState(Qt::Unchecked);
}

void TFrmConvert::RemoveEntries(bool checkedOnly) {
  ListViewFiles->setUpdatesEnabled(false);
  for (int i = ListViewFiles->Count() - 1; i >= 0; --i) {
    if (!checkedOnly || ListViewFiles->Entry(i)->Checked()) RemoveEntry(i);
  }
  ListViewFiles->setUpdatesEnabled(true);
}

void TFrmConvert::RemoveEntry(int index) {
  auto* entry = static_cast<TSourceItem*>(ListViewFiles->takeTopLevelItem(index));
  if (entry == nullptr) return;
  // The preview never keeps a bitmap of an entry that is gone.
  if (currentPreview_ != nullptr && entry->Data().PreviewBitmap.get() == currentPreview_) {
    currentPreview_ = nullptr;
    ClearPreview();
  }
  delete entry;
}
