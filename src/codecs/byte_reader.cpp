/*
 * Implements the bounds-checked reader over a shared byte source, which is a borrowed or owned
 * memory range or an open regular file. A reader and all its sub-readers hold one ByteSource
 * through a shared_ptr, each with its own base offset, size, position and failure flag; adding
 * base_ maps a view position to a source position. Memory views copy straight from the range. File
 * views serve small reads and spans from a per-reader window refilled with pread, and larger ones
 * by reading directly or into a scratch buffer. Every out-of-range request goes through FailAtEnd,
 * which latches the failure and parks the position at the end.
 */
#include "codecs/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv {

// Negative operands are refused along with overflow, because these compute sizes and offsets.
bool CheckedAdd(int64_t a, int64_t b, int64_t* out) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

bool CheckedMul(int64_t a, int64_t b, int64_t* out) {
  int64_t r;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

bool CheckedMul(int64_t a, int64_t b, int64_t c, int64_t* out) {
  int64_t ab;
  return CheckedMul(a, b, &ab) && CheckedMul(ab, c, out);
}

// The bytes behind one or more readers: a memory range (borrowed or owned) or an open file.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, int64_t size) : data_(data), size_(size) {}
  explicit ByteSource(std::vector<uint8_t> bytes)
      : owned_(std::move(bytes)),
        data_(owned_.data()),
        size_(static_cast<int64_t>(owned_.size())) {}
  // Takes ownership of the descriptor; the destructor closes it.
  ByteSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~ByteSource() {
    if (fd_ >= 0) close(fd_);
  }
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  const uint8_t* Data() const { return data_; }
  int64_t Size() const { return size_; }

  // Reads exactly `count` bytes at `offset` of the file; false on an error or a short file.
  bool ReadAt(void* destination, int64_t count, int64_t offset) const {
    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
      // pread may return fewer bytes than asked, so the loop continues at the advanced offset. An
      // interrupted call is retried, and a return of 0 (end of file before `count` bytes) counts
      // as failure.
      const ssize_t n = pread(fd_, out, static_cast<size_t>(count), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      count -= n;
      offset += n;
    }
    return true;
  }

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_ = nullptr;
  int fd_ = -1;
  int64_t size_ = 0;
};

ByteReader::ByteReader() = default;
ByteReader::~ByteReader() = default;

// Copies share the source but not the file window (each reader fills its own).
ByteReader::ByteReader(const ByteReader& other)
    : source_(other.source_),
      memory_(other.memory_),
      base_(other.base_),
      size_(other.size_),
      pos_(other.pos_),
      failed_(other.failed_),
      bufferSize_(other.bufferSize_) {}

ByteReader& ByteReader::operator=(const ByteReader& other) {
  if (this != &other) {
    // Copy, then move-assign, so assignment also leaves the window unshared, as the copy
    // constructor does.
    ByteReader copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ByteReader::ByteReader(ByteReader&& other) noexcept = default;
ByteReader& ByteReader::operator=(ByteReader&& other) noexcept = default;

ByteReader ByteReader::FromMemory(const void* data, std::size_t size) {
  ByteReader r;
  // A null pointer becomes an empty view, so no read ever touches it.
  if (data == nullptr) size = 0;
  r.source_ =
      std::make_shared<ByteSource>(static_cast<const uint8_t*>(data), static_cast<int64_t>(size));
  r.memory_ = static_cast<const uint8_t*>(data);
  r.size_ = static_cast<int64_t>(size);
  return r;
}

ByteReader ByteReader::FromBytes(std::vector<uint8_t> bytes) {
  ByteReader r;
  r.source_ = std::make_shared<ByteSource>(std::move(bytes));
  r.memory_ = r.source_->Data();
  r.size_ = r.source_->Size();
  return r;
}

bool ByteReader::OpenFile(const std::string& path, std::size_t bufferSize) {
  *this = ByteReader();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only regular files: a pipe or device could block forever or never end.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;  // for callers that name the reason
    return false;
  }
  source_ = std::make_shared<ByteSource>(fd, static_cast<int64_t>(st.st_size));
  size_ = source_->Size();
  bufferSize_ = std::max<std::size_t>(bufferSize, 16);
  return true;
}

// Latches the failure and moves to the end, so Remaining() is 0 and every later read is refused.
bool ByteReader::FailAtEnd() {
  failed_ = true;
  pos_ = size_;
  return false;
}

bool ByteReader::Seek(int64_t pos) {
  // Unlike Skip, an out-of-range Seek keeps the position and only sets the failure flag.
  if (pos < 0 || pos > size_) {
    failed_ = true;
    return false;
  }
  pos_ = pos;
  return true;
}

bool ByteReader::Skip(int64_t count) {
  if (count < 0 || count > size_ - pos_) return FailAtEnd();
  pos_ += count;
  return true;
}

// Makes the window hold [pos_, pos_ + count) of a file view; count ≤ bufferSize_.
bool ByteReader::FillWindow(int64_t count) {
  // A hit when [pos_, pos_ + count) lies wholly inside the window. Otherwise the window is
  // refilled from pos_ with up to bufferSize_ bytes, fewer near the end: with bufferSize_ 65536,
  // size_ 70000 and pos_ 65530, it holds 4470 bytes.
  if (pos_ >= windowStart_ && pos_ + count <= windowStart_ + static_cast<int64_t>(window_.size())) {
    return true;
  }
  const int64_t length = std::min<int64_t>(static_cast<int64_t>(bufferSize_), size_ - pos_);
  window_.resize(static_cast<size_t>(length));
  windowStart_ = pos_;
  // base_ turns the view position into a file offset.
  if (!source_->ReadAt(window_.data(), length, base_ + pos_)) {
    // An empty window is never a hit for a positive count, so the next read tries the file again.
    window_.clear();
    return false;
  }
  return true;
}

bool ByteReader::ReadSlow(void* destination, int64_t count) {
  // Reads larger than the window go straight to the destination without passing through the
  // window.
  if (count <= static_cast<int64_t>(bufferSize_)) {
    if (!FillWindow(count)) return FailAtEnd();
    std::memcpy(destination, window_.data() + (pos_ - windowStart_), static_cast<size_t>(count));
  } else if (!source_->ReadAt(destination, count, base_ + pos_)) {
    return FailAtEnd();
  }
  pos_ += count;
  return true;
}

bool ByteReader::Read(void* destination, int64_t count) {
  // A zero count succeeds only while the reader has not failed; a negative count returns false
  // without setting the flag.
  if (count <= 0) return count == 0 && !failed_;
  if (failed_ || count > size_ - pos_) return FailAtEnd();
  if (memory_ != nullptr) {
    std::memcpy(destination, memory_ + pos_, static_cast<size_t>(count));
    pos_ += count;
    return true;
  }
  return ReadSlow(destination, count);
}

int64_t ByteReader::ReadSome(void* destination, int64_t count) {
  if (failed_ || count <= 0) return 0;
  // Clipping to what is left keeps a short read from failing; a file read error still fails the
  // reader and returns 0.
  const int64_t n = std::min(count, size_ - pos_);
  return Read(destination, n) ? n : 0;
}

bool ByteReader::ReadBytes(std::vector<uint8_t>& out, int64_t count) {
  // Checked before the resize, so a huge count taken from the file never allocates.
  if (failed_ || count < 0 || count > size_ - pos_) {
    out.clear();
    return FailAtEnd();
  }
  out.resize(static_cast<size_t>(count));
  return Read(out.data(), count);
}

int64_t ByteReader::Peek(void* destination, int64_t count) {
  const int64_t saved = pos_;
  const int64_t n = ReadSome(destination, count);
  // Only the position is restored; a file read error during the peek leaves the reader failed.
  pos_ = saved;
  return n;
}

// The pointer points into the memory range, the window or scratch_, so a later read that refills
// the window or scratch_ invalidates it.
const uint8_t* ByteReader::ReadSpan(int64_t count) {
  if (count < 0 || failed_ || count > size_ - pos_) {
    FailAtEnd();
    return nullptr;
  }
  const uint8_t* span;
  if (memory_ != nullptr) {
    span = memory_ + pos_;
  } else if (count <= static_cast<int64_t>(bufferSize_)) {
    if (!FillWindow(count)) {
      FailAtEnd();
      return nullptr;
    }
    span = window_.data() + (pos_ - windowStart_);
  } else {
    scratch_.resize(static_cast<size_t>(count));
    if (!source_->ReadAt(scratch_.data(), count, base_ + pos_)) {
      FailAtEnd();
      return nullptr;
    }
    span = scratch_.data();
  }
  pos_ += count;
  return span;
}

uint8_t ByteReader::U8() {
  // Zero-initialised, because a failed Read copies nothing, so these return 0 after a failure.
  uint8_t b = 0;
  Read(&b, 1);
  return b;
}

uint16_t ByteReader::U16LE() {
  uint8_t b[2] = {};
  Read(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t ByteReader::U16BE() {
  uint8_t b[2] = {};
  Read(b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ByteReader::U32LE() {
  uint8_t b[4] = {};
  Read(b, 4);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t ByteReader::U32BE() {
  uint8_t b[4] = {};
  Read(b, 4);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

uint64_t ByteReader::U64LE() {
  // The two reads are separate statements, so the low word is read first.
  const uint64_t low = U32LE();
  return low | (static_cast<uint64_t>(U32LE()) << 32);
}

uint64_t ByteReader::U64BE() {
  const uint64_t high = U32BE();
  return (high << 32) | U32BE();
}

ByteReader ByteReader::Sub(int64_t offset, int64_t length) const {
  ByteReader r;
  r.source_ = source_;
  r.bufferSize_ = bufferSize_;
  // A view of 100 bytes asked for offset 90 and length 50 gives offset 90 and length 10; an offset
  // of -5 becomes 0. The window is not carried over.
  offset = std::clamp<int64_t>(offset, 0, size_);
  length = std::clamp<int64_t>(length, 0, size_ - offset);
  r.base_ = base_ + offset;
  r.size_ = length;
  r.memory_ = memory_ != nullptr ? memory_ + offset : nullptr;
  return r;
}

ByteReader ByteReader::Take(int64_t length) {
  ByteReader r = Sub(pos_, length);
  // Advances by the clipped length, so it never passes the end and never sets the failure flag.
  pos_ += r.size_;
  return r;
}

}  // namespace qv
