#include "app/batch/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>

#include "app/core/output_options.h"
#include "app/core/settings.h"
#include "platform/ini_file.h"

namespace {

constexpr size_t kHelpWidth = 92;
constexpr size_t kKeyColumn = 23;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ParseInt(const std::string& text, int* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

std::optional<int> TypeOfName(const std::string& name) {
  for (int i = 0; i < kOutputItemCount; ++i) {
    if (Lower(name) == FormatName(i)) return i;
  }
  return std::nullopt;
}

std::string FormatNames() {
  std::string names;
  for (int i = 0; i < kOutputItemCount; ++i) names += (i > 0 ? ", " : "") + FormatName(i);
  return names;
}

std::string PaperNames() {
  std::string names;
  for (int i = 0; i < kPaperItemCount; ++i) names += (i > 0 ? ", " : "") + PaperItemText(i);
  return names;
}

// Checks one --set against the key table.
bool CheckSetting(const std::string& name, const std::string& value, std::string& error) {
  const TSettingKey* key = FindSettingKey(name);
  if (key == nullptr) {
    error = "unknown key " + name + " for --set (the keys are listed by --help)";
    return false;
  }
  if (key->Kind == TSettingKind::Text) return true;
  int number = 0;
  if (!qv::ParseIniInteger(value, &number)) {
    error = std::string("--set ") + key->Name + " needs an integer, not \"" + value + "\"";
    return false;
  }
  if (key->Kind == TSettingKind::Integer && (number < key->Min || number > key->Max)) {
    error = std::string("--set ") + key->Name + " must be from " + std::to_string(key->Min) +
            " to " + std::to_string(key->Max);
    return false;
  }
  return true;
}

// The items of the list a key holds a position in, for the help text.
std::string ListOfKey(const std::string& name) {
  std::string items;
  auto add = [&items](int index, const std::string& text) {
    items += (items.empty() ? "" : ", ") + std::to_string(index) + " " + text;
  };
  if (name == "Type") {
    for (int i = 0; i < kOutputItemCount; ++i) add(i, FormatName(i));
  } else if (name == "Color") {
    for (int i = 0; i < kColorItemCount; ++i) add(i, kColorItemsEnglish[i]);
  } else {
    for (int l = 0; l < kComListCount; ++l) {
      const TComListInfo& info = ComListInfo(static_cast<TComList>(l));
      if (name != info.Key) continue;
      for (int i = 0; i < info.Count; ++i) add(i, info.Items[i]);
    }
  }
  return items;
}

// The first column of a help line: two blanks and `text`, padded to the second column.
std::string Column(const std::string& text) {
  std::string column = "  " + text;
  column.resize(std::max(column.size() + 1, kKeyColumn), ' ');
  return column;
}

// The second column: `text` in lines that end before kHelpWidth, the later ones indented.
std::string Wrap(const std::string& text) {
  const size_t width = kHelpWidth - kKeyColumn;
  std::string out, line, word;
  std::istringstream words(text);
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(kKeyColumn, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line + "\n";
}

}  // namespace

std::string FormatName(int typeIndex) {
  if (typeIndex == kTypeOriginal) return "original";
  if (!IsOutputType(typeIndex)) return std::string();
  return std::string(kOutputItems[typeIndex].Extension).substr(1);
}

bool ParseCommandLine(const std::vector<std::string>& args, TBatchCommand& command,
                      std::string& error) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      command.Files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // "--name=value" or "--name value" / "-x value".
    std::optional<std::string> inlineValue;
    if (arg.compare(0, 2, "--") == 0) {
      if (const size_t eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.erase(eq);
      }
    }
    auto value = [&](std::string& out) {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto flag = [&](bool& out) {
      if (inlineValue) {
        error = "option " + arg + " takes no value";
        return false;
      }
      out = true;
      return true;
    };
    auto level = [&](std::optional<int>& out) {
      std::string text;
      int v = 0;
      if (!value(text)) return false;
      if (!ParseInt(text, &v) || v < -100 || v > 100) {
        error = arg + " needs an integer from -100 to 100, not \"" + text + "\"";
        return false;
      }
      out = v;
      return true;
    };

    std::string text;
    if (arg == "-h" || arg == "--help") {
      if (!flag(command.Help)) return false;
    } else if (arg == "-q" || arg == "--quiet") {
      if (!flag(command.Quiet)) return false;
    } else if (arg == "--merge") {
      if (!flag(command.Merge)) return false;
    } else if (arg == "--all-pages") {
      if (!flag(command.AllPages)) return false;
    } else if (arg == "-o" || arg == "--dest") {
      if (!value(text)) return false;
      command.Destination = text;
    } else if (arg == "-f" || arg == "--format") {
      if (!value(text)) return false;
      command.Type = TypeOfName(text);
      if (!command.Type) {
        error = "unknown format \"" + text + "\" (one of " + FormatNames() + ")";
        return false;
      }
    } else if (arg == "--settings") {
      if (!value(text)) return false;
      command.SettingsFile = text;
    } else if (arg == "--set") {
      if (!value(text)) return false;
      const size_t eq = text.find('=');
      if (eq == std::string::npos) {
        error = "--set needs KEY=VALUE, not \"" + text + "\"";
        return false;
      }
      std::string key = text.substr(0, eq), setting = text.substr(eq + 1);
      if (!CheckSetting(key, setting, error)) return false;
      command.Sets.emplace_back(std::move(key), std::move(setting));
    } else if (arg == "-j" || arg == "--jobs") {
      // The same as --set Jobs=N.
      int jobs = 0;
      if (!value(text)) return false;
      if (!ParseInt(text, &jobs) || jobs < 0 || jobs > FindSettingKey("Jobs")->Max) {
        error = arg + " needs an integer from 0 to " + std::to_string(FindSettingKey("Jobs")->Max) +
                ", not \"" + text + "\"";
        return false;
      }
      command.Sets.emplace_back("Jobs", std::to_string(jobs));
    } else if (arg == "--brightness") {
      if (!level(command.Brightness)) return false;
    } else if (arg == "--contrast") {
      if (!level(command.Contrast)) return false;
    } else if (arg == "--watermark") {
      if (!value(text)) return false;
      command.Watermark = text;
    } else if (arg == "--text-watermark") {
      if (!value(text)) return false;
      command.TextWatermark = text;
    } else if (arg == "--paper") {
      if (!value(text)) return false;
      const int paper = PaperItemOfName(text);
      if (paper < 0) {
        error = "unknown paper \"" + text + "\" (one of " + PaperNames() + ")";
        return false;
      }
      command.Paper = paper;
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

std::string HelpText() {
  std::string help =
      "Usage: quorvane-batch [options] FILE...\n"
      "Converts image files in one batch, as the Quorvane window does: each FILE is loaded,\n"
      "passed through the options and written as a new file into the destination folder, or\n"
      "all are merged into one multi-page TIFF, DCX, PDF or PostScript file. An existing file\n"
      "is never replaced: \"_1\", \"_2\", ... is added to the name.\n"
      "\n"
      "The options start from the window's settings file (Convert.ini beside the program or in\n"
      "~/.config/quorvane/; QUORVANE_CONFIG_DIR names another folder), or from --settings. In\n"
      "brackets: the Convert.ini key an option stands for, and the default.\n"
      "\n";
  const std::pair<const char*, std::string> options[] = {
      {"-o, --dest DIR", "destination folder; it must exist [default: the current folder]"},
      {"-f, --format NAME",
       "output format: " + FormatNames() +
           "; original keeps each source's format, and sources in formats that cannot be "
           "written become JPEG [key Type; default original]"},
      {"--settings FILE",
       "read the options from this Convert.ini-style file [default: the window's Convert.ini "
       "when it exists, else the defaults below]"},
      {"--set KEY=VALUE", "set one key of section CONVERT, as listed below (repeatable)"},
      {"--brightness N",
       "brightness -100 ... 100: above 0 brighter, below 0 darker [not stored; default 0]"},
      {"--contrast N", "contrast -100 ... 100: above 0 more, below 0 less [not stored; default 0]"},
      {"--watermark FILE",
       "draw this picture onto every image; its cell, margins, opacity and scale come from "
       "keys ShuiYinPos, ShuiYinLR, ShuiYinTB, ShuiYinTrans and ShuiYinScale [not stored; "
       "default none]"},
      {"--text-watermark FILE",
       "draw the text watermark of this objects file (saved by the window's text watermark "
       "editor; an empty FILE takes Wobj.w of the window's settings folder) as the window does; "
       "placed like --watermark [not stored; default none]"},
      {"--paper NAME",
       "paper of PDF and PostScript outputs: " + PaperNames() + " [not stored; default A4]"},
      {"--merge",
       "merge all outputs into one multi-page TIFF, DCX, PDF or PS file, named after the first "
       "source written [key InOne; default 0]"},
      {"--all-pages", "convert every page of multi-page sources [default: the first page]"},
      {"-j, --jobs N",
       "images converted at the same time; 0 one per processor, 1 one after another; the "
       "outputs are the same whatever N [key Jobs; default 0]"},
      {"-q, --quiet", "no progress output (failures and the summary are still printed)"},
      {"-h, --help", "show this help"},
  };
  for (const auto& [option, text] : options) help += Column(option) + Wrap(text);
  help +=
      "\n"
      "Keys of section CONVERT for --set (integers out of range are refused; booleans are 1 or\n"
      "0):\n";
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (key.Kind == TSettingKind::Text) continue;  // folders of the window's dialogs
    std::string text = key.Meaning;
    if (key.Kind == TSettingKind::Integer) {
      text += " (" + std::to_string(key.Min) + " ... " + std::to_string(key.Max) + ")";
    }
    if (const std::string items = ListOfKey(key.Name); !items.empty()) text += ": " + items;
    help += Column(std::string(key.Name) + "=" + std::to_string(key.Default)) + Wrap(text);
  }
  help +=
      "\n"
      "Progress goes to standard output (a bar on a terminal, one line per source otherwise).\n"
      "Every source that failed is printed on standard error, its full path on a line of its\n"
      "own followed by a tab and the reason. The last line is \"N converted, M failed\".\n"
      "Ctrl-C stops after the current source (a second Ctrl-C ends at once).\n"
      "\n"
      "Exit status: 0 when every source was converted, 1 when some were not, 2 on a usage\n"
      "error or a destination that is not an existing folder.\n";
  return help;
}
