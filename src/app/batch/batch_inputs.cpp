#include "app/batch/batch_inputs.h"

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

// The pictures (by extension) in a folder and its subfolders, sorted.
std::vector<std::string> PicturesInFolder(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) &&
        FormatFromExtension(ExtensionWithDotOf(it->path().filename().string())) != fmtUnknown) {
      found.push_back(it->path().string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// "name[N]": page N of "name", unless a file is called so.
TSource SourceOfArgument(const std::string& file) {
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

std::vector<std::string> ReadList(std::istream& in, bool nul) {
  std::vector<std::string> files;
  for (std::string entry; std::getline(in, entry, nul ? '\0' : '\n');) {
    if (!nul && !entry.empty() && entry.back() == '\r') entry.pop_back();
    if (!entry.empty()) files.push_back(entry);
  }
  return files;
}

bool CollectSources(const TBatchCommand& command, std::vector<TSource>& sources,
                    std::string& error) {
  std::vector<std::string> files;
  if (!NamesGiven(command, files, error)) return false;
  for (const std::string& file : files) {
    std::error_code ec;
    if (command.Recursive && fs::is_directory(file, ec)) {
      for (std::string& f : PicturesInFolder(file)) sources.push_back({std::move(f), -1});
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
    if (ec) path = source.Path;
    TRunItem item;
    item.Folder = qv::WithTrailingSeparator(path.parent_path().string());
    item.Caption = path.filename().string();
    if (source.Page >= 0 || command.Page) {
      item.PageIndex = source.Page >= 0 ? source.Page : *command.Page - 1;
      items.push_back(item);
      continue;
    }
    const int pages = command.AllPages ? CountImagesInFile(path.string()) : 1;
    for (int page = 0; page < std::max(pages, 1); ++page) {
      item.PageIndex = page;
      items.push_back(item);
    }
  }
  std::vector<TRunItem> kept;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].ListIndex = static_cast<int>(i);
    if (command.Shard && static_cast<int>(i % command.Shard->second) != command.Shard->first - 1) {
      continue;
    }
    kept.push_back(items[i]);
  }
  return kept;
}
