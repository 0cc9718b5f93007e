/*
 * Tests for IniFile's reading and writing. Text from SetText or a file is parsed with a byte-order
 * mark, comments and CRLF endings skipped, and section and key names matched regardless of case.
 * Only the first matching section and key count, and values are trimmed. Writes change just the
 * affected line and rewrite the file at once, except between BeginUpdate and EndUpdate, when the
 * file is written only at EndUpdate. A missing file reads as empty and is created by the first
 * write.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_util.h"

namespace {

// Binary mode, so the expected texts below compare the exact bytes on disk, line endings included.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IniFile, NamesIgnoreCaseFirstMatchWinsValuesAreTrimmed) {
  qv::IniFile ini("");
  ini.SetText(
      "\xEF\xBB\xBF; comment\r\n"
      "[Convert]\r\n"
      "  Scale =  50  \r\n"
      "scale=70\r\n"
      "Name= a b \r\n"
      "[CONVERT]\r\n"
      "Width=99\r\n");
  // The first "Scale" gives 50 over the later 70, and its spaces are trimmed.
  EXPECT_EQ(ini.ReadInteger("convert", "SCALE", 0), 50);
  EXPECT_EQ(ini.ReadString("CONVERT", "name", "x"), "a b");
  // Only the first matching section is searched.
  EXPECT_EQ(ini.ReadInteger("Convert", "Width", 640), 640);
  EXPECT_FALSE(ini.HasKey("Other", "Scale"));
}

TEST(IniFile, MissingAndMalformedValuesGiveTheDefault) {
  qv::IniFile ini("");
  // Decimal with a sign, 0x hexadecimal and $ hexadecimal parse; trailing text, an empty value and
  // a number too large for the result do not.
  ini.SetText(
      "[A]\nNum=12abc\nEmpty=\nBool=2\nNeg=-3\nHex=0x10\nColor=$00FF0000\nHuge=99999999999\n");
  EXPECT_EQ(ini.ReadInteger("A", "Num", 7), 7);
  EXPECT_EQ(ini.ReadInteger("A", "Empty", 7), 7);
  EXPECT_EQ(ini.ReadInteger("A", "Missing", 7), 7);
  EXPECT_EQ(ini.ReadInteger("A", "Neg", 0), -3);
  EXPECT_EQ(ini.ReadInteger("A", "Hex", 0), 16);
  EXPECT_EQ(ini.ReadInteger("A", "Color", 0), 0xFF0000);
  EXPECT_EQ(ini.ReadInteger("A", "Huge", 5), 5);
  EXPECT_TRUE(ini.ReadBool("A", "Bool", false));  // any non-zero number
  EXPECT_FALSE(ini.ReadBool("A", "Num", false));
  EXPECT_TRUE(ini.ReadBool("A", "Missing", true));
  EXPECT_EQ(ini.ReadString("B", "X", "dflt"), "dflt");
}

TEST(IniFile, WritingOneKeyKeepsEveryOtherLine) {
  qvtest::TempDir dir;
  const auto path = dir / "Convert.ini";
  {
    std::ofstream out(path, std::ios::binary);
    out << "; kept\r\n[LANGUAGE]\r\nDefault=English\r\n\r\n[CONVERT]\r\nScale=50\r\nOdd line\r\n";
  }
  qv::IniFile ini(path.string());
  ASSERT_TRUE(ini.WriteInteger("convert", "scale", 75));
  ASSERT_TRUE(ini.WriteBool("CONVERT", "Resize", true));
  ASSERT_TRUE(ini.WriteString("New", "Key", "v"));
  // Lines come back with LF only, the replaced line takes the written key's spelling, Resize lands
  // after scale=75 and before Odd line, and the new section goes at the end.
  EXPECT_EQ(ReadAll(path),
            "; kept\n[LANGUAGE]\nDefault=English\n\n[CONVERT]\nscale=75\nResize=1\nOdd line\n"
            "[New]\nKey=v\n");
  qv::IniFile again(path.string());
  EXPECT_EQ(again.ReadInteger("CONVERT", "Scale", 0), 75);
  EXPECT_TRUE(again.ReadBool("Convert", "resize", false));
  EXPECT_EQ(dir.FileCount(), 1);  // no temporary file left beside it
}

TEST(IniFile, AnUpdateWritesTheFileOnceAtItsEnd) {
  qvtest::TempDir dir;
  const auto path = dir / "Convert.ini";
  qv::IniFile ini(path.string());
  ini.BeginUpdate();
  ASSERT_TRUE(ini.WriteInteger("CONVERT", "Scale", 50));
  ASSERT_TRUE(ini.WriteBool("CONVERT", "Resize", true));
  // While an update is open, nothing reaches the disk.
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(ini.EndUpdate());
  EXPECT_EQ(ReadAll(path), "[CONVERT]\nScale=50\nResize=1\n");
}

TEST(IniFile, MissingFileReadsEmptyAndIsCreatedOnWrite) {
  qvtest::TempDir dir;
  qv::IniFile ini((dir / "none.ini").string());
  EXPECT_EQ(ini.ReadString("A", "B", "d"), "d");
  ASSERT_TRUE(ini.WriteString("A", "B", "c"));
  EXPECT_EQ(ReadAll(dir / "none.ini"), "[A]\nB=c\n");
  qv::IniFile bad((dir / "missing-folder" / "x.ini").string());
  // The folder does not exist, so the write fails.
  EXPECT_FALSE(bad.WriteString("A", "B", "c"));
}

}  // namespace
