#include "codecs/ccitt.h"

#include <algorithm>
#include <array>
#include <cstring>

// Rows are handled as lists of changing elements: the columns where the colour differs from the
// pixel before (the pixel before the first column counts as white). The first change turns white
// into black, the second black into white, and so on. Both the 1-D run lengths and the 2-D modes
// of T.4/T.6 are differences between such columns.
namespace qv::ccitt {

namespace {

// ---- code tables (ITU-T T.4, tables 2 and 3)
// -----------------------------------------------------

struct Code {
  uint16_t bits;
  uint8_t length;
};

constexpr Code C(const char* text) {
  uint16_t bits = 0;
  uint8_t length = 0;
  for (const char* p = text; *p != 0; ++p, ++length)
    bits = static_cast<uint16_t>(bits << 1 | (*p - '0'));
  return Code{bits, length};
}

// Terminating codes, runs 0 … 63.
constexpr Code kWhiteTerm[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),
    C("1110"),     C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),
    C("001000"),   C("000011"),   C("110100"),   C("110101"),   C("101010"),   C("101011"),
    C("0100111"),  C("0001100"),  C("0001000"),  C("0010111"),  C("0000011"),  C("0000100"),
    C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),  C("0011000"),  C("00000010"),
    C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"), C("00010100"),
    C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"),
    C("00001011"), C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"),
    C("00100101"), C("01011000"), C("01011001"), C("01011010"), C("01011011"), C("01001010"),
    C("01001011"), C("00110010"), C("00110011"), C("00110100"),
};
constexpr Code kBlackTerm[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};
// Make-up codes, runs 64 … 1728 in steps of 64.
constexpr Code kWhiteMakeUp[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),
    C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"), C("011010111"),
    C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011"),
};
constexpr Code kBlackMakeUp[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),
    C("000000110011"),  C("000000110100"),  C("000000110101"),  C("0000001101100"),
    C("0000001101101"), C("0000001001010"), C("0000001001011"), C("0000001001100"),
    C("0000001001101"), C("0000001110010"), C("0000001110011"), C("0000001110100"),
    C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"),
    C("0000001011011"), C("0000001100100"), C("0000001100101"),
};
// Extended make-up codes shared by both colours, runs 1792 … 2560.
constexpr Code kExtMakeUp[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111"),
};

constexpr Code kEol = C("000000000001");
constexpr Code kPass = C("0001");
constexpr Code kHorizontal = C("001");
// Vertical modes, offsets -3 … +3 (a1 - b1).
constexpr Code kVertical[7] = {C("0000010"), C("000010"), C("010"),    C("1"),
                               C("011"),     C("000011"), C("0000011")};

// Decoding tables indexed by the next 13 bits: run (or a negative marker) and code length.
constexpr int kPeekBits = 13;
constexpr int16_t kInvalid = -1;
constexpr int16_t kEolMark = -2;

struct Entry {
  int16_t run = kInvalid;
  uint8_t length = 0;
};

struct RunTable {
  std::array<Entry, 1 << kPeekBits> entries;
};

void Put(RunTable& table, Code code, int run) {
  const int shift = kPeekBits - code.length;
  const int first = code.bits << shift;
  for (int i = 0; i < (1 << shift); ++i) {
    table.entries[static_cast<size_t>(first + i)] = Entry{static_cast<int16_t>(run), code.length};
  }
}

RunTable MakeRunTable(const Code* term, const Code* makeUp) {
  RunTable table;
  for (int i = 0; i < 64; ++i) Put(table, term[i], i);
  for (int i = 0; i < 27; ++i) Put(table, makeUp[i], 64 * (i + 1));
  for (int i = 0; i < 13; ++i) Put(table, kExtMakeUp[i], 1792 + 64 * i);
  Put(table, kEol, kEolMark);
  return table;
}

const RunTable& WhiteTable() {
  static const RunTable table = MakeRunTable(kWhiteTerm, kWhiteMakeUp);
  return table;
}
const RunTable& BlackTable() {
  static const RunTable table = MakeRunTable(kBlackTerm, kBlackMakeUp);
  return table;
}

// 2-D mode codes, indexed by the next 7 bits.
enum Mode : int8_t { kModeInvalid, kModePass, kModeHorizontal, kModeVertical, kModeExt };
struct ModeEntry {
  Mode mode = kModeInvalid;
  int8_t offset = 0;
  uint8_t length = 0;
};
struct ModeTable {
  std::array<ModeEntry, 128> entries;
};
const ModeTable& Modes() {
  static const ModeTable table = [] {
    ModeTable t;
    auto put = [&t](Code code, Mode mode, int offset) {
      const int shift = 7 - code.length;
      for (int i = 0; i < (1 << shift); ++i) {
        t.entries[static_cast<size_t>((code.bits << shift) + i)] =
            ModeEntry{mode, static_cast<int8_t>(offset), code.length};
      }
    };
    put(kPass, kModePass, 0);
    put(kHorizontal, kModeHorizontal, 0);
    for (int i = 0; i < 7; ++i) put(kVertical[i], kModeVertical, i - 3);
    put(C("0000001"), kModeExt, 0);  // the extensions: only uncompressed mode is known
    return t;
  }();
  return table;
}

uint8_t Reverse(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// ---- rows as changing elements ------------------------------------------------------------------

// The changing elements of a row (set bit = black), followed by two copies of `width`.
void ChangesOf(const uint8_t* row, int width, std::vector<int>& changes) {
  changes.clear();
  int colour = 0;
  int x = 0;
  while (x < width) {
    // Skip whole bytes of the current colour.
    const uint8_t same = colour != 0 ? 0xFF : 0x00;
    if ((x & 7) == 0) {
      while (x + 8 <= width && row[x >> 3] == same) x += 8;
      if (x >= width) break;
    }
    const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
    if (bit != colour) {
      changes.push_back(x);
      colour = bit;
    }
    ++x;
  }
  changes.push_back(width);
  changes.push_back(width);
}

// Sets the black runs of a change list into a row that is all white (0).
void FillRow(const std::vector<int>& changes, int width, uint8_t* row) {
  for (size_t i = 0; i + 1 < changes.size(); i += 2) {
    const int from = std::min(changes[i], width);
    const int to = std::min(changes[i + 1], width);
    for (int x = from; x < to;) {
      if ((x & 7) == 0 && x + 8 <= to) {
        row[x >> 3] = 0xFF;
        x += 8;
      } else {
        row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | 0x80 >> (x & 7));
        ++x;
      }
    }
    if (to >= width) break;
  }
}

// b1: the first change of the reference row to the right of a0 whose colour is the opposite of
// the current colour (even indexes turn black, odd ones white); b2 the change after it.
void FindB1B2(const std::vector<int>& ref, size_t& index, int a0, int colour, int width, int* b1,
              int* b2) {
  // `index` only moves forward within a row; step back by one for a pass past a0.
  if (index > 0) --index;
  while (index < ref.size() && (ref[index] <= a0 || static_cast<int>(index & 1) != colour)) {
    ++index;
  }
  *b1 = index < ref.size() ? ref[index] : width;
  *b2 = index + 1 < ref.size() ? ref[index + 1] : width;
}

// ---- bit output ---------------------------------------------------------------------------------

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out), start_(out.size()) {}
  void Put(Code code) { Put(code.bits, code.length); }
  void Put(uint32_t bits, int length) {
    acc_ = acc_ << length | (bits & ((1u << length) - 1));
    count_ += length;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
    acc_ &= (1u << count_) - 1;
  }
  int BitsInByte() const { return count_; }
  void AlignToByte() {
    if (count_ > 0) Put(0, 8 - count_);
  }
  // Reverses the bits of every byte written (least significant bit first order).
  void ReverseWritten() {
    for (size_t i = start_; i < out_.size(); ++i) out_[i] = Reverse(out_[i]);
  }

 private:
  std::vector<uint8_t>& out_;
  size_t start_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

void PutRun(BitWriter& w, int run, bool black) {
  const Code* term = black ? kBlackTerm : kWhiteTerm;
  const Code* makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
  while (run >= 2560 + 64) {
    w.Put(kExtMakeUp[12]);
    run -= 2560;
  }
  if (run >= 64) {
    const int m = run / 64;  // 1 … 40
    w.Put(m <= 27 ? makeUp[m - 1] : kExtMakeUp[m - 28]);
    run -= m * 64;
  }
  w.Put(term[run]);
}

void Encode1D(BitWriter& w, const std::vector<int>& changes, int width) {
  int a0 = 0;
  bool black = false;
  for (int c : changes) {
    const int to = std::min(c, width);
    PutRun(w, to - a0, black);
    a0 = to;
    black = !black;
    if (a0 >= width) break;
  }
  // A row ending black still needs... nothing: the last run reaches the width.
}

void Encode2D(BitWriter& w, const std::vector<int>& cur, const std::vector<int>& ref, int width) {
  int a0 = -1;
  int colour = 0;
  size_t ci = 0;  // index in `cur` of a1
  size_t ri = 0;
  while (a0 < width) {
    while (ci < cur.size() && cur[ci] <= a0) ++ci;
    const int a1 = ci < cur.size() ? cur[ci] : width;
    int b1, b2;
    FindB1B2(ref, ri, a0, colour, width, &b1, &b2);
    if (b2 < a1) {
      w.Put(kPass);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      w.Put(kVertical[a1 - b1 + 3]);
      a0 = a1;
      colour ^= 1;
    } else {
      const int a2 = ci + 1 < cur.size() ? cur[ci + 1] : width;
      const int start = std::max(a0, 0);
      w.Put(kHorizontal);
      PutRun(w, a1 - start, colour != 0);
      PutRun(w, a2 - a1, colour == 0);
      a0 = a2;
    }
  }
}

// ---- bit input ----------------------------------------------------------------------------------

class BitReader {
 public:
  BitReader(const uint8_t* data, std::size_t length, bool lsbFirst)
      : data_(data), bits_(static_cast<int64_t>(length) * 8), lsbFirst_(lsbFirst) {}
  // The next `n` (≤ 24) bits, zeros past the end.
  uint32_t Peek(int n) const {
    uint32_t v = 0;
    const int64_t byte = pos_ >> 3;
    for (int k = 0; k < 4; ++k) {
      const int64_t at = byte + k;
      uint8_t b = at < bits_ / 8 ? data_[at] : 0;
      if (lsbFirst_) b = Reverse(b);
      v = v << 8 | b;
    }
    return (v << (pos_ & 7)) >> (32 - n);
  }
  void Skip(int n) { pos_ += n; }
  bool Past() const { return pos_ > bits_; }
  bool AtEnd() const { return pos_ >= bits_; }
  int64_t Left() const { return bits_ - pos_; }
  void AlignToByte() { pos_ = (pos_ + 7) & ~int64_t{7}; }
  // Skips fill bits and one EOL code when they come next; true when an EOL was there.
  bool SkipEol() {
    int64_t zeros = 0;
    while (pos_ + zeros < bits_ && Peek1At(pos_ + zeros) == 0) ++zeros;
    if (zeros >= 11 && pos_ + zeros < bits_) {
      pos_ += zeros + 1;
      return true;
    }
    return false;
  }

 private:
  int Peek1At(int64_t p) const {
    uint8_t b = data_[p >> 3];
    if (lsbFirst_) b = Reverse(b);
    return (b >> (7 - (p & 7))) & 1;
  }
  const uint8_t* data_;
  int64_t bits_;
  int64_t pos_ = 0;
  bool lsbFirst_;
};

// The codes that enter uncompressed mode (T.4 extension 111): from 1-D and from 2-D coding.
constexpr uint32_t kUncompressed1D = 0x00F;  // 000000001111
constexpr uint32_t kUncompressed2D = 0x0F;   // 0000001111

// Uncompressed mode: pixels coded one by one until an exit code. `x` is where the pixels start
// and `colour` the colour a pixel there has without a further change (the parity of `changes`);
// on return they are where coding goes on and the colour of the run that starts there. Code words
// are zeros ended by a one: 0 to 4 zeros give that many white pixels and a black one, 5 zeros
// five white pixels, 6 to 10 zeros an exit after 0 to 4 white pixels, followed by the colour bit.
bool DecodeUncompressed(BitReader& r, int width, std::vector<int>& changes, int& x, int& colour) {
  // Gives pixel x the colour c by adding (or taking back) a change at x.
  auto setColour = [&](int c) {
    if (c == colour) return;
    if (!changes.empty() && changes.back() == x) {
      changes.pop_back();
    } else {
      changes.push_back(x);
    }
    colour = c;
  };
  auto put = [&](int c) {
    if (x >= width) return false;
    setColour(c);
    ++x;
    return true;
  };
  for (;;) {
    int zeros = 0;
    while (zeros <= 10 && !r.AtEnd() && r.Peek(1) == 0) {
      r.Skip(1);
      ++zeros;
    }
    if (zeros > 10 || r.AtEnd()) return false;
    r.Skip(1);
    const int whites = zeros <= 5 ? zeros : zeros - 6;
    for (int i = 0; i < whites; ++i) {
      if (!put(0)) return false;
    }
    if (zeros < 5) {
      if (!put(1)) return false;
    } else if (zeros > 5) {
      if (r.AtEnd()) return false;
      const int tag = static_cast<int>(r.Peek(1));
      r.Skip(1);
      setColour(tag);
      return true;
    }
  }
}

// One run length (make-up codes and a terminating code) of the given colour; -1 on a bad code,
// -2 on an EOL.
int ReadRun(BitReader& r, bool black) {
  const RunTable& table = black ? BlackTable() : WhiteTable();
  int total = 0;
  for (;;) {
    const Entry& e = table.entries[r.Peek(kPeekBits)];
    if (e.run == kInvalid) return -1;
    if (e.run == kEolMark) return total == 0 ? -2 : -1;
    r.Skip(e.length);
    if (r.Past()) return -1;
    total += e.run;
    if (total > (1 << 30)) return -1;
    if (e.run < 64) return total;
  }
}

// Decodes one 1-D row into `changes`. False on bad data.
bool Decode1D(BitReader& r, int width, std::vector<int>& changes) {
  changes.clear();
  int a0 = 0;
  int colour = 0;
  while (a0 < width) {
    if (r.Peek(12) == kUncompressed1D) {
      r.Skip(12);
      if (!DecodeUncompressed(r, width, changes, a0, colour)) return false;
      continue;
    }
    const int run = ReadRun(r, colour != 0);
    if (run < 0) return false;
    a0 = std::min(a0 + run, width);
    changes.push_back(a0);
    colour ^= 1;
  }
  // A row may end on a zero-length run of the other colour; it is already complete.
  changes.push_back(width);
  changes.push_back(width);
  return true;
}

enum class RowResult { kOk, kBad, kEnd };

// Decodes one 2-D row against `ref` into `changes`.
RowResult Decode2D(BitReader& r, int width, const std::vector<int>& ref,
                   std::vector<int>& changes) {
  changes.clear();
  int a0 = -1;
  int colour = 0;
  size_t ri = 0;
  const ModeTable& modes = Modes();
  while (a0 < width) {
    if (r.AtEnd()) return RowResult::kBad;
    const ModeEntry& m = modes.entries[r.Peek(7)];
    if (m.mode == kModeInvalid) {
      // Seven zero bits: an EOL (or EOFB) where a mode was expected.
      if (r.Peek(12) == kEol.bits)
        return changes.empty() && a0 < 0 ? RowResult::kEnd : RowResult::kBad;
      return RowResult::kBad;
    }
    if (m.mode == kModeExt) {
      if (r.Peek(10) != kUncompressed2D) return RowResult::kBad;
      r.Skip(10);
      int x = std::max(a0, 0);
      if (!DecodeUncompressed(r, width, changes, x, colour)) return RowResult::kBad;
      a0 = x;
      continue;
    }
    r.Skip(m.length);
    if (r.Past()) return RowResult::kBad;
    int b1, b2;
    FindB1B2(ref, ri, a0, colour, width, &b1, &b2);
    if (m.mode == kModePass) {
      if (b2 >= width && b1 >= width) return RowResult::kBad;
      a0 = b2;
    } else if (m.mode == kModeVertical) {
      const int a1 = b1 + m.offset;
      if (a1 < 0 || a1 > width || a1 < a0) return RowResult::kBad;
      changes.push_back(a1);
      a0 = a1;
      colour ^= 1;
    } else {
      const int run1 = ReadRun(r, colour != 0);
      if (run1 < 0) return RowResult::kBad;
      const int run2 = ReadRun(r, colour == 0);
      if (run2 < 0) return RowResult::kBad;
      const int start = std::max(a0, 0);
      const int a1 = start + run1;
      const int a2 = a1 + run2;
      if (a2 > width) return RowResult::kBad;
      changes.push_back(a1);
      changes.push_back(a2);
      a0 = a2;
    }
  }
  // A change at the width itself carries no information.
  while (!changes.empty() && changes.back() >= width) changes.pop_back();
  changes.push_back(width);
  changes.push_back(width);
  return RowResult::kOk;
}

}  // namespace

void Encode(const uint8_t* rows, int width, int height, std::ptrdiff_t stride,
            const Options& options, std::vector<uint8_t>& out) {
  if (width <= 0 || height < 0) return;
  BitWriter w(out);
  std::vector<int> ref{width, width};  // an all-white reference row
  std::vector<int> cur;
  const bool group3 = options.scheme == Scheme::kGroup3_1D || options.scheme == Scheme::kGroup3_2D;
  auto putEol = [&] {
    if (options.byteAlignEol) {
      // Fill bits so that the EOL ends on a byte boundary.
      const int fill = (8 - (w.BitsInByte() + 12) % 8) % 8;
      if (fill > 0) w.Put(0, fill);
    }
    w.Put(kEol);
  };
  for (int y = 0; y < height; ++y) {
    ChangesOf(rows + stride * y, width, cur);
    switch (options.scheme) {
      case Scheme::kModifiedHuffman:
        Encode1D(w, cur, width);
        w.AlignToByte();
        break;
      case Scheme::kGroup3_1D:
        if (options.eol) putEol();
        Encode1D(w, cur, width);
        break;
      case Scheme::kGroup3_2D: {
        const bool oneD = options.k <= 0 ? y == 0 : y % options.k == 0;
        if (options.eol) putEol();
        w.Put(oneD ? 1 : 0, 1);
        if (oneD) {
          Encode1D(w, cur, width);
        } else {
          Encode2D(w, cur, ref, width);
        }
        break;
      }
      case Scheme::kGroup4:
        Encode2D(w, cur, ref, width);
        break;
    }
    std::swap(ref, cur);
  }
  if (options.endOfBlock) {
    if (options.scheme == Scheme::kGroup4) {
      w.Put(kEol);
      w.Put(kEol);
    } else if (group3) {
      for (int i = 0; i < 6; ++i) {
        w.Put(kEol);
        if (options.scheme == Scheme::kGroup3_2D) w.Put(1, 1);
      }
    }
  }
  w.AlignToByte();
  if (options.lsbFirst) w.ReverseWritten();
}

int Decode(const uint8_t* data, std::size_t length, uint8_t* rows, int width, int height,
           std::ptrdiff_t stride, const Options& options) {
  if (width <= 0 || height <= 0 || stride <= 0) return 0;
  const std::size_t rowBytes = static_cast<std::size_t>((width + 7) / 8);
  for (int y = 0; y < height; ++y) std::memset(rows + stride * y, 0, rowBytes);
  if (data == nullptr) return 0;
  BitReader r(data, length, options.lsbFirst);
  std::vector<int> ref{width, width};
  std::vector<int> cur;
  cur.reserve(static_cast<size_t>(width) + 2);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rows + stride * y;
    bool ok = false;
    switch (options.scheme) {
      case Scheme::kModifiedHuffman:
        if (y > 0) r.AlignToByte();
        r.SkipEol();
        ok = !r.AtEnd() && Decode1D(r, width, cur);
        break;
      case Scheme::kGroup3_1D:
        r.SkipEol();
        ok = !r.AtEnd() && Decode1D(r, width, cur);
        break;
      case Scheme::kGroup3_2D: {
        r.SkipEol();
        if (r.AtEnd()) break;
        const bool oneD = r.Peek(1) != 0;
        r.Skip(1);
        if (oneD) {
          ok = Decode1D(r, width, cur);
        } else {
          ok = Decode2D(r, width, ref, cur) == RowResult::kOk;
        }
        break;
      }
      case Scheme::kGroup4:
        ok = Decode2D(r, width, ref, cur) == RowResult::kOk;
        break;
    }
    if (!ok) {
      // What the damaged row decoded stays; the rest of it is white.
      if (!cur.empty()) {
        cur.push_back(width);
        FillRow(cur, width, row);
      }
      return y;
    }
    FillRow(cur, width, row);
    std::swap(ref, cur);
  }
  return height;
}

}  // namespace qv::ccitt
