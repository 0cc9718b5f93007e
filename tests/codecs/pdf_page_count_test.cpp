// Page count of PDF files: the first dictionary that holds "/Count " and "/Type /Pages" and no
// "/Parent", checked against a plain transcription of that rule on generated files, and on deeply
// nested dictionaries.
#include "codecs/pdf_page_count.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"

namespace {

int Count(const std::string& text) {
  qv::ByteReader in = qv::ByteReader::FromMemory(text.data(), text.size());
  return qv::CountPdfPages(in);
}

// The rule as written: every dictionary's whole text, in the order the dictionaries close.
int Reference(const std::string& file) {
  std::vector<size_t> starts;
  char previous = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    const char c = file[i];
    if (previous == '<' && c == '<') {
      starts.push_back(i - 1);
      previous = 0;
      continue;
    }
    if (previous == '>' && c == '>' && !starts.empty()) {
      const std::string text = file.substr(starts.back(), i + 1 - starts.back());
      starts.pop_back();
      const size_t count = text.find("/Count ");
      if (count != std::string::npos && text.find("/Type /Pages") != std::string::npos &&
          text.find("/Parent") == std::string::npos) {
        int value = 0;
        for (size_t k = count + 7; k < text.size() && k < count + 16; ++k) {
          if (!std::isdigit(static_cast<unsigned char>(text[k]))) break;
          value = value * 10 + (text[k] - '0');
        }
        return value;
      }
      previous = 0;
      continue;
    }
    previous = c;
  }
  return 0;
}

TEST(PdfPageCount, RootOfThePageTree) {
  struct Case {
    const char* text;
    int count;
  };
  const Case cases[] = {
      {"<< /Type /Pages /Count 7 >>", 7},
      {"<< /Type /Pages /Parent 1 0 R /Count 7 >> << /Count 3 /Type /Pages >>", 3},
      // The root holds a nested dictionary with its own count: the first "/Count " of the root's
      // text is the nested one.
      {"<< /Type /Pages /Kids [] << /Count 4 >> /Count 9 >>", 4},
      // A nested dictionary's "/Parent" counts for the dictionary around it too.
      {"<< /Type /Pages /Count 9 << /Parent 2 0 R >> >>", 0},
      {"<< /Count 12 /Type /Pages /Resources << /Font << >> >> >>", 12},
      {"<< /Type /Pages /Count 1234567890123 >>", 123456789},
      {"<< /Type /Pages /Count x >>", 0},
      {"<<< /Type /Pages /Count 5 >>>", 5},
      {"/Type /Pages /Count 5 >>", 0},
      {"<< /Type /Pag<< >>es /Count 5 >>", 0},
      {"<< /Type /Type /Pages /Count 6>>", 6},
      {"<< /Type /Pages /Count 6", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Count(c.text), c.count) << c.text;
    EXPECT_EQ(Reference(c.text), c.count) << c.text;
  }
}

// Files made of the pieces that matter, in random order and nesting, agree with the rule.
TEST(PdfPageCount, AgreesWithTheRuleOnGeneratedFiles) {
  const std::vector<std::string> pieces = {
      "<<", ">>", "/Count ", "/Type /Pages", "/Parent", "3",   "41", " ",
      "<",  ">",  "/Type ",  "/Pages",       "/Cou",    "nt ", "x"};
  std::mt19937 random(12345);
  for (int file = 0; file < 3000; ++file) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    ASSERT_EQ(Count(text), Reference(text)) << text;
  }
}

// Deep nesting: every level closes in turn (each one's text holds all the levels inside it), and
// the root is the outermost dictionary or the innermost one.
TEST(PdfPageCount, DeeplyNestedDictionaries) {
  const int depth = 100000;
  std::string outer = "<< /Type /Pages /Count 21 ";
  for (int k = 0; k < depth; ++k) outer += "<< /A ";
  for (int k = 0; k < depth; ++k) outer += " >>";
  outer += " >>";
  EXPECT_EQ(Count(outer), 21);
  std::string inner;
  for (int k = 0; k < depth; ++k) inner += "<< /A ";
  inner += "<< /Type /Pages /Count 22 >>";
  for (int k = 0; k < depth; ++k) inner += " >>";
  EXPECT_EQ(Count(inner), 22);
  // "/Parent" inside the innermost one: no level is the root.
  std::string noRoot = "<< /Type /Pages /Count 2 ";
  for (int k = 0; k < depth; ++k) noRoot += "<< /A ";
  noRoot += "<< /Parent 1 0 R >>";
  for (int k = 0; k < depth; ++k) noRoot += " >>";
  noRoot += " >>";
  EXPECT_EQ(Count(noRoot), 0);
}

}  // namespace
