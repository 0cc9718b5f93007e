// Convert.ini: the options kept from one start to the next. Section LANGUAGE holds the interface
// language; section CONVERT every other key, in the order of ConvertSettingKeys(). Integers are
// decimal, booleans 1 and 0 (any non-zero number reads as true), colours the integer 0x00BBGGRR.
#pragma once

#include <string>
#include <vector>

#include "app/core/convert_options.h"

namespace qv {
class IniFile;
}

// Everything Convert.ini holds. Not stored: the watermark on/off box, brightness and contrast, the
// paper (A4 at every start) and the destination (it comes from the history).
struct TSettings {
  std::string Language = "English";  // LANGUAGE/Default
  std::string CurPath;               // folder of the last added sources
  std::string SYPath;                // folder of the last watermark picture
  int ComboBoxView = 0;              // preview choice: 0 source, 1 converted, 2 none
  bool Thumbnails = false;           // the source list shows thumbnails instead of rows
  TConvertOptions Options;
};

enum class TSettingKind { Text, Integer, Boolean, Color };

// One key of section CONVERT. Integers outside Min … Max are brought back when the file is read:
// list positions (ResetToDefault) to their default, so that no stored number can point outside a
// list; spin-box values clamped into their range, as the box itself would do.
struct TSettingKey {
  const char* Name;
  TSettingKind Kind;
  int Default;  // integers, booleans (0/1) and colours
  int Min;
  int Max;
  bool ResetToDefault;
  const char* Meaning;  // what the key holds, for help texts
  // The value in a TSettings (Text keys use the text pair, the others the integer pair; booleans
  // are 0 and 1).
  int (*Get)(const TSettings&);
  void (*Set)(TSettings&, int);
  const std::string& (*GetText)(const TSettings&);
  void (*SetText)(TSettings&, const std::string&);
};

inline constexpr char kLanguageSection[] = "LANGUAGE";
inline constexpr char kLanguageKey[] = "Default";
inline constexpr char kConvertSection[] = "CONVERT";

// The keys of section CONVERT, in file order.
const std::vector<TSettingKey>& ConvertSettingKeys();
// A key by name, ignoring case; nullptr when there is none.
const TSettingKey* FindSettingKey(const std::string& name);
// An integer value brought into the key's range (see TSettingKey).
int BringIntoRange(const TSettingKey& key, int value);

// Reads the file: a missing file or key gives the default; an empty SYPath becomes
// `applicationFolder`.
TSettings LoadSettings(const qv::IniFile& ini, const std::string& applicationFolder);
// Writes every key, the language first. False when the file could not be written.
bool SaveSettings(qv::IniFile& ini, const TSettings& settings);
