// The source list: a checked report view of five columns (file, size, folder, page, result of the
// last run), one entry per image or page, each owning its SourceItemData. Files dropped from a
// file manager arrive whole (every path as the drop carries it, of any length) through
// FilesDropped. A second view, TSourceThumbView, shows the same entries as a grid of thumbnails.
#pragma once

#include <QListView>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdint>

#include "app/core/run_host.h"
#include "app/ui/source_item_data.h"

inline constexpr int kColumnFile = 0;
inline constexpr int kColumnSize = 1;
inline constexpr int kColumnPath = 2;
inline constexpr int kColumnPage = 3;
inline constexpr int kColumnResult = 4;

class TThumbnails;

// One entry. Sorting compares the file column with the locale's case-insensitive collation and
// the size and path columns as texts, case-insensitively by character codes (so "1024x768"
// sorts before "800x600").
class TSourceItem : public QTreeWidgetItem {
 public:
  TSourceItem(const QString& fileName, const QString& sizeText, const QString& folder,
              const SourceItemData& header, const QString& pageText = QString());

  SourceItemData& Data() { return data_; }
  const SourceItemData& Data() const { return data_; }
  bool Checked() const { return checkState(kColumnFile) == Qt::Checked; }
  void SetChecked(bool checked) {
    setCheckState(kColumnFile, checked ? Qt::Checked : Qt::Unchecked);
  }
  QString FileName() const { return text(kColumnFile); }
  QString SizeText() const { return text(kColumnSize); }
  QString Folder() const { return text(kColumnPath); }
  // The outcome of the last run, its text in the result column, and the detail (the output, or
  // why it failed) as the row's tool tip.
  void SetResult(TItemOutcome outcome, const QString& text, const QString& detail);
  TItemOutcome Outcome() const { return outcome_; }
  // With thumbnails on, the file column's picture is the entry's thumbnail.
  QVariant data(int column, int role) const override;
  // A number no other entry of this run of the program has had: code that processes window
  // events finds its entry again by it, as the entry may have been removed meanwhile.
  uint64_t Id() const { return id_; }

  bool operator<(const QTreeWidgetItem& other) const override;

 private:
  SourceItemData data_;
  uint64_t id_;
  TItemOutcome outcome_ = TItemOutcome::NotDone;
};

// Compares two cell texts of `column` as the list sorts them (<0, 0, >0).
int CompareSourceTexts(int column, const QString& a, const QString& b);

// The size column: width, "x", height, two blanks, bits per pixel, "bit" ("800x600  24bit").
QString SizeText(int width, int height, int bitsPerPixel);
// Width and height read back from a size text: the width is the text before the first "x", the
// height the text between that "x" and the first blank; each -1 when missing or not a number.
void ParseSizeText(const QString& text, int& width, int& height);

class TSourceListView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TSourceListView(QWidget* parent);

  int Count() const { return topLevelItemCount(); }
  TSourceItem* Entry(int index) const;
  // A widget kept at the left end of the header (the check-all box).
  void SetHeaderBox(QWidget* box);
  // Where the entries' thumbnails come from; none shows no pictures.
  void SetThumbnails(TThumbnails* thumbnails) { thumbnails_ = thumbnails; }
  TThumbnails* Thumbnails() const { return thumbnails_; }

  // Drags, drops and the Delete and Insert keys, for this list and for a view of its entries
  // (the thumbnails): a drag of local files is taken; a drop emits FilesDropped; the two keys
  // emit their signals (true when the key was one of them).
  void TakeFileDrag(QDropEvent* event);
  void TakeFileDrop(QDropEvent* event);
  bool TakeListKey(QKeyEvent* event);

 signals:
  // Local files dropped onto the list, every path whole, in the order of the drop.
  void FilesDropped(const QStringList& paths);
  // Delete and Insert pressed in the list.
  void DeletePressed();
  void InsertPressed();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void updateGeometries() override;

 private:
  void PlaceHeaderBox();

  QWidget* headerBox_ = nullptr;
  TThumbnails* thumbnails_ = nullptr;
};

// The entries of a source list as a grid of thumbnails with their names and check boxes: shown
// over the list's own model and selection, the same entries, check marks and selection as the
// list; its drops and keys are the list's.
class TSourceThumbView : public QListView {
  Q_OBJECT

 public:
  TSourceThumbView(TSourceListView* list, QWidget* parent);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TSourceListView* list_;
};

// The local file paths a drop carries (non-local URLs are left out).
QStringList DroppedLocalFiles(const QMimeData* mime);
