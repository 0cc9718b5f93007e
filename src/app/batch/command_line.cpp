/*
 * Parses the quorvane-batch command line into a TBatchCommand, and generates the help text, the
 * manual page and the bash completion from one table of options. ParseCommandLine walks the
 * arguments, and ParseOption finds each option's row in kOptionTable and calls the row's handler
 * with a TParser holding the value. Most handlers append Convert.ini KEY=VALUE pairs to
 * command.Sets in the order given; others set fields of the command. --compression, --lossless and
 * --effort depend on -f, which may come later, so they are resolved after the loop, followed by
 * the check for options that exclude each other. HelpText, ManPage and BashCompletion walk the
 * same table and the setting keys, so an option added as a row shows up in all three.
 */
#include "app/batch/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <sstream>
#include <tuple>

#include "app/core/output_names.h"
#include "app/core/output_options.h"
#include "app/core/settings.h"
#include "codecs/format_table.h"
#include "platform/ini_file.h"

namespace {

// Help lines are wrapped to end before kHelpWidth; kKeyColumn is where the second column starts.
constexpr size_t kHelpWidth = 92;
constexpr size_t kKeyColumn = 23;

// Works byte by byte; the cast keeps bytes above 0x7F valid arguments for std::tolower.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True only when the whole text is a decimal int. "12" and "-3" pass. "", "12a", " 12", "+5" and a
// number too large for int fail.
bool ParseInt(const std::string& text, int* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// Both ends are inclusive. *value may already be written when the range check fails.
bool ParseRange(const std::string& text, int min, int max, int* value) {
  return ParseInt(text, value) && *value >= min && *value <= max;
}

// The other extensions the format table knows for an output format (lower case, without the
// name -f shows for it): "jpeg", "jpe", … for jpg.
std::vector<std::string> FormatAliases(int typeIndex) {
  std::vector<std::string> aliases;
  // -f original and indexes outside the list have no aliases.
  if (typeIndex == kTypeOriginal || !IsOutputType(typeIndex)) return aliases;
  const qv::FormatRow* row = qv::FindFormat(kOutputItems[typeIndex].FormatId);
  if (row == nullptr) return aliases;
  // The format table keeps its extensions as one ';'-separated string. Empty pieces are dropped,
  // and each piece is compared in lower case.
  std::istringstream extensions(row->extensions);
  for (std::string ext; std::getline(extensions, ext, ';');) {
    ext = Lower(ext);
    if (!ext.empty() && ext != FormatName(typeIndex)) aliases.push_back(ext);
  }
  return aliases;
}

// An item of the output-format list by its name or by another extension of its format.
std::optional<int> TypeOfName(const std::string& name) {
  // Exact names are tried over the whole list first, so an -f name always wins over an alias of
  // another format. Among aliases, the first item in list order wins.
  const std::string lower = Lower(name);
  for (int i = 0; i < kOutputItemCount; ++i) {
    if (lower == FormatName(i)) return i;
  }
  for (int i = 0; i < kOutputItemCount; ++i) {
    const std::vector<std::string> aliases = FormatAliases(i);
    if (std::find(aliases.begin(), aliases.end(), lower) != aliases.end()) return i;
  }
  return std::nullopt;
}

// "jpeg, jpe, … (jpg), tiff, … (tif)" for the help text.
std::string AliasNames() {
  std::string names;
  for (int i = 0; i < kOutputItemCount; ++i) {
    std::string list;
    // Formats without any alias are left out of the help text.
    for (const std::string& alias : FormatAliases(i)) list += (list.empty() ? "" : ", ") + alias;
    if (!list.empty()) names += (names.empty() ? "" : "; ") + list + " for " + FormatName(i);
  }
  return names;
}

// All -f names in list order, comma-separated, for the help text and error messages.
std::string FormatNames() {
  std::string names;
  for (int i = 0; i < kOutputItemCount; ++i) names += (i > 0 ? ", " : "") + FormatName(i);
  return names;
}

// The paper names in list order, for --help and the error of --paper.
std::string PaperNames() {
  std::string names;
  for (int i = 0; i < kPaperItemCount; ++i) names += (i > 0 ? ", " : "") + PaperItemText(i);
  return names;
}

// Checks one --set against the key table.
bool CheckSetting(const std::string& name, const std::string& value, std::string& error) {
  // An unknown key is refused with a pointer to --help. A text key takes any value, an empty one
  // included.
  const TSettingKey* key = FindSettingKey(name);
  if (key == nullptr) {
    error = "unknown key " + name + " for --set (the keys are listed by --help)";
    return false;
  }
  if (key->Kind == TSettingKind::Text) return true;
  int number = 0;
  // Every non-text key must parse as an integer, but only Integer keys are checked against Min and
  // Max.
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

// The colour 0x00BBGGRR of "#RRGGBB", "RRGGBB" or a plain name.
std::optional<int> ParseColor(const std::string& text) {
  // The values are already in 0x00BBGGRR order, so red is 0x0000FF and blue 0xFF0000.
  static const std::pair<const char*, int> kNames[] = {
      {"black", 0x000000}, {"white", 0xFFFFFF}, {"gray", 0x808080}, {"grey", 0x808080},
      {"red", 0x0000FF},   {"green", 0x008000}, {"blue", 0xFF0000}};
  for (const auto& [name, value] : kNames) {
    // Names match in any case: "Grey" and "GRAY" both give 0x808080.
    if (Lower(text) == name) return value;
  }
  // The "#" is optional; exactly six characters must remain after it.
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6) return std::nullopt;
  unsigned rgb = 0;
  // Only hex digits are accepted. A sign, a "0x" prefix or any other character stops the parse
  // early, and the colour is refused.
  const auto [ptr, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), rgb, 16);
  if (ec != std::errc() || ptr != hex.data() + hex.size()) return std::nullopt;
  // Swaps the red and blue bytes: "#FF8000" reads as 0xFF8000 and becomes 0x0080FF.
  return static_cast<int>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// -s: the keys of a size pattern, or false. A last ">" resizes only the pictures the pattern
// makes smaller, a last "<" only those it makes larger (key ResizeWhen); without either, every
// picture.
bool ParseSize(const std::string& pattern, std::vector<std::pair<std::string, std::string>>& sets) {
  // The last marker is taken off before the rest is parsed. ResizeWhen is always appended first,
  // with 0 when there is no marker.
  std::string text = pattern;
  int when = 0;
  if (!text.empty() && (text.back() == '>' || text.back() == '<')) {
    // ">" gives 1 and "<" gives 2.
    when = text.back() == '>' ? 1 : 2;
    text.pop_back();
  }
  sets.emplace_back("ResizeWhen", std::to_string(when));
  int a = 0, b = 0;
  // "50%" appends Resize=1, UseScale=1, Scale=50. The percentage must be from 5 to 10000.
  if (!text.empty() && text.back() == '%') {
    if (!ParseRange(text.substr(0, text.size() - 1), 5, 10000, &a)) return false;
    sets.insert(sets.end(), {{"Resize", "1"}, {"UseScale", "1"}, {"Scale", std::to_string(a)}});
    return true;
  }
  std::string box = text;
  // The help row of -s says what each ResizeCut value means: 2 fits, 1 is "^" (fill the box and
  // crop), 0 is "!" (stretch).
  int cut = 2;  // fit
  if (!box.empty() && (box.back() == '^' || box.back() == '!')) {
    cut = box.back() == '^' ? 1 : 0;
    box.pop_back();
  }
  const size_t x = box.find('x');
  if (x == std::string::npos) return false;
  const std::string w = box.substr(0, x), h = box.substr(x + 1);
  // "x" alone has neither side and is refused.
  if (w.empty() && h.empty()) return false;
  // A crop or a stretch needs both sides, so "800x^" is refused.
  if ((w.empty() || h.empty()) && cut != 2) return false;  // one side: only a fit
  // One side: fit into the largest box on the other side, which keeps the aspect.
  if (!(w.empty() ? (a = 10000, true) : ParseRange(w, 5, 10000, &a))) return false;
  // "800x" gives a = 800 and b = 10000, the largest allowed, so only the width limits the picture.
  if (!(h.empty() ? (b = 10000, true) : ParseRange(h, 5, 10000, &b))) return false;
  // "800x600^" appends Resize=1, UseScale=0, Width=800, Height=600, ResizeCut=1, after
  // ResizeWhen=0.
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
  // -1 marks a list that does not know the name.
  int Tiff, Pdf, Ps;  // -1: not in that list
};
// Example: "g4" is position 4 in the TIFF list, 3 in the PDF list and 1 in the PostScript list.
// g3-2d shares g3's position 2 in PDF and PostScript.
constexpr TCompressionName kCompressionNames[] = {
    {"none", 0, 0, -1},   {"ccitt", 1, -1, -1},   {"g3", 2, 2, 2},   {"g3-2d", 3, 2, 2},
    {"g4", 4, 3, 1},      {"lzw", 5, 4, -1},      {"jpeg", 6, 5, 3}, {"packbits", 7, -1, -1},
    {"zip", 8, 6, -1},    {"deflate", 9, -1, -1}, {"rle", -1, 1, 0}, {"lzma", 10, -1, -1},
    {"zstd", 11, -1, -1}, {"webp", 12, -1, -1},
};

// The items of the list a key holds a position in, for the help text.
std::string ListOfKey(const std::string& name) {
  std::string items;
  // Joins items as "0 name, 1 name, …".
  auto add = [&items](int index, const std::string& text) {
    items += (items.empty() ? "" : ", ") + std::to_string(index) + " " + text;
  };
  if (name == "Type") {
    for (int i = 0; i < kOutputItemCount; ++i) add(i, FormatName(i));
  } else if (name == "Color") {
    for (int i = 0; i < kColorItemCount; ++i) add(i, kColorItemsEnglish[i]);
  } else {
    // Any other key is matched against the Key of each list that ComListInfo describes. A key that
    // names no list gives "", and KeyText adds no items for it.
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
  // At least one blank always follows the text, even when it reaches past kKeyColumn.
  column.resize(std::max(column.size() + 1, kKeyColumn), ' ');
  return column;
}

// The second column: `text` in lines that end before kHelpWidth, the later ones indented.
std::string Wrap(const std::string& text) {
  // 92 − 23 gives 69 characters per line in the second column.
  const size_t width = kHelpWidth - kKeyColumn;
  std::string out, line, word;
  std::istringstream words(text);
  while (words >> word) {
    // A word moves to a new line only when the current line already holds something, so a single
    // word longer than 69 stays whole on its own line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      // Each continuation line starts with kKeyColumn blanks to line up under the first.
      out += line + "\n" + std::string(kKeyColumn, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line + "\n";
}

// Keys --set and --help offer: not the folders of the window's dialogs, nor its preview choice.
bool IsBatchKey(const TSettingKey& key) {
  // Text keys and Prev are left out of --help, the manual page and the completion. CheckSetting
  // still accepts text keys given to --set.
  return key.Kind != TSettingKind::Text && std::string(key.Name) != "Prev";
}

// The text of a key for --help and the manual page: its meaning, range and list items.
std::string KeyText(const TSettingKey& key) {
  std::string text = key.Meaning;
  if (key.Kind == TSettingKind::Integer) {
    // Only Integer keys show their range, as "(Min ... Max)".
    text += " (" + std::to_string(key.Min) + " ... " + std::to_string(key.Max) + ")";
  }
  if (const std::string items = ListOfKey(key.Name); !items.empty()) text += ": " + items;
  return text;
}

// Used as the DESCRIPTION of the manual page; HelpText writes its own line-broken version.
constexpr const char* kDescriptionText =
    "Converts image files in one batch, as the Quorvane window does: each FILE is loaded, passed "
    "through the options and written into the destination folder, or all are merged into one "
    "multi-page TIFF, DCX, PDF or PostScript file.\n"
    "\n"
    "The options start from the built-in defaults, from --settings FILE, or from the window's "
    "Convert.ini with --window-settings; the options of the command line apply on top, in their "
    "order. The tool never writes a settings file.\n";

// Broken into lines by hand because HelpText prints it as it is. RoffParagraphs turns the blank
// line into a paragraph break for the manual page.
constexpr const char* kOutputText =
    "Standard output gets one line per output as soon as it is written, SOURCE<TAB>OUTPUT, or\n"
    "SOURCE<TAB>OUTPUT<TAB>PAGE for the pages of a merged document once the document is\n"
    "complete under its name (-z ends each line with NUL instead of a newline). With --json it\n"
    "gets one object at the end instead: converted, failed (source, kind, reason), outputs\n"
    "(source, output, page, instead_of), skipped, cancelled, partial, warnings, seconds, every\n"
    "path absolute. Progress goes to standard error: a bar on a terminal, lines with -v,\n"
    "nothing otherwise. Every source that failed is printed on standard error, its full path, a\n"
    "tab and the reason; a skipped one as its path, a tab and \"skipped: OUTPUT exists\"; an\n"
    "option that is replaced or has no effect as a \"warning:\" line. On a terminal or with -v\n"
    "the last line there is \"N converted, M failed\". No name is written twice in a run: an\n"
    "output whose name an earlier output of the run took gets the next free one (-v says so).\n"
    "A damaged source converted as far as it could be read (--lenient) is printed there as its\n"
    "path, a tab, \"warning: \" and what was damaged, with the first row left blank; with\n"
    "--json it is listed under damaged (source, warning).\n"
    "\n"
    "SIGINT (Ctrl-C), SIGTERM, SIGHUP and SIGPIPE cancel the run: the picture in hand is\n"
    "finished and nothing more is started; a second signal drops the picture in hand. Files are\n"
    "written under a temporary name and take their own when complete, so nothing half-written\n"
    "is left, and a merged document killed outright leaves no file under its name; a cancelled\n"
    "one keeps the pages done and says \"partial: N of M pages\".\n";

// Like kOutputText: printed unchanged by --help and made into a paragraph by ManPage.
constexpr const char* kExitText =
    "Exit status: 0 when every source was converted (or skipped), 1 when some were not, 2 on\n"
    "a usage error or a destination that is not an existing folder, 128 + the number of the\n"
    "signal that cancelled the run: 130 SIGINT, 143 SIGTERM, 129 SIGHUP, 141 SIGPIPE.\n";

// The examples of the manual page; the README shows the same commands, and a test runs them.
constexpr const char* kExamples[] = {
    "quorvane-batch -p -o out -f png photos/*.bmp",
    "quorvane-batch -o out -f jpg -Q 85 -s 800x600^ photos/*.bmp",
    "quorvane-batch -o out -f png -s 50% --name '%n-half' --on-exists overwrite photos/*.bmp",
    "find photos -name '*.bmp' -print0 | quorvane-batch -0 --files-from - -o out --on-exists skip",
    "quorvane-batch --dry-run -r -o out -f jpg photos",
    "quorvane-batch --json --shard 1/2 -o out -f png --name '%i-%n' photos/*.bmp",
    "quorvane-batch --auto-orient --merge -o out -f pdf -Q 70 photos/*.bmp",
    "quorvane-batch --dry-run -p -o new/photos -r --mirror -f jpg photos",
    "quorvane-batch -r --mirror --exclude 'raw/*' -o out -f png photos",
    "quorvane-batch -o out -f jpg --text 'Quorvane' --shadow --position bottom-right --margin 8 "
    "photos/*.bmp",
    "quorvane-batch -z -o out -f png photos/*.bmp | xargs -0 -n 1 echo",
};

// ---- what the options do ------------------------------------------------------------------------

// The state of the parse that an option's handler works on: the command being built, the option
// as typed and its value.
struct TParser {
  // The parser holds references, so the command and the error string must outlive it; handlers
  // write straight into them.
  TParser(TBatchCommand& c, std::string& e) : command(c), error(e) {}

  TBatchCommand& command;
  std::string& error;
  std::string arg;                         // the option as typed, for messages
  std::string name;                        // its long name
  std::string value;                       // its value ("" for a flag)
  // Kept lower-cased here because ApplyCompression needs the final -f, which may come after it.
  std::optional<std::string> compression;  // applied after the loop: -f may come later
  // rotated and flipped record whether --rotate or --flip was seen anywhere in the line, so the
  // pair is refused whichever comes second.
  bool rotated = false;
  bool flipped = false;

  // A value that does not fit: the message names what the option needs.
  bool Bad(const std::string& what) {
    // Gives a message such as -Q needs an integer from 1 to 100, not "abc". It always returns
    // false, so handlers can return its result.
    error = arg + " needs " + what + ", not \"" + value + "\"";
    return false;
  }
  // The value as an integer from min to max, else a message naming `what`.
  bool Integer(int min, int max, int* number, const std::string& what) {
    // On a failed parse or range check this yields Bad's false, so a handler just returns false.
    return ParseRange(value, min, max, number) || Bad(what);
  }
  void Set(const std::string& key, int number) {
    // Sets keeps order and duplicates. A later option with the same key appends again rather than
    // replacing the earlier entry.
    command.Sets.emplace_back(key, std::to_string(number));
  }
};

// What an option does with its value; false (with the parser's error set) for a usage error.
using TOptionHandler = bool (*)(TParser& parser);

// A flag that sets a field of the command.
template <bool TBatchCommand::*Field>
bool SetFlag(TParser& p) {
  // Pointer-to-member template: the table instantiates one function per flag field.
  p.command.*Field = true;
  return true;
}

// An option whose value is kept as it is.
template <std::optional<std::string> TBatchCommand::*Field>
bool SetText(TParser& p) {
  // Keeps the value as given, even when empty. When the option is repeated, the last value stays.
  p.command.*Field = p.value;
  return true;
}

bool ApplyFormat(TParser& p) {
  // An unknown name also resets Type to nullopt; the parse stops right after anyway.
  p.command.Type = TypeOfName(p.value);
  if (p.command.Type) return true;
  p.error = "unknown format \"" + p.value + "\" (one of " + FormatNames() + ")";
  return false;
}

bool ApplySet(TParser& p) {
  // Only the first '=' splits, so the value itself may contain '='.
  const size_t eq = p.value.find('=');
  if (eq == std::string::npos) {
    p.error = "--set needs KEY=VALUE, not \"" + p.value + "\"";
    return false;
  }
  std::string key = p.value.substr(0, eq), setting = p.value.substr(eq + 1);
  if (!CheckSetting(key, setting, p.error)) return false;
  p.command.Sets.emplace_back(std::move(key), std::move(setting));
  return true;
}

// The same as --set Jobs=N.
bool ApplyJobs(TParser& p) {
  // The key's own Max bounds -j, so -j and --set Jobs accept the same range.
  const int max = FindSettingKey("Jobs")->Max;
  int v = 0;
  if (!p.Integer(0, max, &v, "an integer from 0 to " + std::to_string(max))) return false;
  p.Set("Jobs", v);
  return true;
}

bool ApplyQuality(TParser& p) {
  int v = 0;
  if (!p.Integer(1, 100, &v, "an integer from 1 to 100")) return false;
  // (v − 10 + 2) / 5 rounds to the nearest step of 5 from 10. 85 gives 15 (85), 87 gives 15 (85),
  // 88 gives 16 (90). Below 10, 1 gives −1, clamped to 0 (10).
  const int index = std::clamp((v - 10 + 2) / 5, 0, 18);  // nearest of 10, 15, … 100
  const int used = 10 + 5 * index;
  p.Set("JPEG_Com", index);
  // The exact value is kept for the writers and the warnings; JPEG_Com holds only the list's
  // nearest item.
  p.command.Quality = v;
  p.command.Notes.push_back("JPEG quality " + std::to_string(v) +
                            " (JPEG_Com=" + std::to_string(index) + ", the list's nearest item " +
                            std::to_string(used) + ")");
  return true;
}

bool ApplyAutoOrient(TParser& p) {
  p.Set("AutoOrient", 1);
  p.command.Notes.push_back(
      "auto-orient: JPEG and TIFF sources are turned upright by their orientation first "
      "(AutoOrient=1)");
  return true;
}

bool ApplyLenient(TParser& p) {
  p.Set("Lenient", 1);
  p.command.Notes.push_back(
      "lenient: damaged files are converted as far as they can be read (Lenient=1)");
  return true;
}

bool ApplyPngLevel(TParser& p) {
  int v = 0;
  if (!p.Integer(0, 9, &v, "an integer from 0 to 9")) return false;
  p.Set("PNG_Com", v);
  // Only records that --png-level was given, for its warning on other formats.
  p.command.PngLevel = true;
  return true;
}

bool ApplyEffort(TParser& p) {
  int v = 0;
  if (!p.Integer(0, 10, &v, "an integer from 0 to 10")) return false;
  // Checked here only against the widest range. ApplyEncoderOptions checks the chosen encoder's
  // own range once -f is known.
  p.command.Effort = v;
  return true;
}

bool ApplySize(TParser& p) {
  // ParseSize appends to Sets directly. On failure, the message lists every accepted form.
  return ParseSize(p.value, p.command.Sets) ||
         p.Bad(
             "50%, WxH, WxH^, WxH!, Wx or xH with sides and percentages from 5 to 10000, and "
             "> or < at the end");
}

bool ApplyBackground(TParser& p) {
  const std::optional<int> color = ParseColor(p.value);
  if (!color) return p.Bad("#RRGGBB or a colour name");
  // The flag only feeds the no-effect warning; the key carries the colour.
  p.command.Background = true;
  p.Set("Background", *color);
  return true;
}

bool ApplyDither(TParser& p) {
  p.command.Dither = true;
  p.Set("Dither", 1);
  return true;
}

bool ApplyFill(TParser& p) {
  const std::optional<int> color = ParseColor(p.value);
  if (!color) return p.Bad("#RRGGBB or a colour name");
  p.command.Fill = true;
  // Fill switches padding on, and FillColor holds the colour in 0x00BBGGRR order.
  p.Set("Fill", 1);
  p.Set("FillColor", *color);
  return true;
}

// --rotate and --flip: one item of the window's rotation list.
bool ApplyTurn(TParser& p) {
  // Maps each word to an item of the window's rotation list. 270 is the same item as -90.
  static const std::pair<const char*, int> kTurns[] = {
      {"90", 1}, {"-90", 0}, {"270", 0}, {"180", 2}};
  static const std::pair<const char*, int> kFlips[] = {{"h", 4}, {"v", 3}};
  const bool rotate = p.name == "--rotate";
  int index = -1;
  // Copies the chosen table into a vector so one loop serves both options. The comparison ignores
  // case, so "H" works.
  for (const auto& [word, item] : rotate ? std::vector(std::begin(kTurns), std::end(kTurns))
                                         : std::vector(std::begin(kFlips), std::end(kFlips))) {
    if (Lower(p.value) == word) index = item;
  }
  if (index < 0) return p.Bad(rotate ? "90, -90 or 180" : "h or v");
  (rotate ? p.rotated : p.flipped) = true;
  // The flag is set before this check, so --flip after --rotate is refused as much as the reverse.
  if (p.rotated && p.flipped) {
    p.error = "--rotate and --flip cannot be combined: an image is turned or mirrored";
    return false;
  }
  // Rotate90=1 switches the step on, and RotateIdx picks the item.
  p.Set("Rotate90", 1);
  p.Set("RotateIdx", index);
  return true;
}

bool ApplyColors(TParser& p) {
  static const char* const kDepths[kColorItemCount] = {"bw",  "gray", "16", "32",    "64",
                                                       "128", "256",  "24", "source"};
  int index = -1;
  for (int d = 0; d < kColorItemCount; ++d) {
    // "grey" is accepted for item 1 like "gray". The index is the colour list's item, so "24" is
    // item 7.
    if (Lower(p.value) == kDepths[d] || (d == 1 && Lower(p.value) == "grey")) index = d;
  }
  if (index < 0) return p.Bad("bw, gray, 16, 32, 64, 128, 256, 24 or source");
  p.Set("Color", index);
  return true;
}

bool ApplyDpi(TParser& p) {
  int v = 0;
  if (!p.Integer(10, 500, &v, "an integer from 10 to 500")) return false;
  // DPI=1 switches the override on, and DPIvalue holds the number.
  p.Set("DPI", 1);
  p.Set("DPIvalue", v);
  return true;
}

// --brightness and --contrast: a signed level.
bool ApplyLevel(TParser& p) {
  int v = 0;
  // One handler serves both options; p.name picks which field gets the level.
  if (!p.Integer(-100, 100, &v, "an integer from -100 to 100")) return false;
  (p.name == "--brightness" ? p.command.Brightness : p.command.Contrast) = v;
  return true;
}

bool ApplyPaper(TParser& p) {
  // PaperItemOfName gives a negative number for an unknown name.
  const int paper = PaperItemOfName(p.value);
  if (paper >= 0) {
    p.command.Paper = paper;
    return true;
  }
  p.error = "unknown paper \"" + p.value + "\" (one of " + PaperNames() + ")";
  return false;
}

bool ApplyOnExists(TParser& p) {
  static const char* const kWhat[] = {"number", "skip", "overwrite"};
  for (int w = 0; w < 3; ++w) {
    // Index 0 is number, 1 is skip and 2 is overwrite; case is ignored.
    if (Lower(p.value) == kWhat[w]) p.command.OnExists = w;
  }
  return p.command.OnExists.has_value() || p.Bad("number, skip or overwrite");
}

bool ApplyName(TParser& p) {
  // CheckNamePattern returns the problem as text, empty when the pattern is usable.
  if (const std::string problem = CheckNamePattern(p.value); !problem.empty()) {
    p.error = p.arg + ": " + problem;
    return false;
  }
  p.command.NamePattern = p.value;
  return true;
}

bool ApplyPage(TParser& p) {
  int v = 0;
  // Pages count from 1; 1 << 30 is the upper bound.
  if (!p.Integer(1, 1 << 30, &v, "a page number from 1")) return false;
  p.command.Page = v;
  return true;
}

bool ApplyShard(TParser& p) {
  const size_t slash = p.value.find('/');
  int k = 0, n = 0;
  // N is parsed first, so that K can be checked against it. "2/3" passes; "4/3", "0/3" and "3"
  // without a slash fail.
  if (slash == std::string::npos || !ParseRange(p.value.substr(slash + 1), 1, 1 << 30, &n) ||
      !ParseRange(p.value.substr(0, slash), 1, n, &k)) {
    return p.Bad("K/N with 1 <= K <= N");
  }
  p.command.Shard = std::make_pair(k, n);
  return true;
}

// -z: standard-output lines end with NUL, and the lists read are NUL-separated too.
bool ApplyNullOutput(TParser& p) {
  // -z also sets NulSeparated, so the lists read are NUL-separated, as -0 would make them.
  p.command.NulOutput = true;
  p.command.NulSeparated = true;
  return true;
}

// --include and --exclude.
bool ApplyGlob(TParser& p) {
  // An empty pattern is refused. Patterns are kept in the order given.
  if (p.value.empty()) return p.Bad("a pattern");
  (p.name == "--include" ? p.command.Include : p.command.Exclude).push_back(p.value);
  return true;
}

bool ApplyTextSize(TParser& p) {
  int v = 0;
  if (!p.Integer(4, 400, &v, "a size in points from 4 to 400")) return false;
  p.command.TextSize = v;
  return true;
}

bool ApplyTextColor(TParser& p) {
  p.command.TextColor = ParseColor(p.value);
  return p.command.TextColor.has_value() || p.Bad("#RRGGBB or a colour name");
}

// In percent; the watermark's opacity 0 … 255 (key ShuiYinTrans).
bool ApplyTextOpacity(TParser& p) {
  int v = 0;
  if (!p.Integer(0, 100, &v, "a percentage from 0 to 100")) return false;
  p.command.TextOpacity = v;
  // Converts a percentage to 0 … 255 with rounding: 50 gives (12750 + 50) / 100 = 128, and 100
  // gives 255.
  p.Set("ShuiYinTrans", (v * 255 + 50) / 100);
  return true;
}

// The watermark's cell of the 3 × 3 grid (key ShuiYinPos 1 … 9, row by row from the top left).
constexpr const char* kPositions[] = {"top-left",    "top",    "top-right",
                                      "left",        "center", "right",
                                      "bottom-left", "bottom", "bottom-right"};

bool ApplyPosition(TParser& p) {
  // "centre" is taken as "center", and case is ignored.
  const std::string value = Lower(p.value) == "centre" ? "center" : Lower(p.value);
  for (int cell = 0; cell < 9; ++cell) {
    if (value == kPositions[cell]) {
      // Cells count from 1: top-left is 1, center 5, bottom-right 9.
      p.Set("ShuiYinPos", cell + 1);
      return true;
    }
  }
  return p.Bad(
      "top-left, top, top-right, left, center, right, bottom-left, bottom or bottom-right");
}

// N, or XxY: the watermark's distance from the edges of its cell (keys ShuiYinLR, ShuiYinTB).
bool ApplyMargin(TParser& p) {
  const size_t x = p.value.find('x');
  int h = 0, v = 0;
  // Without "x", one number serves both sides: "8" gives 8 and 8. "8x4" gives 8 from the left or
  // right edge and 4 from the top or bottom.
  const bool ok = x == std::string::npos
                      ? ParseRange(p.value, 0, 500, &h) && ParseRange(p.value, 0, 500, &v)
                      : ParseRange(p.value.substr(0, x), 0, 500, &h) &&
                            ParseRange(p.value.substr(x + 1), 0, 500, &v);
  if (!ok) return p.Bad("N or XxY in pixels from 0 to 500");
  p.Set("ShuiYinLR", h);
  p.Set("ShuiYinTB", v);
  return true;
}

// One option of the command line: its names, the name of its value (nullptr for a flag), the
// help text, for the bash completion what its value is completed from (a list of words, "@file"
// or "@dir"; "" nothing), and what it does. A new option is one row at the end of its group.
struct TOptionRow {
  // nullptr for options that have only a long name.
  const char* Short;
  const char* Long;
  // nullptr marks a flag: ParseOption refuses an inline value for it and takes no next argument.
  const char* Arg;
  // Built when the table is initialised, so the format, alias and paper lists in the help always
  // match the tables they come from.
  std::string Help;
  // Read only by the completion generator. A non-empty list matters only for rows with an Arg.
  std::string Values;
  TOptionHandler Apply;
};

// Joins name(first) … name(count − 1) with blanks, for the completion's word lists.
std::string Words(std::string (*name)(int), int count, int first = 0) {
  std::string words;
  for (int i = first; i < count; ++i) words += (i > first ? " " : "") + name(i);
  return words;
}

// In the order of --help.
const TOptionRow kOptionTable[] = {
    {"-o", "--dest", "DIR",
     "destination folder; it must exist unless -p is given [default: the current folder]", "@dir",
     SetText<&TBatchCommand::Destination>},
    {"-p", "--parents", nullptr,
     "create the destination folder (and its parents) when it does not exist", "",
     SetFlag<&TBatchCommand::Parents>},
    {"-f", "--format", "NAME",
     "output format: " + FormatNames() +
         "; original keeps each source's format, and sources in formats that cannot be "
         "written, or in webp, avif, heic or jxl, become JPEG; other extensions of a format name "
         "it too (" +
         AliasNames() + ") [key Type; default original]",
     Words(FormatName, kOutputItemCount), ApplyFormat},
    {"-Q", "--quality", "N",
     "JPEG quality 1 ... 100, written as given into JPEG files and into the pages of TIFF, PDF "
     "and PostScript files that are coded as JPEG (a JPEG source is then coded again rather "
     "than copied onto a page); the window's quality list (key JPEG_Com) is set to its nearest "
     "item; -v shows what was set [not stored; default: the list's, 90, and 80 for pages]; "
     "also the quality of WebP, AVIF, HEIC and JPEG XL outputs [defaults 80, 60, 50, 90: keys "
     "WEBP_Com, AVIF_Com, HEIC_Com, JXL_Com]; a JPEG source goes into a JPEG XL file without "
     "loss (rebuildable with djxl) unless -Q or a step that changes the pixels is given",
     "", ApplyQuality},
    {nullptr, "--compression", "NAME",
     "TIFF: none, ccitt, g3, g3-2d, g4, lzw, jpeg, packbits, zip, deflate, lzma, zstd, webp; "
     "PDF: none, rle, g3, g4, lzw, jpeg, zip (rle, g3 and g4 code black-and-white pages, colour "
     "ones as JPEG; lzw and zip code every page losslessly, zip with Flate); PostScript: rle, "
     "g4, g3, jpeg [keys Tiff_Com, PDF_Com, PS_Com]",
     "none ccitt g3 g3-2d g4 lzw jpeg packbits zip deflate rle lzma zstd webp",
     [](TParser& p) {
       // Stored lower-cased. ApplyCompression maps it to list positions after the loop, because -f
       // may follow.
       p.compression = Lower(p.value);
       p.command.Compression = p.compression;
       return true;
     }},
    {nullptr, "--png-level", "N", "PNG compression level 0 ... 9 [key PNG_Com; default 5]",
     "0 1 2 3 4 5 6 7 8 9", ApplyPngLevel},
    {"-s", "--size", "SIZE",
     "resize: 50% (percentage), WxH (fit inside), WxH^ (fill the box and crop), WxH! (stretch "
     "to it), Wx or xH (one side, keeping the aspect); a last > changes only the pictures it "
     "makes smaller, a last < only those it makes larger, the others keep their size (800x800> "
     "shrinks large photos and leaves small logos alone) [keys Resize, UseScale, Scale, Width, "
     "Height, ResizeCut, ResizeWhen]",
     "", ApplySize},
    {nullptr, "--fill", "COLOR",
     "pad a fitted image to the exact box with this colour: #RRGGBB or black, white, gray, red, "
     "green, blue [keys Fill, FillColor]",
     "black white gray red green blue", ApplyFill},
    {nullptr, "--rotate", "ANGLE",
     "turn by 90 (clockwise), -90 or 180 degrees [keys Rotate90, RotateIdx]", "90 -90 180",
     ApplyTurn},
    {nullptr, "--flip", "h|v", "mirror horizontally or vertically [keys Rotate90, RotateIdx]",
     "h v", ApplyTurn},
    {nullptr, "--auto-orient", nullptr,
     "turn JPEG and TIFF sources upright by their EXIF or TIFF orientation as they are read, "
     "before the other options (--rotate then turns the upright picture) [key AutoOrient; "
     "default 0]",
     "", ApplyAutoOrient},
    {nullptr, "--colors", "DEPTH",
     "colour depth: bw, gray, 16, 32, 64, 128, 256, 24 (true colour) or source (each picture "
     "keeps its kind: 1-bit stays 1-bit, grey stays grey, a palette stays a palette where the "
     "format holds one) [key Color; default 24]",
     "bw gray 16 32 64 128 256 24 source", ApplyColors},
    {nullptr, "--dpi", "N",
     "write this DPI (10 ... 500) instead of the source's [keys DPI, DPIvalue]", "", ApplyDpi},
    {nullptr, "--brightness", "N",
     "brightness -100 ... 100: above 0 brighter, below 0 darker [not stored; default 0]", "",
     ApplyLevel},
    {nullptr, "--contrast", "N",
     "contrast -100 ... 100: above 0 more, below 0 less [not stored; default 0]", "", ApplyLevel},
    {nullptr, "--watermark", "FILE",
     "draw this picture onto every image; its cell, margins, opacity and scale come from "
     "keys ShuiYinPos, ShuiYinLR, ShuiYinTB, ShuiYinTrans and ShuiYinScale [not stored; "
     "default none]",
     "@file", SetText<&TBatchCommand::Watermark>},
    {nullptr, "--text-watermark", "FILE",
     "draw the text watermark of this objects file (saved by the window's text watermark "
     "editor; an empty FILE takes Wobj.w of the window's settings folder) as the window does; "
     "placed like --watermark [not stored; default none]",
     "@file", SetText<&TBatchCommand::TextWatermark>},
    {nullptr, "--paper", "NAME",
     "paper of PDF and PostScript outputs: " + PaperNames() + " [not stored; default A4]", "",
     ApplyPaper},
    {nullptr, "--merge", nullptr,
     "merge all outputs into one multi-page TIFF, DCX, PDF or PS file, named after the first "
     "source written; with any other format a usage error [key InOne; default 0]",
     "", SetFlag<&TBatchCommand::Merge>},
    {nullptr, "--no-merge", nullptr, "one file per source, whatever the settings say [key InOne=0]",
     "", SetFlag<&TBatchCommand::NoMerge>},
    {nullptr, "--on-exists", "WHAT",
     "when the output name is taken: number (add _1, _2, ...), skip (leave the source out) or "
     "overwrite (replace the file, atomically) [default number]",
     "number skip overwrite", ApplyOnExists},
    {nullptr, "--name", "PATTERN",
     "output name before the extension: %n base name, %e source extension, %p page, %i "
     "position in the list (from 1), %% a percent sign [default %n]",
     "", ApplyName},
    {nullptr, "--settings", "FILE",
     "start from this Convert.ini-style file instead of the built-in defaults", "@file",
     SetText<&TBatchCommand::SettingsFile>},
    {nullptr, "--window-settings", nullptr,
     "start from the window's Convert.ini instead of the built-in defaults", "",
     SetFlag<&TBatchCommand::WindowSettings>},
    {nullptr, "--set", "KEY=VALUE", "set one key of section CONVERT, as listed below (repeatable)",
     "", ApplySet},
    {"-r", "--recursive", nullptr,
     "a FILE that is a folder stands for the pictures in it and its subfolders, in sorted order",
     "", SetFlag<&TBatchCommand::Recursive>},
    {nullptr, "--files-from", "FILE",
     "read more FILEs from this file, one a line (- for standard input); a FILE - does the same",
     "@file",
     [](TParser& p) {
       // Repeatable: each --files-from adds one more list, kept in order.
       p.command.FilesFrom.push_back(p.value);
       return true;
     }},
    {"-0", "--null-input", nullptr,
     "the lists of --files-from and - are separated by NUL characters", "",
     SetFlag<&TBatchCommand::NulSeparated>},
    {nullptr, "--page", "N",
     "convert page N (from 1) of every source; FILE[N] picks a page of one source", "", ApplyPage},
    {nullptr, "--all-pages", nullptr,
     "convert every page of multi-page sources [default: the first page]", "",
     SetFlag<&TBatchCommand::AllPages>},
    {nullptr, "--shard", "K/N",
     "convert only the K-th (1 ... N) of N slices of the list: the sources at positions K, "
     "K+N, K+2N, ...; N machines with K = 1 ... N convert the whole list once",
     "", ApplyShard},
    {"-j", "--jobs", "N",
     "images converted at the same time; 0 one per processor, 1 one after another; the "
     "outputs are the same whatever N [key Jobs; default 0]",
     "", ApplyJobs},
    {"-n", "--dry-run", nullptr,
     "print the SOURCE<TAB>OUTPUT lines the run would print, and write nothing", "",
     SetFlag<&TBatchCommand::DryRun>},
    {nullptr, "--json", nullptr,
     "print one JSON object (converted, failed, outputs, skipped, seconds) instead of the lines",
     "", SetFlag<&TBatchCommand::Json>},
    {"-v", "--verbose", nullptr,
     "progress lines, the settings used and the resulting options on standard error", "",
     SetFlag<&TBatchCommand::Verbose>},
    {"-q", "--quiet", nullptr, "no progress and no summary (failures are still printed)", "",
     SetFlag<&TBatchCommand::Quiet>},
    {nullptr, "--version", nullptr, "print the version and end", "",
     SetFlag<&TBatchCommand::Version>},
    {"-h", "--help", nullptr, "show this help", "", SetFlag<&TBatchCommand::Help>},
    {"-z", "--null", nullptr,
     "end every line of standard output with a NUL character instead of a newline (for names "
     "holding newlines or tabs); the lists read are NUL-separated too",
     "", ApplyNullOutput},
    {nullptr, "--mirror", nullptr,
     "with -r: each output goes into the folder of its source relative to the FILE it was found "
     "under, made inside the destination as needed (never outside it: symbolic links to folders "
     "are not followed, and a link in the destination is refused)",
     "", SetFlag<&TBatchCommand::Mirror>},
    {nullptr, "--include", "GLOB",
     "folders take only the pictures whose path relative to the folder matches GLOB (* and ? "
     "match any character, / too; [...] a set); repeatable",
     "", ApplyGlob},
    {nullptr, "--exclude", "GLOB",
     "folders leave out the pictures whose relative path matches GLOB; repeatable", "", ApplyGlob},
    {nullptr, "--text", "TEXT",
     "draw TEXT as a text watermark, the text object the window's text watermark editor makes "
     "(placed like --watermark, see --position and --margin) [not stored; default none]",
     "", SetText<&TBatchCommand::Text>},
    {nullptr, "--font", "NAME", "font of --text [default DejaVu Sans]", "",
     SetText<&TBatchCommand::Font>},
    {nullptr, "--text-size", "PT", "size of --text in points, 4 ... 400 [default 24]", "",
     ApplyTextSize},
    {nullptr, "--text-color", "COLOR",
     "colour of --text: #RRGGBB or black, white, gray, red, green, blue [default black]",
     "black white gray red green blue", ApplyTextColor},
    {nullptr, "--text-opacity", "PERCENT",
     "opacity of the watermark, 0 ... 100 [key ShuiYinTrans 0 ... 255; default 100]", "",
     ApplyTextOpacity},
    {nullptr, "--shadow", nullptr, "draw --text with the editor's soft shadow", "",
     SetFlag<&TBatchCommand::Shadow>},
    {nullptr, "--position", "CELL",
     "the watermark's cell: top-left, top, top-right, left, center, right, bottom-left, bottom, "
     "bottom-right [key ShuiYinPos; default center]",
     "top-left top top-right left center right bottom-left bottom bottom-right", ApplyPosition},
    {nullptr, "--margin", "N|XxY",
     "the watermark's distance in pixels from the left or right and the top or bottom edge, 0 "
     "... 500 [keys ShuiYinLR, ShuiYinTB; default 0]",
     "", ApplyMargin},
    {nullptr, "--lossless", nullptr,
     "WebP, AVIF and JPEG XL outputs: lossless coding, the pixels stored exactly (-Q does not "
     "apply) [keys WEBP_Lossless, AVIF_Lossless, JXL_Lossless; default 0]",
     "", SetFlag<&TBatchCommand::Lossless>},
    {nullptr, "--effort", "N",
     "encoder effort of WebP (0 ... 6), AVIF (0 ... 10), HEIC (0 ... 9) and JPEG XL (1 ... 9) "
     "outputs: more is slower and smaller [keys WEBP_Effort, AVIF_Effort, HEIC_Effort, "
     "JXL_Effort; defaults 4, 4, 6, 7]",
     "", ApplyEffort},
    {nullptr, "--lenient", nullptr,
     "convert damaged files (a TIFF strip or tile cut off or broken, a GIF with an invalid LZW "
     "code) as far as they can be read, the rest blank; each is listed on standard error (and "
     "under damaged with --json) with the first blank row [key Lenient; default 0: such files "
     "fail]",
     "", ApplyLenient},
    {nullptr, "--background", "COLOR",
     "the colour transparent areas are composed over in outputs without alpha (and the partly "
     "transparent pixels GIF makes opaque): #RRGGBB or black, white, gray, red, green, blue [key "
     "Background; default white]",
     "black white gray red green blue", ApplyBackground},
    {nullptr, "--dither", nullptr,
     "Floyd-Steinberg dithering of palettes of 16 to 256 colours (--colors 16 ... 256, and GIF "
     "outputs), so gradients do not band; black and white keeps its own dithering [key Dither; "
     "default 0]",
     "", ApplyDither},
};

// Linear search for an exact match of the short or long name, so an abbreviated long name is not
// accepted.
const TOptionRow* FindOption(const std::string& name) {
  for (const TOptionRow& row : kOptionTable) {
    if ((row.Short != nullptr && name == row.Short) || name == row.Long) return &row;
  }
  return nullptr;
}

std::string OptionColumn(const TOptionRow& row) {
  // Gives for example "-o, --dest DIR", or "--merge" for a flag without a short name.
  std::string text = row.Short != nullptr ? std::string(row.Short) + ", " : std::string();
  text += row.Long;
  if (row.Arg != nullptr) text += std::string(" ") + row.Arg;
  return text;
}

// ---- the parse ----------------------------------------------------------------------------------

// Option args[i] (and its value, which may be the next argument): found in the table and applied.
bool ParseOption(const std::vector<std::string>& args, size_t& i, TParser& parser) {
  // A copy, so the inline value can be cut off without touching args.
  std::string arg = args[i];
  std::string& error = parser.error;
  // "--name=value" or "--name value"; "-x value" or "-xvalue".
  std::optional<std::string> inlineValue;
  // For long options only "=" separates an inline value: "--dest=out" becomes "--dest" with the
  // value "out".
  if (arg.compare(0, 2, "--") == 0) {
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.erase(eq);
    }
  } else if (arg.size() > 2) {
    // A short argument longer than two characters is split only when its first two characters name
    // an option taking a value. "-Q85" becomes -Q with 85, while "-pv" stays whole and is reported
    // unknown, because flags are not bundled.
    const TOptionRow* row = FindOption(arg.substr(0, 2));
    if (row != nullptr && row->Arg != nullptr) {
      inlineValue = arg.substr(2);
      arg.erase(2);
    }
  }
  // --generate is not in the table, so the help, the manual page and the completion never show it.
  if (arg == "--generate") {  // build time: the manual page and the completion
    if (!inlineValue && i + 1 >= args.size()) {
      error = "option --generate needs a value";
      return false;
    }
    // args[++i] consumes the next argument as the value.
    parser.command.Generate = inlineValue ? *inlineValue : args[++i];
    return true;
  }
  const TOptionRow* row = FindOption(arg);
  if (row == nullptr) {
    error = "unknown option " + arg;
    return false;
  }
  parser.arg = arg;
  // Handlers compare the long name, so "-f" and "--format" behave the same.
  parser.name = row->Long;
  // Cleared so a flag's handler never sees the previous option's value.
  parser.value.clear();
  if (row->Arg != nullptr) {
    if (inlineValue) {
      parser.value = *inlineValue;
    } else if (i + 1 >= args.size()) {
      error = "option " + arg + " needs a value";
      return false;
    } else {
      // The next argument is taken whatever it looks like, so "--name -x" gives the pattern "-x".
      parser.value = args[++i];
    }
  } else if (inlineValue) {
    // "--dry-run=1" is refused rather than having its value ignored.
    error = "option " + arg + " takes no value";
    return false;
  }
  return row->Apply(parser);
}

// --compression NAME: the positions in the lists of the chosen format (without one, in every list
// that knows the name).
bool ApplyCompression(TParser& parser) {
  // Nothing to do without --compression.
  if (!parser.compression) return true;
  const std::string& name = *parser.compression;
  TBatchCommand& command = parser.command;
  const TCompressionName* found = nullptr;
  for (const TCompressionName& c : kCompressionNames) {
    // The names are unique, so at most one row matches. An unknown name leaves found null.
    if (name == c.Name) found = &c;
  }
  // Without -f the type is original, which writes the position into every list that has the name.
  const int type = command.Type.value_or(kTypeOriginal);
  const bool tiff = type == kTypeTiff, pdf = type == kTypePdf, ps = type == kTypePs;
  const bool any = type == kTypeOriginal;
  // Checked before the name, so "-f png --compression foo" reports the format, not the name.
  if (!tiff && !pdf && !ps && !any) {
    parser.error = "--compression is for tif, pdf and ps outputs, not " + FormatName(type) +
                   " (see --quality and --png-level)";
    return false;
  }
  bool used = false;
  if (found != nullptr) {
    for (const auto& [key, index, applies] : {std::tuple{"Tiff_Com", found->Tiff, tiff || any},
                                              std::tuple{"PDF_Com", found->Pdf, pdf || any},
                                              std::tuple{"PS_Com", found->Ps, ps || any}}) {
      // Skips lists that lack the name (-1) or do not apply. -f original --compression rle sets
      // PDF_Com=1 and PS_Com=0 and leaves Tiff_Com alone.
      if (!applies || index < 0) continue;
      command.Sets.emplace_back(key, std::to_string(index));
      used = true;
    }
  }
  // Fails when the name is unknown or missing from the chosen format's list: -f tif --compression
  // rle is "not one of the TIFF compressions".
  if (used) return true;
  parser.error = "--compression " + name + " is not one of the " +
                 (tiff  ? "TIFF"
                  : pdf ? "PDF"
                  : ps  ? "PostScript"
                        : "TIFF, PDF or PostScript") +
                 " compressions (see --help)";
  return false;
}

// --lossless and --effort: the keys of the chosen format's encoder (applied after the loop: -f may
// come later).
bool ApplyEncoderOptions(TBatchCommand& command, std::string& error) {
  // Nothing to check when neither option was given.
  if (!command.Lossless && !command.Effort) return true;
  const int type = command.Type.value_or(kTypeOriginal);
  const std::optional<TEncoderFormat> encoder = EncoderFormatOfType(type);
  // When both options were given, errors name --lossless, since it is checked first.
  const std::string option = command.Lossless ? "--lossless" : "--effort";
  if (!encoder) {
    error = option + " is for webp, avif, heic and jxl outputs (-f), not " + FormatName(type);
    return false;
  }
  const TEncoderInfo& info = EncoderInfo(*encoder);
  if (command.Lossless) {
    if (!info.OffersLossless) {
      error = "--lossless is for webp, avif and jxl outputs, not " + FormatName(type);
      return false;
    }
    // The key comes from the encoder's info, so each format gets its own lossless key.
    command.Sets.emplace_back(info.LosslessKey, "1");
  }
  if (command.Effort) {
    // The parse accepted 0 … 10 for every encoder. Here the chosen encoder's own range applies, so
    // an encoder whose range is 0 … 6 refuses --effort 8.
    if (*command.Effort < info.EffortMin || *command.Effort > info.EffortMax) {
      error = "--effort of " + FormatName(type) + " outputs is from " +
              std::to_string(info.EffortMin) + " to " + std::to_string(info.EffortMax);
      return false;
    }
    command.Sets.emplace_back(info.EffortKey, std::to_string(*command.Effort));
  }
  return true;
}

// Options that cannot be given together.
bool CheckContradictions(const TBatchCommand& command, std::string& error) {
  // Only the first contradiction, in this table's order, is reported.
  const std::pair<bool, const char*> kPairs[] = {
      {command.Merge && command.NoMerge, "--merge and --no-merge contradict each other"},
      {command.SettingsFile && command.WindowSettings,
       "--settings and --window-settings contradict each other"},
      {command.Page && command.AllPages, "--page and --all-pages contradict each other"},
      {command.Quiet && command.Verbose, "--quiet and --verbose contradict each other"},
      {(command.Text ? 1 : 0) + (command.Watermark ? 1 : 0) + (command.TextWatermark ? 1 : 0) > 1,
       "--text, --watermark and --text-watermark exclude each other"},
      {command.Mirror && command.Merge,
       "--mirror and --merge exclude each other: a merged document is one file"},
  };
  for (const auto& [both, message] : kPairs) {
    if (both) {
      error = message;
      return false;
    }
  }
  return true;
}

}  // namespace

// The name -f takes for an item is its extension without the first character. Indexes outside the
// list give "".
std::string FormatName(int typeIndex) {
  if (typeIndex == kTypeOriginal) return "original";
  if (!IsOutputType(typeIndex)) return std::string();
  return std::string(kOutputItems[typeIndex].Extension).substr(1);
}

bool ParseCommandLine(const std::vector<std::string>& args, TBatchCommand& command,
                      std::string& error) {
  // The parser refers to command and error, so its handlers fill both directly.
  TParser parser(command, error);
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // These arguments are files, kept in order: an empty argument, one not starting with '-', "-"
    // itself, and everything after "--".
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      command.Files.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (!ParseOption(args, i, parser)) {
      return false;
    }
  }
  // The order matters. Compression and the encoder options need the final -f, and contradictions
  // are checked last, on the complete command.
  return ApplyCompression(parser) && ApplyEncoderOptions(command, error) &&
         CheckContradictions(command, error);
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
  // One entry per row in table order: the option column, then the wrapped help.
  for (const TOptionRow& row : kOptionTable) help += Column(OptionColumn(row)) + Wrap(row.Help);
  help +=
      "\n"
      "Keys of section CONVERT for --set (integers out of range are refused; booleans are 1 or\n"
      "0):\n";
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (!IsBatchKey(key)) continue;
    // Each key shows as Name=Default, followed by its meaning, range and list items.
    help += Column(std::string(key.Name) + "=" + std::to_string(key.Default)) + Wrap(KeyText(key));
  }
  // kOutputText and kExitText are already broken into lines and go in unchanged.
  help += "\n" + std::string(kOutputText) + "\n" + kExitText;
  return help;
}

namespace {

// Roff: a backslash doubled, a leading dot or quote escaped, hyphens of option names kept.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      // roff prints "\e" as its escape character, a backslash by default.
      out += "\\e";
    } else if (c == '-') {
      // "\-" keeps a real hyphen-minus, so option names can be copied from the page and typed.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // roff would read a text starting with "." or "'" as a request. The zero-width "\&" in front
  // keeps it as text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string RoffParagraphs(const std::string& text) {
  std::string out, paragraph;
  std::istringstream in(text);
  // Gathers lines into paragraphs. A blank line closes one with ".PP", and consecutive blank lines
  // add no empty paragraph.
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      if (!paragraph.empty()) out += Roff(paragraph) + "\n.PP\n";
      paragraph.clear();
    } else {
      paragraph += (paragraph.empty() ? "" : "\n") + line;
    }
  }
  // The last paragraph gets no ".PP" after it.
  if (!paragraph.empty()) out += Roff(paragraph) + "\n";
  return out;
}

// The case of the completion function for an option's value, or "".
std::string CompletionCase(const TOptionRow& row) {
  // No case for flags, or for options whose value has nothing to complete from.
  if (row.Arg == nullptr || row.Values.empty()) return std::string();
  std::string names = row.Long;
  // Gives a case pattern such as "-o|--dest".
  if (row.Short != nullptr) names = std::string(row.Short) + "|" + names;
  std::string action;
  if (row.Values == "@file") {
    action = "COMPREPLY=($(compgen -f -- \"$cur\"))";
  } else if (row.Values == "@dir") {
    action = "COMPREPLY=($(compgen -d -- \"$cur\"))";
  } else {
    action = "COMPREPLY=($(compgen -W \"" + row.Values + "\" -- \"$cur\"))";
  }
  // Each case returns, so the generic completion after esac runs only for words that do not follow
  // such an option.
  return "    " + names + ")\n      " + action + "\n      return ;;\n";
}

}  // namespace

std::string ManPage(const std::string& version) {
  // The third .TH field is left empty. The version goes into the fourth field, next to the
  // program's name.
  std::string page = ".TH QUORVANE\\-BATCH 1 \"\" \"quorvane-batch " + version +
                     "\" \"User Commands\"\n"
                     ".SH NAME\n"
                     "quorvane\\-batch \\- convert image files in one batch\n"
                     ".SH SYNOPSIS\n"
                     ".B quorvane\\-batch\n"
                     "[\\fIoptions\\fR] \\fIFILE\\fR...\n"
                     ".SH DESCRIPTION\n" +
                     RoffParagraphs(kDescriptionText) + ".SH OPTIONS\n";
  // Every row, in the order of --help.
  for (const TOptionRow& row : kOptionTable) {
    page += ".TP\n.B " + Roff(OptionColumn(row)) + "\n" + Roff(row.Help) + "\n";
  }
  page += ".SH KEYS\nKeys of section CONVERT for \\fB\\-\\-set\\fR, with their defaults:\n";
  for (const TSettingKey& key : ConvertSettingKeys()) {
    if (!IsBatchKey(key)) continue;
    page += ".TP\n.B " + Roff(std::string(key.Name) + "=" + std::to_string(key.Default)) + "\n" +
            Roff(KeyText(key)) + "\n";
  }
  page += ".SH OUTPUT\n" + RoffParagraphs(kOutputText) + ".SH EXIT STATUS\n" +
          RoffParagraphs(kExitText) + ".SH EXAMPLES\n";
  // .nf and .fi keep each example on its own line, without filling.
  for (const char* example : kExamples) page += ".PP\n.nf\n" + Roff(example) + "\n.fi\n";
  page += ".SH SEE ALSO\n.BR quorvane (1)\n";
  return page;
}

std::string BashCompletion() {
  std::string options, cases;
  for (const TOptionRow& row : kOptionTable) {
    // Every short and long name, each followed by a blank.
    if (row.Short != nullptr) options += std::string(row.Short) + " ";
    options += std::string(row.Long) + " ";
    cases += CompletionCase(row);
  }
  std::string keys;
  for (const TSettingKey& key : ConvertSettingKeys()) {
    // Keys are offered as "Name=", and the completion sets nospace, so the value can be typed
    // right after.
    if (IsBatchKey(key)) keys += std::string(key.Name) + "= ";
  }
  // Drops the trailing blank from both lists.
  options.pop_back();
  keys.pop_back();
  // After an option with a value list, the script offers the row's words, files or folders. After
  // --set it offers the keys. Otherwise a word starting with "-" completes to option names, and
  // anything else to file names.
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
