/*
 * Reads, writes and updates the destination history kept as CR LF lines. ParsePathHistory splits
 * the text that LoadPathHistory reads, SavePathHistory writes the lines back, and
 * AddDestinationToHistory reorders the list in memory after a run, matching entries by their
 * normalised folder.
 */
#include "app/core/history.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codecs/byte_writer.h"

std::vector<std::string> ParsePathHistory(const std::string& text) {
  std::vector<std::string> items;
  size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // A final "\n" adds no empty item, since the loop stops once begin reaches the end, but empty
  // lines inside are kept: "a\r\n\r\nb" gives "a", "", "b".
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    items.push_back(std::move(line));
    begin = end + 1;
  }
  return items;
}

std::vector<std::string> LoadPathHistory(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return ParsePathHistory(text.str());
}

bool SavePathHistory(const std::string& fileName, const std::vector<std::string>& items) {
  std::string text;
  // Every item, the last one too, ends with CR LF, so parsing the written text gives the same list
  // back.
  for (const std::string& item : items) text += item + "\r\n";
  try {
    qv::ByteWriter out = qv::ByteWriter::CreateFile(fileName);
    return out.Write(text) && out.Commit();
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The folder a destination names, for comparing: "." and ".." steps and repeated separators
// resolved, no trailing separator (but the root keeps its own).
std::string NormalisedFolder(const std::string& path) {
  // Only the trailing '/' is stripped here; the size check keeps the root "/" as it is.
  std::string s = std::filesystem::path(path).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string AddDestinationToHistory(std::vector<std::string>& items,
                                    const std::string& destination) {
  const std::string folder = NormalisedFolder(destination);
  const auto same = [&folder](const std::string& item) { return NormalisedFolder(item) == folder; };
  // When the destination is already first, exactly as typed, and no later entry names the same
  // folder, the list is left unchanged.
  if (!items.empty() && items.front() == destination &&
      std::none_of(items.begin() + 1, items.end(), same)) {
    return items.front();
  }
  // This also removes the front entry when it names the same folder in another spelling: ["/a",
  // "/x/out/"] with "/x/./out" becomes ["/x/./out", "/a"].
  std::erase_if(items, same);
  items.insert(items.begin(), destination);
  if (items.size() > static_cast<size_t>(kPathHistoryMax)) items.resize(kPathHistoryMax);
  return items.front();
}
