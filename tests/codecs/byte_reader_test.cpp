// The bounds-checked reader, the writer and the checked size arithmetic.
#include "codecs/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <vector>

#include "codecs/byte_writer.h"
#include "image/pixel_format.h"
#include "test_util.h"

namespace {

using qv::ByteReader;
using qv::ByteWriter;

// Opened in binary mode and read to end of stream, so the returned vector holds the file's exact
// bytes.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps the bytes untranslated, so later reads see exactly these values.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Worked example: U16LE of 01 02 gives 0x0201, and U16BE of the next 03 04 gives 0x0304. After
// Seek(0), U32LE takes 01..04, U32BE takes 05..08, and I16LE of FF FE gives 0xFEFF, which is -257
// as a signed 16-bit value.
TEST(ByteReader, ExplicitByteOrder) {
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF, 0xFE};
  ByteReader r = ByteReader::FromMemory(data, sizeof data);
  EXPECT_EQ(r.U16LE(), 0x0201);
  EXPECT_EQ(r.U16BE(), 0x0304);
  r.Seek(0);
  EXPECT_EQ(r.U32LE(), 0x04030201u);
  EXPECT_EQ(r.U32BE(), 0x05060708u);
  EXPECT_EQ(r.I16LE(), -257);
  r.Seek(0);
  EXPECT_EQ(r.U64LE(), 0x0807060504030201ull);
  r.Seek(0);
  EXPECT_EQ(r.U64BE(), 0x0102030405060708ull);
  EXPECT_FALSE(r.Failed());
}

TEST(ByteReader, ReadingPastTheEndFailsAndStaysFailed) {
  const uint8_t data[] = {1, 2, 3};
  ByteReader r = ByteReader::FromMemory(data, sizeof data);
  EXPECT_EQ(r.U16LE(), 0x0201);
  EXPECT_EQ(r.U16LE(), 0);  // one byte left: refused, nothing half-read
  EXPECT_TRUE(r.Failed());
  // The refused read leaves no bytes reported as remaining.
  EXPECT_EQ(r.Remaining(), 0);
  r.Seek(0);
  EXPECT_EQ(r.U8(), 0);  // the failure sticks
  EXPECT_TRUE(r.Failed());
}

TEST(ByteReader, SeekSkipAndSizesAreChecked) {
  std::vector<uint8_t> data(100);
  std::iota(data.begin(), data.end(), 0);
  ByteReader r = ByteReader::FromMemory(data.data(), data.size());
  // A seek to exactly Size() is allowed and lands at the end. One byte further is refused.
  EXPECT_TRUE(r.Seek(100));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_FALSE(r.Seek(101));
  EXPECT_EQ(r.Tell(), 100);  // a refused seek does not move

  ByteReader s = ByteReader::FromMemory(data.data(), data.size());
  // A negative skip is refused rather than moving backwards.
  EXPECT_FALSE(s.Skip(-1));
  ByteReader t = ByteReader::FromMemory(data.data(), data.size());
  std::vector<uint8_t> out;
  // A count beyond what is left is refused before anything is allocated.
  EXPECT_FALSE(t.ReadBytes(out, std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(t.Failed());
}

TEST(ByteReader, SubReadersSeeOnlyTheirRange) {
  std::vector<uint8_t> data(64);
  std::iota(data.begin(), data.end(), 0);
  ByteReader r = ByteReader::FromMemory(data.data(), data.size());
  // With data[i] == i, the bytes at 10..13 read big-endian give 0x0A0B0C0D. One more byte is
  // outside the four-byte range.
  ByteReader sub = r.Sub(10, 4);
  EXPECT_EQ(sub.Size(), 4);
  EXPECT_EQ(sub.Origin(), 10);
  EXPECT_EQ(sub.U32BE(), 0x0A0B0C0Du);
  EXPECT_EQ(sub.U8(), 0);
  EXPECT_TRUE(sub.Failed());
  EXPECT_FALSE(r.Failed());  // the parent is not affected

  // From 60 only 64 - 60 = 4 bytes exist, and a negative start is clamped to origin 0.
  EXPECT_EQ(r.Sub(60, 1000).Size(), 4);  // clipped to the view
  EXPECT_EQ(r.Sub(-5, 3).Origin(), 0);
  r.Seek(62);
  // Only 2 bytes are left at 62, so Take yields 2 and advances the parent past them.
  ByteReader taken = r.Take(100);
  EXPECT_EQ(taken.Size(), 2);
  EXPECT_TRUE(r.AtEnd());

  uint8_t peek[4];
  ByteReader p = ByteReader::FromMemory(data.data(), data.size());
  p.Seek(61);
  // Peek returns the 3 bytes available at 61 and leaves the position unchanged.
  EXPECT_EQ(p.Peek(peek, 4), 3);
  EXPECT_EQ(p.Tell(), 61);
}

TEST(ByteReader, FileReaderMatchesMemoryAcrossItsWindow) {
  qvtest::TempDir dir;
  std::vector<uint8_t> data(1000);
  // i * 7 wraps at 256, so neighbouring windows hold different bytes and a misplaced window would
  // show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  WriteFile(dir / "f.bin", data);
  ByteReader file;
  ASSERT_TRUE(file.OpenFile((dir / "f.bin").string(), 16));  // a tiny window
  EXPECT_EQ(file.Size(), 1000);
  file.Seek(14);
  // Bytes 14..17 straddle the boundary of the 16-byte window at 16.
  EXPECT_EQ(file.U32LE(), ByteReader::FromMemory(data.data() + 14, 4).U32LE());  // across windows
  // The span starts at 18, just after the U32 read.
  const uint8_t* span = file.ReadSpan(500);  // larger than the window
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(0, std::memcmp(span, data.data() + 18, 500));
  // Only 10 bytes lie past 990 in the 1000-byte file, so the range is clipped to 10.
  ByteReader sub = file.Sub(990, 50);
  std::vector<uint8_t> tail;
  EXPECT_TRUE(sub.ReadBytes(tail, 10));
  EXPECT_EQ(tail, std::vector<uint8_t>(data.end() - 10, data.end()));

  ByteReader folder;
  // A directory cannot be opened as a file.
  EXPECT_FALSE(folder.OpenFile(dir.Str()));
  EXPECT_FALSE(folder.OpenFile((dir / "missing").string()));
}

TEST(CheckedSize, OverflowAndNegativeOperandsAreRefused) {
  int64_t r = 7;
  EXPECT_TRUE(qv::CheckedMul(3, 4, &r));
  EXPECT_EQ(r, 12);
  // 2^40 × 2^30 = 2^70 does not fit in int64. The refused product leaves r at its previous 12.
  EXPECT_FALSE(qv::CheckedMul(int64_t{1} << 40, int64_t{1} << 30, &r));
  EXPECT_EQ(r, 12);
  EXPECT_FALSE(qv::CheckedMul(-1, 4, &r));
  EXPECT_FALSE(qv::CheckedAdd(std::numeric_limits<int64_t>::max(), 1, &r));
  // The three-operand form multiplies in turn: 2^20 × 2^20 × 4 = 2^42.
  EXPECT_TRUE(qv::CheckedMul(1 << 20, 1 << 20, 4, &r));
  EXPECT_EQ(r, int64_t{1} << 42);
}

TEST(ByteWriter, MemoryWritesCanGoBackAndPatch) {
  ByteWriter w;
  // The four zero bytes act as a placeholder and are overwritten in place after Seek(0), not
  // shifted.
  w.U32LE(0);
  w.Write("abc", 3);
  w.Seek(0);
  w.U32BE(0x01020304);
  w.Seek(w.Size());
  w.U16LE(0x0605);
  EXPECT_EQ(w.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 'a', 'b', 'c', 5, 6}));
  // Size is 9 here, so writing at 12 extends it to 13, and bytes 9..11 become zero.
  w.Seek(12);
  w.U8(9);  // past the end: the gap is zero-filled
  EXPECT_EQ(w.Size(), 13);
  EXPECT_EQ(w.Bytes()[10], 0);
}

TEST(ByteWriter, CreatedFileAppearsOnlyOnCommit) {
  qvtest::TempDir dir;
  const auto target = dir / "out.bin";
  {
    ByteWriter w = ByteWriter::CreateFile(target.string());
    w.Write("hello", 5);
    w.Seek(0);
    w.U8('j');
    // Until Commit, nothing exists at the target path.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(w.Commit());
  }
  EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'j', 'e', 'l', 'l', 'o'}));
  // Exactly one file in the folder: nothing besides the target remains.
  EXPECT_EQ(dir.FileCount(), 1);

  // Not committed: the older file stays as it was and nothing else is left behind.
  {
    // The writer leaves scope without Commit.
    ByteWriter w = ByteWriter::CreateFile(target.string());
    w.Write("broken", 6);
  }
  EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'j', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(dir.FileCount(), 1);

  // A missing parent folder throws at creation.
  EXPECT_THROW(ByteWriter::CreateFile((dir / "no-such-folder" / "x.bin").string()), EImException);
}

TEST(ByteWriter, UpdateModeStartsAtTheEnd) {
  qvtest::TempDir dir;
  const auto target = dir / "doc.bin";
  WriteFile(target, {1, 2, 3});
  {
    ByteWriter w = ByteWriter::OpenForUpdate(target.string());
    // Update mode opens at the current end of the file, after its 3 bytes.
    EXPECT_EQ(w.Tell(), 3);
    w.U8(4);
    w.Seek(0);
    w.U8(9);
    EXPECT_TRUE(w.Commit());
  }
  // The appended 4 and the byte patched at offset 0 both persist.
  EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{9, 2, 3, 4}));
  EXPECT_THROW(ByteWriter::OpenForUpdate((dir / "missing").string()), EImException);
}

}  // namespace
