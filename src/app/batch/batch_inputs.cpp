/*
 * Turns the names a command gives into the run's items. NamesGiven gathers the FILE arguments and
 * list entries in order, reading standard input only once. CollectSources then expands each folder
 * with -r through PicturesInFolder, filtered by Chosen, and reads "name[N]" through
 * SourceOfArgument. SourceItems makes each path absolute, expands pages, numbers every item and
 * applies --shard, so it runs on what CollectSources returned.
 */
#include "app/batch/batch_inputs.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/core/conversion_run.h"
#include "io/format_registry.h"
#include "io/image_io.h"
#include "platform/app_folder.h"

namespace {

namespace fs = std::filesystem;

// --include and --exclude: a picture at `relative` (its path under the folder) is taken when it
// matches an --include (if there is one) and no --exclude.
bool Chosen(const TBatchCommand& command, const std::string& relative) {
  // fnmatch with flags 0 lets "*" match "/" too, so "*.jpg" takes "a/b.jpg" at any depth.
  auto matches = [&relative](const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(), [&relative](const std::string& glob) {
      return fnmatch(glob.c_str(), relative.c_str(), 0) == 0;
    });
  };
  // With no --include the first test passes for every path; an --exclude match always wins.
  return (command.Include.empty() || matches(command.Include)) && !matches(command.Exclude);
}

// The pictures (by extension) in a folder and its subfolders, sorted by path, with the folder each
// lies in relative to `folder`. Links to folders are not followed, so nothing outside is taken.
std::vector<TSource> PicturesInFolder(const TBatchCommand& command, const std::string& folder) {
  std::vector<TSource> found;
  std::error_code ec;
  const fs::path root(folder);
  // The loop ends at the first error the iterator reports, keeping what was found before it;
  // folders that cannot be read are skipped rather than ending it.
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) ||
        FormatFromExtension(ExtensionWithDotOf(it->path().filename().string())) == fmtUnknown) {
      continue;
    }
    const fs::path relative = it->path().lexically_relative(root);
    // The path is made relative so that the globs and the Folder field never hold the root's own
    // prefix.
    if (relative.empty() || !Chosen(command, relative.generic_string())) continue;
    const std::string subfolder = relative.parent_path().generic_string();
    // A picture directly in the root gets Folder "", and root/a/b/x.png gets "a/b/".
    found.push_back({it->path().string(), -1, subfolder.empty() ? subfolder : subfolder + "/"});
  }
  // Plain string order on the full path, so the order does not depend on how the file system lists
  // entries.
  std::sort(found.begin(), found.end(),
            [](const TSource& a, const TSource& b) { return a.Path < b.Path; });
  return found;
}

// "name[N]": page N of "name", unless a file is called so.
TSource SourceOfArgument(const std::string& file) {
  // Example "scan.tif[3]": open is 8, the digits are "3", and the source is "scan.tif" at page
  // index 2; "[0]", "[]" and "[x1]" keep the whole name.
  TSource source{file, -1};
  std::error_code ec;
  if (const size_t open = file.rfind('['); open != std::string::npos && file.back() == ']' &&
                                           open + 2 < file.size() && !fs::exists(file, ec)) {
    const std::string digits = file.substr(open + 1, file.size() - open - 2);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        digits.size() < 9 && std::stoi(digits) >= 1) {
      source = {file.substr(0, open), std::stoi(digits) - 1};
    }
  }
  return source;
}

// The names given: FILE arguments and the entries of the lists, in order. Standard input is read
// once, however often it is named.
bool NamesGiven(const TBatchCommand& command, std::vector<std::string>& files, std::string& error) {
  // Shared by "-" among the FILE arguments and "-" as --files-from, so a second "-" adds nothing.
  bool stdinUsed = false;
  auto addList = [&](const std::string& name) {
    std::vector<std::string> list;
    if (name == "-") {
      if (stdinUsed) return true;
      stdinUsed = true;
      list = ReadList(std::cin, command.NulSeparated);
    } else {
      std::ifstream in(name, std::ios::binary);
      if (!in) {
        error = "cannot read the list of files " + name;
        return false;
      }
      list = ReadList(in, command.NulSeparated);
    }
    files.insert(files.end(), list.begin(), list.end());
    return true;
  };
  // FILE arguments come first, a "-" expanded where it stands, then each --files-from list in
  // turn.
  for (const std::string& file : command.Files) {
    if (file != "-") {
      files.push_back(file);
    } else if (!addList(file)) {
      return false;
    }
  }
  for (const std::string& list : command.FilesFrom) {
    if (!addList(list)) return false;
  }
  return true;
}

}  // namespace

// Only line mode drops a trailing '\r'. Empty entries are skipped, so blank lines and a final
// separator add nothing.
std::vector<std::string> ReadList(std::istream& in, bool nul) {
  std::vector<std::string> files;
  for (std::string entry; std::getline(in, entry, nul ? '\0' : '\n');) {
    if (!nul && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) files.push_back(entry);
  }
  return files;
}

// Appends to `sources` without clearing it. A folder given without -r goes through
// SourceOfArgument like a file.
bool CollectSources(const TBatchCommand& command, std::vector<TSource>& sources,
                    std::string& error) {
  std::vector<std::string> files;
  if (!NamesGiven(command, files, error)) return false;
  for (const std::string& file : files) {
    std::error_code ec;
    if (command.Recursive && fs::is_directory(file, ec)) {
      for (TSource& found : PicturesInFolder(command, file)) sources.push_back(std::move(found));
    } else {
      sources.push_back(SourceOfArgument(file));
    }
  }
  return true;
}

std::vector<TRunItem> SourceItems(const TBatchCommand& command,
                                  const std::vector<TSource>& sources) {
  std::vector<TRunItem> items;
  for (const TSource& source : sources) {
    std::error_code ec;
    fs::path path = fs::absolute(source.Path, ec).lexically_normal();
    // When no absolute path can be made, the name is kept as given.
    if (ec) path = source.Path;
    TRunItem item;
    item.Folder = qv::WithTrailingSeparator(path.parent_path().string());
    item.Caption = path.filename().string();
    if (command.Mirror) item.OutputFolder = source.Folder;
    // A page in the name wins over --page, which is counted from 1.
    if (source.Page >= 0 || command.Page) {
      item.PageIndex = source.Page >= 0 ? source.Page : *command.Page - 1;
      items.push_back(item);
      continue;
    }
    const int pages = command.AllPages ? CountImagesInFile(path.string()) : 1;
    // A count of 0 or below still gives one item, at page 0.
    for (int page = 0; page < std::max(pages, 1); ++page) {
      item.PageIndex = page;
      items.push_back(item);
    }
  }
  std::vector<TRunItem> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    // Each ListIndex is set before sharding. With --shard 2/3 the positions 1, 4, 7, … are kept.
    items[i].ListIndex = static_cast<int>(i);
    if (command.Shard && static_cast<int>(i % command.Shard->second) != command.Shard->first - 1) {
      continue;
    }
    kept.push_back(items[i]);
  }
  return kept;
}
