#include "codecs/tiff_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/global_settings.h"

namespace qv::tifflzw {

namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
constexpr int kMaxBits = 12;
constexpr int kTableSize = 1 << kMaxBits;

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// ---- decoding -----------------------------------------------------------------------------------

// The decoder of one strip. Strings are kept as (prefix code, last byte, length, first byte); a
// string is written backwards from its last byte. A string that does not fit the space left goes
// to `pending_` and is handed out by the next Read.
class Decoder {
 public:
  Decoder(const uint8_t* data, std::size_t length, bool lsbFirst) {
    if (lsbFirst) {
      reversed_.resize(length);
      for (std::size_t i = 0; i < length; ++i) reversed_[i] = ReverseBits(data[i]);
      data = reversed_.data();
    }
    data_ = data;
    length_ = length;
    for (int i = 0; i < 256; ++i) {
      prefix_[i] = -1;
      last_[i] = static_cast<uint8_t>(i);
      first_[i] = static_cast<uint8_t>(i);
      size_[i] = 1;
    }
    Reset();
  }

  // Produces up to `n` bytes; returns how many (fewer at the end of the data or on damage).
  std::size_t Read(uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    // Bytes left over from a string that did not fit last time.
    if (pendingPos_ < pending_.size()) {
      const std::size_t take = std::min(n, pending_.size() - pendingPos_);
      std::memcpy(out, pending_.data() + pendingPos_, take);
      pendingPos_ += take;
      done += take;
    }
    while (done < n && !ended_) {
      int code = NextCode();
      if (code < 0 || code == kEnd) {
        ended_ = true;
        break;
      }
      if (code == kClear) {
        Reset();
        code = NextCode();
        if (code < 0 || code == kEnd) {
          ended_ = true;
          break;
        }
        if (code > 255) {
          Damage();
          break;
        }
        out[done++] = static_cast<uint8_t>(code);
        old_ = code;
        continue;
      }
      int entry;
      if (old_ < 0) {
        // Data that do not start with a clear code: taken as if they did.
        if (code > 255) {
          Damage();
          break;
        }
        entry = code;
      } else if (code < next_) {
        entry = code;
        Add(old_, first_[code]);
      } else if (code == next_ && next_ < kTableSize) {
        // The string being defined: the previous one plus its own first byte.
        Add(old_, first_[old_]);
        entry = code;
      } else {
        Damage();
        break;
      }
      done += Emit(entry, out + done, n - done);
      old_ = code;
    }
    return done;
  }

  bool Damaged() const { return damaged_; }

 private:
  void Reset() {
    next_ = kFirstFree;
    bits_ = 9;
    old_ = -1;
  }
  void Damage() {
    damaged_ = true;
    ended_ = true;
  }
  int NextCode() {
    while (count_ < bits_) {
      if (pos_ >= length_) return -1;
      acc_ = acc_ << 8 | data_[pos_++];
      count_ += 8;
    }
    count_ -= bits_;
    return static_cast<int>((acc_ >> count_) & ((1u << bits_) - 1));
  }
  void Add(int prefix, uint8_t byte) {
    if (next_ >= kTableSize) return;  // a full table keeps its strings until the next clear
    prefix_[next_] = static_cast<int16_t>(prefix);
    last_[next_] = byte;
    first_[next_] = first_[prefix];
    size_[next_] = static_cast<uint16_t>(std::min(size_[prefix] + 1, 65535));
    ++next_;
    if (next_ >= (1 << bits_) - 1 && bits_ < kMaxBits) ++bits_;
  }
  // Writes string `code` into `out` (room for `room` bytes); the part that does not fit goes to
  // the pending buffer. Returns the bytes written to `out`.
  std::size_t Emit(int code, uint8_t* out, std::size_t room) {
    const std::size_t size = size_[code];
    uint8_t* target = out;
    if (size > room) {
      pending_.resize(size);
      target = pending_.data();
    }
    int c = code;
    for (std::size_t k = size; k-- > 0;) {
      target[k] = last_[c];
      c = prefix_[c];
      if (c < 0) break;
    }
    if (size > room) {
      std::memcpy(out, pending_.data(), room);
      pendingPos_ = room;
      return room;
    }
    return size;
  }

  std::vector<uint8_t> reversed_;
  const uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::size_t pos_ = 0;
  uint64_t acc_ = 0;
  int count_ = 0;
  int bits_ = 9;
  int next_ = kFirstFree;
  int old_ = -1;
  bool ended_ = false;
  bool damaged_ = false;
  int16_t prefix_[kTableSize];
  uint8_t last_[kTableSize];
  uint8_t first_[kTableSize];
  uint16_t size_[kTableSize];
  std::vector<uint8_t> pending_;
  std::size_t pendingPos_ = 0;
};

struct DecodeState {
  std::unique_ptr<Decoder> decoder;
  std::vector<uint8_t> row;
};

// ---- encoding -----------------------------------------------------------------------------------

// Strings are found through an open-addressing table of 2^16 slots, keyed on (prefix code, next
// byte). A slot holds the key in its upper 20 bits and the string's code in its lower 12; at most
// 4094 strings live between clear codes, so the table stays below a sixteenth full and a probe
// rarely goes past its first slot. A clear empties only the slots that were filled. The table
// only finds strings: it changes speed, never the codes written.
constexpr int kHashBits = 16;
constexpr uint32_t kHashMask = (1u << kHashBits) - 1;
constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // prefix codes stay below 4094, so no key reaches this

inline uint32_t SlotOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kHashBits); }

class Encoder {
 public:
  explicit Encoder(std::vector<uint8_t>* out) : out_(out) {
    std::fill(std::begin(slots_), std::end(slots_), kEmpty);
    Reserve(4);
    Put(kClear);
    Commit();
  }

  void Code(const uint8_t* data, std::size_t length) {
    if (length == 0) return;
    std::size_t i = 0;
    if (ent_ < 0) ent_ = data[i++];
    // Each input byte gives at most one code of at most 12 bits; a clear code may follow.
    Reserve(length * 2 + 16);
    uint32_t ent = static_cast<uint32_t>(ent_);
    for (; i < length; ++i) {
      const uint32_t c = data[i];
      const uint32_t key = ent << 8 | c;
      uint32_t h = SlotOf(key);
      uint32_t slot = slots_[h];
      while (slot != kEmpty && slot >> 12 != key) {
        h = (h + 1) & kHashMask;
        slot = slots_[h];
      }
      if (slot != kEmpty) {
        ent = slot & 0xFFF;
        continue;
      }
      Put(ent);
      ent = c;
      slots_[h] = key << 12 | static_cast<uint32_t>(next_);
      used_[next_ - kFirstFree] = static_cast<uint16_t>(h);
      ++next_;
      AfterAdd();
    }
    ent_ = static_cast<int>(ent);
    Commit();
  }

  void Finish() {
    Reserve(8);
    if (ent_ >= 0) {
      Put(static_cast<uint32_t>(ent_));
      // The decoder adds one more string after this code and may widen its codes before the end
      // code; the encoder follows.
      ++next_;
      AfterAdd();
    }
    Put(kEnd);
    // Whole bytes, then the last bits padded with zeros.
    while (count_ >= 8) {
      count_ -= 8;
      *at_++ = static_cast<uint8_t>(acc_ >> count_);
    }
    if (count_ > 0) *at_++ = static_cast<uint8_t>(acc_ << (8 - count_));
    count_ = 0;
    acc_ = 0;
    Commit();
  }

 private:
  // Makes room for `bytes` more bytes of code at `at_`.
  void Reserve(std::size_t bytes) {
    const std::size_t written = out_->size();
    out_->resize(written + bytes);
    at_ = out_->data() + written;
  }
  // Cuts the output to what has been written.
  void Commit() { out_->resize(static_cast<std::size_t>(at_ - out_->data())); }

  void ClearTable() {
    for (int k = 0; k < next_ - kFirstFree; ++k) slots_[used_[k]] = kEmpty;
    next_ = kFirstFree;
    bits_ = 9;
  }
  void AfterAdd() {
    if (next_ >= kTableSize - 2) {
      Put(kClear);
      ClearTable();
    } else if (next_ > (1 << bits_) - 1) {
      ++bits_;
    }
  }
  // Appends a code of bits_ bits, most significant bit first; whole 32-bit words go out at once.
  void Put(uint32_t code) {
    acc_ = acc_ << bits_ | code;
    count_ += bits_;
    if (count_ >= 32) {
      count_ -= 32;
      const auto word = static_cast<uint32_t>(acc_ >> count_);
      at_[0] = static_cast<uint8_t>(word >> 24);
      at_[1] = static_cast<uint8_t>(word >> 16);
      at_[2] = static_cast<uint8_t>(word >> 8);
      at_[3] = static_cast<uint8_t>(word);
      at_ += 4;
    }
  }

  std::vector<uint8_t>* out_;
  uint8_t* at_ = nullptr;
  uint32_t slots_[std::size_t{1} << kHashBits];
  uint16_t used_[kTableSize];
  int next_ = kFirstFree;
  int bits_ = 9;
  int ent_ = -1;
  uint64_t acc_ = 0;  // bits not yet written: the lowest count_ of them
  int count_ = 0;
};

}  // namespace

const uint8_t* TiffLzwDecode(const uint8_t* data, std::size_t dataLen, int64_t rowLen, void** state,
                             int fillOrder) {
  if (state == nullptr) return nullptr;
  auto* s = static_cast<DecodeState*>(*state);
  if (data == nullptr) {
    delete s;
    *state = nullptr;
    return nullptr;
  }
  if (rowLen <= 0) return nullptr;
  if (s == nullptr) {
    s = new DecodeState;
    s->decoder = std::make_unique<Decoder>(data, dataLen, fillOrder == 2);
    *state = s;
  }
  s->row.assign(static_cast<std::size_t>(rowLen), 0);
  const std::size_t got = s->decoder->Read(s->row.data(), s->row.size());
  return got == s->row.size() ? s->row.data() : nullptr;
}

void TiffLzwEncode(const uint8_t* row, int64_t rowLen, std::vector<uint8_t>* out, void** state) {
  if (state == nullptr || out == nullptr) return;
  auto* e = static_cast<Encoder*>(*state);
  if (row == nullptr) {
    if (e != nullptr) e->Finish();
    delete e;
    *state = nullptr;
    return;
  }
  if (e == nullptr) {
    e = new Encoder(out);
    *state = e;
  }
  if (rowLen > 0) e->Code(row, static_cast<std::size_t>(rowLen));
}

std::size_t DecodeStrip(const uint8_t* data, std::size_t dataLen, uint8_t* out, std::size_t outLen,
                        bool lsbFirst, bool* damaged) {
  auto decoder = std::make_unique<Decoder>(data, dataLen, lsbFirst);
  const std::size_t got = decoder->Read(out, outLen);
  if (got < outLen) std::memset(out + got, 0, outLen - got);
  if (damaged != nullptr) *damaged = decoder->Damaged();
  return got;
}

void EncodeStream(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out) {
  auto encoder = std::make_unique<Encoder>(&out);
  encoder->Code(data, length);
  encoder->Finish();
}

}  // namespace qv::tifflzw

namespace qv {

void InstallTiffLzwCoders() {
  InstallTiffLzwCoders(TImGlobalSettings::Instance());
}

void InstallTiffLzwCoders(TImGlobalSettings& settings) {
  if (settings.TiffLzwDecoder == nullptr) settings.TiffLzwDecoder = tifflzw::TiffLzwDecode;
  if (settings.TiffLzwEncoder == nullptr) settings.TiffLzwEncoder = tifflzw::TiffLzwEncode;
}

}  // namespace qv
