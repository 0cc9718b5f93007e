#include "codecs/byte_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "image/file_error.h"
#include "image/pixel_format.h"

namespace qv {

namespace {

constexpr std::size_t kFileBuffer = 1 << 16;
// Names a chooser may offer before Commit gives up (a chooser that keeps naming taken files).
constexpr int kMaxNameAttempts = 10000;

bool WriteAt(int fd, const uint8_t* data, int64_t count, int64_t offset) {
  while (count > 0) {
    const ssize_t n = pwrite(fd, data, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= n;
    offset += n;
  }
  return true;
}

// Gives `temp` the name `target` unless a file of that name exists. 0 on success, else an errno
// value: EEXIST when the name is taken.
int MoveWithoutReplacing(const std::string& temp, const std::string& target) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // File systems without that rename: a hard link fails on an existing name just the same.
  if (link(temp.c_str(), target.c_str()) == 0) {
    unlink(temp.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // Nor links (FAT, some network file systems): claim the name exclusively, then move onto it.
  const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  close(fd);
  if (std::rename(temp.c_str(), target.c_str()) == 0) return 0;
  const int error = errno;
  unlink(target.c_str());
  return error;
}

}  // namespace

ByteWriter::ByteWriter() = default;

ByteWriter::~ByteWriter() {
  if (!tempPath_.empty()) {
    Discard();
  } else {
    Flush();
    Close();
  }
}

ByteWriter::ByteWriter(ByteWriter&& other) noexcept {
  *this = std::move(other);
}

ByteWriter& ByteWriter::operator=(ByteWriter&& other) noexcept {
  if (this == &other) return *this;
  if (!tempPath_.empty()) Discard();
  Close();
  memory_ = std::move(other.memory_);
  fd_ = other.fd_;
  tempPath_ = std::move(other.tempPath_);
  finalPath_ = std::move(other.finalPath_);
  nextName_ = std::move(other.nextName_);
  pos_ = other.pos_;
  size_ = other.size_;
  pendingStart_ = other.pendingStart_;
  failed_ = other.failed_;
  error_ = other.error_;
  other.fd_ = -1;
  other.tempPath_.clear();
  other.memory_.clear();
  other.pos_ = other.size_ = other.pendingStart_ = 0;
  return *this;
}

namespace {

// Opens a new file beside `path` under a temporary name: a dot in front keeps the unfinished file
// out of the way of directory listings, and a random suffix ending in ".part" makes it unique.
// Returns the descriptor (and the name in `tempPath`), or -1 with errno set.
int OpenTemporary(const std::string& path, std::string& tempPath) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    errno = EISDIR;
    return -1;
  }
  // Seeded once per thread: opening the random device for every file costs more than a small
  // file's whole write.
  thread_local std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(rng()));
    std::string temp = folder + "." + leaf + suffix;
    // 0666 lets the umask decide the permissions, as for any new file.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      tempPath = std::move(temp);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

int PlaceFile(const std::string& temp, std::string& target, const ByteWriter::NameChooser& next) {
  if (!next) return std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const int error = MoveWithoutReplacing(temp, target);
    if (error != EEXIST) return error;
    std::string name = next(target);
    if (name.empty()) return EEXIST;
    target = std::move(name);
  }
  return EEXIST;
}

std::string CreateTemporaryFile(const std::string& path) {
  std::string temp;
  const int fd = OpenTemporary(path, temp);
  if (fd < 0) throw EImFileError("Cannot create file \"" + path + "\"", errno);
  close(fd);
  return temp;
}

ByteWriter ByteWriter::CreateFile(const std::string& path, NameChooser nextName) {
  ByteWriter w;
  w.fd_ = OpenTemporary(path, w.tempPath_);
  if (w.fd_ < 0) throw EImFileError("Cannot create file \"" + path + "\"", errno);
  w.finalPath_ = path;
  w.nextName_ = std::move(nextName);
  return w;
}

ByteWriter ByteWriter::OpenForUpdate(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = fd < 0 ? errno : EISDIR;
    if (fd >= 0) close(fd);
    throw EImFileError("Cannot open file \"" + path + "\"", error);
  }
  ByteWriter w;
  w.fd_ = fd;
  w.finalPath_ = path;
  w.size_ = st.st_size;
  w.pos_ = st.st_size;
  w.pendingStart_ = st.st_size;
  return w;
}

bool ByteWriter::Flush() {
  if (fd_ < 0 || memory_.empty()) return !failed_;
  if (!failed_ &&
      !WriteAt(fd_, memory_.data(), static_cast<int64_t>(memory_.size()), pendingStart_)) {
    failed_ = true;
    error_ = errno != 0 ? errno : EIO;
  }
  pendingStart_ += static_cast<int64_t>(memory_.size());
  memory_.clear();
  return !failed_;
}

void ByteWriter::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool ByteWriter::Write(const void* data, int64_t count) {
  if (count <= 0) return count == 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (fd_ < 0) {
    const int64_t end = pos_ + count;
    if (pos_ == static_cast<int64_t>(memory_.size())) {
      memory_.insert(memory_.end(), bytes, bytes + count);  // appending: nothing to zero first
    } else {
      if (end > static_cast<int64_t>(memory_.size())) memory_.resize(static_cast<size_t>(end));
      std::memcpy(memory_.data() + pos_, bytes, static_cast<size_t>(count));
    }
    pos_ = end;
    size_ = std::max(size_, end);
    return true;
  }
  // Files: pending bytes are one contiguous run; a write elsewhere flushes it first.
  if (pos_ != pendingStart_ + static_cast<int64_t>(memory_.size())) {
    Flush();
    pendingStart_ = pos_;
  }
  memory_.insert(memory_.end(), bytes, bytes + count);
  pos_ += count;
  size_ = std::max(size_, pos_);
  if (memory_.size() >= kFileBuffer) Flush();
  return !failed_;
}

void ByteWriter::Reserve(int64_t size) {
  if (fd_ < 0 && size > 0) memory_.reserve(static_cast<size_t>(size));
}

bool ByteWriter::U16LE(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return Write(b, 2);
}

bool ByteWriter::U16BE(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return Write(b, 2);
}

bool ByteWriter::U32LE(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  return Write(b, 4);
}

bool ByteWriter::U32BE(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return Write(b, 4);
}

bool ByteWriter::Fill(uint8_t value, int64_t count) {
  uint8_t block[256];
  std::memset(block, value, sizeof block);
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, sizeof block);
    if (!Write(block, n)) return false;
    count -= n;
  }
  return true;
}

bool ByteWriter::Seek(int64_t pos) {
  if (pos < 0) return false;
  if (fd_ < 0 && pos > static_cast<int64_t>(memory_.size())) {
    memory_.resize(static_cast<size_t>(pos));
    size_ = std::max(size_, pos);
  }
  pos_ = pos;
  return true;
}

bool ByteWriter::Truncate(int64_t size) {
  if (size < 0) return false;
  if (fd_ < 0) {
    memory_.resize(static_cast<size_t>(size));
  } else {
    Flush();
    pendingStart_ = size;
    if (ftruncate(fd_, size) != 0) {
      failed_ = true;
      error_ = errno;
    }
  }
  size_ = size;
  pos_ = std::min(pos_, size);
  if (fd_ >= 0) pendingStart_ = pos_;
  return !failed_;
}

bool ByteWriter::Commit() {
  if (fd_ < 0) return !failed_;
  Flush();
  if (failed_) {
    if (!tempPath_.empty()) Discard();
    return false;
  }
  Close();
  if (!tempPath_.empty()) {
    const int error = PlaceFile(tempPath_, finalPath_, nextName_);
    if (error != 0) {
      unlink(tempPath_.c_str());
      tempPath_.clear();
      failed_ = true;
      error_ = error;
      return false;
    }
    tempPath_.clear();
  }
  return true;
}

void ByteWriter::Discard() {
  Close();
  memory_.clear();
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
}

std::vector<uint8_t> ByteWriter::TakeBytes() {
  std::vector<uint8_t> out;
  if (fd_ < 0) {
    out.swap(memory_);
    pos_ = size_ = 0;
  }
  return out;
}

}  // namespace qv
