// Language files. The folder holds "Lug.idx" (one language name a line, in menu order) and per
// language a "<name>.isl" file with a section "Messages" and one section per window. A window
// section's lines read "Component.Property=Value"; an empty component addresses the window itself.
#pragma once

#include <string>
#include <vector>

namespace qv {

// A language name becomes a file name and a menu item's object name, so only names of letters,
// digits and underscores that do not begin with a digit are taken.
bool IsLanguageName(const std::string& name);

// The languages of `folder` (with a trailing separator) in menu order: the lines of Lug.idx,
// trimmed, without empty lines, names that are not language names and names without an .isl file.
// A missing Lug.idx gives none.
std::vector<std::string> ReadLanguageIndex(const std::string& folder);
// The language names of a Lug.idx text (trimmed lines that are language names), in order.
std::vector<std::string> ParseLanguageIndex(const std::string& text);

// The path of a language's file in `folder`.
std::string LanguageFilePath(const std::string& folder, const std::string& name);

// One line of a window section.
struct TLanguageLine {
  std::string Component;  // empty: the window itself
  std::string Property;
  std::string Value;
};

// Splits one line: the key (everything before the first "=", trimmed) splits at its first "."
// into component and property (each trimmed); the value is the text between the first "=" and
// the next "=" (or the end), as it stands. False for a line without "=" or without "." in its key.
bool ParseLanguageLine(const std::string& line, TLanguageLine* parsed);

// The lines of section `section` of a language file, in file order (the first section of that
// name, compared without regard to case). Blank lines and comments (";" or "#") are left out, and
// so are lines that ParseLanguageLine refuses. A missing file or section gives none.
std::vector<TLanguageLine> ReadLanguageSection(const std::string& path, const std::string& section);
// The same over a whole file's text (a leading UTF-8 byte-order mark is skipped).
std::vector<TLanguageLine> ParseLanguageSection(const std::string& text,
                                                const std::string& section);

// A value split at every "||" (string lists and column captions). An empty value is no item.
std::vector<std::string> SplitLanguageList(const std::string& value);

// A whole decimal integer with an optional sign, as integer properties take it; false otherwise
// (and for values out of range).
bool ParseLanguageInteger(const std::string& value, int* result);

// The window font of a language: "宋体" 9 points for exactly "Chinese", else "Tahoma" 8.
struct TLanguageFont {
  std::string Name;
  int Size = 8;
};
TLanguageFont LanguageFont(const std::string& language);

// The manual page for a language: "zh" for exactly "Chinese", else "en", under `manualFolder`
// (with a trailing separator).
std::string ManualPage(const std::string& manualFolder, const std::string& language);

}  // namespace qv
