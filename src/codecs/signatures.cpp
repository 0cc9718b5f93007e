/*
 * Content probes that test the first bytes of a reader against fixed signatures for several
 * formats. Head and StartsWith always read from offset 0 and fail on input that is too short.
 * ReadFirstIfd parses the header and first directory of a TIFF-like file into IfdEntry values, and
 * FindTag looks those up for IsHdPhoto. ClassifyTiff instead uses the TIFF directory reader.
 * FindJpegStart alone works from the current position, scanning a window ahead of it.
 */
#include "codecs/signatures.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "codecs/byte_order.h"
#include "codecs/byte_reader.h"
#include "codecs/tiff_ifd.h"

namespace qv::signature {

namespace {

// The first `n` bytes of the input, or false when it is shorter.
bool Head(ByteReader& in, uint8_t* out, int64_t n) {
  // The Seek result is not checked; the Size test that follows guards short input.
  in.Seek(0);
  return in.Size() >= n && in.Read(out, n);
}

// It needs `need` bytes present but compares only strlen(text): "JFIF" with need 12 requires 12
// bytes and checks 4.
bool StartsWith(ByteReader& in, int64_t need, const char* text) {
  std::vector<uint8_t> b(static_cast<size_t>(need));
  return Head(in, b.data(), need) && std::memcmp(b.data(), text, std::strlen(text)) == 0;
}

// These wrappers pick the byte order through `le` and pass through to the byte_order loaders.
uint16_t U16(const uint8_t* p, bool le) {
  return LoadU16(p, le);
}
uint32_t U32(const uint8_t* p, bool le) {
  return LoadU32(p, le);
}
uint64_t U64(const uint8_t* p, bool le) {
  return LoadU64(p, le);
}

// One entry of a TIFF directory: tag, type, count and the first value when it is a short or a
// long held in the entry.
struct IfdEntry {
  uint16_t tag;
  uint16_t type;
  uint64_t count;
  uint32_t value;
};

// The first directory of an HD Photo file (a little-endian TIFF-like header with a version word
// of its own), or false when there is none that can be read. TIFF files proper go through the
// TIFF directory reader.
bool ReadFirstIfd(ByteReader& in, bool anyVersion, bool littleEndianOnly, bool* le,
                  std::vector<IfdEntry>* entries) {
  // 16 bytes hold a BigTIFF header; a classic header uses the first 8.
  uint8_t h[16];
  if (!Head(in, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I') {
    *le = true;
  } else if (h[0] == 'M' && h[1] == 'M' && !littleEndianOnly) {
    *le = false;
  } else {
    return false;
  }
  const uint16_t version = U16(h + 2, *le);
  // With anyVersion the version word is not checked, and 43 is read with the classic 32-bit
  // layout.
  const bool big = version == 43 && !anyVersion;
  if (!anyVersion && version != 42 && version != 43) return false;
  uint64_t offset;
  if (big) {
    // For the 64-bit layout the word at 4 must be 8, and the directory offset is the 64-bit value
    // at 8.
    if (!Head(in, h, 16) || U16(h + 4, *le) != 8) return false;
    offset = U64(h + 8, *le);
  } else {
    offset = U32(h + 4, *le);
  }
  const int64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  // An offset below 8 would point inside the header itself.
  if (offset < 8 || offset > static_cast<uint64_t>(in.Size()) ||
      !in.Seek(static_cast<int64_t>(offset))) {
    return false;
  }
  uint8_t c[8];
  if (!in.Read(c, countSize)) return false;
  const uint64_t count = big ? U64(c, *le) : U16(c, *le);
  // A zero count is refused, and the count is capped by the remaining bytes: with 100 bytes left
  // and 12-byte entries, at most 8 entries fit.
  if (count == 0 || count > static_cast<uint64_t>(in.Remaining() / entrySize)) return false;
  entries->clear();
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t e[20];
    if (!in.Read(e, entrySize)) return false;
    IfdEntry entry{U16(e, *le), U16(e + 2, *le), big ? U64(e + 4, *le) : U32(e + 4, *le), 0};
    const uint8_t* value = e + (big ? 12 : 8);
    // Type 3 reads 2 bytes of the value field; every other type reads 4, which is only the first
    // half of a BigTIFF 8-byte field.
    entry.value = entry.type == 3 ? U16(value, *le) : U32(value, *le);
    entries->push_back(entry);
  }
  return true;
}

// Returns the first entry with the tag, or null when none has it.
const IfdEntry* FindTag(const std::vector<IfdEntry>& entries, uint16_t tag) {
  for (const IfdEntry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

}  // namespace

bool IsJfifStreamHeader(ByteReader& in) {
  return StartsWith(in, 12, "JFIF");
}

bool IsPcxStreamHeader(ByteReader& in) {
  // Two forms are accepted: 12 bytes starting "PCX2", or exactly the 4 bytes "PCX" and a NUL.
  if (StartsWith(in, 12, "PCX2")) return true;
  uint8_t h[4];
  return Head(in, h, 4) && std::memcmp(h, "PCX\0", 4) == 0;
}

bool IsPcxHeader(ByteReader& in) {
  uint8_t h[128];
  // All 128 bytes must be present even though only the first two are tested.
  return Head(in, h, 128) && h[0] == 10 && h[1] <= 5;
}

bool IsTiffStreamHeader(ByteReader& in) {
  return StartsWith(in, 12, "TIFF");
}

bool IsHdPhoto(ByteReader& in) {
  bool le;
  std::vector<IfdEntry> entries;
  // anyVersion and littleEndianOnly are both set, so an "MM" file is refused and the version word
  // is ignored.
  if (!ReadFirstIfd(in, true, true, &le, &entries)) return false;
  // Every one of the five tags must be present in the first directory.
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321}) {
    if (FindTag(entries, tag) == nullptr) return false;
  }
  return true;
}

TiffKind ClassifyTiff(ByteReader& in) {
  TImTIFFIFDReader ifd;
  // A header that cannot be read, a directory that cannot be loaded, or an empty directory all
  // count as not TIFF.
  if (!ifd.ReadHeader(in, 0) || !ifd.LoadIFD(ifd.FirstIFDOffset()) || ifd.Count() == 0) {
    return TiffKind::kNotTiff;
  }
  const int width = ifd.FindTag(256);
  const int height = ifd.FindTag(257);
  if (width < 0 || height < 0) return TiffKind::kNotTiff;
  // The tag counts only with type byte and exactly 4 values.
  if (const int dng = ifd.FindTag(50706);
      dng >= 0 && ifd.EntryType(dng) == kTiffByte && ifd.EntryCount(dng) == 4) {
    return TiffKind::kRawVariant;
  }
  if (const int photometric = ifd.FindTag(262); photometric >= 0 &&
                                                ifd.EntryType(photometric) == kTiffShort &&
                                                ifd.EntryCount(photometric) == 1) {
    const int64_t value = ifd.ElementInt(photometric, 0);
    if (value == 32803 || value == 34892) return TiffKind::kRawVariant;
  }
  // The tests read the values of the width and height entries, so both must be below 200.
  if (ifd.HasTag(330) && ifd.HasTag(37398) && ifd.ElementInt(width, 0) < 200 &&
      ifd.ElementInt(height, 0) < 200) {
    return TiffKind::kRawVariant;
  }
  return TiffKind::kTiff;
}

bool IsRawHeader(ByteReader& in) {
  uint8_t h[16];
  // The input must be longer than 16 bytes, not merely equal to 16.
  if (in.Size() <= 16 || !Head(in, h, 16)) return false;
  const bool order = (h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M');
  if (order && ((h[2] == 'R' && h[3] == 'O') || (h[2] == 'O' && h[3] == 'R') ||
                (h[2] == 'R' && h[3] == 'S'))) {
    return true;
  }
  // The remaining tests are "FUJIFILM" at 0, "MRM" at 1, a byte order with "CR" at 8, or a byte
  // order with 'H' at 6 and "CDR" at 11.
  if (std::memcmp(h, "FUJIFILM", 8) == 0) return true;
  if (std::memcmp(h + 1, "MRM", 3) == 0) return true;
  if (order && h[8] == 'C' && h[9] == 'R') return true;
  return order && h[6] == 'H' && std::memcmp(h + 11, "CDR", 3) == 0;
}

bool IsDicom(ByteReader& in) {
  uint8_t h[132];
  return Head(in, h, 132) && std::memcmp(h + 128, "DICM", 4) == 0;
}

bool IsAvi(ByteReader& in) {
  uint8_t h[12];
  return Head(in, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
}

bool IsVof(ByteReader& in) {
  uint8_t h[4];
  // The fourth byte must be a letter.
  return Head(in, h, 4) && std::memcmp(h, "VOF", 3) == 0 && std::isalpha(h[3]);
}

bool IsLyr(ByteReader& in) {
  return StartsWith(in, 13, "LAYEREDCANVAS");
}

int64_t FindJpegStart(ByteReader& in, int64_t window) {
  const int64_t start = in.Tell();
  std::vector<uint8_t> b(static_cast<size_t>(window + 2));
  // n can be less than window + 2 near the end of the input.
  const int64_t n = in.Peek(b.data(), window + 2);
  // A match needs all three bytes inside what was peeked and must start below `window`: with a
  // window of 150, the last start tried is 149, using bytes 149 to 151. The result is absolute,
  // start + i.
  for (int64_t i = 0; i + 2 < n && i < window; ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return start + i;
  }
  return -1;
}

}  // namespace qv::signature
