#include "app/core/history.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "codecs/byte_writer.h"

std::vector<std::string> ParsePathHistory(const std::string& text) {
  std::vector<std::string> items;
  size_t begin = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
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
  for (const std::string& item : items) text += item + "\r\n";
  try {
    qv::ByteWriter out = qv::ByteWriter::CreateFile(fileName);
    return out.Write(text) && out.Commit();
  } catch (const std::exception&) {
    return false;
  }
}

std::string AddDestinationToHistory(std::vector<std::string>& items,
                                    const std::string& destination) {
  const auto found = std::find(items.begin(), items.end(), destination);
  if (found != items.end()) {
    if (found == items.begin()) return items.front();
    items.erase(found);
  }
  items.insert(items.begin(), destination);
  if (items.size() > static_cast<size_t>(kPathHistoryMax)) items.resize(kPathHistoryMax);
  return items.front();
}
