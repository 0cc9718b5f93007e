// The message table: the texts of message boxes, progress labels and status notes of the current
// language, under keys beginning "MS_". Every key has a built-in (Chinese) default that stays until
// a language file replaces it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qv {
class IniFile;
}

class TMessageTable {
 public:
  TMessageTable();

  // The text of `key` ("MS_Fail" …); an unknown key gives an empty text.
  const std::string& Text(const std::string& key) const;
  // Replaces every text by the value of its key in section "Messages" of a language file; a key
  // the file lacks takes its built-in default again.
  void LoadMessages(const qv::IniFile& languageFile);
  // Back to the built-in texts.
  void Reset();
  // Replaces one text (a tool with texts of its own, such as quorvane-batch in English).
  void SetText(const std::string& key, const std::string& text) { texts_[key] = text; }

  // One text of section "Messages" of a language file, `defaultText` when the key is missing.
  static std::string ReadMessage(const qv::IniFile& languageFile, const std::string& key,
                                 const std::string& defaultText);
  // Every key of the table, in a fixed order.
  static std::vector<std::string> Keys();
  // The built-in default of a key (empty when unknown).
  static const std::string& BuiltIn(const std::string& key);

 private:
  std::map<std::string, std::string> texts_;
};
