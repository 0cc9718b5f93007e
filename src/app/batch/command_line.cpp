#include "app/batch/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>
#include <tuple>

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

// Keys --set and --help offer: not the folders of the window's dialogs, nor its preview choice.
bool IsBatchKey(const TSettingKey& key) {
  return key.Kind != TSettingKind::Text && std::string(key.Name) != "Prev";
}

constexpr const char* kDescriptionText =
    "Converts image files in one batch, as the Quorvane window does: each FILE is loaded, passed "
    "through the options and written into the destination folder, or all are merged into one "
    "multi-page TIFF, DCX, PDF or PostScript file.\n"
    "\n"
    "The options start from the built-in defaults, from --settings FILE, or from the window's "
    "Convert.ini with --window-settings; the options of the command line apply on top, in their "
    "order. The tool never writes a settings file.\n";

constexpr const char* kOutputText =
    "Standard output gets one line per converted source, SOURCE<TAB>OUTPUT, or\n"
    "SOURCE<TAB>OUTPUT<TAB>PAGE for a page of a merged document (with --json one object\n"
    "instead). Progress goes to standard error: a bar on a terminal, lines with -v, nothing\n"
    "otherwise. Every source that failed is printed on standard error, its full path, a tab\n"
    "and the reason; a skipped one as its path, a tab and \"skipped: OUTPUT exists\". On a\n"
    "terminal or with -v the last line there is \"N converted, M failed\". Ctrl-C stops after\n"
    "the current source (a second Ctrl-C ends at once). A damaged source converted as far as\n"
    "it could be read (--lenient) is printed there as its path, a tab, \"warning: \" and what\n"
    "was damaged, with the first row left blank.\n";

constexpr const char* kExitText =
    "Exit status: 0 when every source was converted (or skipped), 1 when some were not, 2 on\n"
    "a usage error or a destination that is not an existing folder, 130 after Ctrl-C.\n";

// The examples of the manual page; the README shows the same commands, and a test runs them.
constexpr const char* kExamples[] = {
    "quorvane-batch -p -o out -f png photos/*.bmp",
    "quorvane-batch -o out -f jpg -Q 85 -s 800x600^ photos/*.bmp",
    "quorvane-batch -o out -f png -s 50% --name '%n-half' --on-exists overwrite photos/*.bmp",
    "find photos -name '*.bmp' -print0 | quorvane-batch -0 --files-from - -o out --on-exists skip",
    "quorvane-batch --dry-run -r -o out -f jpg photos",
    "quorvane-batch --json --shard 1/2 -o out -f png --name '%i-%n' photos/*.bmp",
    "quorvane-batch --auto-orient --merge -o out -f pdf -Q 70 photos/*.bmp",
};

}  // namespace

namespace {

// One option of the command line: its names, the name of its value (nullptr for a flag), the
// help text and, for the bash completion, what its value is completed from: a list of words,
// "@file" or "@dir" (nullptr: nothing).
struct TOptionRow {
  const char* Short;
  const char* Long;
  const char* Arg;
  std::string Help;
  std::string Values;
};

std::string Words(std::string (*name)(int), int count, int first = 0) {
  std::string words;
  for (int i = first; i < count; ++i) words += (i > first ? " " : "") + name(i);
  return words;
}

const std::vector<TOptionRow>& OptionTable() {
  static const std::vector<TOptionRow> table = {
      {"-o", "--dest", "DIR",
       "destination folder; it must exist unless -p is given [default: the current folder]",
       "@dir"},
      {"-p", "--parents", nullptr,
       "create the destination folder (and its parents) when it does not exist", ""},
      {"-f", "--format", "NAME",
       "output format: " + FormatNames() +
           "; original keeps each source's format, and sources in formats that cannot be "
           "written become JPEG [key Type; default original]",
       Words(FormatName, kOutputItemCount)},
      {"-Q", "--quality", "N",
       "JPEG quality 1 ... 100, written as given into JPEG files and into the pages of TIFF, PDF "
       "and PostScript files that are coded as JPEG (a JPEG source is then coded again rather "
       "than copied onto a page); the window's quality list (key JPEG_Com) is set to its nearest "
       "item; -v shows what was set [not stored; default: the list's, 90, and 80 for pages]",
       ""},
      {nullptr, "--compression", "NAME",
       "TIFF: none, ccitt, g3, g3-2d, g4, lzw, jpeg, packbits, zip, deflate, lzma, zstd, webp; "
       "PDF: none, rle, g3, g4, lzw, jpeg; PostScript: rle, g4, g3, jpeg [keys Tiff_Com, PDF_Com, "
       "PS_Com]",
       "none ccitt g3 g3-2d g4 lzw jpeg packbits zip deflate rle lzma zstd webp"},
      {nullptr, "--png-level", "N", "PNG compression level 0 ... 9 [key PNG_Com; default 5]",
       "0 1 2 3 4 5 6 7 8 9"},
      {"-s", "--size", "SIZE",
       "resize: 50% (percentage), WxH (fit inside), WxH^ (fill the box and crop), WxH! (stretch "
       "to it), Wx or xH (one side, keeping the aspect) [keys Resize, UseScale, Scale, Width, "
       "Height, ResizeCut]",
       ""},
      {nullptr, "--fill", "COLOR",
       "pad a fitted image to the exact box with this colour: #RRGGBB or black, white, gray, red, "
       "green, blue [keys Fill, FillColor]",
       "black white gray red green blue"},
      {nullptr, "--rotate", "ANGLE",
       "turn by 90 (clockwise), -90 or 180 degrees [keys Rotate90, RotateIdx]", "90 -90 180"},
      {nullptr, "--flip", "h|v", "mirror horizontally or vertically [keys Rotate90, RotateIdx]",
       "h v"},
      {nullptr, "--auto-orient", nullptr,
       "turn JPEG and TIFF sources upright by their EXIF or TIFF orientation as they are read, "
       "before the other options (--rotate then turns the upright picture) [key AutoOrient; "
       "default 0]",
       ""},
      {nullptr, "--colors", "DEPTH",
       "colour depth: bw, gray, 16, 32, 64, 128, 256 or 24 (true colour) [key Color; default 24]",
       "bw gray 16 32 64 128 256 24"},
      {nullptr, "--dpi", "N",
       "write this DPI (10 ... 500) instead of the source's [keys DPI, DPIvalue]", ""},
      {nullptr, "--brightness", "N",
       "brightness -100 ... 100: above 0 brighter, below 0 darker [not stored; default 0]", ""},
      {nullptr, "--contrast", "N",
       "contrast -100 ... 100: above 0 more, below 0 less [not stored; default 0]", ""},
      {nullptr, "--watermark", "FILE",
       "draw this picture onto every image; its cell, margins, opacity and scale come from "
       "keys ShuiYinPos, ShuiYinLR, ShuiYinTB, ShuiYinTrans and ShuiYinScale [not stored; "
       "default none]",
       "@file"},
      {nullptr, "--text-watermark", "FILE",
       "draw the text watermark of this objects file (saved by the window's text watermark "
       "editor; an empty FILE takes Wobj.w of the window's settings folder) as the window does; "
       "placed like --watermark [not stored; default none]",
       "@file"},
      {nullptr, "--paper", "NAME",
       "paper of PDF and PostScript outputs: " + PaperNames() + " [not stored; default A4]", ""},
      {nullptr, "--merge", nullptr,
       "merge all outputs into one multi-page TIFF, DCX, PDF or PS file, named after the first "
       "source written; with any other format a usage error [key InOne; default 0]",
       ""},
      {nullptr, "--no-merge", nullptr,
       "one file per source, whatever the settings say [key InOne=0]", ""},
      {nullptr, "--on-exists", "WHAT",
       "when the output name is taken: number (add _1, _2, ...), skip (leave the source out) or "
       "overwrite (replace the file, atomically) [default number]",
       "number skip overwrite"},
      {nullptr, "--name", "PATTERN",
       "output name before the extension: %n base name, %e source extension, %p page, %i "
       "position in the list (from 1), %% a percent sign [default %n]",
       ""},
      {nullptr, "--settings", "FILE",
       "start from this Convert.ini-style file instead of the built-in defaults", "@file"},
      {nullptr, "--window-settings", nullptr,
       "start from the window's Convert.ini instead of the built-in defaults", ""},
      {nullptr, "--set", "KEY=VALUE",
       "set one key of section CONVERT, as listed below (repeatable)", ""},
      {"-r", "--recursive", nullptr,
       "a FILE that is a folder stands for the pictures in it and its subfolders, in sorted order",
       ""},
      {nullptr, "--files-from", "FILE",
       "read more FILEs from this file, one a line (- for standard input); a FILE - does the same",
       "@file"},
      {"-0", "--null", nullptr, "the lists of --files-from and - are separated by NUL characters",
       ""},
      {nullptr, "--page", "N",
       "convert page N (from 1) of every source; FILE[N] picks a page of one source", ""},
      {nullptr, "--all-pages", nullptr,
       "convert every page of multi-page sources [default: the first page]", ""},
      {nullptr, "--shard", "K/N",
       "convert only the K-th (1 ... N) of N slices of the list: the sources at positions K, "
       "K+N, K+2N, ...; N machines with K = 1 ... N convert the whole list once",
       ""},
      {"-j", "--jobs", "N",
       "images converted at the same time; 0 one per processor, 1 one after another; the "
       "outputs are the same whatever N [key Jobs; default 0]",
       ""},
      {"-n", "--dry-run", nullptr,
       "print the SOURCE<TAB>OUTPUT lines the run would print, and write nothing", ""},
      {nullptr, "--json", nullptr,
       "print one JSON object (converted, failed, outputs, skipped, seconds) instead of the lines",
       ""},
      {"-v", "--verbose", nullptr,
       "progress lines, the settings used and the resulting options on standard error", ""},
      {"-q", "--quiet", nullptr, "no progress and no summary (failures are still printed)", ""},
      {nullptr, "--version", nullptr, "print the version and end", ""},
      {"-h", "--help", nullptr, "show this help", ""},
      {nullptr, "--lenient", nullptr,
       "convert damaged files (a truncated JPEG, PNG or TIFF strip, a GIF with an invalid LZW "
       "code) as far as they can be read, the rest blank; each is listed on standard error (and "
       "under warnings with --json) with the first blank row [key Lenient; default 0: such files "
       "fail]",
       ""},
  };
  return table;
}

const TOptionRow* FindOption(const std::string& name) {
  for (const TOptionRow& row : OptionTable()) {
    if ((row.Short != nullptr && name == row.Short) || name == row.Long) return &row;
  }
  return nullptr;
}

std::string OptionColumn(const TOptionRow& row) {
  std::string text = row.Short != nullptr ? std::string(row.Short) + ", " : std::string();
  text += row.Long;
  if (row.Arg != nullptr) text += std::string(" ") + row.Arg;
  return text;
}

bool ParseRange(const std::string& text, int min, int max, int* value) {
  return ParseInt(text, value) && *value >= min && *value <= max;
}

// The colour 0x00BBGGRR of "#RRGGBB", "RRGGBB" or a plain name.
std::optional<int> ParseColor(const std::string& text) {
  static const std::pair<const char*, int> kNames[] = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"gray", 0x808080}, {"grey", 0x808080},
      {"red", 0x0000FF},   {"green", 0x008000}, {"blue", 0xFF0000}};
  for (const auto& [name, value] : kNames) {
    if (Lower(text) == name) return value;
  }
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6) return std::nullopt;
  unsigned rgb = 0;
  const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
  if (ec != std::errc() || ptr != hex.data() + hex.size()) return std::nullopt;
  return static_cast<int>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// -s: the keys of a size pattern, or false.
bool ParseSize(const std::string& text, std::vector<std::pair<std::string, std::string>>& sets) {
  int a = 0, b = 0;
  if (!text.empty() && text.back() == '%') {
    if (!ParseRange(text.substr(0, text.size() - 1), 5, 10000, &a)) return false;
    sets.insert(sets.end(), {{"Resize", "1"}, {"UseScale", "1"}, {"Scale", std::to_string(a)}});
    return true;
  }
  std::string box = text;
  int cut = 2;  // fit
  if (!box.empty() && (box.back() == '^' || box.back() == '!')) {
    cut = box.back() == '^' ? 1 : 0;
    box.pop_back();
  }
  const size_t x = box.find('x');
  if (x == std::string::npos) return false;
  const std::string w = box.substr(0, x), h = box.substr(x + 1);
  if (w.empty() && h.empty()) return false;
  if ((w.empty() || h.empty()) && cut != 2) return false;  // one side: only a fit
  // One side: fit into the largest box on the other side, which keeps the aspect.
  if (!(w.empty() ? (a = 10000, true) : ParseRange(w, 5, 10000, &a))) return false;
  if (!(h.empty() ? (b = 10000, true) : ParseRange(h, 5, 10000, &b))) return false;
  sets.insert(sets.end(), {{"Resize", "1"},
                           {"UseScale", "0"},
                           {"Width", std::to_string(a)},
                           {"Height", std::to_string(b)},
                           {"ResizeCut", std::to_string(cut)}});
  return true;
}

// --compression: the position of NAME in each list that has it.
struct TCompressionName {
  const char* Name;
  int Tiff, Pdf, Ps;  // -1: not in that list
};
constexpr TCompressionName kCompressionNames[] = {
    {"none", 0, 0, -1},   {"ccitt", 1, -1, -1},   {"g3", 2, 2, 2},   {"g3-2d", 3, 2, 2},
    {"g4", 4, 3, 1},      {"lzw", 5, 4, -1},      {"jpeg", 6, 5, 3}, {"packbits", 7, -1, -1},
    {"zip", 8, -1, -1},   {"deflate", 9, -1, -1}, {"rle", -1, 1, 0}, {"lzma", 10, -1, -1},
    {"zstd", 11, -1, -1}, {"webp", 12, -1, -1},
};

}  // namespace

std::string FormatName(int typeIndex) {
  if (typeIndex == kTypeOriginal) return "original";
  if (!IsOutputType(typeIndex)) return std::string();
  return std::string(kOutputItems[typeIndex].Extension).substr(1);
}

bool ParseCommandLine(const std::vector<std::string>& args, TBatchCommand& command,
                      std::string& error) {
  bool optionsEnded = false;
  std::optional<std::string> compression;
  bool rotated = false, flipped = false;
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
    if (arg == "--generate") {  // build time: the manual page and the completion
      if (!inlineValue && i + 1 >= args.size()) {
        error = "option --generate needs a value";
        return false;
      }
      command.Generate = inlineValue ? *inlineValue : args[++i];
      continue;
    }
    const TOptionRow* row = FindOption(arg);
    if (row == nullptr) {
      error = "unknown option " + arg;
      return false;
    }
    std::string text;
    if (row->Arg != nullptr) {
      if (inlineValue) {
        text = *inlineValue;
      } else if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      } else {
        text = args[++i];
      }
    } else if (inlineValue) {
      error = "option " + arg + " takes no value";
      return false;
    }
    const std::string name = row->Long;
    auto bad = [&](const std::string& what) {
      error = arg + " needs " + what + ", not \"" + text + "\"";
      return false;
    };
    auto level = [&](std::optional<int>& out) {
      int v = 0;
      if (!ParseRange(text, -100, 100, &v)) return bad("an integer from -100 to 100");
      out = v;
      return true;
    };
    int v = 0;
    if (name == "--help") {
      command.Help = true;
    } else if (name == "--version") {
      command.Version = true;
    } else if (name == "--quiet") {
      command.Quiet = true;
    } else if (name == "--verbose") {
      command.Verbose = true;
    } else if (name == "--merge") {
      command.Merge = true;
    } else if (name == "--no-merge") {
      command.NoMerge = true;
    } else if (name == "--all-pages") {
      command.AllPages = true;
    } else if (name == "--dry-run") {
      command.DryRun = true;
    } else if (name == "--json") {
      command.Json = true;
    } else if (name == "--recursive") {
      command.Recursive = true;
    } else if (name == "--null") {
      command.NulSeparated = true;
    } else if (name == "--parents") {
      command.Parents = true;
    } else if (name == "--window-settings") {
      command.WindowSettings = true;
    } else if (name == "--dest") {
      command.Destination = text;
    } else if (name == "--format") {
      command.Type = TypeOfName(text);
      if (!command.Type) {
        error = "unknown format \"" + text + "\" (one of " + FormatNames() + ")";
        return false;
      }
    } else if (name == "--settings") {
      command.SettingsFile = text;
    } else if (name == "--set") {
      const size_t eq = text.find('=');
      if (eq == std::string::npos) {
        error = "--set needs KEY=VALUE, not \"" + text + "\"";
        return false;
      }
      std::string key = text.substr(0, eq), setting = text.substr(eq + 1);
      if (!CheckSetting(key, setting, error)) return false;
      command.Sets.emplace_back(std::move(key), std::move(setting));
    } else if (name == "--jobs") {
      // The same as --set Jobs=N.
      const int max = FindSettingKey("Jobs")->Max;
      if (!ParseRange(text, 0, max, &v)) return bad("an integer from 0 to " + std::to_string(max));
      command.Sets.emplace_back("Jobs", std::to_string(v));
    } else if (name == "--quality") {
      if (!ParseRange(text, 1, 100, &v)) return bad("an integer from 1 to 100");
      const int index = std::clamp((v - 10 + 2) / 5, 0, 18);  // nearest of 10, 15, … 100
      const int used = 10 + 5 * index;
      command.Sets.emplace_back("JPEG_Com", std::to_string(index));
      command.Quality = v;
      command.Notes.push_back("JPEG quality " + std::to_string(v) +
                              " (JPEG_Com=" + std::to_string(index) + ", the list's nearest item " +
                              std::to_string(used) + ")");
    } else if (name == "--lenient") {
      command.Sets.emplace_back("Lenient", "1");
      command.Notes.push_back(
          "lenient: damaged files are converted as far as they can be read (Lenient=1)");
    } else if (name == "--auto-orient") {
      command.Sets.emplace_back("AutoOrient", "1");
      command.Notes.push_back(
          "auto-orient: JPEG and TIFF sources are turned upright by their orientation first "
          "(AutoOrient=1)");
    } else if (name == "--png-level") {
      if (!ParseRange(text, 0, 9, &v)) return bad("an integer from 0 to 9");
      command.Sets.emplace_back("PNG_Com", std::to_string(v));
    } else if (name == "--compression") {
      compression = Lower(text);
    } else if (name == "--size") {
      if (!ParseSize(text, command.Sets)) {
        return bad("50%, WxH, WxH^, WxH!, Wx or xH with sides and percentages from 5 to 10000");
      }
    } else if (name == "--fill") {
      const std::optional<int> color = ParseColor(text);
      if (!color) return bad("#RRGGBB or a colour name");
      command.Sets.emplace_back("Fill", "1");
      command.Sets.emplace_back("FillColor", std::to_string(*color));
    } else if (name == "--rotate" || name == "--flip") {
      static const std::pair<const char*, int> kTurns[] = {
          {"90", 1}, {"-90", 0}, {"270", 0}, {"180", 2}};
      static const std::pair<const char*, int> kFlips[] = {{"h", 4}, {"v", 3}};
      int index = -1;
      for (const auto& [word, i2] : name == "--rotate"
                                        ? std::vector(std::begin(kTurns), std::end(kTurns))
                                        : std::vector(std::begin(kFlips), std::end(kFlips))) {
        if (Lower(text) == word) index = i2;
      }
      if (index < 0) return bad(name == "--rotate" ? "90, -90 or 180" : "h or v");
      (name == "--rotate" ? rotated : flipped) = true;
      if (rotated && flipped) {
        error = "--rotate and --flip cannot be combined: an image is turned or mirrored";
        return false;
      }
      command.Sets.emplace_back("Rotate90", "1");
      command.Sets.emplace_back("RotateIdx", std::to_string(index));
    } else if (name == "--colors") {
      static const char* const kDepths[] = {"bw", "gray", "16", "32", "64", "128", "256", "24"};
      int index = -1;
      for (int d = 0; d < 8; ++d) {
        if (Lower(text) == kDepths[d] || (d == 1 && Lower(text) == "grey")) index = d;
      }
      if (index < 0) return bad("bw, gray, 16, 32, 64, 128, 256 or 24");
      command.Sets.emplace_back("Color", std::to_string(index));
    } else if (name == "--dpi") {
      if (!ParseRange(text, 10, 500, &v)) return bad("an integer from 10 to 500");
      command.Sets.emplace_back("DPI", "1");
      command.Sets.emplace_back("DPIvalue", std::to_string(v));
    } else if (name == "--brightness") {
      if (!level(command.Brightness)) return false;
    } else if (name == "--contrast") {
      if (!level(command.Contrast)) return false;
    } else if (name == "--watermark") {
      command.Watermark = text;
    } else if (name == "--text-watermark") {
      command.TextWatermark = text;
    } else if (name == "--paper") {
      const int paper = PaperItemOfName(text);
      if (paper < 0) {
        error = "unknown paper \"" + text + "\" (one of " + PaperNames() + ")";
        return false;
      }
      command.Paper = paper;
    } else if (name == "--on-exists") {
      static const char* const kWhat[] = {"number", "skip", "overwrite"};
      for (int w = 0; w < 3; ++w) {
        if (Lower(text) == kWhat[w]) command.OnExists = w;
      }
      if (!command.OnExists) return bad("number, skip or overwrite");
    } else if (name == "--name") {
      if (text.empty() || text.find('/') != std::string::npos || text == "." || text == "..") {
        return bad("a file name pattern without \"/\"");
      }
      command.NamePattern = text;
    } else if (name == "--files-from") {
      command.FilesFrom.push_back(text);
    } else if (name == "--page") {
      if (!ParseRange(text, 1, 1 << 30, &v)) return bad("a page number from 1");
      command.Page = v;
    } else if (name == "--shard") {
      const size_t slash = text.find('/');
      int k = 0, n = 0;
      if (slash == std::string::npos || !ParseRange(text.substr(slash + 1), 1, 1 << 30, &n) ||
          !ParseRange(text.substr(0, slash), 1, n, &k)) {
        return bad("K/N with 1 <= K <= N");
      }
      command.Shard = std::make_pair(k, n);
    }
  }

  if (compression) {
    // For the chosen format's list; without one, every list that knows the name.
    const TCompressionName* found = nullptr;
    for (const TCompressionName& c : kCompressionNames) {
      if (*compression == c.Name) found = &c;
    }
    const int type = command.Type.value_or(kTypeOriginal);
    const bool tiff = type == kTypeTiff, pdf = type == kTypePdf, ps = type == kTypePs;
    const bool any = type == kTypeOriginal;
    if (!tiff && !pdf && !ps && !any) {
      error = "--compression is for tif, pdf and ps outputs, not " + FormatName(type) +
              " (see --quality and --png-level)";
      return false;
    }
    bool used = false;
    if (found != nullptr) {
      for (const auto& [key, index, applies] : {std::tuple{"Tiff_Com", found->Tiff, tiff || any},
                                                std::tuple{"PDF_Com", found->Pdf, pdf || any},
                                                std::tuple{"PS_Com", found->Ps, ps || any}}) {
        if (!applies || index < 0) continue;
        command.Sets.emplace_back(key, std::to_string(index));
        used = true;
      }
    }
    if (!used) {
      error = "--compression " + *compression + " is not one of the " +
              (tiff  ? "TIFF"
               : pdf ? "PDF"
               : ps  ? "PostScript"
                     : "TIFF, PDF or PostScript") +
              " compressions (see --help)";
      return false;
    }
  }
  if (command.Merge && command.NoMerge) {
    error = "--merge and --no-merge contradict each other";
    return false;
  }
  if (command.SettingsFile && command.WindowSettings) {
    error = "--settings and --window-settings contradict each other";
    return false;
  }
  if (command.Page && command.AllPages) {
    error = "--page and --all-pages contradict each other";
    return false;
  }
  if (command.Quiet && command.Verbose) {
    error = "--quiet and --verbose contradict each other";
    return false;
  }
  return true;
}

std::string HelpText() {
  std::string help =
      "Usage: quorvane-batch [options] FILE...\n"
      "Converts image files in one batch, as the Quorvane window does: each FILE is loaded,\n"
      "passed through the options and written as a new file into the destination folder, or\n"
      "all are merged into one multi-page TIFF, DCX, PDF or PostScript file.\n"
      "\n"
      "The options start from the built-in defaults (the keys below), or from --settings FILE,\n"
      "or from the window's Convert.ini with --window-settings; the options given on the\n"
      "command line apply on top, in their order. In brackets: the Convert.ini keys an option\n"
      "stands for, and the default.\n"
      "\n";
  for (const TOptionRow& row : OptionTable()) help += Column(OptionColumn(row)) + Wrap(row.Help);
  help +=
      "\n"
      "Keys of section CONVERT for --set (integers out of range are refused; booleans are 1 or\n"
      "0):\n";
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (!IsBatchKey(key)) continue;
    std::string text = key.Meaning;
    if (key.Kind == TSettingKind::Integer) {
      text += " (" + std::to_string(key.Min) + " ... " + std::to_string(key.Max) + ")";
    }
    if (const std::string items = ListOfKey(key.Name); !items.empty()) text += ": " + items;
    help += Column(std::string(key.Name) + "=" + std::to_string(key.Default)) + Wrap(text);
  }
  help += "\n" + std::string(kOutputText) + "\n" + kExitText;
  return help;
}

namespace {

// Roff: a backslash doubled, a leading dot or quote escaped, hyphens of option names kept.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffParagraphs(const std::string& text) {
  std::string out, paragraph;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!paragraph.empty()) out += Roff(paragraph) + "\n.PP\n";
      paragraph.clear();
    } else {
      paragraph += (paragraph.empty() ? "" : "\n") + line;
    }
  }
  if (!paragraph.empty()) out += Roff(paragraph) + "\n";
  return out;
}

}  // namespace

std::string ManPage(const std::string& version) {
  std::string page = ".TH QUORVANE\\-BATCH 1 \"\" \"quorvane-batch " + version +
                     "\" \"User Commands\"\n"
                     ".SH NAME\n"
                     "quorvane\\-batch \\- convert image files in one batch\n"
                     ".SH SYNOPSIS\n"
                     ".B quorvane\\-batch\n"
                     "[\\fIoptions\\fR] \\fIFILE\\fR...\n"
                     ".SH DESCRIPTION\n" +
                     RoffParagraphs(kDescriptionText) + ".SH OPTIONS\n";
  for (const TOptionRow& row : OptionTable()) {
    page += ".TP\n.B " + Roff(OptionColumn(row)) + "\n" + Roff(row.Help) + "\n";
  }
  page += ".SH KEYS\nKeys of section CONVERT for \\fB\\-\\-set\\fR, with their defaults:\n";
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (!IsBatchKey(key)) continue;
    std::string text = key.Meaning;
    if (key.Kind == TSettingKind::Integer) {
      text += " (" + std::to_string(key.Min) + " ... " + std::to_string(key.Max) + ")";
    }
    if (const std::string items = ListOfKey(key.Name); !items.empty()) text += ": " + items;
    page += ".TP\n.B " + Roff(std::string(key.Name) + "=" + std::to_string(key.Default)) + "\n" +
            Roff(text) + "\n";
  }
  page += ".SH OUTPUT\n" + RoffParagraphs(kOutputText) + ".SH EXIT STATUS\n" +
          RoffParagraphs(kExitText) + ".SH EXAMPLES\n";
  for (const char* example : kExamples) page += ".PP\n.nf\n" + Roff(example) + "\n.fi\n";
  page += ".SH SEE ALSO\n.BR quorvane (1)\n";
  return page;
}

std::string BashCompletion() {
  std::string options, cases;
  for (const TOptionRow& row : OptionTable()) {
    if (row.Short != nullptr) options += std::string(row.Short) + " ";
    options += std::string(row.Long) + " ";
    if (row.Arg == nullptr || row.Values.empty()) continue;
    std::string names = row.Long;
    if (row.Short != nullptr) names = std::string(row.Short) + "|" + names;
    std::string action;
    if (row.Values == "@file") {
      action = "COMPREPLY=($(compgen -f -- \"$cur\"))";
    } else if (row.Values == "@dir") {
      action = "COMPREPLY=($(compgen -d -- \"$cur\"))";
    } else {
      action = "COMPREPLY=($(compgen -W \"" + row.Values + "\" -- \"$cur\"))";
    }
    cases += "    " + names + ")\n      " + action + "\n      return ;;\n";
  }
  std::string keys;
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (IsBatchKey(key)) keys += std::string(key.Name) + "= ";
  }
  options.pop_back();
  keys.pop_back();
  return "# bash completion for quorvane-batch (made by quorvane-batch --generate bash)\n"
         "_quorvane_batch() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  case \"$prev\" in\n" +
         cases +
         "    --set)\n"
         "      compopt -o nospace 2>/dev/null\n"
         "      COMPREPLY=($(compgen -W \"" +
         keys +
         "\" -- \"$cur\"))\n"
         "      return ;;\n"
         "  esac\n"
         "  if [[ \"$cur\" == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"" +
         options +
         "\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -F _quorvane_batch quorvane-batch\n";
}
