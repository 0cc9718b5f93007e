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

// Open addressing over a prime number of slots, probing backwards by (size - slot). The table
// only finds strings; its size changes speed, never the code written. 9001 slots keep the probes
// short while the string table fills up to its 4093 entries.
constexpr int kHashSize = 9001;
constexpr int kHashShift = 5;  // (byte << 5) ^ prefix stays below the table size

class Encoder {
 public:
  explicit Encoder(std::vector<uint8_t>* out) : out_(out) {
    ClearTable();
    Put(kClear);
  }

  void Code(const uint8_t* data, std::size_t length) {
    std::size_t i = 0;
    if (ent_ < 0 && length > 0) ent_ = data[i++];
    for (; i < length; ++i) {
      const int c = data[i];
      const int32_t fcode = (c << kMaxBits) + ent_;
      int h = (c << kHashShift) ^ ent_;
      if (hashKey_[h] == fcode) {
        ent_ = hashCode_[h];
        continue;
      }
      if (hashKey_[h] >= 0) {
        const int disp = h == 0 ? 1 : kHashSize - h;
        bool found = false;
        for (;;) {
          h -= disp;
          if (h < 0) h += kHashSize;
          if (hashKey_[h] == fcode) {
            ent_ = hashCode_[h];
            found = true;
            break;
          }
          if (hashKey_[h] < 0) break;
        }
        if (found) continue;
      }
      Put(ent_);
      ent_ = c;
      hashKey_[h] = fcode;
      hashCode_[h] = static_cast<int16_t>(next_);
      ++next_;
      AfterAdd();
    }
  }

  void Finish() {
    if (ent_ >= 0) {
      Put(ent_);
      // The decoder adds one more string after this code and may widen its codes before the end
      // code; the encoder follows.
      ++next_;
      AfterAdd();
    }
    Put(kEnd);
    if (count_ > 0) out_->push_back(static_cast<uint8_t>(acc_ << (8 - count_)));
    count_ = 0;
  }

 private:
  void ClearTable() {
    std::fill(std::begin(hashKey_), std::end(hashKey_), -1);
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
  void Put(int code) {
    acc_ = acc_ << bits_ | static_cast<uint32_t>(code);
    count_ += bits_;
    while (count_ >= 8) {
      count_ -= 8;
      out_->push_back(static_cast<uint8_t>(acc_ >> count_));
    }
    acc_ &= (1u << count_) - 1;
  }

  std::vector<uint8_t>* out_;
  int32_t hashKey_[kHashSize];
  int16_t hashCode_[kHashSize];
  int next_ = kFirstFree;
  int bits_ = 9;
  int ent_ = -1;
  uint32_t acc_ = 0;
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
