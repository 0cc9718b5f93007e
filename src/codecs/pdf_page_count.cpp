#include "codecs/pdf_page_count.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "codecs/byte_reader.h"

namespace qv {

namespace {

// Dictionaries longer than this are not page-tree roots; dropping them bounds the memory a file of
// opening brackets without closing ones can take.
constexpr int64_t kMaxDictionary = 1 << 20;
constexpr int kMaxCountDigits = 9;

// Finds one text in a stream of characters, a character at a time (Knuth–Morris–Pratt).
class Matcher {
 public:
  explicit Matcher(std::string_view pattern) : pattern_(pattern), fail_(pattern.size() + 1, 0) {
    for (size_t i = 1, k = 0; i < pattern_.size(); ++i) {
      while (k > 0 && pattern_[i] != pattern_[k]) k = fail_[k];
      if (pattern_[i] == pattern_[k]) ++k;
      fail_[i + 1] = k;
    }
  }
  // True when `c` completes the pattern.
  bool Next(char c) {
    while (matched_ > 0 && c != pattern_[matched_]) matched_ = fail_[matched_];
    if (c == pattern_[matched_]) ++matched_;
    if (matched_ < pattern_.size()) return false;
    matched_ = fail_[matched_];
    return true;
  }
  void Reset() { matched_ = 0; }

 private:
  std::string_view pattern_;
  std::vector<size_t> fail_;
  size_t matched_ = 0;
};

// What one open dictionary holds so far, its nested dictionaries included.
struct Level {
  bool count = false;   // "/Count " seen; `value` holds the digits after the first one
  bool pages = false;   // "/Type /Pages" seen
  bool parent = false;  // "/Parent" seen
  int value = 0;
};

}  // namespace

// One pass with constant work per byte: every open dictionary keeps only what decides whether it is
// the root (and its count); a closing dictionary hands what it held to the one around it, whose
// text contains it.
int CountPdfPages(ByteReader& in) {
  in.Seek(0);
  Matcher countText("/Count "), pagesText("/Type /Pages"), parentText("/Parent");
  std::vector<Level> open;
  int64_t openBytes = 0;  // bytes since the outermost open "<<"
  int digitsLeft = 0;     // digits still taken after a "/Count " of the innermost dictionary
  char previous = 0;
  uint8_t chunk[8192];
  for (;;) {
    const int64_t n = in.ReadSome(chunk, sizeof chunk);
    if (n <= 0) break;
    for (int64_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(chunk[i]);
      if (!open.empty()) ++openBytes;
      if (digitsLeft > 0) {
        if (c >= '0' && c <= '9') {
          open.back().value = open.back().value * 10 + (c - '0');
          --digitsLeft;
        } else {
          digitsLeft = 0;
        }
      }
      if (previous == '<' && c == '<') {
        if (open.empty()) openBytes = 2;
        open.emplace_back();
        countText.Reset(), pagesText.Reset(), parentText.Reset();
        previous = 0;  // "<<<" opens one dictionary
        continue;
      }
      if (previous == '>' && c == '>' && !open.empty()) {
        const Level closed = open.back();
        open.pop_back();
        digitsLeft = 0;
        countText.Reset(), pagesText.Reset(), parentText.Reset();
        if (closed.count && closed.pages && !closed.parent) return closed.value;
        if (!open.empty()) {
          Level& outer = open.back();
          if (!outer.count && closed.count) outer.value = closed.value;
          outer.count = outer.count || closed.count;
          outer.pages = outer.pages || closed.pages;
          outer.parent = outer.parent || closed.parent;
        }
        previous = 0;
        continue;
      }
      if (!open.empty()) {
        Level& level = open.back();
        if (countText.Next(c) && !level.count) {
          level.count = true;
          level.value = 0;
          digitsLeft = kMaxCountDigits;
        }
        if (pagesText.Next(c)) level.pages = true;
        if (parentText.Next(c)) level.parent = true;
        if (openBytes > kMaxDictionary) {
          open.clear();
          digitsLeft = 0;
        }
      }
      previous = c;
    }
  }
  return 0;
}

}  // namespace qv
