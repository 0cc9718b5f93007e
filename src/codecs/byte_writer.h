// The output side of the codecs: a byte sink in memory or in a file, with explicit-endian writes
// and Seek, so that a writer can go back and fill in a header once the sizes are known.
//
// A file created with ByteWriter::CreateFile is written under a temporary name beside the target
// and only takes the target's name on Commit(): a failed or interrupted write never leaves a
// half-written file under the final name, and an older file of that name stays as it was.
//
// Given a name chooser, a created file never replaces anything: Commit() puts it in place only
// where no file of that name exists, atomically, and asks the chooser for another name when one
// does. Choosing a free name first and creating the file later leaves a gap in which another
// program may create that name; this closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class ByteWriter {
 public:
  // A writer into memory (see Bytes()).
  ByteWriter();
  ~ByteWriter();
  ByteWriter(ByteWriter&& other) noexcept;
  ByteWriter& operator=(ByteWriter&& other) noexcept;
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  // Gives the next name to try when `taken` exists; an empty name gives up.
  using NameChooser = std::function<std::string(const std::string& taken)>;

  // A new file that takes the name `path` on Commit(). Without `nextName` it replaces a file of
  // that name; with it, it never replaces one (see above). Raises EImException (an EImFileError
  // with the system's reason) when it cannot be created.
  static ByteWriter CreateFile(const std::string& path, NameChooser nextName = {});
  // An existing file, opened for changing in place; the position starts at its end. Raises
  // EImException (an EImFileError with the system's reason) when it cannot be opened for reading
  // and writing.
  static ByteWriter OpenForUpdate(const std::string& path);

  bool Write(const void* data, int64_t count);
  bool Write(std::string_view text) {
    return Write(text.data(), static_cast<int64_t>(text.size()));
  }
  bool U8(uint8_t v) { return Write(&v, 1); }
  bool U16LE(uint16_t v);
  bool U16BE(uint16_t v);
  bool U32LE(uint32_t v);
  bool U32BE(uint32_t v);
  bool I16LE(int16_t v) { return U16LE(static_cast<uint16_t>(v)); }
  bool I32LE(int32_t v) { return U32LE(static_cast<uint32_t>(v)); }
  // Writes `count` copies of `value`.
  bool Fill(uint8_t value, int64_t count);

  int64_t Tell() const { return pos_; }
  int64_t Size() const { return size_; }
  // Moves the position anywhere from 0 to beyond the end (a gap is zero-filled when written past).
  bool Seek(int64_t pos);
  // Memory writers: makes room for `size` bytes in one go (a hint; files ignore it).
  void Reserve(int64_t size);
  // Cuts the output to `size` bytes.
  bool Truncate(int64_t size);

  // True once a write to the file failed (disk full, I/O error).
  bool Failed() const { return failed_; }
  // The errno value of the first failure of a file (0 when none was recorded).
  int SystemError() const { return error_; }
  // Files: writes what is buffered and gives a created file its final name. False when anything
  // failed (with a name chooser: also when it gave up); the target is then left as it was.
  // Memory writers: no effect.
  bool Commit();
  // The name of the file: for a created file, the name it took on Commit().
  const std::string& FinalPath() const { return finalPath_; }
  // Drops a created file that has not been committed (also done by the destructor).
  void Discard();

  bool IsFile() const { return fd_ >= 0; }
  // Memory writers: the bytes written.
  const std::vector<uint8_t>& Bytes() const { return memory_; }
  std::vector<uint8_t> TakeBytes();

 private:
  bool Flush();
  void Close();

  std::vector<uint8_t> memory_;  // memory writers: the output; files: pending bytes
  int fd_ = -1;
  std::string tempPath_;  // created files: the temporary name until Commit
  std::string finalPath_;
  NameChooser nextName_;
  int64_t pos_ = 0;
  int64_t size_ = 0;
  int64_t pendingStart_ = 0;  // files: file offset of memory_[0]
  bool failed_ = false;
  int error_ = 0;
};

// Gives the finished file `temp` the name `target`: replacing a file of that name when `next` is
// empty, else never (while the name is taken, `next` gives the one to try after it; an empty name
// gives up). Returns 0, or the errno value of the failure (EEXIST when it gave up). `target`
// receives the name the file took.
int PlaceFile(const std::string& temp, std::string& target, const ByteWriter::NameChooser& next);

// Creates an empty file beside `path` under a temporary name (as CreateFile's) and returns that
// name: a place to build a file that takes its name later with PlaceFile. Raises EImFileError
// when it cannot be created.
std::string CreateTemporaryFile(const std::string& path);

}  // namespace qv
