/*
 * TSourceItem is one row of the source tree. It holds its texts in fixed columns, a copy of the
 * page header data, an outcome and a process-wide id. Its file-column icon comes from the owning
 * list's thumbnail cache, and it sorts by the tree's sort column through CompareSourceTexts.
 * TSourceListView is that tree. TSourceThumbView is an icon view that hands its drag, drop and key
 * events to the list's Take… methods, so both views emit the same signals from the list.
 */
#include "app/ui/source_list.h"

#include <QCollator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QStyle>
#include <QUrl>

#include "app/ui/thumbnails.h"

namespace {

const QCollator& FileNameCollator() {
  // Built once on first use and shared by every comparison of the file column.
  static const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  return collator;
}

}  // namespace

TSourceItem::TSourceItem(const QString& fileName, const QString& sizeText, const QString& folder,
                         const SourceItemData& header, const QString& pageText) {
  // Ids start at 1 and only ever rise, so no two items made in one run share an id.
  static uint64_t lastId = 0;
  id_ = ++lastId;
  setText(kColumnFile, fileName);
  setText(kColumnSize, sizeText);
  setText(kColumnPath, folder);
  if (!pageText.isEmpty()) setText(kColumnPage, pageText);
  setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  setCheckState(kColumnFile, Qt::Checked);
  // Copied field by field because the unique_ptr makes SourceItemData non-copyable; a new item
  // therefore starts with no preview bitmap.
  data_.PageIndex = header.PageIndex;
  data_.OriginalWidth = header.OriginalWidth;
  data_.OriginalHeight = header.OriginalHeight;
  data_.PageCount = header.PageCount;
}

void TSourceItem::SetResult(TItemOutcome outcome, const QString& text, const QString& detail) {
  outcome_ = outcome;
  setText(kColumnResult, text);
  // The detail goes on every column, so hovering anywhere in the row shows it.
  for (int column = 0; column < columnCount(); ++column) setToolTip(column, detail);
}

QVariant TSourceItem::data(int column, int role) const {
  if (role == Qt::DecorationRole && column == kColumnFile) {
    const auto* list = static_cast<const TSourceListView*>(treeWidget());
    if (list != nullptr && list->Thumbnails() != nullptr) {
      // The cache key is the folder text followed directly by the file name, so the folder is
      // expected to end with its separator.
      return list->Thumbnails()->Get(Folder() + FileName(), data_.PageIndex);
    }
  }
  return QTreeWidgetItem::data(column, role);
}

bool TSourceItem::operator<(const QTreeWidgetItem& other) const {
  const QTreeWidget* tree = treeWidget();
  // An item not yet in a tree compares by file name.
  const int column = tree != nullptr ? tree->sortColumn() : kColumnFile;
  return CompareSourceTexts(column, text(column), other.text(column)) < 0;
}

int CompareSourceTexts(int column, const QString& a, const QString& b) {
  // Other columns compare as plain case-insensitive text, so in the size column "1024x768" sorts
  // before "800x600", because '1' precedes '8'.
  if (column == kColumnFile) return FileNameCollator().compare(a, b);
  return QString::compare(a, b, Qt::CaseInsensitive);
}

QString SizeText(int width, int height, int bitsPerPixel) {
  // For example, 640, 480 and 24 give "640x480  24bit", with two blanks before the depth.
  return QStringLiteral("%1x%2  %3bit").arg(width).arg(height).arg(bitsPerPixel);
}

void ParseSizeText(const QString& text, int& width, int& height) {
  // Any part that does not parse stays at −1. "640x480  24bit" gives 640 and 480; "1200", which
  // has no 'x', gives width 1200 and height −1.
  width = height = -1;
  const qsizetype x = text.indexOf('x');
  if (x < 0) {
    bool ok = false;
    const int value = text.toInt(&ok);
    width = ok ? value : -1;
    return;
  }
  bool ok = false;
  const int w = text.left(x).toInt(&ok);
  if (ok) width = w;
  const qsizetype blank = text.indexOf(' ', x + 1);
  const QString rest = blank < 0 ? text.mid(x + 1) : text.mid(x + 1, blank - x - 1);
  const int h = rest.toInt(&ok);
  if (ok) height = h;
}

QStringList DroppedLocalFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    // Only local files are kept; other URLs are dropped without notice.
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  return paths;
}

TSourceListView::TSourceListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("ListViewFiles"));
  setColumnCount(5);
  setHeaderLabels({QStringLiteral("    文件"), QStringLiteral("尺寸"), QStringLiteral("路径"),
                   QStringLiteral("页"), QStringLiteral("结果")});
  setColumnWidth(kColumnFile, 120);
  setColumnWidth(kColumnSize, 110);
  setColumnWidth(kColumnPage, 56);
  setColumnWidth(kColumnResult, 64);
  // The folder takes what the other columns leave.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(kColumnPath, QHeaderView::Stretch);
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setAllColumnsShowFocus(true);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(false);
}

TSourceItem* TSourceListView::Entry(int index) const {
  return static_cast<TSourceItem*>(topLevelItem(index));
}

void TSourceListView::SetHeaderBox(QWidget* box) {
  headerBox_ = box;
  // Parented to the header, so it sits over the first caption, whose leading blanks leave room for
  // it.
  box->setParent(header());
  PlaceHeaderBox();
  box->show();
}

void TSourceListView::PlaceHeaderBox() {
  if (headerBox_ == nullptr) return;
  // Only the tick box itself, left of the blanks that begin the first column's caption.
  const int width =
      headerBox_->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, headerBox_);
  const int height = headerBox_->sizeHint().height();
  // Placed at x = 2 and centred vertically, with the offset clamped at 0 when the header is
  // shorter than the box.
  headerBox_->setGeometry(2, std::max(0, (header()->height() - height) / 2), width, height);
}

void TSourceListView::updateGeometries() {
  // Placed again after every layout pass, since the header's height can change.
  QTreeWidget::updateGeometries();
  PlaceHeaderBox();
}

void TSourceListView::TakeFileDrag(QDropEvent* event) {
  if (!DroppedLocalFiles(event->mimeData()).isEmpty()) {
    // Accepting on both enter and every move is needed, or Qt stops offering the drop.
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TSourceListView::TakeFileDrop(QDropEvent* event) {
  const QStringList paths = DroppedLocalFiles(event->mimeData());
  if (paths.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  emit FilesDropped(paths);
}

bool TSourceListView::TakeListKey(QKeyEvent* event) {
  // A plain key or one from the keypad is handled; any other modifier leaves the key to the view's
  // default handling.
  if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier) {
    return false;
  }
  if (event->key() == Qt::Key_Delete) {
    emit DeletePressed();
    return true;
  }
  if (event->key() == Qt::Key_Insert) {
    emit InsertPressed();
    return true;
  }
  return false;
}

void TSourceListView::dragEnterEvent(QDragEnterEvent* event) {
  TakeFileDrag(event);
}

void TSourceListView::dragMoveEvent(QDragMoveEvent* event) {
  TakeFileDrag(event);
}

void TSourceListView::dropEvent(QDropEvent* event) {
  TakeFileDrop(event);
}

void TSourceListView::keyPressEvent(QKeyEvent* event) {
  if (!TakeListKey(event)) QTreeWidget::keyPressEvent(event);
}

TSourceThumbView::TSourceThumbView(TSourceListView* list, QWidget* parent)
    : QListView(parent), list_(list) {
  setObjectName(QStringLiteral("ListViewThumbs"));
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setLayoutMode(QListView::Batched);
  setBatchSize(500);
  setUniformItemSizes(true);
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(false);
  setSpacing(4);
}

void TSourceThumbView::dragEnterEvent(QDragEnterEvent* event) {
  list_->TakeFileDrag(event);
}

void TSourceThumbView::dragMoveEvent(QDragMoveEvent* event) {
  list_->TakeFileDrag(event);
}

void TSourceThumbView::dropEvent(QDropEvent* event) {
  list_->TakeFileDrop(event);
}

void TSourceThumbView::keyPressEvent(QKeyEvent* event) {
  // Delete and Insert become the list's signals; any other key gets the icon view's default
  // handling.
  if (!list_->TakeListKey(event)) QListView::keyPressEvent(event);
}
