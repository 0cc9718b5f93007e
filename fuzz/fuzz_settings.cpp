// Fuzz target of the settings and history files: Convert.ini as the profile reader parses it and
// the settings take it (every value must land inside its range), and DPath.his.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/core/history.h"
#include "app/core/output_options.h"
#include "app/core/settings.h"
#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv::IniFile ini("");
  ini.SetText(text);
  const TSettings settings = LoadSettings(ini, "/app/");
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (key.Kind != TSettingKind::Integer) continue;
    const int value = key.Get(settings);
    if (value != -1 && (value < key.Min || value > key.Max)) __builtin_trap();
  }
  if (!IsOutputType(settings.Options.ComboBoxType)) __builtin_trap();
  ComText(settings.Options);  // every remembered position is inside its list
  std::vector<std::string> history = ParsePathHistory(text);
  AddDestinationToHistory(history, "/out");
  if (history.size() > static_cast<size_t>(kPathHistoryMax) && history.front() != "/out") {
    __builtin_trap();
  }
  return 0;
}
