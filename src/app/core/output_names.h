// Output names: the placeholders of a name pattern (one function, used by the window and by
// quorvane-batch alike), the "_1", "_2" rule for a taken name, and the name a run gives each output
// under the answer to a taken name, never writing one name twice in a run.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "app/core/convert_options.h"
#include "app/core/run_host.h"

// The placeholders of a name pattern, for help texts and messages: "%n base name, %e source
// extension, %p page, %i position in the list (from 1), %% a percent sign".
extern const char* const kNamePlaceholders;

// "" when `pattern` can name outputs; else why not: it is empty, holds a "/", is "." or "..", or
// holds a "%" that is not one of the placeholders (the text then lists them).
std::string CheckNamePattern(const std::string& pattern);

// The pattern filled in for one source: %n the caption's base name, %e its extension without the
// dot, %p the page (from 1), %i the position (from 1), %% a percent sign. Anything else after a
// "%" is kept as it stands (CheckNamePattern refuses it before a run).
std::string ExpandNamePattern(const std::string& pattern, const std::string& caption, int page,
                              int position);

// The name before the extension of an item's output: options.NamePattern filled in for the item at
// position `index` of the list (from 0), or the base name of its caption.
std::string OutputBaseName(const TConvertOptions& options, const TRunItem& item, int index);

// The first name folder + base + ext that no file has: the name itself, else base + "_1" + ext,
// base + "_2" + ext, … `folder` ends with a separator.
std::string MakeOutputName(const std::string& folder, const std::string& base,
                           const std::string& ext);

// The name up to, not including, the last "." when the last of ".", "/" and ":" in it is a ".";
// otherwise the whole name.
std::string BaseNameOf(const std::string& fileName);
// The rest: the extension with its dot, in the case it is written ("" when BaseNameOf keeps the
// whole name).
std::string ExtensionWithDotOf(const std::string& fileName);

// The names of one run (or of a dry run's plan). Under TConvertOptions::OnExists an output takes
// the first free name (number), is left out when its name exists (skip) or replaces the file
// (overwrite); but a name claimed earlier in the same run is never written again nor a reason to
// leave a source out: that output gets the next free name, and InsteadOf says which it would have
// had.
class TOutputNamer {
 public:
  explicit TOutputNamer(int onExists) : onExists_(onExists) {}

  struct TChoice {
    std::string Name;
    bool Skip = false;      // skip: the name exists
    std::string InsteadOf;  // the name claimed earlier in the run that this output did not take
    bool Replaces = false;  // overwrite: a file of that name may be replaced
  };
  TChoice Choose(const std::string& folder, const std::string& base, const std::string& ext) const;
  // For a file put in place after its name was chosen: the next name to try when the chosen one
  // has been taken meanwhile; empty when the choice replaces what is there.
  std::function<std::string(const std::string&)> NextFreeName(const std::string& folder,
                                                              const std::string& base,
                                                              const std::string& ext,
                                                              const TChoice& choice) const;
  // Records a name written (or planned) in this run.
  void Claim(const std::string& name) { claimed_.insert(name); }

 private:
  std::string FirstFree(const std::string& folder, const std::string& base,
                        const std::string& ext) const;
  bool Taken(const std::string& name) const;

  int onExists_;
  std::set<std::string> claimed_;
};
