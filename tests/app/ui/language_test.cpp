// The window's language: the language menu, switching languages (texts, fonts, lists and their
// selections, the message table, the page chooser), the rules of applying a language file, the
// shipped English and Chinese files, and the language kept across a restart.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <map>
#include <optional>

#include "app/core/language_file.h"
#include "app/core/settings.h"
#include "app/dialogs/frm_cus_sel.h"
#include "app/dialogs/frm_multi_sel.h"
#include "app/dialogs/frm_text_watermark.h"
#include "app/dialogs/language_apply.h"
#include "app/ui/widgets.h"
#include "platform/ini_file.h"
#include "ui_test_util.h"

namespace {

using qvtest::DialogScript;
using qvtest::Find;
using qvtest::Q;
using qvtest::TempDir;
using qvtest::WriteFileText;

// Sets an environment variable for the life of the object, then restores the earlier value.
class ScopedEnv {
 public:
  // Keeps the current value before overwriting it, so the destructor can tell a variable that was
  // set, even to an empty string, from one that was not set at all. The final argument 1 makes
  // setenv replace any existing value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Puts the earlier value back, or removes the variable if there was none, so a test leaves the
  // environment as it found it.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is stored, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  // Empty when the variable was unset before construction.
  std::optional<std::string> old_;
};

// Every text of a window that a language file can set, by object name: captions, titles, hints,
// list items, column captions and tab texts. Objects of dialogs inside the window are left out.
std::map<QString, QString> WindowTexts(QWidget* window) {
  // The title is stored under a key of its own because findChildren returns only descendants,
  // never the window itself.
  std::map<QString, QString> texts;
  texts[QStringLiteral("(title)")] = window->windowTitle();
  for (QObject* object : window->findChildren<QObject*>()) {
    const QString name = object->objectName();
    // Unnamed objects and Qt's own objects, whose names start with "qt_", are skipped.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    bool inDialog = false;
    // Walks from the object's parent up to the window. Any QDialog on the way excludes the object,
    // and the || keeps the flag set once a dialog is found.
    for (QObject* p = object->parent(); p != window && p != nullptr; p = p->parent()) {
      inDialog = inDialog || qobject_cast<QDialog*>(p) != nullptr;
    }
    if (inDialog) continue;
    QStringList parts;
    // The object matches at most one branch of this chain, and an action gives both its text and
    // its tooltip.
    if (auto* action = qobject_cast<QAction*>(object)) {
      parts << action->text() << action->toolTip();
    } else if (auto* menu = qobject_cast<QMenu*>(object)) {
      parts << menu->title();
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      parts << button->text();
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
      parts << label->text();
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
      parts << group->title();
    }
    // Every widget also adds its tooltip, so a button's entry reads "text|tooltip".
    if (auto* widget = qobject_cast<QWidget*>(object)) parts << widget->toolTip();
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
      for (int i = 0; i < combo->count(); ++i) parts << combo->itemText(i);
    }
    // indexOfProperty finds only properties declared in the meta-object, so this catches widgets
    // such as radio groups that expose their list as an "Items" property.
    if (object->metaObject()->indexOfProperty("Items") >= 0) {
      parts << object->property("Items").toStringList();
    }
    if (auto* tree = qobject_cast<QTreeWidget*>(object)) {
      for (int i = 0; i < tree->columnCount(); ++i) parts << tree->headerItem()->text(i);
    }
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
      for (int i = 0; i < tabs->count(); ++i) parts << tabs->tabText(i);
    }
    // All of an object's texts are joined into one string. Two maps can then be compared in a
    // single EXPECT_EQ, and any difference shows up under the object's name.
    texts[name] = parts.join(QStringLiteral("|"));
  }
  return texts;
}

// Any UTF-16 unit at or above 0x2E80 counts, so ASCII and Latin text always return false.
bool HasChinese(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x2E80) return true;
  }
  return false;
}

// A window over a settings folder of its own and a languages folder chosen by the test.
class LanguageTest : public ::testing::Test {
 protected:
  // The application object must exist before any widget is created.
  void SetUp() override { qvtest::EnsureApplication(); }
  // Destroys the window before the fixture's members go away, so it never outlives its settings
  // folder, languages folder or environment variable.
  void TearDown() override { window.reset(); }

  // The variable is set before the window is built, so the window created by Restart finds its
  // language files in the test's folder.
  void Start(const std::string& languagesFolder) {
    languages_ = std::make_unique<ScopedEnv>("QUORVANE_LANGUAGES_DIR", languagesFolder);
    Restart();
  }
  // The old window is destroyed before the new one is built, so two never exist at once. The new
  // window reads the same config folder, and LanguageSurvivesARestart relies on that.
  void Restart() {
    window.reset();
    window = std::make_unique<TFrmConvert>();
    window->show();
  }
  // Writes into Convert.ini in the test's own config folder. It must be called before Start for
  // the first window to see the value.
  void SetConfiguredLanguage(const std::string& name) {
    qv::IniFile ini((config / "Convert.ini").string());
    ini.WriteString(kLanguageSection, kLanguageKey, name);
  }
  // A language of the test's own folder: its FrmConvert section and messages.
  void WriteLanguage(const std::string& name, const std::string& frmConvert,
                     const std::string& messages = "") {
    // A language file has a Messages section first, then the window's FrmConvert section, each
    // holding the lines passed in.
    WriteFileText(folder / (name + ".isl"),
                  "[Messages]\n" + messages + "\n[FrmConvert]\n" + frmConvert);
  }
  // Lug.idx lists the languages the menu offers, one name per line.
  void WriteIndex(const std::string& text) { WriteFileText(folder / "Lug.idx", text); }
  // Ends in '/' because file names are appended to the folder directly, as QV_LANGUAGES_DIR +
  // "English.bmp" does below.
  std::string Folder() const { return folder.Str() + "/"; }

  // Returns null when no action has that object name.
  QAction* Item(const char* name) const {
    return window->findChild<QAction*>(QString::fromLatin1(name));
  }
  // ASSERT_NE inside a helper only returns from the helper, so the calling test goes on after a
  // missing item has been reported.
  void Choose(const char* itemName) {
    QAction* item = Item(itemName);
    ASSERT_NE(item, nullptr) << itemName;
    item->trigger();
  }
  template <typename T>
  T* W(const char* name) const {
    return Find<T>(window.get(), name);
  }

  qvtest::ScopedConfigDir config;
  TempDir folder;
  std::unique_ptr<TFrmConvert> window;

 private:
  std::unique_ptr<ScopedEnv> languages_;
};

TEST_F(LanguageTest, MenuListsIndexedLanguagesWithAFileAndTheirFlags) {
  // The index names five entries, but only English and Chinese become menu items. Third has no
  // file, sub/x lies in a subfolder, and 1abc is left out even though its file exists. " Chinese "
  // still matches, so the names are trimmed.
  std::filesystem::create_directories(folder / "sub");
  for (const char* name : {"English", "Chinese", "1abc"}) WriteLanguage(name, "");
  WriteFileText(folder / "sub" / "x.isl", "");
  // English gets the real flag, while Chinese.bmp holds text that cannot load as a picture, which
  // exercises the fallback.
  std::filesystem::copy_file(std::string(QV_LANGUAGES_DIR) + "English.bmp", folder / "English.bmp");
  WriteFileText(folder / "Chinese.bmp", "not a picture");
  WriteIndex("English\n Chinese \nThird\nsub/x\n1abc\n");
  Start(Folder());

  const QList<QAction*> items = W<QMenu>("PopupMenuLug")->actions();
  // Tag is each item's position in the menu, and English is checked because it is the default
  // language.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->objectName(), QStringLiteral("PM_English"));
  EXPECT_EQ(items[0]->text(), QStringLiteral("English"));
  EXPECT_EQ(items[0]->property("Tag").toInt(), 0);
  EXPECT_EQ(items[1]->objectName(), QStringLiteral("PM_Chinese"));
  EXPECT_EQ(items[1]->property("Tag").toInt(), 1);
  EXPECT_TRUE(items[0]->isCheckable() && items[0]->isChecked());
  EXPECT_FALSE(items[1]->isChecked());

  // The flag: magenta corners are transparent; a picture that fails gives a blank 18 x 13 one.
  const QImage english = items[0]->icon().pixmap(18, 13).toImage();
  ASSERT_EQ(english.size(), QSize(18, 13));
  // The corner pixel must be fully transparent and the centre pixel (9, 6) fully opaque.
  EXPECT_EQ(qAlpha(english.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(english.pixel(9, 6)), 255);
  // The ImageLanguage label shows the same flag as the checked item. Both images are converted to
  // one format so that only their pixels are compared.
  EXPECT_EQ(W<QLabel>("ImageLanguage")->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
            english.convertToFormat(QImage::Format_ARGB32));
  const QImage blank = items[1]->icon().pixmap(18, 13).toImage();
  // Only the size of the fallback flag is checked.
  EXPECT_EQ(blank.size(), QSize(18, 13));
}

TEST_F(LanguageTest, MissingIndexLeavesTheMenuEmptyAndTheBuiltInTexts) {
  // Without Lug.idx no file is applied, so the name stays English while the texts stay the
  // built-in Chinese ones.
  Start(Folder());
  EXPECT_TRUE(W<QMenu>("PopupMenuLug")->actions().isEmpty());
  EXPECT_EQ(window->LanguageName(), "English");
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("添加图片源文件"));
  // The font follows the configured name all the same.
  EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(window->font().pointSize(), 8);
}

TEST_F(LanguageTest, ChoosingTheCurrentLanguageAgainDoesNothing) {
  WriteLanguage("English", "BtnAdd.Caption=Add\n", "MS_Info=Note\n");
  WriteIndex("English\n");
  Start(Folder());
  ASSERT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("Add"));
  // Both the caption and the message are changed after loading, so any reapplying of the file or
  // reloading of messages would overwrite them.
  W<QToolButton>("BtnAdd")->setText(QStringLiteral("changed"));
  window->MessageTable().SetText("MS_Info", "changed");
  Choose("PM_English");
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("changed"));
  EXPECT_EQ(window->Messages().Text("MS_Info"), "changed");
}

// Plain is the configured language, so the lines of Other are applied only by the switch, after
// the selections below have been made. A line with an empty component name targets the window
// itself. Unknown components, unknown properties and nested properties such as Font.Name are
// skipped silently, but the integer that fails to parse (LabelPath.Top=abc) ends the file.
TEST_F(LanguageTest, ApplyingLinesByKind) {
  WriteLanguage("Plain", "");
  WriteLanguage("Other",
                "ComboBoxView.Items=A||B||C\n"
                "ComboBoxRote.Items=R1||R2\n"
                ".Caption=Own title\n"
                "ListViewFiles.Columns=F||S||P||Surplus\n"
                "TabSheetSize.Caption=Size tab\n"
                "M_Files.Caption=Files menu\n"
                "M_Close.Caption=Quit\n"
                "M_Close.Hint=Ends the program\n"
                "RzGroupBoxPos.Caption=Where\n"
                "RadioGroupSize.Items=S1||S2||S3\n"
                "CheckBoxExif.Caption=Keep\n"
                "BtnSelPath.Hint=Pick\n"
                "LabelPath.Left=11\n"
                "LabelPath.Width=77\n"
                "BtnAdd.Tag=42\n"
                "NoSuchThing.Caption=ignored\n"
                "BtnAdd.NoSuchProperty=ignored\n"
                "BtnAdd.Font.Name=ignored\n"
                "LabelType.Caption=Before the error\n"
                "LabelPath.Top=abc\n"
                "LabelColor.Caption=After the error\n");
  WriteIndex("Plain\nOther\n");
  SetConfiguredLanguage("Plain");
  Start(Folder());
  // The item lists are replaced by the switch, but each combo box keeps its current index (2 of 3
  // and 1 of 2).
  W<QComboBox>("ComboBoxView")->setCurrentIndex(2);
  W<QComboBox>("ComboBoxRote")->setCurrentIndex(1);
  // Kept to show that the line after the parse error was never applied.
  const QString colorCaption = W<QLabel>("LabelColor")->text();
  Choose("PM_Other");

  auto* view = W<QComboBox>("ComboBoxView");
  EXPECT_EQ(view->count(), 3);
  EXPECT_EQ(view->itemText(0), QStringLiteral("A"));
  EXPECT_EQ(view->itemText(2), QStringLiteral("C"));
  EXPECT_EQ(view->currentIndex(), 2);
  EXPECT_EQ(W<QComboBox>("ComboBoxRote")->count(), 2);
  EXPECT_EQ(W<QComboBox>("ComboBoxRote")->currentIndex(), 1);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Own title"));
  auto* list = W<QTreeWidget>("ListViewFiles");
  EXPECT_EQ(list->columnCount(), 5);  // a file with fewer captions leaves the others
  EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("F"));
  EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("P"));
  auto* tabs = W<QTabWidget>("RzPageControl1");
  // A tab is addressed by the name of its page widget, and its text is set in the page control.
  EXPECT_EQ(tabs->tabText(tabs->indexOf(W<QWidget>("TabSheetSize"))), QStringLiteral("Size tab"));
  EXPECT_EQ(W<QMenu>("M_Files")->title(), QStringLiteral("Files menu"));
  EXPECT_EQ(Item("M_Close")->text(), QStringLiteral("Quit"));
  EXPECT_EQ(Item("M_Close")->toolTip(), QStringLiteral("Ends the program"));
  EXPECT_EQ(W<QGroupBox>("RzGroupBoxPos")->title(), QStringLiteral("Where"));
  EXPECT_EQ(W<TRadioGroup>("RadioGroupSize")->Items(),
            (QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")}));
  EXPECT_EQ(W<QCheckBox>("CheckBoxExif")->text(), QStringLiteral("Keep"));
  EXPECT_EQ(W<QToolButton>("BtnSelPath")->toolTip(), QStringLiteral("Pick"));
  // Left and Width set the geometry in pixels.
  EXPECT_EQ(W<QLabel>("LabelPath")->x(), 11);
  EXPECT_EQ(W<QLabel>("LabelPath")->width(), 77);
  // Tag is stored as a dynamic property.
  EXPECT_EQ(W<QToolButton>("BtnAdd")->property("Tag").toInt(), 42);
  // The bad integer ended the file: the line before it stays, the line after it never came.
  EXPECT_EQ(W<QLabel>("LabelType")->text(), QStringLiteral("Before the error"));
  EXPECT_EQ(W<QLabel>("LabelColor")->text(), colorCaption);
}

TEST_F(LanguageTest, FontsByExactLanguageName) {
  // Only the exact name Chinese gets the Chinese font, here family 宋体 at 9 points. Any other name,
  // including chinese in lower case, gets Tahoma at 8. Lists that an empty file leaves untouched
  // follow the same rule: exact Chinese shows the built-in Chinese items, while chinese shows the
  // English ones.
  for (const char* name : {"Chinese", "chinese", "Klingon"}) WriteLanguage(name, "");
  WriteIndex("Klingon\nChinese\nchinese\n");
  SetConfiguredLanguage("Klingon");
  Start(Folder());
  EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(window->font().pointSize(), 8);
  Choose("PM_Chinese");
  EXPECT_EQ(window->font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(window->font().pointSize(), 9);
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->itemText(0), QStringLiteral("黑白"));
  Choose("PM_chinese");
  EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(window->font().pointSize(), 8);
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->itemText(0), QStringLiteral("Black & White"));
}

TEST_F(LanguageTest, ConfiguredLanguageWithoutMenuItemKeepsTheBuiltInTexts) {
  // The configured language has no menu item and no file. Its name is still adopted, along with
  // its font, but no texts are applied and no item is checked.
  WriteLanguage("English", "BtnAdd.Caption=Add\n");
  WriteIndex("English\n");
  SetConfiguredLanguage("Chinese");
  Start(Folder());
  EXPECT_EQ(window->LanguageName(), "Chinese");
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("添加图片源文件"));
  EXPECT_EQ(window->font().family(), QStringLiteral("宋体"));
  EXPECT_FALSE(Item("PM_English")->isChecked());
}

// ---- the shipped files --------------------------------------------------------------------------

class ShippedLanguageTest : public LanguageTest {
 protected:
  // Every shipped test starts on the real languages folder with a fresh config folder.
  void SetUp() override {
    LanguageTest::SetUp();
    Start(QV_LANGUAGES_DIR);
  }
};

TEST_F(ShippedLanguageTest, DefaultSettingsShowTheWindowInEnglish) {
  // Confirms the English below comes from the defaults, not from a saved choice.
  ASSERT_FALSE(std::filesystem::exists(config / "Convert.ini"));
  EXPECT_EQ(window->LanguageName(), "English");
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Quorvane 5.1.6.0"));
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("Add pictures"));
  EXPECT_EQ(W<QMenu>("M_Files")->title(), QStringLiteral("&File"));
  EXPECT_EQ(Item("M_SelAll")->text(), QStringLiteral("Select all"));
  EXPECT_EQ(W<QTreeWidget>("ListViewFiles")->headerItem()->text(1), QStringLiteral("Size"));
  EXPECT_EQ(W<QComboBox>("ComboBoxType")->itemText(0), QStringLiteral("Original format"));
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("True color"));
  EXPECT_EQ(W<QLabel>("LabelOutputSize")->text(), QStringLiteral("Size: N/A"));
  EXPECT_EQ(W<QLabel>("LabelWmSize")->text(), QStringLiteral("Size: N/A"));
  EXPECT_EQ(W<QLabel>("StatusPane")->text(),
            QStringLiteral("Files whose format cannot be written are converted to JPEG."));
  EXPECT_EQ(window->font().family(), QStringLiteral("Tahoma"));
  EXPECT_TRUE(Item("PM_English")->isChecked());

  // Nothing of the window is left in the built-in Chinese.
  for (const auto& [name, text] : WindowTexts(window.get())) {
    EXPECT_FALSE(HasChinese(text)) << name.toStdString() << ": " << text.toStdString();
  }

  // A message box of the window: caption and text from the message table.
  W<QComboBox>("ComboBoxPath")->setEditText(Q(config / "missing"));
  // The script records message boxes instead of showing them. Only one box may appear here.
  DialogScript script;
  window->M_OpenDFolderClick();
  ASSERT_EQ(script.boxes.size(), 1u);
  EXPECT_EQ(script.Last().Title, QStringLiteral("Warning"));
  EXPECT_EQ(script.Last().Text, "\"" + Q(config / "missing") + "\" does not exist!");
}

// The texts the page chooser shows when the window asks it for one of `count` pictures.
struct ChooserTexts {
  QString Title;
  QString Caption;
  QString Button;
  QString Font;
};
// Returns true once it has handled the chooser and false for any other dialog. Rejecting the
// chooser lets ChoosePages return, and texts stays alive until then because the lambda holds it by
// reference.
ChooserTexts OpenPageChooser(TFrmConvert& window, int count) {
  ChooserTexts texts;
  DialogScript script;
  script.onDialog = [&texts](QWidget* dialog) {
    auto* chooser = qobject_cast<TFrmMultiSel*>(dialog);
    if (chooser == nullptr) return false;
    texts.Title = chooser->windowTitle();
    texts.Caption = Find<QLabel>(chooser, "LabelCaption")->text();
    texts.Button = Find<QPushButton>(chooser, "BtnClose")->text();
    texts.Font = chooser->font().family();
    chooser->reject();
    return true;
  };
  window.ChoosePages(1, count);
  return texts;
}

// The built-in window is made in its own block, against an empty languages folder. The block's end
// destroys that window and restores the variable to the shipped folder.
TEST_F(ShippedLanguageTest, SwitchingRetranslatesEverythingAndBackAgain) {
  // The window as built, without language files: what Chinese must restore.
  std::map<QString, QString> builtIn;
  {
    TempDir none;
    ScopedEnv noLanguages("QUORVANE_LANGUAGES_DIR", none.Str() + "/");
    TFrmConvert plain;
    builtIn = WindowTexts(&plain);
  }
  const std::map<QString, QString> english = WindowTexts(window.get());
  // The plain window had no index, so it has no language items. They are removed before comparing.
  auto withoutLanguageItems = [](std::map<QString, QString> texts) {
    texts.erase(QStringLiteral("PM_English"));
    texts.erase(QStringLiteral("PM_Chinese"));
    return texts;
  };

  // Selections made before the switch must keep their indexes through both switches.
  W<QComboBox>("ComboBoxView")->setCurrentIndex(1);
  W<QComboBox>("ComboBoxColor")->setCurrentIndex(3);
  W<QComboBox>("ComboBoxType")->setCurrentIndex(0);
  Choose("PM_Chinese");
  EXPECT_EQ(window->LanguageName(), "Chinese");
  EXPECT_EQ(window->font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(W<QComboBox>("ComboBoxView")->currentIndex(), 1);
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->currentIndex(), 3);
  EXPECT_EQ(window->Messages().Text("MS_Open"), "打开");
  auto chinese = withoutLanguageItems(WindowTexts(window.get()));
  // ComboBoxView is the one list whose Chinese texts may differ from the built-in ones. Every
  // other text must match the built-in window exactly.
  chinese[QStringLiteral("ComboBoxView")] = builtIn[QStringLiteral("ComboBoxView")];
  EXPECT_EQ(chinese, withoutLanguageItems(builtIn));
  const ChooserTexts chineseChooser = OpenPageChooser(*window, 4);
  EXPECT_EQ(chineseChooser.Title, QStringLiteral("确认"));
  // The count passed in (4) appears in the caption.
  EXPECT_EQ(chineseChooser.Caption, QStringLiteral("文件中包含 4 张图片"));
  EXPECT_EQ(chineseChooser.Font, QStringLiteral("宋体"));

  Choose("PM_English");
  // Switching back restores every English text exactly, including the menu items.
  EXPECT_EQ(WindowTexts(window.get()), english);
  EXPECT_EQ(W<QComboBox>("ComboBoxView")->currentIndex(), 1);
  // Index 3 of ComboBoxColor, chosen before the switches, shows this text in English.
  EXPECT_EQ(W<QComboBox>("ComboBoxColor")->currentText(), QStringLiteral("32 Color"));
  const ChooserTexts englishChooser = OpenPageChooser(*window, 4);
  EXPECT_EQ(englishChooser.Title, QStringLiteral("Confirm"));
  EXPECT_EQ(englishChooser.Caption, QStringLiteral("The file holds 4 pictures"));
  EXPECT_EQ(englishChooser.Button, QStringLiteral("OK"));
  EXPECT_EQ(englishChooser.Font, QStringLiteral("Tahoma"));
}

// A dialog that stays open beside the window (the custom selection) follows a switch: its caption
// is the menu item's, its texts come from its own section.
TEST_F(ShippedLanguageTest, OpenSelectionDialogIsRetranslated) {
  // The dialog is parented to the window so a switch can reach it. Its object names match the
  // FrmCusSel section.
  auto* dialog = new QDialog(window.get());
  dialog->setObjectName(QStringLiteral("FrmCusSel"));
  auto* format = new QCheckBox(QStringLiteral("文件类型"), dialog);
  format->setObjectName(QStringLiteral("CheckBoxFormat"));
  auto* width = new QComboBox(dialog);
  width->setObjectName(QStringLiteral("ComboBoxWidth"));
  width->addItems(
      {QStringLiteral("大于等于"), QStringLiteral("小于等于"), QStringLiteral("指定范围")});
  // Index 2 must survive the replacement of the items.
  width->setCurrentIndex(2);
  // Chinese comes first because choosing the language already in use does nothing. Only the later
  // switch to English rewrites the dialog.
  Choose("PM_Chinese");
  Choose("PM_English");
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Custom selection"));
  EXPECT_EQ(format->text(), QStringLiteral("File type"));
  EXPECT_EQ(width->itemText(2), QStringLiteral("Between"));
  EXPECT_EQ(width->currentIndex(), 2);
  EXPECT_EQ(dialog->font().family(), QStringLiteral("Tahoma"));
  // The window's own section never reaches into the dialog.
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("Add pictures"));
}

TEST_F(ShippedLanguageTest, LanguageSurvivesARestart) {
  // The choice is kept in the config folder, which Restart reuses.
  Choose("PM_Chinese");
  const QImage flag = W<QLabel>("ImageLanguage")->pixmap().toImage();
  Restart();
  EXPECT_EQ(window->LanguageName(), "Chinese");
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("添加图片源文件"));
  EXPECT_EQ(window->font().family(), QStringLiteral("宋体"));
  EXPECT_TRUE(Item("PM_Chinese")->isChecked());
  // The flag after the restart must match the one shown before it.
  EXPECT_EQ(W<QLabel>("ImageLanguage")->pixmap().toImage(), flag);
  Choose("PM_English");
  Restart();
  EXPECT_EQ(W<QToolButton>("BtnAdd")->text(), QStringLiteral("Add pictures"));
}

TEST_F(ShippedLanguageTest, HelpOpensTheManualOfTheLanguage) {
  // The manual folder is set before HelpDocument is asked, and each language maps to its own
  // subfolder.
  ScopedEnv manual("QUORVANE_MANUAL_DIR", QV_MANUAL_DIR);
  EXPECT_EQ(window->HelpDocument(), std::string(QV_MANUAL_DIR) + "en/index.html");
  Choose("PM_Chinese");
  EXPECT_EQ(window->HelpDocument(), std::string(QV_MANUAL_DIR) + "zh/index.html");
  // Only the Chinese document is also checked to exist on disk.
  EXPECT_TRUE(std::filesystem::is_regular_file(window->HelpDocument()));
}

// Catches misspelt component names and properties in the shipped files.
TEST_F(ShippedLanguageTest, FilesNameOnlyComponentsTheWindowsHave) {
  // A standalone chooser supplies the objects of the FrmMultiSel section.
  TFrmMultiSel chooser;
  const std::pair<const char*, QWidget*> kWindows[] = {{"FrmConvert", window.get()},
                                                       {"FrmMultiSel", &chooser}};
  for (const char* file : {"English.isl", "Chinese.isl"}) {
    for (const auto& [section, target] : kWindows) {
      const auto lines = qv::ReadLanguageSection(std::string(QV_LANGUAGES_DIR) + file, section);
      EXPECT_FALSE(lines.empty()) << file << " " << section;
      for (const qv::TLanguageLine& line : lines) {
        const std::string where = std::string(file) + " " + section + " " + line.Component;
        // An empty component means the window itself, so there is nothing to look up.
        if (!line.Component.empty()) {
          EXPECT_NE(target->findChild<QObject*>(QString::fromStdString(line.Component)), nullptr)
              << where;
        }
        // The shipped files may use only these four text properties. Geometry and Tag lines like
        // those in ApplyingLinesByKind are not allowed.
        EXPECT_TRUE(line.Property == "Caption" || line.Property == "Hint" ||
                    line.Property == "Items" || line.Property == "Columns")
            << where << "." << line.Property;
      }
    }
  }
}

// ---- every text fits its control ---------------------------------------------------------------

// The captions of `root` whose control is narrower than its text: labels, check boxes, radio and
// push buttons placed by hand (shown or not) and those a layout placed (while shown), and the tabs
// of every page control. Texts the window sets while it runs (sizes, counts, names) are left out.
QStringList CutTexts(QWidget* root) {
  // Captions of these objects are filled while the window runs, so their built-in lengths say
  // nothing.
  static const QStringList kRunTime = {"LabelOutputSize", "LabelWmSize",      "LabelState",
                                       "LabelStateCount", "LabelNamePreview", "StatusPane",
                                       "LabelCaption"};
  QStringList cut;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    if (kRunTime.contains(w->objectName())) continue;
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) {
      // Word-wrapped labels break their text to the width, and picture labels show no text, so
      // both are skipped.
      if (label->wordWrap() || label->pixmap().isNull() == false) continue;
      text = label->text();
    } else if (qobject_cast<QCheckBox*>(w) != nullptr ||
               qobject_cast<QRadioButton*>(w) != nullptr ||
               qobject_cast<QPushButton*>(w) != nullptr) {
      text = static_cast<QAbstractButton*>(w)->text();
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
      // Icon-only tool buttons show no text.
      if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
      text = tool->text();
    } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
      // Tabs that need more room than the page control has get scroll arrows instead.
      if (tabs->tabBar()->sizeHint().width() > tabs->width()) cut << w->objectName() + " (tabs)";
      // Page controls are judged only by their tab bar, never by the text path below.
      continue;
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    QWidget* parent = w->parentWidget();
    // A widget counts as placed by hand when its parent has no layout, or when that layout does
    // not hold the widget directly. Such a widget keeps its geometry whether shown or not, while a
    // layout sizes only shown widgets, so hidden laid-out widgets are skipped.
    const bool byHand =
        parent != nullptr && (parent->layout() == nullptr || parent->layout()->indexOf(w) < 0);
    if (!byHand && !w->isVisible()) continue;
    // A push button's size hint has a least width of the style's; its text needs only its own.
    const int needed = qobject_cast<QPushButton*>(w) != nullptr
                           ? w->fontMetrics().horizontalAdvance(text) + 8
                           : w->sizeHint().width();
    if (needed > w->width()) {
      // Each report names the control, its text, the width needed and the width it has.
      cut << QStringLiteral("%1 \"%2\" needs %3, has %4")
                 .arg(w->objectName(), text)
                 .arg(needed)
                 .arg(w->width());
    }
  }
  return cut;
}

TEST_F(ShippedLanguageTest, EveryTextFitsItsControlInEnglishAndChinese) {
  for (const char* language : {"PM_English", "PM_Chinese"}) {
    // Tags every failure with the language it happened under.
    SCOPED_TRACE(language);
    Choose(language);
    // Every option page in turn, with the choices that show its other controls.
    auto* pages = W<QTabWidget>("RzPageControl1");
    // Checking these boxes shows the controls that depend on them.
    for (const char* box :
         {"CheckBoxDPI", "CheckBoxResize", "CheckBoxRotate", "CheckBoxShuiYin", "CheckBoxFill"}) {
      W<QCheckBox>(box)->setChecked(true);
    }
    for (int type : {13, 2, 5}) {  // PDF (paper, margin), JPEG (EXIF), TIFF
      W<QComboBox>("ComboBoxType")->setCurrentIndex(type);
      // Each page is made current and events are processed, so layouts settle before measuring.
      for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        QApplication::processEvents();
        const QStringList cut = CutTexts(window.get());
        EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
      }
    }

    // The dialogs.
    DialogScript script;
    QStringList cut;
    // Modal dialogs are measured from inside the script and then rejected. The custom selection is
    // not modal, so it is shown, found as a child of the window and measured afterwards.
    script.onDialog = [&cut](QWidget* dialog) {
      if (auto* chooser = qobject_cast<TFrmMultiSel*>(dialog)) {
        cut << CutTexts(chooser);
        chooser->reject();
        return true;
      }
      if (auto* editor = qobject_cast<TFrmTextWatermark*>(dialog)) {
        cut << CutTexts(editor);
        editor->reject();
        return true;
      }
      return false;
    };
    window->ChoosePages(1, 3);
    W<QToolButton>("BtnWriteText")->click();
    window->ShowCustomSelection(QStringLiteral("x"));
    auto* custom = window->findChild<TFrmCusSel*>();
    ASSERT_NE(custom, nullptr);
    for (const char* box : {"CheckBoxFormat", "CheckBoxWidth", "CheckBoxHeight"}) {
      auto* check = Find<QCheckBox>(custom, box);
      // Clicking goes through the same signals a user's click sends, showing the controls tied to
      // the box.
      if (!check->isChecked()) check->click();
    }
    QApplication::processEvents();
    cut << CutTexts(custom);
    // Hidden so the dialog does not stay open into the next language's round.
    custom->hide();
    EXPECT_TRUE(cut.isEmpty()) << cut.join('\n').toStdString();
  }
}

// The page chooser's texts choose their buttons; the editor's colours are named in the language.
TEST_F(ShippedLanguageTest, ChoiceTextsChooseAndColourNamesAreTranslated) {
  W<QCheckBox>("CheckBoxShuiYin")->setChecked(true);
  DialogScript script;
  bool seen = false;
  script.onDialog = [&seen](QWidget* dialog) {
    auto* chooser = qobject_cast<TFrmMultiSel*>(dialog);
    if (chooser == nullptr) return false;
    seen = true;
    // The names stand as in the form: RzRadioButton2 selects all pages and RzRadioButton1 selects
    // one. Clicking a label selects its button, and the clicks end on "all", so the accepted
    // result reports AllPages.
    auto* all = Find<QRadioButton>(chooser, "RzRadioButton2");
    auto* one = Find<QRadioButton>(chooser, "RzRadioButton1");
    QTest::mouseClick(Find<QLabel>(chooser, "LabelSelAll"), Qt::LeftButton);
    EXPECT_TRUE(all->isChecked());
    QTest::mouseClick(Find<QLabel>(chooser, "LabelSelOne2"), Qt::LeftButton);
    EXPECT_TRUE(one->isChecked());
    QTest::mouseClick(Find<QLabel>(chooser, "LabelSelAll"), Qt::LeftButton);
    chooser->accept();
    return true;
  };
  EXPECT_TRUE(window->ChoosePages(1, 4).AllPages);
  EXPECT_TRUE(seen);

  // Chinese comes first so the menu ends on English for the checks below.
  for (const auto& [language, red] :
       {std::pair<const char*, const char*>{"PM_Chinese", "红色"}, {"PM_English", "Red"}}) {
    Choose(language);
    QString shown;
    script.onDialog = [&shown](QWidget* dialog) {
      auto* editor = qobject_cast<TFrmTextWatermark*>(dialog);
      if (editor == nullptr) return false;
      auto* colours = Find<QComboBox>(editor, "ColorComboBoxFont");
      // Item 9 is compared by name, while its data must be the same value in both languages.
      shown = colours->itemText(9);
      EXPECT_EQ(colours->itemData(9).toUInt(), 0x0000FFu);  // the colour stays with its name
      editor->reject();
      return true;
    };
    W<QToolButton>("BtnWriteText")->click();
    EXPECT_EQ(shown, QString::fromUtf8(red));
  }
  // The language menu marks the language in use, and only it.
  EXPECT_TRUE(Item("PM_English")->isChecked());
  EXPECT_FALSE(Item("PM_Chinese")->isChecked());
  // The language in use is also shown in bold, and only that one.
  EXPECT_TRUE(Item("PM_English")->font().bold());
  EXPECT_FALSE(Item("PM_Chinese")->font().bold());
}

}  // namespace
