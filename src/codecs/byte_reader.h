// Bounds-checked reading of untrusted bytes, and size arithmetic that cannot overflow.
//
// Every codec reads its input through one ByteReader. A reader is a view of a byte range of a file
// or of memory, with its own position. Reads never run past the end of the view: a read that would
// is refused, the reader's failure state is set and stays set (later reads return zeros), and the
// codec checks Failed() where it matters. Sub-readers view a part of the range (a strip, an icon
// entry, a compressed block) and cannot see outside it.
//
// Multi-byte values are read with an explicit byte order: U16LE, U32BE, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

// --- overflow-checked size arithmetic ----------------------------------------------------------
// Each returns false (and leaves *out unchanged) when the result does not fit or an operand is
// negative.
bool CheckedAdd(int64_t a, int64_t b, int64_t* out);
bool CheckedMul(int64_t a, int64_t b, int64_t* out);
// a × b × c.
bool CheckedMul(int64_t a, int64_t b, int64_t c, int64_t* out);

class ByteSource;

class ByteReader {
 public:
  // An empty reader (size 0).
  ByteReader();
  ~ByteReader();
  ByteReader(const ByteReader& other);
  ByteReader& operator=(const ByteReader& other);
  ByteReader(ByteReader&& other) noexcept;
  ByteReader& operator=(ByteReader&& other) noexcept;

  // A view of memory the caller keeps alive for the reader's life.
  static ByteReader FromMemory(const void* data, std::size_t size);
  // A reader that owns its bytes.
  static ByteReader FromBytes(std::vector<uint8_t> bytes);
  // Opens a regular file for reading. Reads go through a buffer of `bufferSize` bytes. Returns
  // false (and leaves the reader empty) when the file cannot be opened or is not a regular file.
  bool OpenFile(const std::string& path, std::size_t bufferSize = 65536);

  // Size of the view, position inside it and bytes left after the position.
  int64_t Size() const { return size_; }
  int64_t Tell() const { return pos_; }
  int64_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }
  // Where the view starts in the underlying file or memory (for failure reports).
  int64_t Origin() const { return base_; }

  // True once a read, skip or seek ran outside the view, or the file could not be read.
  bool Failed() const { return failed_; }
  // Marks the reader failed (a codec found the data unusable).
  void Fail() { failed_ = true; }

  // Moves to `pos` (0 … Size()); anything else fails and leaves the position.
  bool Seek(int64_t pos);
  // Moves forward by `count` bytes; a negative count or one beyond the end fails.
  bool Skip(int64_t count);

  // Reads exactly `count` bytes. When fewer are left the reader fails, nothing is copied and the
  // position moves to the end.
  bool Read(void* destination, int64_t count);
  // Reads up to `count` bytes and returns how many were read (no failure for a short read).
  int64_t ReadSome(void* destination, int64_t count);
  // Reads `count` bytes into `out` (resized). Refuses counts beyond Remaining() before
  // allocating anything.
  bool ReadBytes(std::vector<uint8_t>& out, int64_t count);
  // Copies up to `count` bytes at the position without moving; returns how many.
  int64_t Peek(void* destination, int64_t count);
  // Address of the next `count` bytes, valid until the next call on this reader; the position
  // moves past them. nullptr (and failure) when fewer are left.
  const uint8_t* ReadSpan(int64_t count);

  uint8_t U8();
  uint16_t U16LE();
  uint16_t U16BE();
  uint32_t U32LE();
  uint32_t U32BE();
  uint64_t U64LE();
  uint64_t U64BE();
  int16_t I16LE() { return static_cast<int16_t>(U16LE()); }
  int16_t I16BE() { return static_cast<int16_t>(U16BE()); }
  int32_t I32LE() { return static_cast<int32_t>(U32LE()); }
  int32_t I32BE() { return static_cast<int32_t>(U32BE()); }

  // A reader over [offset, offset + length) of this view (positions relative to this view),
  // clipped to the view. Its position starts at 0; this reader does not move.
  ByteReader Sub(int64_t offset, int64_t length) const;
  // A reader over the next `length` bytes (clipped to what is left); this reader moves past them.
  ByteReader Take(int64_t length);

 private:
  bool FillWindow(int64_t count);
  bool ReadSlow(void* destination, int64_t count);
  bool FailAtEnd();

  std::shared_ptr<ByteSource> source_;
  const uint8_t* memory_ = nullptr;  // start of the view when the source is in memory
  int64_t base_ = 0;                 // start of the view in the source
  int64_t size_ = 0;
  int64_t pos_ = 0;
  bool failed_ = false;
  // File sources: a window of the file, and a scratch area for spans larger than the window.
  std::size_t bufferSize_ = 65536;
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;  // position (in the view) of window_[0]
  std::vector<uint8_t> scratch_;
};

}  // namespace qv
