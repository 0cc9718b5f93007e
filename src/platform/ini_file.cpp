/*
 * Keeps an INI file as a list of its lines and edits that list in place, so lines the code does
 * not understand survive a save unchanged. The constructor or SetText fills the list; every read
 * and write first calls Find, which scans for the first section whose name matches and, within it,
 * the first matching key. Reads parse that key's line again. Writes change, insert or append one
 * line and then call Save, which writes the whole text to a temporary file and renames it over the
 * path. BeginUpdate and EndUpdate share a counter that holds off Save until the outermost
 * EndUpdate.
 */
#include "platform/ini_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {
namespace {

// A string of only blanks, tabs and line ends trims to empty.
std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n";
  const size_t first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

// The bytes are cast to unsigned char before tolower, which has no defined result for negative
// chars; only single-byte case folding is done.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (std::tolower(ca) != std::tolower(cb)) return false;
  }
  return true;
}

// "[name]" gives name; false when the line is not a section header.
bool SectionName(const std::string& line, std::string* name) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  // Text after the first ']' is ignored ("[a] x" gives "a"); a '[' with no ']' is not a header.
  const size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

// The key ends at the first '=', so "a=b=c" gives key "a" and value "b=c"; lines starting with ';'
// are comments and never match. Passing a null value reads the key alone.
bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  if (value != nullptr) *value = Trim(t.substr(eq + 1));
  return true;
}

}  // namespace

bool ParseIniInteger(const std::string& text, int* value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  bool negative = false;
  size_t pos = 0;
  if (t[0] == '-' || t[0] == '+') {
    negative = t[0] == '-';
    pos = 1;
  }
  int base = 10;
  if (t.compare(pos, 2, "0x") == 0 || t.compare(pos, 2, "0X") == 0) {
    base = 16;
    pos += 2;
  } else if (pos < t.size() && t[pos] == '$') {
    base = 16;
    pos += 1;
  }
  if (pos >= t.size()) return false;
  // errno is cleared so that an ERANGE left by an earlier call is not taken for an overflow here.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str() + pos, &end, base);
  // A sign after the prefix is refused: "-0x10" gives -16, but "0x-5" fails.
  if (errno != 0 || end == nullptr || *end != '\0' || t[pos] == '-' || t[pos] == '+') return false;
  const long long signedValue = negative ? -v : v;
  // Hexadecimal values may spell a negative number in two's complement, as colours do.
  if (base == 16 && signedValue > INT_MAX && signedValue <= UINT_MAX) {
    *value = static_cast<int>(static_cast<unsigned>(signedValue));
    return true;
  }
  if (signedValue < INT_MIN || signedValue > INT_MAX) return false;
  *value = static_cast<int>(signedValue);
  return true;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  SetText(text.str());
}

void IniFile::SetText(const std::string& text) {
  lines_.clear();
  std::string body = text;
  // The UTF-8 byte-order mark is dropped so that it does not become part of the first section
  // name.
  if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  std::string line;
  std::istringstream stream(body);
  while (std::getline(stream, line)) {
    // CRLF line ends lose their '\r' here; Text joins lines with '\n' alone, so a save turns CRLF
    // into LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
}

std::string IniFile::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + "\n";
  return text;
}

IniFile::Found IniFile::Find(const std::string& section, const std::string& key) const {
  Found found;
  bool inSection = false;
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    std::string name;
    if (SectionName(lines_[i], &name)) {
      // A later section with the same name is never searched, nor is any section after the first
      // match.
      if (inSection) break;  // the first matching section ends here
      if (found.sectionLine < 0 && EqualNoCase(name, section)) {
        inSection = true;
        found.sectionLine = i;
        found.insertAt = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    std::string k;
    if (KeyOf(lines_[i], &k, nullptr)) {
      found.insertAt = i + 1;
      if (EqualNoCase(k, key)) {
        found.keyLine = i;
        return found;
      }
    }
  }
  return found;
}

std::vector<std::string> IniFile::SectionLines(const std::string& section) const {
  std::vector<std::string> lines;
  // The empty key serves only to locate the section header.
  const Found found = Find(section, std::string());
  if (found.sectionLine < 0) return lines;
  std::string name;
  for (size_t i = static_cast<size_t>(found.sectionLine) + 1;
       i < lines_.size() && !SectionName(lines_[i], &name); ++i) {
    lines.push_back(lines_[i]);
  }
  return lines;
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  return Find(section, key).keyLine >= 0;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  const Found f = Find(section, key);
  if (f.keyLine < 0) return defaultValue;
  std::string k, value;
  KeyOf(lines_[static_cast<size_t>(f.keyLine)], &k, &value);
  return value;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key,
                         int defaultValue) const {
  int value = 0;
  // A value that is not a whole integer, such as "12px", gives the default and not a partial
  // number.
  if (!HasKey(section, key) || !ParseIniInteger(ReadString(section, key, ""), &value)) {
    return defaultValue;
  }
  return value;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key,
                       bool defaultValue) const {
  // A value such as "yes" is not an integer and gives the default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  const Found f = Find(section, key);
  const std::string line = key + "=" + value;
  if (f.keyLine >= 0) {
    lines_[static_cast<size_t>(f.keyLine)] = line;
  } else if (f.sectionLine >= 0) {
    lines_.insert(lines_.begin() + f.insertAt, line);
  } else {
    // With no matching section, a new header using the name as passed goes at the end of the file.
    lines_.push_back("[" + section + "]");
    lines_.push_back(line);
  }
  return Save();
}

bool IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

bool IniFile::EndUpdate() {
  // Extra EndUpdate calls leave the counter at 0 and save each time; nested pairs save only when
  // the outermost ends.
  if (updating_ > 0) --updating_;
  return updating_ > 0 || Save();
}

bool IniFile::Save() const {
  if (path_.empty() || updating_ > 0) return true;  // an in-memory profile, or saved at EndUpdate
  // On any failure the temporary file is removed and the file at path_ stays as it was.
  const std::string temp = path_ + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::string text = Text();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) {
      out.close();
      std::remove(temp.c_str());
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path_, ec);
  if (ec) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace qv
