#include "app/core/messages.h"

#include <utility>
#include <vector>

#include "platform/ini_file.h"

namespace {

const std::vector<std::pair<std::string, std::string>>& Defaults() {
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"MS_Error", "错误"},
      {"MS_Warning", "警告"},
      {"MS_Confirm", "确认"},
      {"MS_Info", "提示"},
      {"MS_NotExists", "不存在！"},
      {"MS_Convert", "将要进行文件转换，确实要这样执行吗？"},
      {"MS_StopConvert", "确实要取消转换吗？"},
      {"MS_AddSource", "请先添加需要转换的源文件"},
      {"MS_SelSource", "请钩选需要转换的源文件"},
      {"MS_Del1", "从列表中移除选择的源文件，确定吗？"},
      {"MS_Del2", "从列表中移除所有源文件，确定吗？"},
      {"MS_Ready", "准备"},
      {"MS_Press", "正在处理"},
      {"MS_Succeed", "文件转换成功"},
      {"MS_Fail", "文件转换错误"},
      {"MS_Canceled", "转换被取消"},
      {"MS_Size", "尺寸:"},
      {"MS_Open", "打开"},
      {"MS_Original", "原始格式"},
      {"MS_SelItem", "请选择条件"},
      {"MS_OpenError", "文件打开错误"},
      {"MS_ForOriginal", "输出格式范围以外的文件将被转换为JPEG格式。"},
      {"MS_ForGif", "GIF格式最多只能保存256种颜色。"},
      {"MS_ForPDF", "PDF文件的每一页保存一个图像。"},
      // A run without an output format is refused with this text.
      {"MS_SelFormat", "请选择输出格式"},
      // Damaged sources converted as far as they could be read follow this text at the end.
      {"MS_Damaged", "以下文件已损坏，已转换可读取的部分"},
  };
  return kDefaults;
}

}  // namespace

TMessageTable::TMessageTable() {
  Reset();
}

void TMessageTable::Reset() {
  texts_.clear();
  for (const auto& [key, text] : Defaults()) texts_[key] = text;
}

const std::string& TMessageTable::Text(const std::string& key) const {
  static const std::string kEmpty;
  const auto it = texts_.find(key);
  return it == texts_.end() ? kEmpty : it->second;
}

std::string TMessageTable::ReadMessage(const qv::IniFile& languageFile, const std::string& key,
                                       const std::string& defaultText) {
  std::string value = languageFile.ReadString("Messages", key, defaultText);
  // Values are trimmed; a text in double quotes keeps the blanks at its ends (" does not exist!"
  // follows a quoted folder name directly).
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

void TMessageTable::LoadMessages(const qv::IniFile& languageFile) {
  for (const auto& [key, text] : Defaults()) texts_[key] = ReadMessage(languageFile, key, text);
}

std::vector<std::string> TMessageTable::Keys() {
  std::vector<std::string> keys;
  for (const auto& entry : Defaults()) keys.push_back(entry.first);
  return keys;
}

const std::string& TMessageTable::BuiltIn(const std::string& key) {
  static const std::string kEmpty;
  for (const auto& entry : Defaults()) {
    if (entry.first == key) return entry.second;
  }
  return kEmpty;
}
