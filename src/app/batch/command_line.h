// The command line of quorvane-batch.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

struct TBatchCommand {
  std::vector<std::string> Files;
  std::optional<std::string> Destination;   // -o, --dest (default: the current folder)
  std::optional<int> Type;                  // -f, --format: index of the output-format list
  std::optional<std::string> SettingsFile;  // --settings
  std::vector<std::pair<std::string, std::string>> Sets;  // --set KEY=VALUE, in order
  std::optional<int> Brightness;                          // --brightness, -100 … 100
  std::optional<int> Contrast;                            // --contrast, -100 … 100
  std::optional<std::string> Watermark;                   // --watermark
  std::optional<std::string> TextWatermark;               // --text-watermark
  std::optional<int> Paper;                               // --paper: index of the paper list
  bool Merge = false;                                     // --merge
  bool AllPages = false;                                  // --all-pages
  bool Quiet = false;                                     // -q, --quiet
  bool Help = false;                                      // -h, --help
};

// Parses the arguments after the program name. False with a message for a usage error: an
// unknown option, a missing or invalid value, an unknown key of --set or a value outside its
// range.
bool ParseCommandLine(const std::vector<std::string>& args, TBatchCommand& command,
                      std::string& error);

// The name -f takes for an item of the output-format list: "original", then the extensions
// without their dot ("bmp", "jpg", …).
std::string FormatName(int typeIndex);

// The text of --help.
std::string HelpText();
