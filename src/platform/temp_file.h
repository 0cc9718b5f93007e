// Temporary pixel files: a bitmap too large for memory keeps its rows in one of these.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// A temporary file named "IMG-" + 8 hex digits + ".tmp", created exclusively with mode 0600 in
// the given folder (or $TMPDIR, else /tmp), unlinked as soon as it is open so nothing is left
// behind even after a crash, and mapped whole into memory: every row address stays valid for
// the life of the file.
class TempPixelFile {
 public:
  TempPixelFile() = default;
  ~TempPixelFile();
  TempPixelFile(const TempPixelFile&) = delete;
  TempPixelFile& operator=(const TempPixelFile&) = delete;

  // Creates and maps a zero-filled file of `bytes` bytes. Fails (returns false, leaves the object
  // closed) when the folder is not writable or the file system has less free space than asked.
  bool Create(const std::string& folder, int64_t bytes);
  void Close();

  bool IsOpen() const { return data_ != nullptr; }
  uint8_t* Data() const { return data_; }
  int64_t Size() const { return size_; }
  // The name the file had before it was unlinked (for diagnostics and tests).
  const std::string& Name() const { return name_; }

  // The folder used when none is given.
  static std::string SystemTempFolder();

 private:
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  int64_t size_ = 0;
  std::string name_;
};

}  // namespace qv
