// The language files: the index, the line rules of a window section, lists, integers, the font and
// manual page of a language, and the shipped English and Chinese files.
#include "app/core/language_file.h"

#include <gtest/gtest.h>

#include "app/core/messages.h"
#include "platform/ini_file.h"
#include "test_util.h"

namespace {

using qvtest::TempDir;
using qvtest::WriteFileText;

// The index is read with its byte order mark, CRLF endings, surrounding blanks and blank lines
// removed. It keeps only names that pass the name rule and have a matching .isl file, in the order
// the index lists them.
TEST(LanguageIndex, TakesListedNamesWithAFileInOrderAndSkipsUnsafeOnes) {
  TempDir root;
  const std::filesystem::path folder = root / "Languages";
  std::filesystem::create_directories(folder);
  // Each skipped name has a file it could reach, so only the name rule keeps it out.
  for (const char* name : {"English", "Chinese", "1abc", "a b"}) {
    WriteFileText(folder / (std::string(name) + ".isl"), "[Messages]\n");
  }
  // With this file in place, "../x" would reach a real file from the language folder, so only the
  // name rule rejects it.
  WriteFileText(root / "x.isl", "[Messages]\n");
  WriteFileText(folder / "Lug.idx",
                "\xEF\xBB\xBF"
                "English\r\n Chinese \r\n\r\nThird\n../x\n1abc\na b\n\t\n");
  // The folder is passed with a trailing slash, and the names are joined onto it as a prefix.
  EXPECT_EQ(qv::ReadLanguageIndex(folder.string() + "/"),
            (std::vector<std::string>{"English", "Chinese"}));
}

// Language files alone are not picked up: without Lug.idx, the folder gives no languages.
TEST(LanguageIndex, MissingIndexGivesNoLanguage) {
  TempDir folder;
  WriteFileText(folder / "English.isl", "");
  EXPECT_TRUE(qv::ReadLanguageIndex(folder.Str() + "/").empty());
}

// A name must be non-empty ASCII letters, digits and underscores, and must not start with a digit.
// The UTF-8 "ç" and any dot, slash, dash or blank make it invalid.
TEST(LanguageIndex, NameRule) {
  const struct {
    const char* Name;
    bool Valid;
  } kCases[] = {{"English", true},
                {"Chinese_Traditional", true},
                {"_x1", true},
                {"Pt2", true},
                {"", false},
                {"1abc", false},
                {"a b", false},
                {"../x", false},
                {"a.b", false},
                {"Fran\xC3\xA7"
                 "ais",
                 false},
                {"a-b", false},
                {"a/b", false}};
  for (const auto& c : kCases) EXPECT_EQ(qv::IsLanguageName(c.Name), c.Valid) << c.Name;
}

// Blanks are trimmed around the component and the property, but not at the start of the value. Any
// dots after the first belong to the property. An empty component addresses the window itself. A
// line with no dot or no "=" fails.
TEST(LanguageLine, KeySplitsAtTheFirstDotAndValueEndsAtTheNextEquals) {
  const struct {
    const char* Line;
    bool Ok;
    const char* Component;
    const char* Property;
    const char* Value;
  } kCases[] = {
      {"BtnAdd.Caption=Add", true, "BtnAdd", "Caption", "Add"},
      {"  BtnAdd . Caption =Add", true, "BtnAdd", "Caption", "Add"},
      {".Caption=Window title", true, "", "Caption", "Window title"},
      {"A.B=x=y", true, "A", "B", "x"},
      {"A.Font.Name=Arial", true, "A", "Font.Name", "Arial"},
      {"ListViewFiles.Columns=    File||Size", true, "ListViewFiles", "Columns", "    File||Size"},
      {"A.Caption=", true, "A", "Caption", ""},
      {"NoDot=x", false, "", "", ""},
      {"A.Caption", false, "", "", ""},
  };
  for (const auto& c : kCases) {
    qv::TLanguageLine line;
    ASSERT_EQ(qv::ParseLanguageLine(c.Line, &line), c.Ok) << c.Line;
    // Outputs after a failed parse are not checked.
    if (!c.Ok) continue;
    EXPECT_EQ(line.Component, c.Component) << c.Line;
    EXPECT_EQ(line.Property, c.Property) << c.Line;
    EXPECT_EQ(line.Value, c.Value) << c.Line;
  }
}

// The section name matches regardless of case, and only the first matching section is used.
// Comments, blank lines and lines that do not parse are skipped inside it. Lines from [Messages]
// and [Other] are never taken.
TEST(LanguageSection, FirstSectionOfTheNameInFileOrder) {
  const std::string text =
      "\xEF\xBB\xBF[Messages]\r\nMS_Info=Info\r\n"
      "[frmconvert]\r\n; a comment\r\n  BtnAdd.Caption=One\r\n\r\nnot a line\r\n"
      ".Caption=Title\r\n"
      "[Other]\r\nBtnAdd.Caption=Other\r\n"
      "[FrmConvert]\r\nBtnAdd.Caption=Second section\r\n";
  const std::vector<qv::TLanguageLine> lines = qv::ParseLanguageSection(text, "FrmConvert");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Component, "BtnAdd");
  EXPECT_EQ(lines[0].Value, "One");
  EXPECT_EQ(lines[1].Component, "");
  EXPECT_EQ(lines[1].Value, "Title");
  EXPECT_TRUE(qv::ParseLanguageSection(text, "FrmMultiSel").empty());
  // An unreadable file gives an empty list, not an error.
  EXPECT_TRUE(qv::ReadLanguageSection("/nonexistent/English.isl", "FrmConvert").empty());
}

// Splitting takes "||" from the left. So "a|||b" splits at the first two bars, giving "a" and
// "|b". A trailing "||" gives an empty last item. An empty value gives no items at all.
TEST(LanguageValues, ListsSplitAtEveryDoubleBar) {
  using V = std::vector<std::string>;
  EXPECT_EQ(qv::SplitLanguageList("a||b||c"), (V{"a", "b", "c"}));
  EXPECT_EQ(qv::SplitLanguageList("one"), (V{"one"}));
  EXPECT_EQ(qv::SplitLanguageList("a|b"), (V{"a|b"}));
  EXPECT_EQ(qv::SplitLanguageList("a||"), (V{"a", ""}));
  EXPECT_EQ(qv::SplitLanguageList("a|||b"), (V{"a", "|b"}));
  EXPECT_TRUE(qv::SplitLanguageList("").empty());
}

// Accepted input is an optional single sign and decimal digits, with blanks around them.
// 99999999999 is beyond the int range, so it fails instead of wrapping.
TEST(LanguageValues, DecimalIntegersOnly) {
  const struct {
    const char* Text;
    bool Ok;
    int Value;
  } kCases[] = {{"12", true, 12},  {"-5", true, -5},  {"+7", true, 7},          {" 3 ", true, 3},
                {"", false, 0},    {"12a", false, 0}, {"0x10", false, 0},       {"1.5", false, 0},
                {"--1", false, 0}, {"+-1", false, 0}, {"99999999999", false, 0}};
  for (const auto& c : kCases) {
    // The -999 seed is only checked when parsing succeeds.
    int value = -999;
    EXPECT_EQ(qv::ParseLanguageInteger(c.Text, &value), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

// The match is exact and case-sensitive. Only "Chinese" gets 宋体 at size 9, and every other name,
// even an empty one, gets Tahoma at size 8.
TEST(LanguageFont, OnlyTheExactNameChineseTakesTheChineseFont) {
  const struct {
    const char* Language;
    const char* Font;
    int Size;
  } kCases[] = {{"Chinese", "宋体", 9},
                {"chinese", "Tahoma", 8},
                {"CHINESE", "Tahoma", 8},
                {"English", "Tahoma", 8},
                {"", "Tahoma", 8}};
  for (const auto& c : kCases) {
    const qv::TLanguageFont font = qv::LanguageFont(c.Language);
    EXPECT_EQ(font.Name, c.Font) << c.Language;
    EXPECT_EQ(font.Size, c.Size) << c.Language;
  }
}

// The page is the manual folder, then "zh/" or "en/", then index.html. "chinese" in lower case
// falls back to English.
TEST(LanguageManual, ChinesePageOnlyForChinese) {
  EXPECT_EQ(qv::ManualPage("/m/", "Chinese"), "/m/zh/index.html");
  EXPECT_EQ(qv::ManualPage("/m/", "chinese"), "/m/en/index.html");
  EXPECT_EQ(qv::ManualPage("/m/", "English"), "/m/en/index.html");
}

TEST(LanguageManual, BothPagesAreShipped) {
  for (const char* language : {"Chinese", "English"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(qv::ManualPage(QV_MANUAL_DIR, language)))
        << language;
  }
}

// The shipped index must list exactly these two names, in this order.
TEST(ShippedLanguages, IndexListsEnglishAndChinese) {
  EXPECT_EQ(qv::ReadLanguageIndex(QV_LANGUAGES_DIR),
            (std::vector<std::string>{"English", "Chinese"}));
}

// Every English message must differ from the built-in text. Every Chinese message must equal it,
// so the built-in texts are the Chinese ones.
TEST(ShippedLanguages, EnglishHasEveryMessageAndChineseHasTheBuiltInOnes) {
  const qv::IniFile english(std::string(QV_LANGUAGES_DIR) + "English.isl");
  const qv::IniFile chinese(std::string(QV_LANGUAGES_DIR) + "Chinese.isl");
  TMessageTable englishTable;
  englishTable.LoadMessages(english);
  TMessageTable chineseTable;
  chineseTable.LoadMessages(chinese);
  for (const std::string& key : TMessageTable::Keys()) {
    EXPECT_TRUE(english.HasKey("Messages", key)) << key;
    EXPECT_NE(englishTable.Text(key), TMessageTable::BuiltIn(key)) << key;
    EXPECT_TRUE(chinese.HasKey("Messages", key)) << key;
    EXPECT_EQ(chineseTable.Text(key), TMessageTable::BuiltIn(key)) << key;
  }
}

// Both files must list the same Component.Property keys in the same order, each with the same list
// item count.
TEST(ShippedLanguages, EveryWindowSectionAddressesTheSameComponentsInBothFiles) {
  for (const char* section : {"FrmConvert", "FrmMultiSel", "FrmCusSel", "FrmTextWatermark"}) {
    std::vector<std::string> keys[2];
    int i = 0;
    for (const char* file : {"English.isl", "Chinese.isl"}) {
      for (const qv::TLanguageLine& line :
           qv::ReadLanguageSection(std::string(QV_LANGUAGES_DIR) + file, section)) {
        keys[i].push_back(line.Component + "." + line.Property);
        // Lists have as many items in both languages (checked below by comparing counts).
        keys[i].back() += '#';  // apart: GCC 12 misjudges "#" + string (-Wrestrict)
        keys[i].back() += std::to_string(qv::SplitLanguageList(line.Value).size());
      }
      // i selects the key list for the current file: 0 for English, 1 for Chinese.
      ++i;
    }
    // This makes sure an empty section in both files cannot pass as equal.
    EXPECT_FALSE(keys[0].empty()) << section;
    EXPECT_EQ(keys[0], keys[1]) << section;
  }
}

}  // namespace
