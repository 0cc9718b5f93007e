// The preview pane: the selected entry as it is, as it will look after conversion, or nothing,
// with the output size in the pane's header. It works on a reduced copy of the image that is
// decoded at about 500 pixels the first time the entry is shown and kept with the entry.
//
// Decoding processes window events (the progress strip moves and the window stays live), so the
// list can change under a decode: the image is decoded into a bitmap of its own and attached to
// its entry only when the entry, looked up again by its id, still exists. A decode starts from the
// event loop, never inside the list's own selection signal, so that a list changed meanwhile is
// never in the middle of its own bookkeeping. Only one decode runs at a time; a selection change
// during a decode is noted, and when the decode ends the preview shows whatever is selected then.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <memory>
#include <string>
#include <utility>

#include "app/core/conversion_run.h"
#include "app/core/output_options.h"
#include "app/core/pipeline.h"
#include "app/ui/frm_convert.h"
#include "app/ui/image_view.h"
#include "app/ui/source_list.h"
#include "io/image_io.h"

void TFrmConvert::ConnectPreview() {
  connect(ComboBoxView, &QComboBox::currentIndexChanged, this, &TFrmConvert::ComboBoxViewChange);
  // One call for the entries that lost the selection and one for an entry that gained it (the
  // current one when it is among them): every further call would only clear the pane again, and
  // a range of thousands of entries would repaint it thousands of times.
  connect(ListViewFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            const auto entryOf = [this](const QModelIndex& index) -> TSourceItem* {
              return index.isValid() && !index.parent().isValid()
                         ? ListViewFiles->Entry(index.row())
                         : nullptr;
            };
            // Entries that lose the selection may be in the middle of their destruction.
            if (!deselected.isEmpty()) ListViewFilesSelectItem(nullptr, false);
            TSourceItem* gained = nullptr;
            for (const QModelIndex& index : selected.indexes()) {
              TSourceItem* entry = entryOf(index);
              if (entry == nullptr) continue;
              gained = entry;
              if (entry == ListViewFiles->currentItem()) break;
            }
            if (gained != nullptr) ListViewFilesSelectItem(gained, true);
          });
}

void TFrmConvert::ListViewFilesSelectItem(TSourceItem* entry, bool selected) {
  if (entry == nullptr) selected = false;
  if (selected) selectedCaption_ = entry->FileName();
  const int mode = ComboBoxView->currentIndex();
  if (mode != 0 && mode != 1) return;
  ClearPreview();
  currentPreview_ = nullptr;
  if (previewDecoding_) {
    // Served when the running decode ends.
    previewPending_ = true;
    return;
  }
  if (!selected || !entry->isSelected() || SoleSelectedEntry() != entry) return;
  if (entry->Data().PreviewBitmap) {
    ShowCurrentPreview(entry);
  } else if (!previewScheduled_) {
    // The decode processes window events, so it starts once the list has finished handling the
    // selection, and takes the entry that is selected then.
    previewScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
      previewScheduled_ = false;
      const int viewMode = ComboBoxView->currentIndex();
      if (previewDecoding_ || currentPreview_ != nullptr || (viewMode != 0 && viewMode != 1)) {
        return;
      }
      if (TSourceItem* selectedEntry = SoleSelectedEntry()) PreviewEntry(selectedEntry);
    });
  }
}

void TFrmConvert::ShowCurrentPreview(TSourceItem* entry) {
  currentPreview_ = entry->Data().PreviewBitmap.get();
  currentWidth_ = entry->Data().OriginalWidth;
  currentHeight_ = entry->Data().OriginalHeight;
  currentSource_ = QFile::encodeName(entry->Folder() + entry->FileName()).toStdString();
  currentPageIndex_ = entry->Data().PageIndex;
  ShowCurrentPreview(ComboBoxView->currentIndex());
}

void TFrmConvert::ShowCurrentPreview(int mode) {
  ShowPreview(currentPreview_, WatermarkBitmap(), mode, currentWidth_, currentHeight_);
}

bool TFrmConvert::KeepsCurrentJpeg(const TConvertOptions& options) const {
  if (currentSource_.empty()) return false;
  const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(options.ComboBoxType);
  if (!encoder) return false;
  TImageIO reader;
  SetReadingOptions(options, reader.Params());
  return CopiesJpegAsIs(options, WatermarkBitmap(), currentSource_, currentPageIndex_,
                        EncoderInfo(*encoder).FormatId, reader);
}

const TImBitmap* TFrmConvert::WatermarkBitmap() const {
  return ImageWM->IsEmpty() ? nullptr : &ImageWM->Bitmap();
}

void TFrmConvert::PreviewEntry(TSourceItem* entry) {
  previewDecoding_ = true;
  while (entry != nullptr) {
    previewPending_ = false;
    if (!entry->Data().PreviewBitmap) {
      const uint64_t id = entry->Id();
      const std::string fileName =
          QFile::encodeName(entry->Folder() + entry->FileName()).toStdString();
      const int pageIndex = entry->Data().PageIndex;
      int width = entry->Data().OriginalWidth;
      int height = entry->Data().OriginalHeight;
      // A failed load leaves an empty bitmap: the entry is not decoded again.
      auto bitmap = std::make_unique<TImBitmap>();
      TImageIO reader;
      SetReadingOptions(CurrentOptions(), reader.Params());
      ShowPreviewProgress();
      LoadSourceImage(fileName, *bitmap, width, height, true, pageIndex, &reader,
                      [this](int percent) { UpdatePreviewProgress(percent); });
      HidePreviewProgress();
      entry = EntryById(id);
      if (entry != nullptr && !entry->Data().PreviewBitmap) {
        entry->Data().PreviewBitmap = std::move(bitmap);
        entry->Data().OriginalWidth = width;
        entry->Data().OriginalHeight = height;
      }
    }
    if (previewPending_) {
      // The selection changed meanwhile: show what is selected now.
      const int mode = ComboBoxView->currentIndex();
      entry = mode == 0 || mode == 1 ? SoleSelectedEntry() : nullptr;
      continue;
    }
    if (entry != nullptr) ShowCurrentPreview(entry);
    break;
  }
  previewDecoding_ = false;
  if (closeRequested_ && busy_ == TBusy::Idle) QTimer::singleShot(0, this, &QWidget::close);
}

TSourceItem* TFrmConvert::EntryById(uint64_t id) const {
  for (int i = 0; i < ListViewFiles->Count(); ++i) {
    TSourceItem* entry = ListViewFiles->Entry(i);
    if (entry->Id() == id) return entry;
  }
  return nullptr;
}

TSourceItem* TFrmConvert::SoleSelectedEntry() const {
  const QList<QTreeWidgetItem*> selected = ListViewFiles->selectedItems();
  return selected.size() == 1 ? static_cast<TSourceItem*>(selected.front()) : nullptr;
}

void TFrmConvert::ShowPreview(const TImBitmap* bitmap, const TImBitmap* watermark, int mode, int w,
                              int h) {
  if (suspendPreview_ || bitmap == nullptr) return;
  const QString size = Msg("MS_Size") + QLatin1Char(' ');
  switch (mode) {
    case 0:
      ImagePrev->Assign(*bitmap);
      LabelOutputSize->setText(size + QStringLiteral("%1x%2").arg(w).arg(h));
      break;
    case 1: {
      const TConvertOptions options = CurrentOptions();
      TImBitmap& shown = ImagePrev->Bitmap();
      shown.Assign(bitmap);
      ProcessImage(options, shown, watermark, w, h, true);
      // Transparency as the output format stores it (none, or GIF's two levels).
      TRunItem item;
      item.Caption = currentSource_;
      std::string extension;
      int format = fmtUnknown;
      OutputFormatOf(options, item, extension, format);
      AlphaAsWritten(shown, format, options.PanelBackground);
      // WebP, AVIF, HEIC and JPEG XL show what their coding at the chosen quality leaves of the
      // picture; a JPEG source whose data a JPEG XL file takes as it is shows unchanged.
      previewCoded_ = !KeepsCurrentJpeg(options) && ShowCodedResult(options, shown);
      ImagePrev->Update();
      // The label gives the full size of the output, not the reduced preview's.
      const TTargetSize output = OutputSize(options, w, h);
      LabelOutputSize->setText(size + QStringLiteral("%1x%2").arg(output.Width).arg(output.Height));
      break;
    }
    default:
      ImagePrev->Clear();
      LabelOutputSize->setText(size + QStringLiteral("N/A"));
      return;
  }
  ImagePrev->repaint();
}

void TFrmConvert::ClearPreview() {
  if (!ImagePrev->IsEmpty()) ImagePrev->Clear();
  LabelOutputSize->setText(Msg("MS_Size") + QStringLiteral(" N/A"));
  // Paint the emptied pane now, before a decode that may follow takes its time. Only painting:
  // the callers are inside the list's own signals, where other events must not run.
  ImagePrev->repaint();
  LabelOutputSize->repaint();
}

void TFrmConvert::ComboBoxViewChange() {
  if (currentPreview_ != nullptr) {
    ShowCurrentPreview(ComboBoxView->currentIndex());
  } else {
    ClearPreview();
  }
}

// ---- progress strip while a preview image is decoded --------------------------------------------

void TFrmConvert::ShowPreviewProgress() {
  ProgressBarPreview->setValue(0);
  PanelProgress->move((PanelPreview->width() - PanelProgress->width()) / 2,
                      (PanelPreview->height() - PanelProgress->height()) / 2);
  PanelProgress->raise();
  PanelProgress->show();
  QApplication::processEvents();
}

void TFrmConvert::UpdatePreviewProgress(int percent) {
  ProgressBarPreview->setValue(percent);
  QApplication::processEvents();
}

void TFrmConvert::HidePreviewProgress() {
  PanelProgress->hide();
  QApplication::processEvents();
}
