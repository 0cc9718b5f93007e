// Applying a language file to a window: each line of the window's section (named after the
// window's objectName) addresses one of the window's objects by objectName, or the window itself
// when the component name is empty.
//
//   Caption  the text of a label, button, check box or action, a menu's or group box's title, the
//            tab text of a tab page, or a window's title
//   Hint     the tool tip
//   Items    the items of a combo box or list ("||" between them), or an "Items" property
//   Columns  the header captions of the existing columns of a tree or table, in order (surplus
//            captions are ignored)
//   Left, Top, Width, Height  the geometry; Tag, HelpContext  a dynamic property of that name
//
// Other properties, unknown components and objects of other kinds are ignored. A bad integer ends
// the file silently; what was applied before stays.
#pragma once

#include <QFont>
#include <string>

class QWidget;

// Applies section window->objectName() of `file`. False when the section is missing or empty, or
// when a bad value stopped it.
bool ApplyLanguageFile(QWidget* window, const std::string& file);

// The window font of a language ("宋体" 9 for exactly "Chinese", "Tahoma" 8 otherwise).
QFont LanguageQFont(const std::string& language);

// What a dialog does when it is created: takes the language's font and applies its own section of
// the language's file in `languagesFolder` (nothing when the file is not there).
void ApplyDialogLanguage(QWidget* dialog, const std::string& language,
                         const std::string& languagesFolder);
