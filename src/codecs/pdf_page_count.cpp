#include "codecs/pdf_page_count.h"

#include <cctype>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"

namespace qv {

namespace {

// Dictionaries longer than this are not page-tree roots; dropping them bounds the memory a file
// without closing brackets can take.
constexpr size_t kMaxDictionary = 1 << 20;

// The count of a page-tree root dictionary, or -1 when `text` is not one.
int RootCount(const std::string& text) {
  const size_t count = text.find("/Count ");
  if (count == std::string::npos || text.find("/Type /Pages") == std::string::npos ||
      text.find("/Parent") != std::string::npos) {
    return -1;
  }
  int value = 0;
  int digits = 0;
  for (size_t i = count + 7; i < text.size() && digits < 9; ++i, ++digits) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) break;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

int CountPdfPages(ByteReader& in) {
  in.Seek(0);
  std::string text;            // from the outermost open "<<" on
  std::vector<size_t> starts;  // where each open dictionary starts in `text`
  char previous = 0;
  uint8_t chunk[8192];
  for (;;) {
    const int64_t n = in.ReadSome(chunk, sizeof chunk);
    if (n <= 0) break;
    for (int64_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(chunk[i]);
      if (!starts.empty()) text += c;
      if (previous == '<' && c == '<') {
        if (starts.empty()) text = "<<";
        starts.push_back(text.size() - 2);
        previous = 0;  // "<<<" opens one dictionary
        continue;
      }
      if (previous == '>' && c == '>' && !starts.empty()) {
        const size_t begin = starts.back();
        starts.pop_back();
        const int value = RootCount(text.substr(begin, text.size() - begin));
        if (value >= 0) return value;
        if (starts.empty()) text.clear();
        previous = 0;
        continue;
      }
      if (text.size() > kMaxDictionary) {
        text.clear();
        starts.clear();
      }
      previous = c;
    }
  }
  return 0;
}

}  // namespace qv
