// The source list's commands: adding by the open dialog, a folder, by dropping and through the
// page chooser, the check-all box, sorting, the selection commands, removal, the outcome of the
// last run on each entry and the thumbnail view.
//
// Adding reads each page's header on the work pool while the window goes on: the entries come in
// the order of the names, a batch at a time, so that adding thousands of files neither blocks the
// window nor makes the user wait for the last header before seeing the first entry.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

#include "app/core/output_options.h"
#include "app/core/source_files.h"
#include "app/dialogs/frm_cus_sel.h"
#include "app/dialogs/frm_multi_sel.h"
#include "app/dialogs/language_apply.h"
#include "app/ui/frm_convert.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "app/ui/thumbnails.h"
#include "app/ui/widgets.h"
#include "io/image_io.h"
#include "platform/app_folder.h"
#include "platform/work_pool.h"

namespace {

std::string ToPath(const QString& name) {
  return QFile::encodeName(name).toStdString();
}

// How long one turn of adding may hold the window up, in milliseconds, and how often the entries
// made go into the list (the list then lays out and paints its rows again).
constexpr int kAddSliceMs = 10;
constexpr int kAddInsertMs = 200;

// Every extension of a format, in both cases, as the patterns of a file dialog's filter.
QString Patterns(const std::vector<std::string>& extensions) {
  QStringList patterns;
  for (const std::string& extension : extensions) {
    const QString ext = QString::fromStdString(extension);
    patterns << QStringLiteral("*.") + ext.toLower() << QStringLiteral("*.") + ext.toUpper();
  }
  patterns.removeDuplicates();
  return patterns.join(' ');
}

// The open dialog's filters: every picture the formats that can be read know, then one line per
// format, then every file.
QStringList ImageFilesFilters(const QString& allPictures, const QString& allFiles) {
  std::set<std::string> every;
  QStringList formats;
  for (const TPictureFormat& format : PictureFormats()) {
    every.insert(format.Extensions.begin(), format.Extensions.end());
    formats << QStringLiteral("%1 (%2)").arg(QString::fromStdString(format.Name),
                                             Patterns(format.Extensions));
  }
  QStringList filters;
  filters << QStringLiteral("%1 (%2)").arg(
      allPictures, Patterns(std::vector<std::string>(every.begin(), every.end())));
  filters << formats;
  filters << allFiles + QStringLiteral(" (*)");
  return filters;
}

// Runs `work` on the work pool and keeps the window live until it has run. An exception it
// throws is thrown again here.
template <class F>
void RunOffThread(F&& work) {
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  qv::WorkPool::Shared().Submit([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done) loop.quit();
  });
  poll.start(10);
  if (!done) loop.exec();
  if (failure) std::rethrow_exception(failure);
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
  dialog.setNameFilters(ImageFilesFilters(Msg("MS_AllPictures"), Msg("MS_AllFiles")));
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList names = dialog.selectedFiles();
  if (names.isEmpty()) return;
  curPath_ = ToPath(QFileInfo(names.front()).absolutePath());
  AddFiles(names, 0);
}

void TFrmConvert::M_AddFolderClick() {
  if (busy_ != TBusy::Idle) return;
  const QString caption = M_AddFolder->text().remove(QStringLiteral("...")).remove('&');
  const QString folder = QFileDialog::getExistingDirectory(
      this, caption, QFile::decodeName(QByteArray::fromStdString(curPath_)));
  if (folder.isEmpty()) return;
  curPath_ = ToPath(folder);
  AddFiles({folder}, 0);
}

void TFrmConvert::FilesDropped(const QStringList& paths) {
  if (busy_ != TBusy::Idle) return;
  // Folders bring their pictures; every other file is tried, and the note names what was not.
  AddFiles(paths, 0);
}

void TFrmConvert::AddFiles(const QStringList& names, int page) {
  if (names.isEmpty() || busy_ != TBusy::Idle) return;
  TAddNote note;
  {
    BusyScope busy(*this, TBusy::Adding);
    AddSources(names, page, note);
    StatusPane->setText(
        QString::fromStdString(StatusPaneText(ComboBoxType->currentIndex(), messages_)));
  }
  if (!closeRequested_) ShowAddNote(note);
}

void TFrmConvert::AddSources(const QStringList& names, int page, TAddNote& note) {
  // Folders become the pictures in and below them (read off the window's thread: a large tree
  // takes a while).
  std::vector<std::string> files;
  const bool folders = std::any_of(names.begin(), names.end(),
                                   [](const QString& name) { return QFileInfo(name).isDir(); });
  const auto expand = [&files, &names] {
    for (const QString& name : names) {
      const std::string path = ToPath(name);
      if (QFileInfo(name).isDir()) {
        const std::vector<std::string> found = PictureFilesIn(path);
        files.insert(files.end(), found.begin(), found.end());
      } else {
        files.push_back(path);
      }
    }
  };
  if (folders) {
    RunOffThread(expand);
  } else {
    expand();
  }
  if (files.empty() || closeRequested_) return;

  int count = 1;
  int chosenPage = page;
  bool allPages = false;
  if (files.size() == 1) {
    count = CountImagesInFile(files.front());
    if (count > 1) {
      const TPageChoice choice = ChoosePages(page + 1, count);
      if (!choice.Accepted) return;
      chosenPage = choice.PageIndex;
      allPages = choice.AllPages;
    }
  }
  std::vector<TSourceJob> jobs;
  for (const std::string& file : files) {
    if (allPages) {
      for (int p = 0; p < count; ++p) jobs.push_back({file, p});
    } else {
      jobs.push_back({file, chosenPage});
    }
  }

  const bool hadEntries = ListViewFiles->Count() > 0;
  // One processor stays with the window.
  THeaderReader reader(std::move(jobs), std::max(1, qv::ProcessorCount() - 1));
  const qint64 total = static_cast<qint64>(reader.Count());
  // Entries made and not yet in the list. They go in a few times a second rather than at every
  // turn: each insertion makes the list lay out all its rows again.
  QList<QTreeWidgetItem*> made;
  QElapsedTimer sinceInsert;
  sinceInsert.start();
  const auto insert = [&] {
    if (made.isEmpty()) return;
    const bool suspended = suspendEvents_;
    suspendEvents_ = true;
    ListViewFiles->addTopLevelItems(made);
    suspendEvents_ = suspended;
    made.clear();
    sinceInsert.restart();
  };
  // Takes the headers that are ready, in order, for a short slice of time, so that the window
  // keeps answering.
  const auto take = [&] {
    QElapsedTimer clock;
    clock.start();
    size_t index = 0;
    TSourceHeader header;
    while (clock.elapsed() < kAddSliceMs && reader.TakeNext(index, header)) {
      const TSourceJob& job = reader.Job(index);
      const QString name = QFile::decodeName(QByteArray::fromStdString(job.FileName));
      if (!header.Ok()) {
        QString reason = QString::fromStdString(header.Reason);
        if (header.Unreadable == TUnreadable::Empty) reason = Msg("MS_EmptyFile");
        if (header.Unreadable == TUnreadable::NotPicture) reason = Msg("MS_NotPicture");
        note.Skipped << name + QStringLiteral(" \u2014 ") + reason;
        continue;
      }
      if (files.size() > 1 && header.PageCount > 1) {
        note.PagesLeft << name + QStringLiteral(" \u2014 ") + Msg("MS_PageCount", header.PageCount);
      }
      made << MakeEntry(name, job.Page, header);
    }
    // The first entries show at once, the rest every so often, the last ones at the end.
    if (ListViewFiles->Count() == 0 || sinceInsert.elapsed() >= kAddInsertMs || reader.Done()) {
      insert();
    }
    StatusPane->setText(
        Msg("MS_Adding", ListViewFiles->Count() + static_cast<qint64>(made.size()), total));
  };
  take();
  if (!reader.Done() && !closeRequested_) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
      take();
      if (reader.Done() || closeRequested_) loop.quit();
    });
    tick.start(10);
    loop.exec();
  }
  insert();  // what was made before a close
  if (RzCheckBoxSelAll->checkState() != Qt::Checked) {
    SetSelAllState(hadEntries ? Qt::PartiallyChecked : Qt::Checked);
  }
}

TSourceItem* TFrmConvert::MakeEntry(const QString& name, int page, const TSourceHeader& header) {
  const QFileInfo info(name);
  SourceItemData data;
  data.PageIndex = page;
  data.OriginalWidth = header.OriginalWidth;
  data.OriginalHeight = header.OriginalHeight;
  data.PageCount = header.PageCount;
  const QString folder = QFile::decodeName(
      QByteArray::fromStdString(qv::WithTrailingSeparator(ToPath(info.absolutePath()))));
  return new TSourceItem(info.fileName(),
                         SizeText(header.Width, header.Height, header.BitsPerPixel), folder, data,
                         PageText(data));
}

void TFrmConvert::ShowAddNote(const TAddNote& note) {
  if (note.Skipped.isEmpty() && note.PagesLeft.isEmpty()) return;
  if (addNote_ != nullptr) addNote_->close();
  // The first few of each kind in the message, every one in the details.
  constexpr int kShown = 8;
  QString text;
  QString detail;
  const auto part = [&](const char* key, const QStringList& lines) {
    if (lines.isEmpty()) return;
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += Msg(key);
    for (int i = 0; i < lines.size() && i < kShown; ++i) text += QLatin1Char('\n') + lines[i];
    if (lines.size() > kShown) text += QStringLiteral("\n…");
    if (!detail.isEmpty()) detail += QLatin1Char('\n');
    detail += Msg(key) + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
  };
  part("MS_Skipped", note.Skipped);
  part("MS_PagesLeft", note.PagesLeft);
  auto* box =
      new QMessageBox(QMessageBox::Information, Msg("MS_Info"), text, QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("AddNote"));
  box->setTextFormat(Qt::PlainText);
  if (note.Skipped.size() > kShown || note.PagesLeft.size() > kShown) box->setDetailedText(detail);
  box->setModal(false);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  addNote_ = box;  // a guarded pointer: it empties itself when the note is closed
  box->show();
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

// ---- the outcome of the last run ----------------------------------------------------------------

void TFrmConvert::ShowRunResults(const TRunResult& result) {
  for (int i = 0; i < ListViewFiles->Count() && i < static_cast<int>(result.Items.size()); ++i) {
    const TItemResult& item = result.Items[static_cast<size_t>(i)];
    const QString output = QFile::decodeName(QByteArray::fromStdString(item.Output));
    TSourceItem* entry = ListViewFiles->Entry(i);
    const QString detail =
        item.Outcome == TItemOutcome::Failed ? QString::fromStdString(item.Reason) : output;
    entry->SetResult(item.Outcome, ResultText(item.Outcome), detail);
  }
  UpdateListCommands();
}

QString TFrmConvert::ResultText(TItemOutcome outcome) const {
  switch (outcome) {
    case TItemOutcome::Converted:
      return Msg("MS_ResConverted");
    case TItemOutcome::Failed:
      return Msg("MS_ResFailed");
    case TItemOutcome::Skipped:
      return Msg("MS_ResSkipped");
    case TItemOutcome::NotDone:
      break;
  }
  return QString();
}

QString TFrmConvert::PageText(const SourceItemData& data) const {
  return data.PageCount > 1 ? Msg("MS_Of", data.PageIndex + 1, data.PageCount) : QString();
}

void TFrmConvert::RetranslateRows() {
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    TSourceItem* entry = ListViewFiles->Entry(i);
    entry->setText(kColumnPage, PageText(entry->Data()));
    entry->setText(kColumnResult, ResultText(entry->Outcome()));
  }
}

void TFrmConvert::M_SelFailedClick() {
  if (busy_ == TBusy::Running) return;
  const bool suspended = suspendEvents_;
  suspendEvents_ = true;
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    TSourceItem* entry = ListViewFiles->Entry(i);
    entry->SetChecked(entry->Outcome() == TItemOutcome::Failed);
  }
  suspendEvents_ = suspended;
  ListViewFilesClick();
}

// ---- rows or thumbnails -------------------------------------------------------------------------

void TFrmConvert::SetThumbnailView(bool thumbnails) {
  thumbnailView_ = thumbnails;
  {
    const QSignalBlocker buttonBlocker(BtnThumbnails);
    const QSignalBlocker actionBlocker(PM_Thumbnails);
    BtnThumbnails->setChecked(thumbnails);
    PM_Thumbnails->setChecked(thumbnails);
  }
  // The entries give their thumbnails only while the grid shows them, and the grid follows the
  // list only while it is shown (laying out thousands of entries that nobody sees would slow
  // every add).
  ListViewFiles->SetThumbnails(thumbnails ? thumbnails_ : nullptr);
  if (thumbnails && ListViewThumbs->model() != ListViewFiles->model()) {
    ListViewThumbs->setModel(ListViewFiles->model());
    ListViewThumbs->setSelectionModel(ListViewFiles->selectionModel());
  } else if (!thumbnails) {
    ListViewThumbs->setModel(nullptr);
  }
  ListViewFiles->setVisible(!thumbnails);
  ListViewThumbs->setVisible(thumbnails);
  if (TSourceItem* current = static_cast<TSourceItem*>(ListViewFiles->currentItem())) {
    const QModelIndex index =
        ListViewFiles->model()->index(ListViewFiles->indexOfTopLevelItem(current), kColumnFile);
    if (thumbnails) {
      ListViewThumbs->scrollTo(index);
    } else {
      ListViewFiles->scrollToItem(current);
    }
  }
}
