/*
 * Decodes one 4 × 4 block of BC1 … BC7 data into 16 RGBA bytes per pixel, pixel i at column i & 3
 * and row i >> 2. BC1, BC2 and BC3 share the colour block decoder; the alpha of BC3 and the
 * channels of BC4 and BC5 share the single-channel decoder. BC6H and BC7 read their fields through
 * BlockBits, whose cursor only moves forward, so the order of the Take calls must follow the order
 * the bits are stored in. Both also share the interpolation weights, the partition tables and the
 * anchor tables. Every output channel is 8-bit; BC6H half floats are clamped to 0 … 1 on the way.
 */
#include "codecs/dds_blocks.h"

#include <algorithm>
#include <cstring>

namespace qv::dds {

namespace {

// ---- BC1 … BC5 ----------------------------------------------------------------------------------

// BC1 colour block: two 5:6:5 end points and 2-bit indices. `fourColours` is forced for BC2 and
// BC3, whose colour blocks always use four colours.
void DecodeColourBlock(const uint8_t* b, bool fourColours, BlockPixels out) {
  // The end points are little-endian 16-bit words in bytes 0–3, and the 32 bits of indices follow
  // in bytes 4–7.
  const uint16_t c0 = static_cast<uint16_t>(b[0] | b[1] << 8);
  const uint16_t c1 = static_cast<uint16_t>(b[2] | b[3] << 8);
  // Repeats the top bits of each field into the freed low bits, so 0 stays 0 and the field's
  // maximum becomes 255; for example red 16 gives 128 | 4 = 132, and green 63 gives 252 | 3 = 255.
  auto expand = [](uint16_t c, int* rgb) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, bl = c & 31;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (bl << 3) | (bl >> 2);
  };
  int p[4][4];
  expand(c0, p[0]);
  expand(c1, p[1]);
  // The first three palette entries are always opaque; the alpha of the fourth depends on the mode
  // chosen below.
  p[0][3] = p[1][3] = p[2][3] = 255;
  // The raw 16-bit words are compared, not the expanded colours; with c0 ≤ c1 a BC1 block has
  // three colours plus transparent black.
  if (fourColours || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      // Integer division truncates, so end points 255 and 0 give 170 and 85.
      p[2][k] = (2 * p[0][k] + p[1][k]) / 3;
      p[3][k] = (p[0][k] + 2 * p[1][k]) / 3;
    }
    p[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) {
      // The midpoint truncates too: 255 and 0 give 127.
      p[2][k] = (p[0][k] + p[1][k]) / 2;
      p[3][k] = 0;
    }
    p[3][3] = 0;  // transparent black
  }
  // Two bits per pixel, pixel 0 in the lowest bits.
  const uint32_t indices =
      uint32_t{b[4]} | uint32_t{b[5]} << 8 | uint32_t{b[6]} << 16 | uint32_t{b[7]} << 24;
  for (int i = 0; i < 16; ++i) {
    // For a low index byte 0b11100100, pixels 0, 1, 2 and 3 take palette entries 0, 1, 2 and 3.
    const int* c = p[(indices >> (2 * i)) & 3];
    for (int k = 0; k < 4; ++k) out[i][k] = static_cast<uint8_t>(c[k]);
  }
}

// BC3/BC4/BC5 single-channel block: two 8-bit end points and 3-bit indices, as 0 … 255. Signed
// blocks hold −127 … 127 (−128 counts as −127); they are interpolated as such and then mapped
// onto 0 … 255.
void DecodeChannelBlock(const uint8_t* b, bool isSigned, uint8_t out[16]) {
  // The palette: the two end points in v[0] and v[1], the six interpolated or extreme values after
  // them.
  int v[8];
  int low = 0, high = 255;
  if (isSigned) {
    // The cast to int8_t gives −128 … 127, and max lifts −128 to −127.
    v[0] = std::max<int>(static_cast<int8_t>(b[0]), -127);
    v[1] = std::max<int>(static_cast<int8_t>(b[1]), -127);
    low = -127;
    high = 127;
  } else {
    v[0] = b[0];
    v[1] = b[1];
  }
  // In signed mode the comparison is of the signed values, so the choice between eight and six
  // values follows the signed order.
  if (v[0] > v[1]) {
    // Eight-value mode; for example end points 255 and 0 give v[2] = 1530 / 7 = 218 and v[7] = 255
    // / 7 = 36. Division truncates toward zero, also for negative signed sums.
    for (int i = 1; i < 7; ++i) v[i + 1] = ((7 - i) * v[0] + i * v[1]) / 7;
  } else {
    // Six-value mode: four interpolated values, then the extremes of the range, which map to 0 and
    // 255 in both the unsigned and the signed case.
    for (int i = 1; i < 5; ++i) v[i + 1] = ((5 - i) * v[0] + i * v[1]) / 5;
    v[6] = low;
    v[7] = high;
  }
  // For example −127 gives 0, 0 gives 32512 / 254 = 128, and 127 gives 64897 / 254 = 255; x + 127
  // is never negative here, so the division rounds as intended.
  if (isSigned) {
    // −127 … 127 onto 0 … 255: round((v + 127) × 255 / 254).
    for (int& x : v) x = ((x + 127) * 255 + 127) / 254;
  }
  // The 48 bits of indices in bytes 2–7, three bits per pixel with pixel 0 in the lowest bits.
  uint64_t indices = 0;
  for (int i = 0; i < 6; ++i) indices |= uint64_t{b[2 + i]} << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(v[(indices >> (3 * i)) & 7]);
}

// ---- BC6H and BC7 -------------------------------------------------------------------------------

// The bits of a 16-byte block, read from the lowest bit up.
class BlockBits {
 public:
  // Bytes 0–7 fill low_ and bytes 8–15 fill high_, both little-endian, so bit n of the block is
  // bit n of the 128-bit value.
  explicit BlockBits(const uint8_t* block) {
    for (int i = 0; i < 8; ++i) {
      low_ |= uint64_t{block[i]} << (8 * i);
      high_ |= uint64_t{block[8 + i]} << (8 * i);
    }
  }
  // The first bit read becomes the lowest bit of the result; a count of 0 returns 0 without moving
  // the cursor, which the callers use for fields a mode does not have.
  uint32_t Take(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v |= Bit() << i;
    return v;
  }
  uint32_t Bit() {
    // The cursor picks the word: bits 0–63 come from low_ and later bits from high_.
    const uint64_t word = pos_ < 64 ? low_ >> pos_ : high_ >> (pos_ - 64);
    ++pos_;
    return static_cast<uint32_t>(word & 1);
  }

 private:
  uint64_t low_ = 0, high_ = 0;
  // The number of bits taken so far; there is no way back, so each field must be read in stored
  // order.
  int pos_ = 0;
};

// Interpolation weights of 2-, 3- and 4-bit indices (out of 64).
constexpr int kWeights2[4] = {0, 21, 43, 64};
// Index 0 gives the first end point and the last index gives the second, as in the 2-bit table.
constexpr int kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr int kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

// Any width other than 2 or 3 selects the 4-bit table; the callers pass only 2, 3 or 4.
const int* WeightsOf(int indexBits) {
  return indexBits == 2 ? kWeights2 : indexBits == 3 ? kWeights3 : kWeights4;
}

// Two-subset partitions: bit i set when pixel i belongs to the second subset.
constexpr uint16_t kPartitions2[64] = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// Three-subset partitions: the subset of pixels 0 … 15, two bits each (pixel 0 in the lowest).
constexpr uint32_t kPartitions3[64] = {
    0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
    0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
    0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
    0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
    0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
    0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
    0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
    0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254};

// The index of the pixel that stands first in the second subset (its index has one bit less).
constexpr uint8_t kAnchor2[64] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                  15, 2,  8,  2,  2,  8,  8,  15, 2,  8,  2,  2,  8,  8,  2,  2,
                                  15, 15, 6,  8,  2,  8,  15, 15, 2,  8,  2,  2,  2,  15, 15, 6,
                                  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2,  15};
// The same for the second and third subsets of three.
constexpr uint8_t kAnchor3Second[64] = {
    3,  3,  15, 15, 8, 3,  15, 15, 8,  8,  6, 6,  6, 5,  3, 3,  3,  3,  8,  15, 3,  3,
    6,  10, 5,  8,  8, 6,  8,  5,  15, 15, 8, 15, 3, 5,  6, 10, 8,  15, 15, 3,  15, 5,
    15, 15, 15, 15, 3, 15, 5,  5,  5,  8,  5, 10, 5, 10, 8, 13, 15, 12, 3,  3};
constexpr uint8_t kAnchor3Third[64] = {
    15, 8, 8, 3,  15, 15, 3,  8,  15, 15, 15, 15, 15, 15, 15, 8,  15, 8,  15, 3,  15, 8,
    15, 8, 3, 15, 6,  10, 15, 15, 10, 8,  15, 3,  15, 10, 10, 8,  9,  10, 6,  15, 8,  15,
    3,  6, 6, 8,  15, 3,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3,  15, 15, 8};

// The subset of pixel `i` and whether its index is an anchor (one bit shorter).
int SubsetOf(int subsets, int partition, int i) {
  // Bit i of the 16-bit mask is the subset of pixel i.
  if (subsets == 2) return (kPartitions2[partition] >> i) & 1;
  if (subsets == 3) return static_cast<int>((kPartitions3[partition] >> (2 * i)) & 3);
  // With one subset, every pixel is in subset 0.
  return 0;
}
bool IsAnchor(int subsets, int partition, int i) {
  // Pixel 0 is always the anchor of the first subset.
  if (i == 0) return true;
  if (subsets == 2) return i == kAnchor2[partition];
  if (subsets == 3) return i == kAnchor3Second[partition] || i == kAnchor3Third[partition];
  // With one subset, only pixel 0 is an anchor.
  return false;
}

// ---- BC7 ----

struct Bc7Mode {
  // The number of subsets, the widths of the partition, rotation and selector fields, and the
  // precision of colour and alpha end points; a width of 0 means the mode lacks that field.
  int subsets, partitionBits, rotationBits, selectorBits;
  int colourBits, alphaBits;
  bool endpointPBits, sharedPBits;
  // Index precision of the first and the second index set; 0 for index2Bits means the mode has a
  // single set.
  int indexBits, index2Bits;
};

// Fields in declaration order; the row number is the mode, so row 4, for example, has one subset,
// a rotation and a selector, and index sets of 2 and 3 bits.
constexpr Bc7Mode kBc7Modes[8] = {
    {3, 4, 0, 0, 4, 0, true, false, 3, 0},  {2, 6, 0, 0, 6, 0, false, true, 3, 0},
    {3, 6, 0, 0, 5, 0, false, false, 2, 0}, {2, 6, 0, 0, 7, 0, true, false, 2, 0},
    {1, 0, 2, 1, 5, 6, false, false, 2, 3}, {1, 0, 2, 0, 7, 8, false, false, 2, 2},
    {1, 0, 0, 0, 7, 7, true, false, 4, 0},  {2, 6, 0, 0, 5, 5, true, false, 2, 0}};

// A quantized end point value of `bits` bits widened to 8 by repeating its top bits.
int Widen(int value, int bits) {
  // For example the 5-bit value 22 (0b10110) becomes 176, then 176 | 176 >> 5 = 176 | 5 = 181; an
  // 8-bit value comes back unchanged.
  value <<= 8 - bits;
  return value | value >> bits;
}

// The end points of a BC7 block: [subset × 2 + end][red, green, blue, alpha], widened to 8 bits.
void ReadBc7Endpoints(BlockBits& bits, const Bc7Mode& m, int endpoints[6][4]) {
  // Two ends per subset: 2, 4 or 6 rows of the array.
  const int ends = 2 * m.subsets;
  // The values are stored channel by channel: every red end point first, then every green, then
  // every blue.
  for (int c = 0; c < 3; ++c) {
    for (int e = 0; e < ends; ++e) endpoints[e][c] = static_cast<int>(bits.Take(m.colourBits));
  }
  // Without alpha bits the alpha stays at 255; the widening loop below leaves it untouched.
  for (int e = 0; e < ends; ++e)
    endpoints[e][3] = m.alphaBits != 0 ? static_cast<int>(bits.Take(m.alphaBits)) : 255;
  // All zero for modes without p bits, so they add nothing.
  int pBits[6] = {};
  if (m.endpointPBits) {
    for (int e = 0; e < ends; ++e) pBits[e] = static_cast<int>(bits.Bit());
  } else if (m.sharedPBits) {
    // A shared p bit serves both ends of its subset.
    for (int s = 0; s < m.subsets; ++s)
      pBits[2 * s] = pBits[2 * s + 1] = static_cast<int>(bits.Bit());
  }
  const bool withP = m.endpointPBits || m.sharedPBits;
  for (int e = 0; e < ends; ++e) {
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && m.alphaBits == 0) continue;
      int n = c < 3 ? m.colourBits : m.alphaBits;
      int v = endpoints[e][c];
      if (withP) {
        // The p bit becomes the lowest bit and adds one bit of precision; mode 6, for example,
        // reaches 7 + 1 = 8 bits, which Widen leaves unchanged.
        v = v << 1 | pBits[e];
        ++n;
      }
      endpoints[e][c] = Widen(v, n);
    }
  }
}

// Weight 0 gives a, weight 64 gives b, and the 32 rounds; a = 0, b = 255 and weight 21 give 5387
// >> 6 = 84.
int Interpolate8(int a, int b, int weight) {
  return ((64 - weight) * a + weight * b + 32) >> 6;
}

}  // namespace

void DecodeBc1(const uint8_t* block, BlockPixels out) {
  // An 8-byte block of colour only, in which three-colour blocks can hold transparent black.
  DecodeColourBlock(block, false, out);
}

void DecodeBc2(const uint8_t* block, BlockPixels out) {
  // The explicit 4-bit alpha is stored in bytes 0–7, the colour block in bytes 8–15.
  DecodeColourBlock(block + 8, true, out);
  for (int i = 0; i < 16; ++i) {
    // Two pixels per byte, the even one in the low nibble; × 17 maps 15 to 255 and 8 to 136.
    const int a = (block[i / 2] >> (4 * (i & 1))) & 15;
    out[i][3] = static_cast<uint8_t>(a * 17);
  }
}

void DecodeBc3(const uint8_t* block, BlockPixels out) {
  uint8_t alpha[16];
  // The alpha block sits in bytes 0–7; the colour decoder's alpha is overwritten by it below.
  DecodeColourBlock(block + 8, true, out);
  DecodeChannelBlock(block, false, alpha);
  for (int i = 0; i < 16; ++i) out[i][3] = alpha[i];
}

void DecodeBc4(const uint8_t* block, bool isSigned, BlockPixels out) {
  uint8_t channel[16];
  // One channel copied into red, green and blue, so it shows as grey.
  DecodeChannelBlock(block, isSigned, channel);
  for (int i = 0; i < 16; ++i) {
    out[i][0] = out[i][1] = out[i][2] = channel[i];
    out[i][3] = 255;
  }
}

void DecodeBc5(const uint8_t* block, bool isSigned, BlockPixels out) {
  uint8_t red[16], green[16];
  // Red comes from bytes 0–7 and green from bytes 8–15.
  DecodeChannelBlock(block, isSigned, red);
  DecodeChannelBlock(block + 8, isSigned, green);
  for (int i = 0; i < 16; ++i) {
    out[i][0] = red[i];
    out[i][1] = green[i];
    out[i][2] = 0;
    out[i][3] = 255;
  }
}

void DecodeBc7(const uint8_t* block, BlockPixels out) {
  int mode = 0;
  while (mode < 8 && ((block[0] >> mode) & 1) == 0) ++mode;
  // Byte 0 is zero, so no mode is named: the block becomes transparent black.
  if (mode == 8) {
    std::memset(out, 0, sizeof(BlockPixels));
    return;
  }
  const Bc7Mode& m = kBc7Modes[mode];
  BlockBits bits(block);
  // Skips the mode bits: mode zeros followed by the one.
  bits.Take(mode + 1);
  const int partition = static_cast<int>(bits.Take(m.partitionBits));
  const int rotation = static_cast<int>(bits.Take(m.rotationBits));
  const bool selector = bits.Take(m.selectorBits) != 0;
  int endpoints[6][4];
  ReadBc7Endpoints(bits, m, endpoints);

  // index2 stays zero for modes with a single index set.
  int index[16], index2[16] = {};
  for (int i = 0; i < 16; ++i) {
    const bool anchor = IsAnchor(m.subsets, partition, i);
    // An anchor's index is one bit shorter; its top bit is taken as zero.
    index[i] = static_cast<int>(bits.Take(m.indexBits - (anchor ? 1 : 0)));
  }
  if (m.index2Bits != 0) {
    // The bool i == 0 counts as 1, so only pixel 0 is an anchor in the second set.
    for (int i = 0; i < 16; ++i) index2[i] = static_cast<int>(bits.Take(m.index2Bits - (i == 0)));
  }
  // With two index sets, colour takes the first and alpha the second, unless the selector bit
  // swaps them.
  const int colourBits = m.index2Bits != 0 && selector ? m.index2Bits : m.indexBits;
  const int alphaBits = m.index2Bits != 0 && !selector ? m.index2Bits : m.indexBits;
  // Each weight table must match the width of the index set it is used with, or the index could
  // run past a shorter table.
  const int* colourWeights = WeightsOf(colourBits);
  const int* alphaWeights = WeightsOf(alphaBits);
  for (int i = 0; i < 16; ++i) {
    const int s = SubsetOf(m.subsets, partition, i);
    const int* e0 = endpoints[2 * s];
    const int* e1 = endpoints[2 * s + 1];
    // With a single index set, colour and alpha share one index.
    int colourIndex = index[i], alphaIndex = index[i];
    if (m.index2Bits != 0) {
      colourIndex = selector ? index2[i] : index[i];
      alphaIndex = selector ? index[i] : index2[i];
    }
    int p[4];
    for (int c = 0; c < 3; ++c) p[c] = Interpolate8(e0[c], e1[c], colourWeights[colourIndex]);
    p[3] = Interpolate8(e0[3], e1[3], alphaWeights[alphaIndex]);
    // Rotation 1, 2 or 3 swaps alpha with red, green or blue; 0 leaves them as they are.
    if (rotation != 0) std::swap(p[3], p[rotation - 1]);
    for (int c = 0; c < 4; ++c) out[i][c] = static_cast<uint8_t>(p[c]);
  }
}

namespace {

// ---- BC6H ----

// Fields of a BC6H block header: the end points w, x (first subset), y, z (second subset) of each
// channel, and the partition.
enum Field : uint8_t { RW, RX, RY, RZ, GW, GX, GY, GZ, BW, BX, BY, BZ, D, kEnd };

// A run of header bits: `count` bits of `field`, from bit `first` up.
struct Run {
  // field is a value of the Field enum, first is the bit position inside that field where the run
  // starts, and count is how many bits it takes.
  uint8_t field, first, count;
};

struct Bc6hMode {
  // The first two rows have 2-bit codes; the others have 5-bit codes whose low two bits are 2 or
  // 3.
  uint8_t code;      // the mode bits (2 or 5)
  bool transformed;  // x, y, z are stored as differences from w
  int endpointBits;  // precision of w
  int deltaBits[3];  // precision of x, y, z per channel (red, green, blue)
  bool twoSubsets;
  Run runs[26];  // the header after the mode bits, ended by a run of field kEnd
};

// The header layouts of the 14 modes, in the order the bits are stored.
constexpr Bc6hMode kBc6hModes[14] = {
    {0x00, true, 10, {5, 5, 5}, true, {{GY, 4, 1},  {BY, 4, 1},  {BZ, 4, 1}, {RW, 0, 10},
                                       {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5}, {GZ, 4, 1},
                                       {GY, 0, 4},  {GX, 0, 5},  {BZ, 0, 1}, {GZ, 0, 4},
                                       {BX, 0, 5},  {BZ, 1, 1},  {BY, 0, 4}, {RY, 0, 5},
                                       {BZ, 2, 1},  {RZ, 0, 5},  {BZ, 3, 1}, {D, 0, 5},
                                       {kEnd, 0, 0}}},
    {0x01, true, 7, {6, 6, 6}, true, {{GY, 5, 1}, {GZ, 4, 2}, {RW, 0, 7},  {BZ, 0, 2}, {BY, 4, 1},
                                      {GW, 0, 7}, {BY, 5, 1}, {BZ, 2, 1},  {GY, 4, 1}, {BW, 0, 7},
                                      {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1},  {RX, 0, 6}, {GY, 0, 4},
                                      {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6},  {BY, 0, 4}, {RY, 0, 6},
                                      {RZ, 0, 6}, {D, 0, 5},  {kEnd, 0, 0}}},
    {0x02, true, 11, {5, 4, 4}, true, {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 5},
                                       {RW, 10, 1}, {GY, 0, 4},  {GX, 0, 4},  {GW, 10, 1},
                                       {BZ, 0, 1},  {GZ, 0, 4},  {BX, 0, 4},  {BW, 10, 1},
                                       {BZ, 1, 1},  {BY, 0, 4},  {RY, 0, 5},  {BZ, 2, 1},
                                       {RZ, 0, 5},  {BZ, 3, 1},  {D, 0, 5},   {kEnd, 0, 0}}},
    {0x06, true, 11, {4, 5, 4}, true, {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4},
                                       {RW, 10, 1}, {GZ, 4, 1},  {GY, 0, 4},  {GX, 0, 5},
                                       {GW, 10, 1}, {GZ, 0, 4},  {BX, 0, 4},  {BW, 10, 1},
                                       {BZ, 1, 1},  {BY, 0, 4},  {RY, 0, 4},  {BZ, 0, 1},
                                       {BZ, 2, 1},  {RZ, 0, 4},  {GY, 4, 1},  {BZ, 3, 1},
                                       {D, 0, 5},   {kEnd, 0, 0}}},
    {0x0A, true, 11, {4, 4, 5}, true, {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4},
                                       {RW, 10, 1}, {BY, 4, 1},  {GY, 0, 4},  {GX, 0, 4},
                                       {GW, 10, 1}, {BZ, 0, 1},  {GZ, 0, 4},  {BX, 0, 5},
                                       {BW, 10, 1}, {BY, 0, 4},  {RY, 0, 4},  {BZ, 1, 2},
                                       {RZ, 0, 4},  {BZ, 4, 1},  {BZ, 3, 1},  {D, 0, 5},
                                       {kEnd, 0, 0}}},
    {0x0E, true, 9, {5, 5, 5}, true, {{RW, 0, 9},  {BY, 4, 1}, {GW, 0, 9}, {GY, 4, 1}, {BW, 0, 9},
                                      {BZ, 4, 1},  {RX, 0, 5}, {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5},
                                      {BZ, 0, 1},  {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4},
                                      {RY, 0, 5},  {BZ, 2, 1}, {RZ, 0, 5}, {BZ, 3, 1}, {D, 0, 5},
                                      {kEnd, 0, 0}}},
    {0x12, true, 8, {6, 5, 5}, true, {{RW, 0, 8}, {GZ, 4, 1}, {BY, 4, 1}, {GW, 0, 8},
                                      {BZ, 2, 1}, {GY, 4, 1}, {BW, 0, 8}, {BZ, 3, 2},
                                      {RX, 0, 6}, {GY, 0, 4}, {GX, 0, 5}, {BZ, 0, 1},
                                      {GZ, 0, 4}, {BX, 0, 5}, {BZ, 1, 1}, {BY, 0, 4},
                                      {RY, 0, 6}, {RZ, 0, 6}, {D, 0, 5},  {kEnd, 0, 0}}},
    {0x16, true, 8, {5, 6, 5}, true, {{RW, 0, 8}, {BZ, 0, 1}, {BY, 4, 1},  {GW, 0, 8}, {GY, 5, 1},
                                      {GY, 4, 1}, {BW, 0, 8}, {GZ, 5, 1},  {BZ, 4, 1}, {RX, 0, 5},
                                      {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 6},  {GZ, 0, 4}, {BX, 0, 5},
                                      {BZ, 1, 1}, {BY, 0, 4}, {RY, 0, 5},  {BZ, 2, 1}, {RZ, 0, 5},
                                      {BZ, 3, 1}, {D, 0, 5},  {kEnd, 0, 0}}},
    {0x1A, true, 8, {5, 5, 6}, true, {{RW, 0, 8}, {BZ, 1, 1}, {BY, 4, 1},  {GW, 0, 8}, {BY, 5, 1},
                                      {GY, 4, 1}, {BW, 0, 8}, {BZ, 5, 1},  {BZ, 4, 1}, {RX, 0, 5},
                                      {GZ, 4, 1}, {GY, 0, 4}, {GX, 0, 5},  {BZ, 0, 1}, {GZ, 0, 4},
                                      {BX, 0, 6}, {BY, 0, 4}, {RY, 0, 5},  {BZ, 2, 1}, {RZ, 0, 5},
                                      {BZ, 3, 1}, {D, 0, 5},  {kEnd, 0, 0}}},
    {0x1E, false, 6, {6, 6, 6}, true, {{RW, 0, 6}, {GZ, 4, 1}, {BZ, 0, 2}, {BY, 4, 1},  {GW, 0, 6},
                                       {GY, 5, 1}, {BY, 5, 1}, {BZ, 2, 1}, {GY, 4, 1},  {BW, 0, 6},
                                       {GZ, 5, 1}, {BZ, 3, 1}, {BZ, 5, 1}, {BZ, 4, 1},  {RX, 0, 6},
                                       {GY, 0, 4}, {GX, 0, 6}, {GZ, 0, 4}, {BX, 0, 6},  {BY, 0, 4},
                                       {RY, 0, 6}, {RZ, 0, 6}, {D, 0, 5},  {kEnd, 0, 0}}},
    {0x03,
     false,
     10,
     {10, 10, 10},
     false,
     {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 10}, {GX, 0, 10}, {BX, 0, 10}, {kEnd, 0, 0}}},
    {0x07,
     true,
     11,
     {9, 9, 9},
     false,
     {{RW, 0, 10},
      {GW, 0, 10},
      {BW, 0, 10},
      {RX, 0, 9},
      {RW, 10, 1},
      {GX, 0, 9},
      {GW, 10, 1},
      {BX, 0, 9},
      {BW, 10, 1},
      {kEnd, 0, 0}}},
    // In the last two modes the high bits of w are stored from the highest down (runs of one
    // bit each).
    {0x0B,
     true,
     12,
     {8, 8, 8},
     false,
     {{RW, 0, 10},
      {GW, 0, 10},
      {BW, 0, 10},
      {RX, 0, 8},
      {RW, 11, 1},
      {RW, 10, 1},
      {GX, 0, 8},
      {GW, 11, 1},
      {GW, 10, 1},
      {BX, 0, 8},
      {BW, 11, 1},
      {BW, 10, 1},
      {kEnd, 0, 0}}},
    {0x0F, true, 16, {4, 4, 4}, false, {{RW, 0, 10}, {GW, 0, 10}, {BW, 0, 10}, {RX, 0, 4},
                                        {RW, 15, 1}, {RW, 14, 1}, {RW, 13, 1}, {RW, 12, 1},
                                        {RW, 11, 1}, {RW, 10, 1}, {GX, 0, 4},  {GW, 15, 1},
                                        {GW, 14, 1}, {GW, 13, 1}, {GW, 12, 1}, {GW, 11, 1},
                                        {GW, 10, 1}, {BX, 0, 4},  {BW, 15, 1}, {BW, 14, 1},
                                        {BW, 13, 1}, {BW, 12, 1}, {BW, 11, 1}, {BW, 10, 1},
                                        {kEnd, 0, 0}}},
};

// Reads the mode bits and returns the matching row, or nullptr for codes no row has.
const Bc6hMode* FindBc6hMode(BlockBits& bits) {
  uint32_t code = bits.Take(2);
  // Low bits 0 and 1 complete a code; 2 and 3 need three more bits, which become bits 2–4.
  if (code >= 2) code |= bits.Take(3) << 2;
  for (const Bc6hMode& m : kBc6hModes) {
    if (m.code == code) return &m;
  }
  return nullptr;  // a reserved mode
}

// Takes only the low `bits` bits; 31 with 5 bits gives 15 − 16 = −1.
int SignExtend(int value, int bits) {
  const int sign = 1 << (bits - 1);
  return (value & (sign - 1)) - (value & sign);
}

// A quantized end point value widened to the 16-bit range the interpolation works in.
int Unquantize(int value, int bits, bool isSigned) {
  // Unsigned: 0 stays 0, the maximum maps to 0xFFFF, and other values to the middle of their step;
  // 512 with 10 bits gives (33554432 + 32768) >> 10 = 32800.
  if (!isSigned) {
    if (bits >= 15 || value == 0) return value;
    if (value == (1 << bits) - 1) return 0xFFFF;
    return ((value << 16) + 0x8000) >> bits;
  }
  // Signed: the magnitude is scaled toward 0x7FFF, with the largest magnitudes saturating there;
  // 256 with 10 bits gives (8388608 + 16384) >> 9 = 16416.
  if (bits >= 16) return value;
  const bool negative = value < 0;
  int magnitude = negative ? -value : value;
  if (magnitude == 0) {
    magnitude = 0;
  } else if (magnitude >= (1 << (bits - 1)) - 1) {
    magnitude = 0x7FFF;
  } else {
    magnitude = ((magnitude << 15) + 0x4000) >> (bits - 1);
  }
  return negative ? -magnitude : magnitude;
}

// The interpolated 16-bit value scaled to a half float's bits, then to 0 … 255 (clamped to 0 … 1).
uint8_t HalfToByte(int value, bool isSigned) {
  int half;
  if (isSigned) {
    // The magnitude is scaled by 31 / 32 for signed data and 31 / 64 for unsigned, giving
    // half-float bit patterns; unsigned 0xFFFF gives 0x7BFF.
    half = value < 0 ? 0x8000 | ((-value * 31) >> 5) : (value * 31) >> 5;
  } else {
    half = (value * 31) >> 6;
  }
  // Values below zero, which only signed data has, become 0.
  if ((half & 0x8000) != 0) return 0;  // negative
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  // Exponent 15 is 1.0 in half-float bias, so 0x7BFF (exponent 30) gives 255.
  if (exponent >= 15) return 255;  // 1.0 and above
  // value = mantissa × 2^(exponent − 25) (with the hidden bit for normal numbers).
  const double v = exponent == 0
                       ? mantissa / 16777216.0
                       : (1024 + mantissa) / 1024.0 / static_cast<double>(1 << (15 - exponent));
  // Adding 0.5 rounds; half 0x3800 (exponent 14) is 0.5 and gives 128.
  return static_cast<uint8_t>(v * 255.0 + 0.5);
}

}  // namespace

void DecodeBc6h(const uint8_t* block, bool isSigned, BlockPixels out) {
  BlockBits bits(block);
  const Bc6hMode* m = FindBc6hMode(bits);
  // A reserved mode gives opaque black.
  if (m == nullptr) {
    for (int i = 0; i < 16; ++i) {
      out[i][0] = out[i][1] = out[i][2] = 0;
      out[i][3] = 255;
    }
    return;
  }
  int fields[kEnd] = {};
  // Each run is ORed in at its own bit offset, so a field stored in several pieces is put back
  // together; the runs are read in the order the table lists them.
  for (const Run* run = m->runs; run->field != kEnd; ++run) {
    fields[run->field] |= static_cast<int>(bits.Take(run->count)) << run->first;
  }
  // End points [subset × 2 + end][channel], from w (the base) and x, y, z.
  const int ends = m->twoSubsets ? 4 : 2;
  int endpoints[4][3];
  for (int c = 0; c < 3; ++c) {
    // The Field enum groups w, x, y, z for each channel, so RW + 4 × c is the channel's w and
    // adding e selects x, y or z.
    const int w = fields[RW + 4 * c];
    endpoints[0][c] = isSigned ? SignExtend(w, m->endpointBits) : w;
    for (int e = 1; e < ends; ++e) {
      int v = fields[RW + 4 * c + e];
      if (m->transformed) {
        // Differences are sign-extended at their own width, added to w and wrapped to the end
        // point width; with 10 bits, w = 1000 and the 5-bit difference 0b11110 (−2) give 998.
        v = (w + SignExtend(v, m->deltaBits[c])) & ((1 << m->endpointBits) - 1);
      }
      endpoints[e][c] = isSigned ? SignExtend(v, m->endpointBits) : v;
    }
    for (int e = 0; e < ends; ++e)
      endpoints[e][c] = Unquantize(endpoints[e][c], m->endpointBits, isSigned);
  }
  // Only two-subset modes fill D; for the others it stays 0, and SubsetOf ignores it when there is
  // one subset.
  const int partition = fields[D];
  // Two subsets use 3-bit indices and one subset uses 4-bit indices, each anchor one bit shorter.
  const int indexBits = m->twoSubsets ? 3 : 4;
  const int subsets = m->twoSubsets ? 2 : 1;
  const int* weights = WeightsOf(indexBits);
  for (int i = 0; i < 16; ++i) {
    const int index =
        static_cast<int>(bits.Take(indexBits - (IsAnchor(subsets, partition, i) ? 1 : 0)));
    const int s = SubsetOf(subsets, partition, i);
    for (int c = 0; c < 3; ++c) {
      const int a = endpoints[2 * s][c], b = endpoints[2 * s + 1][c];
      // The same rounding as Interpolate8, applied on the 16-bit scale before conversion to a
      // byte.
      const int v = ((64 - weights[index]) * a + weights[index] * b + 32) >> 6;
      out[i][c] = HalfToByte(v, isSigned);
    }
    // BC6H has no alpha, so every pixel is opaque.
    out[i][3] = 255;
  }
}

}  // namespace qv::dds
