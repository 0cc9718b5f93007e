// INI files with the semantics of the desktop's profile functions: section and key names compare
// without regard to case, the first matching section and key win, values are trimmed, and writing
// one key rewrites the file keeping every other line (comments and unknown keys included).
#pragma once

#include <string>
#include <vector>

namespace qv {

class IniFile {
 public:
  // Reads `path` if it exists (a leading UTF-8 byte-order mark is skipped); a missing or
  // unreadable file reads as empty.
  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }

  bool HasKey(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // A decimal integer (optional sign; "0x" or "$" for hexadecimal); anything else gives the
  // default.
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
  // Any non-zero integer is true.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

  // Each write updates the file at once (written beside it and renamed over it, so a crash never
  // leaves half a file). False when the file cannot be written.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int value);
  bool WriteBool(const std::string& section, const std::string& key, bool value);

  // Between BeginUpdate and EndUpdate writes change only the lines in memory; EndUpdate writes the
  // file once (false when it cannot be written). For saving many keys together.
  void BeginUpdate() { ++updating_; }
  bool EndUpdate();

  // Parses a whole INI text (for tests and in-memory settings).
  void SetText(const std::string& text);
  std::string Text() const;
  // Every line as read, without line ends.
  const std::vector<std::string>& Lines() const { return lines_; }
  // The lines of the first section named `section`, as they stand, without its header (for files
  // whose lines follow rules of their own); none when the section is missing.
  std::vector<std::string> SectionLines(const std::string& section) const;

 private:
  struct Found {
    int sectionLine = -1;  // line of "[section]", -1 when absent
    int keyLine = -1;      // line of "key=value", -1 when absent
    int insertAt = -1;     // where a new key of the section goes
  };
  Found Find(const std::string& section, const std::string& key) const;
  bool Save() const;

  std::string path_;
  std::vector<std::string> lines_;
  int updating_ = 0;
};

// Parses a whole integer as the profile readers do; false when `text` is not one.
bool ParseIniInteger(const std::string& text, int* value);

}  // namespace qv
