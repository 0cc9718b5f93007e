/*
 * Applies one window's section of a language file to that window's widgets. ApplyLanguageFile
 * reads the lines of the section named after the window's objectName and looks up each line's
 * component by objectName among the window's own descendants. It then dispatches on the property
 * name to a setter for captions, hints, item lists, column headers or integer properties. Lines
 * are applied in file order, so a bad integer returns false at once and leaves the earlier lines
 * in place. ApplyDialogLanguage sets the language font first and applies the file only when
 * qv::IsLanguageName accepts the language.
 */
#include "app/dialogs/language_apply.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVariant>

#include "app/core/language_file.h"

namespace {

// Uses the string's explicit size rather than a terminator.
QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList ToList(const std::string& value) {
  QStringList list;
  for (const std::string& item : qv::SplitLanguageList(value)) list.append(Q(item));
  return list;
}

// True when `object` belongs to `window` and not to another window inside it (a dialog parented
// to the window has components of the same names).
bool BelongsTo(const QObject* object, const QObject* window) {
  // The walk starts at the parent, so an object is never its own owner. The first dialog or main
  // window met before `window` means the object belongs to that inner window instead.
  for (const QObject* p = object->parent(); p != nullptr; p = p->parent()) {
    if (p == window) return true;
    if (qobject_cast<const QDialog*>(p) != nullptr ||
        qobject_cast<const QMainWindow*>(p) != nullptr) {
      return false;
    }
  }
  // Reaching the top without meeting `window` means the object lies outside it.
  return false;
}

QObject* FindComponent(QWidget* window, const QString& name) {
  // An empty component name addresses the window itself.
  if (name.isEmpty()) return window;
  // findChildren searches recursively, so objects of nested windows are filtered out. Where
  // several objects share a name, the first one that belongs wins.
  for (QObject* object : window->findChildren<QObject*>(name)) {
    if (BelongsTo(object, window)) return object;
  }
  return nullptr;
}

// The tab widget whose page `widget` is, or none.
QTabWidget* TabWidgetOf(QWidget* widget) {
  // A QTabWidget keeps its pages in an internal QStackedWidget. A page's parent is therefore the
  // stack, and the stack's parent is the tab widget. indexOf confirms the widget really is one of
  // its tabs.
  auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget());
  if (stack == nullptr) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (tabs == nullptr || tabs->indexOf(widget) < 0) return nullptr;
  return tabs;
}

// The casts go from specific to general. QMenu is itself a QWidget, so it must be tested before
// the last branch. That last branch only handles tab pages and top-level windows; any other widget
// is left unchanged.
void SetCaption(QObject* object, const QString& text) {
  if (auto* action = qobject_cast<QAction*>(object)) {
    action->setText(text);
  } else if (auto* menu = qobject_cast<QMenu*>(object)) {
    menu->setTitle(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(object)) {
    label->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
    group->setTitle(text);
  } else if (auto* widget = qobject_cast<QWidget*>(object)) {
    if (QTabWidget* tabs = TabWidgetOf(widget)) {
      tabs->setTabText(tabs->indexOf(widget), text);
    } else if (widget->isWindow()) {
      widget->setWindowTitle(text);
    }
  }
}

void SetHint(QObject* object, const QString& text) {
  if (auto* action = qobject_cast<QAction*>(object)) {
    action->setToolTip(text);
  } else if (auto* widget = qobject_cast<QWidget*>(object)) {
    widget->setToolTip(text);
  }
}

// New item texts; the chosen item stays chosen while there is one at its place. A list of as
// many items keeps what its items carry besides their texts (pictures, values).
void SetItems(QObject* object, const QStringList& items) {
  if (auto* combo = qobject_cast<QComboBox*>(object)) {
    // Blocks signals so that retexting, clearing and refilling do not reach the dialog's change
    // handlers.
    const QSignalBlocker blocker(combo);
    // With the same count only the texts change, so icons, item data and the current index
    // survive.
    if (combo->count() == items.size()) {
      for (int i = 0; i < items.size(); ++i) combo->setItemText(i, items[i]);
      return;
    }
    // With a different count the list is rebuilt. For example, index 1 with 2 new items stays 1,
    // while index 3 becomes -1 (nothing chosen).
    const int index = combo->currentIndex();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(index < combo->count() ? index : -1);
  } else if (auto* list = qobject_cast<QListWidget*>(object)) {
    const QSignalBlocker blocker(list);
    const int row = list->currentRow();
    list->clear();
    list->addItems(items);
    // A row past the end of the new list is not restored.
    if (row < list->count()) list->setCurrentRow(row);
  } else if (object->metaObject()->indexOfProperty("Items") >= 0) {
    object->setProperty("Items", items);
  }
}

void SetColumns(QObject* object, const QStringList& captions) {
  auto* view = qobject_cast<QAbstractItemView*>(object);
  if (view == nullptr || view->model() == nullptr) return;
  QAbstractItemModel* model = view->model();
  // Only existing columns get captions. For example, 3 captions on a 2-column model set 2 headers,
  // and no columns are added.
  const int count = std::min(static_cast<int>(captions.size()), model->columnCount());
  for (int i = 0; i < count; ++i) model->setHeaderData(i, Qt::Horizontal, captions[i]);
}

enum class TIntegerProperty { None, Left, Top, Width, Height, Dynamic };

TIntegerProperty IntegerProperty(const std::string& name) {
  if (name == "Left") return TIntegerProperty::Left;
  if (name == "Top") return TIntegerProperty::Top;
  if (name == "Width") return TIntegerProperty::Width;
  if (name == "Height") return TIntegerProperty::Height;
  // Tag and HelpContext have no widget counterpart, so they become dynamic properties under the
  // same name.
  if (name == "Tag" || name == "HelpContext") return TIntegerProperty::Dynamic;
  return TIntegerProperty::None;
}

// Left and Top move the current geometry and keep its size. Width and Height keep the top-left
// corner. Objects that are not widgets ignore geometry values.
void SetInteger(QObject* object, TIntegerProperty which, const std::string& name, int value) {
  if (which == TIntegerProperty::Dynamic) {
    object->setProperty(name.c_str(), value);
    return;
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return;
  QRect r = widget->geometry();
  switch (which) {
    case TIntegerProperty::Left:
      r.moveLeft(value);
      break;
    case TIntegerProperty::Top:
      r.moveTop(value);
      break;
    case TIntegerProperty::Width:
      r.setWidth(value);
      break;
    case TIntegerProperty::Height:
      r.setHeight(value);
      break;
    default:
      break;
  }
  widget->setGeometry(r);
}

}  // namespace

bool ApplyLanguageFile(QWidget* window, const std::string& file) {
  // The section name comes from the window's objectName, so the window must be named before this
  // call.
  const std::vector<qv::TLanguageLine> lines =
      qv::ReadLanguageSection(file, window->objectName().toStdString());
  if (lines.empty()) return false;
  for (const qv::TLanguageLine& line : lines) {
    QObject* object = FindComponent(window, Q(line.Component));
    if (object == nullptr) continue;
    const std::string& property = line.Property;
    if (property == "Caption") {
      SetCaption(object, Q(line.Value));
    } else if (property == "Hint") {
      SetHint(object, Q(line.Value));
    } else if (property == "Items") {
      SetItems(object, ToList(line.Value));
    } else if (property == "Columns") {
      SetColumns(object, ToList(line.Value));
    } else if (const TIntegerProperty which = IntegerProperty(property);
               which != TIntegerProperty::None) {
      int value = 0;
      // A malformed integer abandons the rest of the section, not just this line.
      if (!qv::ParseLanguageInteger(line.Value, &value)) return false;
      SetInteger(object, which, property, value);
    }
  }
  return true;
}

QFont LanguageQFont(const std::string& language) {
  const qv::TLanguageFont font = qv::LanguageFont(language);
  QFont result(Q(font.Name));
  result.setPointSize(font.Size);
  return result;
}

void ApplyDialogLanguage(QWidget* dialog, const std::string& language,
                         const std::string& languagesFolder) {
  dialog->setFont(LanguageQFont(language));
  if (!qv::IsLanguageName(language)) return;
  ApplyLanguageFile(dialog, qv::LanguageFilePath(languagesFolder, language));
}
