/*
 * Checks the message table that holds a text for each message key. A fresh table answers with
 * built-in texts and gives an empty string for an unknown key. Each LoadMessages call starts again
 * from the built-ins and takes what the file's [Messages] section sets.
 */
#include "app/core/messages.h"

#include <gtest/gtest.h>

#include "platform/ini_file.h"

namespace {

TEST(MessageTable, BuiltInTextsUntilALanguageReplacesThem) {
  TMessageTable table;
  EXPECT_EQ(table.Text("MS_Fail"), "文件转换错误");
  EXPECT_EQ(table.Text("MS_Unknown"), "");
  qv::IniFile english("");
  english.SetText("[Messages]\nMS_Fail=File conversion error\nMS_Info=Information\n");
  table.LoadMessages(english);
  EXPECT_EQ(table.Text("MS_Fail"), "File conversion error");
  EXPECT_EQ(table.Text("MS_Succeed"), "文件转换成功");  // missing key: built-in default
  qv::IniFile other("");
  other.SetText("[Messages]\nMS_Info=Note\n");
  table.LoadMessages(other);
  EXPECT_EQ(table.Text("MS_Fail"), "文件转换错误");  // not carried over from the last language
  EXPECT_EQ(table.Text("MS_Info"), "Note");
}

}  // namespace

namespace {

TEST(MessageTable, QuotedTextKeepsItsBlanks) {
  qv::IniFile file("");
  // An unquoted value loses its surrounding blanks. A value in double quotes keeps them. A single
  // quote character stays as text.
  file.SetText("[Messages]\nMS_NotExists=\" does not exist!\"\nMS_Info=  Note  \nMS_Fail=\"\n");
  TMessageTable table;
  table.LoadMessages(file);
  EXPECT_EQ(table.Text("MS_NotExists"), " does not exist!");
  EXPECT_EQ(table.Text("MS_Info"), "Note");
  EXPECT_EQ(table.Text("MS_Fail"), "\"");  // a lone quote is text
}

}  // namespace
