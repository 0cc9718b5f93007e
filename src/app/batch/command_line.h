// The command line of quorvane-batch. One table of options gives the parser's names, --help, the
// manual page and the bash completion, so that the three never disagree.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TBatchCommand {
  std::vector<std::string> Files;           // FILE arguments ("-": a list on standard input)
  std::optional<std::string> Destination;   // -o, --dest (default: the current folder)
  std::optional<int> Type;                  // -f, --format: index of the output-format list
  std::optional<std::string> SettingsFile;  // --settings
  bool WindowSettings = false;              // --window-settings: start from the window's file
  // --set KEY=VALUE, in order; the plain options (-Q, -s, --rotate, …) add the keys they stand
  // for here, in their place on the command line.
  std::vector<std::pair<std::string, std::string>> Sets;
  std::vector<std::string> Notes;            // what a plain option changed, for -v
  std::optional<int> Quality;                // -Q, --quality, 1 … 100
  std::optional<int> Brightness;             // --brightness, -100 … 100
  std::optional<int> Contrast;               // --contrast, -100 … 100
  std::optional<std::string> Watermark;      // --watermark
  std::optional<std::string> TextWatermark;  // --text-watermark ("" takes the window's Wobj.w)
  std::optional<int> Paper;                  // --paper: index of the paper list
  bool Merge = false;                        // --merge
  bool NoMerge = false;                      // --no-merge
  bool AllPages = false;                     // --all-pages
  std::optional<int> Page;                   // --page N, from 1
  std::vector<std::string> FilesFrom;        // --files-from FILE ("-": standard input)
  bool NulSeparated = false;                 // -0 (and -z): lists of files are NUL-separated
  bool Recursive = false;                    // -r: pictures in folders, recursively
  bool Parents = false;                      // -p, --parents: create the destination
  std::optional<int> OnExists;               // --on-exists: 0 number, 1 skip, 2 overwrite
  std::optional<std::string> NamePattern;    // --name
  std::optional<std::pair<int, int>> Shard;  // --shard K/N (K from 1 to N)
  bool DryRun = false;                       // --dry-run
  bool Json = false;                         // --json
  bool Quiet = false;                        // -q, --quiet
  bool Verbose = false;                      // -v, --verbose
  bool Help = false;                         // -h, --help
  bool Version = false;                      // --version
  std::optional<std::string> Generate;       // --generate man|bash (build time)
  // Given on the command line, for the warnings about options without effect.
  std::optional<std::string> Compression;  // --compression NAME
  bool PngLevel = false;                   // --png-level
  bool Fill = false;                       // --fill
  bool NulOutput = false;                  // -z, --null: standard-output lines end with NUL
  bool Mirror = false;                     // --mirror: outputs keep the folders under -r
  std::vector<std::string> Include;        // --include GLOB
  std::vector<std::string> Exclude;        // --exclude GLOB
  std::optional<std::string> Text;         // --text: a text watermark
  std::optional<std::string> Font;         // --font
  std::optional<int> TextSize;             // --text-size, points
  std::optional<int> TextColor;            // --text-color, 0x00BBGGRR
  std::optional<int> TextOpacity;          // --text-opacity, percent (also key ShuiYinTrans)
  bool Shadow = false;                     // --shadow
  bool Lossless = false;                   // --lossless (WebP, AVIF)
  std::optional<int> Effort;               // --effort N (WebP, AVIF, HEIC)
  bool Background = false;                 // --background (also key Background)
  bool Dither = false;                     // --dither (also key Dither)
  bool KeepMetadata = false;               // --keep-metadata, the last of it and --strip
};

// Parses the arguments after the program name. False with a message for a usage error: an
// unknown option, a missing or invalid value, an unknown key of --set or a value outside its
// range, options that contradict each other.
bool ParseCommandLine(const std::vector<std::string>& args, TBatchCommand& command,
                      std::string& error);

// The name -f takes for an item of the output-format list: "original", then the extensions
// without their dot ("bmp", "jpg", …).
std::string FormatName(int typeIndex);

// The text of --help.
std::string HelpText();
// The manual page (roff) and the bash completion script, made from the same option table.
std::string ManPage(const std::string& version);
std::string BashCompletion();
