// The main window's language: the language menu under the flag picture, switching the window and
// its open dialogs to a language, and the help and home-page commands (the manual of the current
// language).
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>

#include "app/core/language_file.h"
#include "app/core/output_options.h"
#include "app/dialogs/language_apply.h"
#include "app/ui/frm_convert.h"
#include "app/ui/widgets.h"
#include "platform/app_folder.h"
#include "platform/desktop.h"
#include "platform/ini_file.h"

namespace {

constexpr char kProductName[] = "Quorvane";
constexpr char kVersion[] = "5.1.6.0";
constexpr int kFlagWidth = 18;
constexpr int kFlagHeight = 13;
// The menu item of a language is "PM_" and the name.
constexpr char kLanguageItemPrefix[] = "PM_";
QString LanguageItemName(const std::string& language) {
  return QString::fromLatin1(kLanguageItemPrefix) + QString::fromStdString(language);
}

// The flag picture of a language, magenta (255, 0, 255) transparent; none when the file cannot
// be read.
QPixmap LoadFlag(const QString& path) {
  QImage image;
  if (!image.load(path)) return QPixmap();
  image = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb magenta = qRgb(255, 0, 255);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if ((row[x] & 0x00FFFFFF) == (magenta & 0x00FFFFFF)) row[x] = 0;
    }
  }
  if (image.width() != kFlagWidth || image.height() != kFlagHeight) {
    image = image.scaled(kFlagWidth, kFlagHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  return QPixmap::fromImage(image);
}

}  // namespace

void TFrmConvert::BuildLanguageMenu(const std::string& folder) {
  languagesFolder_ = folder;
  PopupMenuLug->clear();
  languageFlags_.clear();
  QPixmap blank(kFlagWidth, kFlagHeight);
  blank.fill(palette().color(QPalette::Window));
  for (const std::string& name : qv::ReadLanguageIndex(folder)) {
    const QString qname = QString::fromStdString(name);
    QPixmap flag = LoadFlag(QString::fromStdString(folder + name + ".bmp"));
    if (flag.isNull()) flag = blank;
    const int tag = static_cast<int>(languageFlags_.size());
    languageFlags_.push_back(flag);
    auto* item = new QAction(QIcon(flag), qname, PopupMenuLug);
    item->setObjectName(LanguageItemName(name));
    item->setProperty("Tag", tag);
    item->setCheckable(true);
    // Checked by ApplyLanguage: one item at most, the current language's.
    PopupMenuLug->addAction(item);
    connect(item, &QAction::triggered, this, [this, item] { LanguageMenuClick(item); });
  }
}

void TFrmConvert::StartLanguage() {
  const QString itemName = LanguageItemName(language_);
  for (QAction* item : PopupMenuLug->actions()) {
    if (item->objectName() == itemName) {
      ApplyLanguage(language_, item->property("Tag").toInt());
      return;
    }
  }
  // Not installed: the built-in texts stay, in the font of the configured language.
  setFont(LanguageQFont(language_));
}

void TFrmConvert::LanguageMenuClick(QAction* item) {
  const std::string name =
      item->objectName().mid(int(sizeof(kLanguageItemPrefix) - 1)).toStdString();
  if (name == language_) {
    item->setChecked(true);  // a click on the checked item would otherwise clear its mark
    return;
  }
  const bool suspended = suspendPreview_;
  suspendPreview_ = true;
  ApplyLanguage(name, item->property("Tag").toInt());
  suspendPreview_ = suspended;
}

void TFrmConvert::ApplyLanguage(const std::string& name, int tag) {
  language_ = name;
  const std::string file = qv::LanguageFilePath(languagesFolder_, name);
  messages_.LoadMessages(qv::IniFile(file));

  setWindowTitle(QStringLiteral("%1 %2").arg(QLatin1String(kProductName), QLatin1String(kVersion)));
  setFont(LanguageQFont(name));
  {
    const QSignalBlocker blocker(ComboBoxColor);
    const int index = ComboBoxColor->currentIndex();
    const char* const* items = name == "Chinese" ? kColorItemsChinese : kColorItemsEnglish;
    for (int i = 0; i < kColorItemCount && i < ComboBoxColor->count(); ++i) {
      ComboBoxColor->setItemText(i, QString::fromUtf8(items[i]));
    }
    ComboBoxColor->setCurrentIndex(index);
  }
  if (ComboBoxType->count() > 0) ComboBoxType->setItemText(0, Msg("MS_Original"));

  const int view = ComboBoxView->currentIndex();
  const int rotation = ComboBoxRote->currentIndex();
  ApplyLanguageFile(this, file);
  {
    const QSignalBlocker viewBlocker(ComboBoxView);
    const QSignalBlocker rotationBlocker(ComboBoxRote);
    ComboBoxView->setCurrentIndex(view);
    ComboBoxRote->setCurrentIndex(rotation);
  }

  for (QLabel* label : {LabelWmSize, LabelOutputSize}) {
    QString caption = label->text();
    const qsizetype colon = caption.indexOf(':');
    if (colon < 0) continue;
    caption.replace(0, colon + 1, Msg("MS_Size"));
    label->setText(caption);
  }
  if (tag >= 0 && tag < static_cast<int>(languageFlags_.size())) {
    ImageLanguage->setPixmap(languageFlags_[static_cast<size_t>(tag)]);
  }
  // The language in use is checked and in bold: beside a flag, a check mark alone is easily missed.
  const QString itemName = LanguageItemName(name);
  for (QAction* item : PopupMenuLug->actions()) {
    const bool current = item->objectName() == itemName;
    item->setChecked(current);
    QFont itemFont = item->font();
    itemFont.setBold(current);
    item->setFont(itemFont);
  }

  // The status pane shows the note of the chosen format in the new language; so do the page and
  // result columns and the first output name.
  StatusPane->setText(
      QString::fromStdString(StatusPaneText(ComboBoxType->currentIndex(), messages_)));
  RetranslateRows();
  UpdateNamePreview();

  // Dialogs that stay open beside the window follow the switch.
  for (QDialog* dialog : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (dialog->objectName() == QLatin1String("FrmCusSel")) {
      dialog->setWindowTitle(M_SelCus->text());
      ApplyDialogLanguage(dialog, language_, languagesFolder_);
    }
  }
}

std::string TFrmConvert::HelpDocument() const {
  return qv::ManualPage(qv::ManualFolder(), language_);
}

void TFrmConvert::M_HelpContentClick() {
  OpenWithDesktop(HelpDocument(), false);
}

// The project has no web address of its own yet: the home page is the manual's start page.
void TFrmConvert::M_HomePageClick() {
  OpenWithDesktop(HelpDocument(), false);
}
