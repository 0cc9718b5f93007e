// Convert.ini and DPath.his: keys, defaults, profile semantics, ranges, and the history's order.
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include "app/core/history.h"
#include "platform/ini_file.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Parses the given INI text in memory (the empty file name means no file is read) and loads it
// with "/app/" as the application folder, which fills SYPath when the text leaves it empty.
TSettings Load(const std::string& text) {
  qv::IniFile ini("");
  ini.SetText(text);
  return LoadSettings(ini, "/app/");
}

// Loading from a file that does not exist must give every default, and must not create the file.
TEST(Settings, AMissingFileGivesTheDefaults) {
  qvtest::TempDir dir;
  const TSettings s = LoadSettings(qv::IniFile((dir / "Convert.ini").string()), "/app/");
  const TConvertOptions& o = s.Options;
  EXPECT_EQ(s.Language, "English");
  EXPECT_EQ(s.CurPath, "");
  EXPECT_EQ(s.SYPath, "/app/");  // empty: the application folder
  EXPECT_EQ(s.ComboBoxView, 0);
  EXPECT_EQ(o.ComboBoxColor, 7);
  EXPECT_EQ(o.ComboBoxType, 0);
  EXPECT_FALSE(o.CheckBoxDPI);
  EXPECT_EQ(o.SpinEditDPI, 72);
  EXPECT_FALSE(o.CheckBoxResize);
  EXPECT_EQ(o.RadioGroupResize, 0);
  EXPECT_EQ(o.RzSpinEditScale, 100);
  EXPECT_EQ(o.SpinEditWidth, 640);
  EXPECT_EQ(o.SpinEditHeight, 480);
  EXPECT_EQ(o.WatermarkCell, 5);
  EXPECT_EQ(o.RzSpinEditTrans, 255);
  EXPECT_EQ(o.RzSpinEditWMScale, 100);
  // Each compression list starts at its own default position; the array has kComListCount entries.
  EXPECT_EQ(o.ComIndex, (std::array<int, kComListCount>{16, 5, 1, 6, 4, 3, 14, 10, 8, 16}));
  EXPECT_EQ(o.Lossless, (std::array<bool, kEncoderFormatCount>{false, false, false, false}));
  // One effort value per encoder format, each with its own default.
  EXPECT_EQ(o.Effort, (std::array<int, kEncoderFormatCount>{4, 4, 6, 7}));
  EXPECT_EQ(o.AvifSampling, 0);
  EXPECT_EQ(o.ComboBoxPaper, 4);  // not stored: A4
  // The keys added later keep the first set's results.
  EXPECT_EQ(o.ResizeWhen, 0);
  // 0xFFFFFF sets all three 8-bit channels to full.
  EXPECT_EQ(o.PanelBackground, 0xFFFFFFU);
  EXPECT_FALSE(o.CheckBoxDither);
  EXPECT_FALSE(fs::exists(dir / "Convert.ini"));
  // Every key's default is the record's own default.
  TSettings fresh;
  fresh.SYPath = "/app/";
  for (const TSettingKey& key : ConvertSettingKeys()) {
    // Only the non-text keys are compared here; the text values are checked one by one above.
    if (key.Kind == TSettingKind::Text) continue;
    EXPECT_EQ(key.Get(s), key.Default) << key.Name;
    EXPECT_EQ(key.Get(fresh), key.Default) << key.Name;
  }
}

// Section and key names match regardless of case, spaces around a value are trimmed, and only the
// first of a repeated key or section is read.
TEST(Settings, ProfileSemantics) {
  const TSettings s = Load(
      "[convert]\n"
      "  color = 2 \n"
      "TYPE=5\n"
      "dpi=7\n"     // any non-zero number is true
      "Exif=yes\n"  // not a number: the default
      "Fill=0\n"
      "Color=4\n"  // the first match wins
      "FillColor=0x00FF8040\n"
      "UseScale=0\n"
      "CurPath=/pictures/in\n"
      "[Language]\n"
      "default=Chinese\n"
      "[CONVERT]\n"
      "Scale=50\n");  // a second section of the same name is not read
  // "  color = 2 " gave 2, and the later Color=4 was ignored.
  EXPECT_EQ(s.Options.ComboBoxColor, 2);
  EXPECT_EQ(s.Options.ComboBoxType, 5);
  // dpi=7 counts as true.
  EXPECT_TRUE(s.Options.CheckBoxDPI);
  // "yes" cannot be read as a number, so Exif keeps its default, false.
  EXPECT_FALSE(s.Options.CheckBoxExif);
  // A value with a 0x prefix is read as hexadecimal.
  EXPECT_EQ(s.Options.PanelColor, 0x00FF8040U);
  // UseScale=0 puts the resize radio group on position 1, not 0.
  EXPECT_EQ(s.Options.RadioGroupResize, 1);
  // Scale=50 lies in the second [CONVERT] section, so the scale stays at its default, 100.
  EXPECT_EQ(s.Options.RzSpinEditScale, 100);
  EXPECT_EQ(s.CurPath, "/pictures/in");
  // The [Language] section's "default" key fills Language despite the mixed case of both names.
  EXPECT_EQ(s.Language, "Chinese");
}

// Numbers out of range never become list positions: list positions go back to their default,
// spin-box values are clamped into their range.
TEST(Settings, ValuesOutOfRange) {
  const TSettings s = Load(
      "[CONVERT]\nColor=9\nType=19\nResizeCut=3\nRotateIdx=-1\nPrev=7\nJPEG_Com=19\n"
      "PNG_Com=-1\nTiff_Com=13\nJP2000_Com=99\nPDF_Com=7\nPS_Com=4\nShuiYinPos=-1\n"
      "ResizeWhen=3\n"
      "Scale=0\nDPIvalue=1000\nWidth=20000\nHeight=1\nPDFMargin=6\nShuiYinTrans=300\n"
      "ShuiYinScale=5\nShuiYinLR=-5\nShuiYinTB=501\nWEBP_Com=19\nAVIF_Com=-1\nHEIC_Com=40\n"
      "WEBP_Effort=9\nAVIF_Effort=-2\nHEIC_Effort=12\nAVIF_Sampling=4\nJXL_Com=19\n"
      "JXL_Effort=0\n");
  const TConvertOptions& o = s.Options;
  // Color=9 and Type=19 lie past the end of their lists, so both go back to their defaults, 7 and
  // 0.
  EXPECT_EQ(o.ComboBoxColor, 7);
  EXPECT_EQ(o.ComboBoxType, 0);
  EXPECT_EQ(o.RadioGroupSize, 0);
  EXPECT_EQ(o.ComboBoxRote, 0);
  EXPECT_EQ(s.ComboBoxView, 0);
  // Every *_Com value is outside its list, so the whole array equals the defaults of the
  // missing-file case.
  EXPECT_EQ(o.ComIndex, (std::array<int, kComListCount>{16, 5, 1, 6, 4, 3, 14, 10, 8, 16}));
  // Each effort is pulled to the nearest end of its own range, and the four formats have different
  // ranges.
  EXPECT_EQ(o.Effort, (std::array<int, kEncoderFormatCount>{6, 0, 9, 1}));  // clamped
  EXPECT_EQ(o.AvifSampling, 0);                                          // a list: the default
  EXPECT_EQ(o.WatermarkCell, 5);
  // Scale=0 is raised to 5, the lowest scale.
  EXPECT_EQ(o.RzSpinEditScale, 5);
  // DPIvalue=1000 is lowered to 500.
  EXPECT_EQ(o.SpinEditDPI, 500);
  // Width=20000 is lowered to 10000.
  EXPECT_EQ(o.SpinEditWidth, 10000);
  // Height=1 is raised to 5.
  EXPECT_EQ(o.SpinEditHeight, 5);
  // PDFMargin=6 is lowered to 5.
  EXPECT_EQ(o.SpinEditMargin, 5);
  // ShuiYinTrans=300 is lowered to 255.
  EXPECT_EQ(o.RzSpinEditTrans, 255);
  // ShuiYinScale=5 is raised to 10.
  EXPECT_EQ(o.RzSpinEditWMScale, 10);
  // ShuiYinLR=-5 is raised to 0.
  EXPECT_EQ(o.RzSpinEditLR, 0);
  // ShuiYinTB=501 is lowered to 500.
  EXPECT_EQ(o.RzSpinEditTB, 500);
  // ResizeWhen is a list position, so 3 goes back to the default, 0.
  EXPECT_EQ(o.ResizeWhen, 0);

  // The last accepted positions stay as given: ResizeCut 2 (3 was out), ShuiYinPos 9 (-1 was out),
  // AVIF_Sampling 3 (4 was out), Type 18 (19 was out), Color 0.
  const TSettings edges =
      Load("[CONVERT]\nColor=0\nType=18\nResizeCut=2\nShuiYinPos=9\nAVIF_Sampling=3\n");
  EXPECT_EQ(edges.Options.ComboBoxColor, 0);
  EXPECT_EQ(edges.Options.ComboBoxType, 18);
  EXPECT_EQ(edges.Options.AvifSampling, 3);
  EXPECT_EQ(edges.Options.RadioGroupSize, 2);
  EXPECT_EQ(edges.Options.WatermarkCell, 9);
}

// Saving into an existing file keeps lines it does not own, rewrites a known key where it already
// stands, and appends the other keys.
TEST(Settings, SaveWritesEveryKeyInOrderAndKeepsOtherLines) {
  qvtest::TempDir dir;
  const fs::path path = dir / "Convert.ini";
  { std::ofstream(path) << "; kept\n[Other]\nx=1\n[CONVERT]\nUnknown=3\nColor=1\n"; }
  TSettings s;
  s.Language = "Chinese";
  s.CurPath = "/in";
  s.SYPath = "/marks";
  s.ComboBoxView = 2;
  s.Options.ComboBoxColor = 3;
  s.Options.ComboBoxType = 13;
  s.Options.ComIndex = {1, 2, 3, 4, 5, 0, 18, 0, 3};
  s.Options.Lossless = {true, false, false, true};
  s.Options.Effort = {6, 10, 0, 9};
  s.Options.AvifSampling = 2;
  s.Options.CheckBoxInOne = true;
  s.Options.RadioGroupResize = 1;
  s.Options.PanelColor = 0x00123456;
  s.Options.WatermarkCell = -1;
  s.Options.SpinEditMargin = 2;
  s.Options.ResizeWhen = 1;
  s.Options.PanelBackground = 0x00102030;
  s.Options.CheckBoxDither = true;
  s.Options.ComboBoxType = 13;
  qv::IniFile ini(path.string());
  ASSERT_TRUE(SaveSettings(ini, s));

  const std::string text = qvtest::ReadFileText(path);
  // rfind with position 0 checks a prefix: every old line comes through unchanged, and Color now
  // holds 3 in its old place.
  EXPECT_EQ(text.rfind("; kept\n[Other]\nx=1\n[CONVERT]\nUnknown=3\nColor=3\n", 0), 0U) << text;
  // RadioGroupResize 1 is written as UseScale=0, the same mapping the loader reads.
  EXPECT_NE(text.find("UseScale=0\n"), std::string::npos);
  // WatermarkCell -1 is written as it stands.
  EXPECT_NE(text.find("ShuiYinPos=-1\n"), std::string::npos);
  // The language goes into [LANGUAGE] under the key Default.
  EXPECT_NE(text.find("[LANGUAGE]\nDefault=Chinese\n"), std::string::npos);
  // New keys follow the file order of the table.
  size_t last = 0;
  for (const TSettingKey& key : ConvertSettingKeys()) {
    // Color stays in its old place before the appended keys, so it would break the ascending order
    // check.
    if (std::string(key.Name) == "Color") continue;  // was already in the file
    // The leading "\n" and trailing "=" match the whole key name at the start of a line, so Color
    // cannot match inside FillColor.
    const size_t at = text.find("\n" + std::string(key.Name) + "=");
    ASSERT_NE(at, std::string::npos) << key.Name;
    // Each key must appear after the one before it in the table.
    EXPECT_GT(at, last) << key.Name;
    last = at;
  }

  // Reading the file back shows that each written value round-trips.
  const TSettings back = LoadSettings(qv::IniFile(path.string()), "/app/");
  EXPECT_EQ(back.Language, "Chinese");
  EXPECT_EQ(back.SYPath, "/marks");
  EXPECT_EQ(back.ComboBoxView, 2);
  EXPECT_EQ(back.Options.ComboBoxType, 13);
  EXPECT_EQ(back.Options.ComIndex, s.Options.ComIndex);
  EXPECT_EQ(back.Options.Lossless, s.Options.Lossless);
  EXPECT_EQ(back.Options.Effort, s.Options.Effort);
  EXPECT_EQ(back.Options.AvifSampling, 2);
  EXPECT_TRUE(back.Options.CheckBoxInOne);
  EXPECT_EQ(back.Options.RadioGroupResize, 1);
  EXPECT_EQ(back.Options.PanelColor, 0x00123456U);
  EXPECT_EQ(back.Options.SpinEditMargin, 2);
  EXPECT_EQ(back.Options.ResizeWhen, 1);
  EXPECT_EQ(back.Options.PanelBackground, 0x00102030U);
  EXPECT_TRUE(back.Options.CheckBoxDither);
  // The -1 written as ShuiYinPos is out of range when read, so the round trip gives 5, not -1.
  EXPECT_EQ(back.Options.WatermarkCell, 5);  // no cell named: cell 5 stays down

  // Lookup ignores case and returns the key with its table spelling; an unknown name gives
  // nullptr.
  EXPECT_EQ(FindSettingKey("jpeg_com")->Name, std::string("JPEG_Com"));
  EXPECT_EQ(FindSettingKey("Nope"), nullptr);
}

// ---- DPath.his ----------------------------------------------------------------------------------

TEST(PathHistory, AddingMovesToTheTopAndKeepsTen) {
  // Adding an entry already present moves it to the front, drops the old copy and returns the
  // added string.
  std::vector<std::string> history = {"/c/a", "/d/out", "/e/b"};
  EXPECT_EQ(AddDestinationToHistory(history, "/d/out"), "/d/out");
  EXPECT_EQ(history, (std::vector<std::string>{"/d/out", "/c/a", "/e/b"}));
  EXPECT_EQ(AddDestinationToHistory(history, "/d/out"), "/d/out");  // already first
  EXPECT_EQ(history.size(), 3U);
  // Folder names keep their case: /D/OUT is another folder here.
  AddDestinationToHistory(history, "/D/OUT");
  // Comparison keeps case, so the differently cased path is a new entry in front.
  EXPECT_EQ(history, (std::vector<std::string>{"/D/OUT", "/d/out", "/c/a", "/e/b"}));

  std::vector<std::string> many;
  // Eleven distinct folders against a limit of ten: the first one added falls off the end.
  for (int i = 1; i <= 11; ++i) AddDestinationToHistory(many, "/out/" + std::to_string(i));
  ASSERT_EQ(many.size(), 10U);
  EXPECT_EQ(many.front(), "/out/11");
  EXPECT_EQ(many.back(), "/out/2");  // the oldest dropped out
}

// Spellings of one folder are one entry: the one used last takes the top.
TEST(PathHistory, SpellingsOfOneFolderAreOneEntry) {
  // Each case gives the history before the add, the added path, and the expected history after it.
  struct Case {
    std::vector<std::string> before;
    const char* added;
    std::vector<std::string> after;
  };
  // Trailing slashes, repeated slashes, "." and ".." segments are resolved without the folders
  // having to exist; the new spelling replaces the old one at the front, while "/x/outer" shares
  // only a prefix and stays separate.
  const Case cases[] = {
      {{"/x/out", "/c/a"}, "/x/out/", {"/x/out/", "/c/a"}},
      {{"/c/a", "/x/out/"}, "/x/out", {"/x/out", "/c/a"}},
      {{"/c/a", "/x/./out"}, "/x//out///", {"/x//out///", "/c/a"}},
      {{"/c/a", "/x/y/../out"}, "/x/out", {"/x/out", "/c/a"}},
      // An older history that already holds two spellings keeps one.
      {{"/x/out", "/c/a", "/x/out/"}, "/x/out", {"/x/out", "/c/a"}},
      {{"/", "/c/a"}, "//", {"//", "/c/a"}},
      {{"/x/out", "/c/a"}, "/x/outer", {"/x/outer", "/x/out", "/c/a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> history = c.before;
    // The return value is the spelling as given, not a resolved form.
    EXPECT_EQ(AddDestinationToHistory(history, c.added), c.added);
    EXPECT_EQ(history, c.after) << c.added;
  }
}

TEST(PathHistory, FileFormat) {
  qvtest::TempDir dir;
  const fs::path path = dir / "DPath.his";
  // A missing file loads as an empty history.
  EXPECT_TRUE(LoadPathHistory(path.string()).empty());
  ASSERT_TRUE(SavePathHistory(path.string(), {"/home/me/out", "/tmp/图片"}));
  // Each entry is followed by CR LF, and the UTF-8 text is written unchanged.
  EXPECT_EQ(qvtest::ReadFileText(path), "/home/me/out\r\n/tmp/图片\r\n");
  EXPECT_EQ(LoadPathHistory(path.string()),
            (std::vector<std::string>{"/home/me/out", "/tmp/图片"}));
  // The leading bytes before /a do not end up in the first entry; LF and CR LF both end a line, an
  // empty line stays as an empty entry, and a last line without an ending is kept.
  EXPECT_EQ(ParsePathHistory("\xEF\xBB\xBF/a\n/b\r\n\r\n/c"),
            (std::vector<std::string>{"/a", "/b", "", "/c"}));
  // Saving into a folder that does not exist returns false.
  EXPECT_FALSE(SavePathHistory((dir / "missing" / "DPath.his").string(), {"/a"}));
}

}  // namespace
