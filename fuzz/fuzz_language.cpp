// Fuzz target of the language files: the Lug.idx index and the window sections and message table
// of an .isl file. Every name taken must be safe as a file name; every parsed line must hold what
// the line rules promise.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/language_file.h"
#include "app/core/messages.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : qv::ParseLanguageIndex(text)) {
    if (!qv::IsLanguageName(name) || name.find('/') != std::string::npos) __builtin_trap();
  }
  for (const char* section : {"FrmConvert", "FrmMultiSel", "FrmCusSel", "FrmTextWatermark"}) {
    for (const qv::TLanguageLine& line : qv::ParseLanguageSection(text, section)) {
      if (line.Value.find('=') != std::string::npos) __builtin_trap();
      for (const std::string& item : qv::SplitLanguageList(line.Value)) {
        if (item.find("||") != std::string::npos) __builtin_trap();
      }
      int value = 0;
      qv::ParseLanguageInteger(line.Value, &value);
    }
  }
  qv::IniFile ini("");
  ini.SetText(text);
  TMessageTable messages;
  messages.LoadMessages(ini);
  return 0;
}
