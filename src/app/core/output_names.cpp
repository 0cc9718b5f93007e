/*
 * Turns a name pattern and a source caption into an output file name, then picks a name for it
 * that is free on disk and in the run. CheckNamePattern vets a pattern before a run,
 * ExpandNamePattern fills it in, and OutputBaseName chooses between the pattern and the caption's
 * base name. MakeOutputName and TOutputNamer both try "_1", "_2", … until a name is free. The
 * namer also consults the names claimed so far, so Claim has to be called for each name written or
 * planned before the next Choose. BaseNameOf and ExtensionWithDotOf split a caption at its last
 * dot.
 */
#include "app/core/output_names.h"

#include <sys/stat.h>

// Must stay in step with kPlaceholderLetters and the cases of ExpandNamePattern, since
// CheckNamePattern accepts only those letters.
const char* const kNamePlaceholders =
    "%n base name, %e source extension, %p page, %i position in the list (from 1), %% a percent "
    "sign";

namespace {

// Any directory entry of that name (a folder or a dangling link too) makes a name taken.
bool NameTaken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The letters CheckNamePattern accepts after a "%"; each has its own case in ExpandNamePattern.
constexpr const char* kPlaceholderLetters = "nepi%";

}  // namespace

std::string CheckNamePattern(const std::string& pattern) {
  if (pattern.empty())
    return std::string("the name pattern is empty (the placeholders are ") + kNamePlaceholders +
           ")";
  // A "/" would place the output in another folder, and "." and ".." name folders, not files.
  if (pattern.find('/') != std::string::npos || pattern == "." || pattern == "..") {
    return "the name pattern \"" + pattern + "\" is not a file name (it may not hold \"/\")";
  }
  // Each "%" must be followed by a placeholder letter, and i then skips that letter, so "%%n"
  // reads as "%%" and then a plain "n". Example: "%n_%x" is refused at "%x", and "a%" is refused
  // with "%" shown alone.
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (next == '\0' || std::string(kPlaceholderLetters).find(next) == std::string::npos) {
      const std::string shown = next == '\0' ? "%" : std::string("%") + next;
      return "unknown placeholder " + shown + " in the name pattern \"" + pattern +
             "\" (the placeholders are " + kNamePlaceholders + ")";
    }
    ++i;
  }
  return std::string();
}

std::string ExpandNamePattern(const std::string& pattern, const std::string& caption, int page,
                              int position) {
  // For the caption "scan.page.TIF", base is "scan.page" and ext is ".TIF", so %e gives "TIF" in
  // the case it was written.
  const std::string base = BaseNameOf(caption);
  const std::string ext = ExtensionWithDotOf(caption);
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A lone "%" at the end is copied as it stands.
    if (c != '%' || i + 1 == pattern.size()) {
      name += c;
      continue;
    }
    // ++i consumes the letter after "%", so the loop resumes past it.
    switch (pattern[++i]) {
      case 'n':
        name += base;
        break;
      case 'e':
        name += ext.empty() ? ext : ext.substr(1);
        break;
      case 'p':
        name += std::to_string(page);
        break;
      case 'i':
        name += std::to_string(position);
        break;
      case '%':
        name += '%';
        break;
      default:
        name += '%';
        name += pattern[i];
    }
  }
  return name;
}

// The position is the item's own place in the list when it has one (ListIndex >= 0), else its
// index in this run. Both count from 0, while %i counts from 1, and PageIndex 0 becomes %p 1.
// Example: ListIndex -1, index 2 and PageIndex 0 give %i 3 and %p 1.
std::string OutputBaseName(const TConvertOptions& options, const TRunItem& item, int index) {
  if (options.NamePattern.empty()) return BaseNameOf(item.Caption);
  const int position = (item.ListIndex >= 0 ? item.ListIndex : index) + 1;
  return ExpandNamePattern(options.NamePattern, item.Caption, item.PageIndex + 1, position);
}

std::string MakeOutputName(const std::string& folder, const std::string& base,
                           const std::string& ext) {
  std::string candidate = folder + base + ext;
  // n counts up from 1 until no entry has the name: "a.png" taken leads to "a_1.png", then
  // "a_2.png". The disk is looked at now, not when the file is written.
  for (int n = 1; NameTaken(candidate); ++n) {
    candidate = folder + base + "_" + std::to_string(n) + ext;
  }
  return candidate;
}

std::string BaseNameOf(const std::string& fileName) {
  const size_t pos = fileName.find_last_of("./:");
  return pos != std::string::npos && fileName[pos] == '.' ? fileName.substr(0, pos) : fileName;
}

std::string ExtensionWithDotOf(const std::string& fileName) {
  const size_t pos = fileName.find_last_of("./:");
  return pos != std::string::npos && fileName[pos] == '.' ? fileName.substr(pos) : std::string();
}

// ---- TOutputNamer -------------------------------------------------------------------------------

bool TOutputNamer::Taken(const std::string& name) const {
  // A name counts as taken when it was claimed earlier in this run or when any directory entry has
  // it.
  return claimed_.count(name) != 0 || NameTaken(name);
}

std::string TOutputNamer::FirstFree(const std::string& folder, const std::string& base,
                                    const std::string& ext) const {
  std::string candidate = folder + base + ext;
  for (int n = 1; Taken(candidate); ++n) candidate = folder + base + "_" + std::to_string(n) + ext;
  return candidate;
}

// The order of the cases matters. A name claimed earlier in this run always moves on to the next
// free name, whatever onExists_ says, so it is neither skipped nor replaced. Only after that does
// onExists_ decide: 1 skips an existing file, 2 replaces it, and any other value numbers.
TOutputNamer::TChoice TOutputNamer::Choose(const std::string& folder, const std::string& base,
                                           const std::string& ext) const {
  TChoice choice;
  const std::string name = folder + base + ext;
  if (claimed_.count(name) != 0) {
    choice.Name = FirstFree(folder, base, ext);
    choice.InsteadOf = name;
  } else if (onExists_ == 1) {
    choice.Name = name;
    // Only the disk is checked here; a name claimed in the run was handled by the first case.
    choice.Skip = NameTaken(name);
  } else if (onExists_ == 2) {
    choice.Name = name;
    choice.Replaces = true;
  } else {
    choice.Name = FirstFree(folder, base, ext);
  }
  return choice;
}

std::function<std::string(const std::string&)> TOutputNamer::NextFreeName(
    const std::string& folder, const std::string& base, const std::string& ext,
    const TChoice& choice) const {
  // An empty function tells the caller not to look for another name.
  if (choice.Replaces) return {};
  // The lambda ignores its argument and captures this, so the namer must outlive it. It sees every
  // claim made up to the moment it is called.
  return [this, folder, base, ext](const std::string&) { return FirstFree(folder, base, ext); };
}
