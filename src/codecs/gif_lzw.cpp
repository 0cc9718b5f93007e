/*
 * Converts between the LZW data of one GIF frame and the index buffer a TImGifLzwContext
 * describes. The decoder first gathers every data sub-block into memory, then expands the codes
 * through prefix, suffix, first-character and length tables and puts each stream row at its
 * interlaced place. The encoder walks the rows in that same order, looks strings up in an
 * open-addressing hash, and packs codes through CodeWriter into 254-byte sub-blocks. InstallGifLzw
 * fills only empty hook slots, so a coder set beforehand stays in place.
 */
#include "codecs/gif_lzw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/byte_reader.h"
#include "codecs/byte_writer.h"

namespace qv::gif {

namespace {

// 4096 codes is the whole table that 12-bit codes can address.
constexpr int kMaxCodes = 4096;
constexpr int kMaxWidth = 12;

// Where each stream row goes: row order, or the four interlace passes.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> rows(static_cast<size_t>(height));
  for (int n = 0; n < height; ++n)
    rows[static_cast<size_t>(n)] = interlaced ? InterlacedRow(n, height) : n;
  return rows;
}

}  // namespace

// Example, height 10: pass 1 has 2 rows (0, 8), pass 2 has 1 (4), pass 3 has 2 (2, 6), and the
// rest are 1, 3, 5, 7, 9; so n = 5 gives row 1.
int InterlacedRow(int n, int height) {
  const int pass1 = (height + 7) / 8;  // rows 0, 8, 16, …
  const int pass2 = (height + 3) / 8;  // rows 4, 12, …
  const int pass3 = (height + 1) / 4;  // rows 2, 6, …
  if (n < pass1) return n * 8;
  n -= pass1;
  if (n < pass2) return 4 + n * 8;
  n -= pass2;
  if (n < pass3) return 2 + n * 4;
  n -= pass3;
  return 1 + n * 2;
}

bool GifLzwDecode(TImGifLzwContext& context) {
  ByteReader& in = *context.in;
  // Kept so that refuse can rewind the stream to the minimum-code-size byte.
  const int64_t start = in.Tell();
  context.decoded = 0;
  auto refuse = [&] {
    in.Seek(start);
    return false;
  };
  const int minSize = in.U8();
  if (in.Failed() || minSize < 2 || minSize > 9) return refuse();

  // The data sub-blocks, gathered up to the terminator (or the end of the stream).
  std::vector<uint8_t> data;
  while (!in.AtEnd()) {
    const int length = in.U8();
    if (length == 0) break;
    // A sub-block cut short by the end of the stream contributes only the bytes that remain.
    const int64_t have = std::min<int64_t>(length, in.Remaining());
    const size_t at = data.size();
    data.resize(at + static_cast<size_t>(have));
    in.Read(data.data() + at, have);
  }

  const int64_t width = context.width, height = context.height;
  const int64_t total = width * height;
  const std::vector<int> rows = RowOrder(context.height, context.interlaced);
  int64_t written = 0;  // pixels delivered so far, in stream order
  // Delivers a run of pixels in stream order; pixels past the last row are dropped.
  auto put = [&](const uint8_t* run, int64_t count) {
    // Stops at width × height, so codes that overrun the image cannot write past the buffer.
    while (count > 0 && written < total) {
      const int64_t row = written / width, col = written % width;
      const int64_t n = std::min(count, width - col);
      std::memcpy(context.pixels + rows[static_cast<size_t>(row)] * width + col, run,
                  static_cast<size_t>(n));
      run += n;
      count -= n;
      written += n;
    }
    context.decoded = written;
  };

  // For example, minSize 8 gives clear 256, end 257 and the first free code 258.
  const int clear = 1 << minSize, end = clear + 1;
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];
  uint16_t length[kMaxCodes];
  // Only the literal codes are set up here; each later entry is written when it is added.
  for (int i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = first[i] = static_cast<uint8_t>(i);
    length[i] = 1;
  }
  uint8_t string[kMaxCodes + 1];

  int next = clear + 2, codeWidth = minSize + 1, previous = -1;
  uint32_t bits = 0;
  int bitCount = 0;
  size_t pos = 0;
  while (written < total) {
    // Bytes enter least significant bit first; at most 12 + 7 bits are held, so 32 bits suffice.
    while (bitCount < codeWidth && pos < data.size()) {
      bits |= static_cast<uint32_t>(data[pos++]) << bitCount;
      bitCount += 8;
    }
    // Running out of data is not a failure: the result is true, and the pixels not yet reached
    // keep their old values.
    if (bitCount < codeWidth) break;  // the data are exhausted
    int code = static_cast<int>(bits & ((1u << codeWidth) - 1));
    bits >>= codeWidth;
    bitCount -= codeWidth;

    if (code == clear) {
      next = clear + 2;
      codeWidth = minSize + 1;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      // The first code after a clear is a literal.
      if (code >= next) code = 0;
      const uint8_t c = static_cast<uint8_t>(code);
      put(&c, 1);
      previous = code;
      continue;
    }
    // Refused with the stream rewound; `decoded` still holds the pixels delivered so far.
    if (code > next) return refuse();
    // The string of `code` (for the code not yet in the table: the previous string plus its first
    // character), written back to front.
    int n;
    // For example, when the previous string is "ab" and the code is the one not yet defined, its
    // string is "aba".
    if (code == next) {
      n = length[previous] + 1;
      string[n - 1] = first[previous];
      for (int c = previous, i = n - 2; i >= 0; --i, c = prefix[c]) string[i] = suffix[c];
    } else {
      n = length[code];
      for (int c = code, i = n - 1; i >= 0; --i, c = prefix[c]) string[i] = suffix[c];
    }
    put(string, n);
    // Once 4096 entries exist, no more are added and the width stays at 12 until a clear code.
    if (next < kMaxCodes) {
      prefix[next] = static_cast<uint16_t>(previous);
      suffix[next] = string[0];
      first[next] = first[previous];
      length[next] = static_cast<uint16_t>(length[previous] + 1);
      ++next;
      // With minSize 8, codes are 9 bits wide until next reaches 512, and 10 bits after that.
      if (next == (1 << codeWidth) && codeWidth < kMaxWidth) ++codeWidth;
    }
    previous = code;
  }
  return true;
}

namespace {

// Packs codes least significant bit first into data sub-blocks of 254 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(ByteWriter& out) : out_(out) {}
  void Put(int code, int width) {
    bits_ |= static_cast<uint32_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  // Writes the last bits, the last sub-block and the terminator.
  void Finish() {
    // The last partial byte is written with zero high bits.
    if (count_ > 0) Byte(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
    Flush();
    out_.U8(0);
  }

 private:
  void Byte(uint8_t b) {
    block_[fill_++] = b;
    if (fill_ == kBlock) Flush();
  }
  void Flush() {
    if (fill_ == 0) return;
    out_.U8(static_cast<uint8_t>(fill_));
    out_.Write(block_, fill_);
    fill_ = 0;
  }

  // A block of 254 data bytes always fits the one-byte length in front of it.
  static constexpr int kBlock = 254;
  ByteWriter& out_;
  uint32_t bits_ = 0;
  int count_ = 0;
  uint8_t block_[kBlock];
  int fill_ = 0;
};

// Larger than the at most 4096 − 6 entries the table gets, so a probe always reaches a free slot.
constexpr int kHashSize = 5003;

}  // namespace

bool GifLzwEncode(TImGifLzwContext& context) {
  ByteWriter& out = *context.out;
  const int minSize = std::clamp(context.bitsPerPixel, 2, 8);
  out.U8(static_cast<uint8_t>(minSize));
  const int clear = 1 << minSize, end = clear + 1;
  // Keeps only the low minSize bits of each index.
  const uint8_t mask = static_cast<uint8_t>(minSize == 8 ? 0xFF : (1 << minSize) - 1);

  // Open-addressing table of the strings seen: key (pixel << 12 | prefix) → code.
  std::vector<int32_t> keys(kHashSize);
  std::vector<uint16_t> codes(kHashSize);
  CodeWriter writer(out);
  int next = clear + 2, codeWidth = minSize + 1;
  auto emit = [&](int code) {
    writer.Put(code, codeWidth);
    // The width grows after a code is written, as soon as the next free code no longer fits in it.
    if (next >= (1 << codeWidth) && codeWidth < kMaxWidth) ++codeWidth;
  };
  auto reset = [&] {
    std::fill(keys.begin(), keys.end(), -1);
    next = clear + 2;
  };
  reset();
  emit(clear);

  const int64_t width = context.width, height = context.height;
  int prefix = -1;
  for (int64_t n = 0; n < height; ++n) {
    const int64_t y = context.interlaced ? InterlacedRow(static_cast<int>(n), context.height) : n;
    const uint8_t* row = context.pixels + y * width;
    for (int64_t x = 0; x < width; ++x) {
      const int pixel = row[x] & mask;
      if (prefix < 0) {
        prefix = pixel;
        continue;
      }
      // The prefix is a code below 4096, so it fits in the low 12 bits under the pixel.
      const int32_t key = (pixel << 12) | prefix;
      int index = (pixel << 4) ^ prefix;
      // The secondary step is derived from the start slot; slot 0 steps by 1 so that the probe
      // still moves.
      const int step = index == 0 ? 1 : kHashSize - index;
      bool found = false;
      while (keys[static_cast<size_t>(index)] >= 0) {
        if (keys[static_cast<size_t>(index)] == key) {
          found = true;
          break;
        }
        index -= step;
        if (index < 0) index += kHashSize;
      }
      if (found) {
        prefix = codes[static_cast<size_t>(index)];
        continue;
      }
      // The longest known string ends here: write its code, then enter it extended by `pixel`.
      emit(prefix);
      if (next < kMaxCodes) {
        keys[static_cast<size_t>(index)] = key;
        codes[static_cast<size_t>(index)] = static_cast<uint16_t>(next++);
      } else {
        // The table is full: start again.
        emit(clear);
        reset();
        codeWidth = minSize + 1;
      }
      prefix = pixel;
    }
  }
  // Flushes the pending string; an empty image yields only a clear code and an end code.
  if (prefix >= 0) emit(prefix);
  emit(end);
  writer.Finish();
  return !out.Failed();
}

void InstallGifLzw(TImGlobalSettings& settings) {
  if (settings.GifLzwDecoder == nullptr) settings.GifLzwDecoder = GifLzwDecode;
  if (settings.GifLzwEncoder == nullptr) settings.GifLzwEncoder = GifLzwEncode;
}

}  // namespace qv::gif
