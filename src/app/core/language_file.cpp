/*
 * Reads the language files: the names listed in the index Lug.idx and the
 * "Component.Property=Value" lines of a section of a .isl file. It also splits "||" lists, parses
 * integer values and picks the font and manual page for a language. The Parse functions work on
 * text, and the Read functions do the same on files through IniFile.
 */
#include "app/core/language_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

#include "platform/ini_file.h"

namespace qv {

namespace {

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The language lines among `lines` (blank lines and comments left out). Blanks before a line are
// layout; those after "=" belong to the value (a caption may begin with blanks).
std::vector<TLanguageLine> LanguageLines(const std::vector<std::string>& lines) {
  std::vector<TLanguageLine> result;
  for (const std::string& raw : lines) {
    // An all-blank line gives npos, which std::min turns into raw.size(), so the line becomes
    // empty and is skipped.
    const std::string line = raw.substr(std::min(raw.size(), raw.find_first_not_of(" \t")));
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    TLanguageLine parsed;
    if (ParseLanguageLine(line, &parsed)) result.push_back(std::move(parsed));
  }
  return result;
}

std::vector<std::string> IndexNames(const IniFile& index) {
  std::vector<std::string> names;
  for (const std::string& line : index.Lines()) {
    // Each index line counts only when its trimmed text is a valid name, so section headers and
    // key=value lines are dropped.
    std::string name = Trim(line);
    if (IsLanguageName(name)) names.push_back(std::move(name));
  }
  return names;
}

IniFile IniText(const std::string& text) {
  IniFile file{std::string()};
  file.SetText(text);
  return file;
}

}  // namespace

bool IsLanguageName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are rejected before std::isalnum, so only ASCII letters, digits and
    // '_' pass whatever the locale.
    if (u >= 0x80 || !(std::isalnum(u) || c == '_')) return false;
  }
  return true;
}

std::string LanguageFilePath(const std::string& folder, const std::string& name) {
  // `folder` must already end with a separator, since the name is appended to it directly.
  return folder + name + ".isl";
}

std::vector<std::string> ParseLanguageIndex(const std::string& text) {
  return IndexNames(IniText(text));
}

std::vector<std::string> ReadLanguageIndex(const std::string& folder) {
  std::vector<std::string> names;
  for (std::string& name : IndexNames(IniFile(folder + "Lug.idx"))) {
    std::error_code ec;
    // The error_code overload keeps a missing or unreadable path from throwing; such names are
    // dropped and the index order is kept.
    if (std::filesystem::is_regular_file(LanguageFilePath(folder, name), ec)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

bool ParseLanguageLine(const std::string& line, TLanguageLine* parsed) {
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return false;
  const std::string key = Trim(line.substr(0, equals));
  const size_t dot = key.find('.');
  // The key must hold a dot: the component is the text before the first dot and the property
  // everything after it, further dots included.
  if (dot == std::string::npos) return false;
  const size_t valueEnd = line.find('=', equals + 1);
  parsed->Component = Trim(key.substr(0, dot));
  parsed->Property = Trim(key.substr(dot + 1));
  // The value is not trimmed and stops at a second '=': "Form1.Caption = Hi=x" gives " Hi".
  parsed->Value = line.substr(
      equals + 1, valueEnd == std::string::npos ? std::string::npos : valueEnd - equals - 1);
  return true;
}

std::vector<TLanguageLine> ParseLanguageSection(const std::string& text,
                                                const std::string& section) {
  return LanguageLines(IniText(text).SectionLines(section));
}

std::vector<TLanguageLine> ReadLanguageSection(const std::string& path,
                                               const std::string& section) {
  return LanguageLines(IniFile(path).SectionLines(section));
}

std::vector<std::string> SplitLanguageList(const std::string& value) {
  std::vector<std::string> items;
  if (value.empty()) return items;
  size_t start = 0;
  while (true) {
    // Bars are taken two at a time from the left: "a||b||" gives "a", "b", "" and "a|||b" gives
    // "a", "|b".
    const size_t bar = value.find("||", start);
    if (bar == std::string::npos) {
      items.push_back(value.substr(start));
      return items;
    }
    items.push_back(value.substr(start, bar - start));
    start = bar + 2;
  }
}

bool ParseLanguageInteger(const std::string& value, int* result) {
  const std::string text = Trim(value);
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;
  // One leading '+' is skipped, and "++1" and "+-1" are refused; a plain "-5" is left to
  // from_chars, which takes it.
  if (first == last || *first == '+' || (first != text.data() && *first == '-')) return false;
  int parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed, 10);
  // Trailing characters and out-of-range values fail here, and *result is left unchanged.
  if (error != std::errc() || end != last) return false;
  *result = parsed;
  return true;
}

TLanguageFont LanguageFont(const std::string& language) {
  if (language == "Chinese") return {"宋体", 9};
  return {"Tahoma", 8};
}

std::string ManualPage(const std::string& manualFolder, const std::string& language) {
  // The language "Chinese" maps to the "zh" folder and every other language to "en";
  // `manualFolder` must end with a separator.
  return manualFolder + (language == "Chinese" ? "zh" : "en") + "/index.html";
}

}  // namespace qv
