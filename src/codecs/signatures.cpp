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
  in.Seek(0);
  return in.Size() >= n && in.Read(out, n);
}

bool StartsWith(ByteReader& in, int64_t need, const char* text) {
  std::vector<uint8_t> b(static_cast<size_t>(need));
  return Head(in, b.data(), need) && std::memcmp(b.data(), text, std::strlen(text)) == 0;
}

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
  const bool big = version == 43 && !anyVersion;
  if (!anyVersion && version != 42 && version != 43) return false;
  uint64_t offset;
  if (big) {
    if (!Head(in, h, 16) || U16(h + 4, *le) != 8) return false;
    offset = U64(h + 8, *le);
  } else {
    offset = U32(h + 4, *le);
  }
  const int64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12;
  if (offset < 8 || offset > static_cast<uint64_t>(in.Size()) ||
      !in.Seek(static_cast<int64_t>(offset))) {
    return false;
  }
  uint8_t c[8];
  if (!in.Read(c, countSize)) return false;
  const uint64_t count = big ? U64(c, *le) : U16(c, *le);
  if (count == 0 || count > static_cast<uint64_t>(in.Remaining() / entrySize)) return false;
  entries->clear();
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t e[20];
    if (!in.Read(e, entrySize)) return false;
    IfdEntry entry{U16(e, *le), U16(e + 2, *le), big ? U64(e + 4, *le) : U32(e + 4, *le), 0};
    const uint8_t* value = e + (big ? 12 : 8);
    entry.value = entry.type == 3 ? U16(value, *le) : U32(value, *le);
    entries->push_back(entry);
  }
  return true;
}

const IfdEntry* FindTag(const std::vector<IfdEntry>& entries, uint16_t tag) {
  for (const IfdEntry& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

bool IsIconDirectory(ByteReader& in, uint16_t type) {
  uint8_t h[6];
  if (!Head(in, h, 6)) return false;
  const uint16_t count = U16(h + 4, true);
  if (U16(h, true) != 0 || U16(h + 2, true) != type || count == 0) return false;
  const int64_t directoryEnd = 6 + 16 * int64_t{count};
  if (directoryEnd > in.Size()) return false;
  for (int i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!in.Read(e, 16)) return false;
    const uint32_t size = U32(e + 8, true), offset = U32(e + 12, true);
    if (size == 0 || offset < directoryEnd || offset >= in.Size()) return false;
    if (type == 1) {
      // Icons: planes 0 or 1 and a known bit count (cursors keep their hot spot there).
      const uint16_t planes = U16(e + 4, true), bits = U16(e + 6, true);
      if (planes > 1) return false;
      if (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 &&
          bits != 24 && bits != 32) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool IsJfifStreamHeader(ByteReader& in) {
  return StartsWith(in, 12, "JFIF");
}

bool IsPcxStreamHeader(ByteReader& in) {
  if (StartsWith(in, 12, "PCX2")) return true;
  uint8_t h[4];
  return Head(in, h, 4) && std::memcmp(h, "PCX\0", 4) == 0;
}

bool IsTiffStreamHeader(ByteReader& in) {
  return StartsWith(in, 12, "TIFF");
}

bool IsGif(ByteReader& in) {
  return StartsWith(in, 13, "GIF");
}

bool IsPcx(ByteReader& in) {
  uint8_t h[128];
  return Head(in, h, 128) && h[0] == 10 && h[1] <= 5;
}

bool IsHdPhoto(ByteReader& in) {
  bool le;
  std::vector<IfdEntry> entries;
  if (!ReadFirstIfd(in, true, true, &le, &entries)) return false;
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321}) {
    if (FindTag(entries, tag) == nullptr) return false;
  }
  return true;
}

TiffKind ClassifyTiff(ByteReader& in) {
  TImTIFFIFDReader ifd;
  if (!ifd.ReadHeader(in, 0) || !ifd.LoadIFD(ifd.FirstIFDOffset()) || ifd.Count() == 0) {
    return TiffKind::kNotTiff;
  }
  const int width = ifd.FindTag(256);
  const int height = ifd.FindTag(257);
  if (width < 0 || height < 0) return TiffKind::kNotTiff;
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
  if (ifd.HasTag(330) && ifd.HasTag(37398) && ifd.ElementInt(width, 0) < 200 &&
      ifd.ElementInt(height, 0) < 200) {
    return TiffKind::kRawVariant;
  }
  return TiffKind::kTiff;
}

bool IsRawHeader(ByteReader& in) {
  uint8_t h[16];
  if (in.Size() <= 16 || !Head(in, h, 16)) return false;
  const bool order = (h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M');
  if (order && ((h[2] == 'R' && h[3] == 'O') || (h[2] == 'O' && h[3] == 'R') ||
                (h[2] == 'R' && h[3] == 'S'))) {
    return true;
  }
  if (std::memcmp(h, "FUJIFILM", 8) == 0) return true;
  if (std::memcmp(h + 1, "MRM", 3) == 0) return true;
  if (order && h[8] == 'C' && h[9] == 'R') return true;
  return order && h[6] == 'H' && std::memcmp(h + 11, "CDR", 3) == 0;
}

bool IsDicom(ByteReader& in) {
  uint8_t h[132];
  return Head(in, h, 132) && std::memcmp(h + 128, "DICM", 4) == 0;
}

bool IsIcon(ByteReader& in) {
  return IsIconDirectory(in, 1);
}
bool IsCursor(ByteReader& in) {
  return IsIconDirectory(in, 2);
}

bool IsTga(ByteReader& in) {
  uint8_t h[18];
  if (!Head(in, h, 18)) return false;
  const uint8_t mapType = h[1], type = h[2], entrySize = h[7], depth = h[16], descriptor = h[17];
  const uint16_t mapLength = U16(h + 5, true), width = U16(h + 12, true),
                 height = U16(h + 14, true);
  if (mapType > 1 || width == 0 || height == 0 || (descriptor & 0xC0) != 0) return false;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  if ((type == 1 || type == 9) && mapType != 1) return false;
  if (depth != 1 && depth != 4 && depth != 8 && depth != 15 && depth != 16 && depth != 24 &&
      depth != 32) {
    return false;
  }
  if (mapType == 1 && entrySize != 15 && entrySize != 16 && entrySize != 24 && entrySize != 32) {
    return false;
  }
  // The header, the image id and the colour map must fit in the file.
  const int64_t mapBytes = mapType == 1 ? int64_t{mapLength} * ((entrySize + 7) / 8) : 0;
  return 18 + h[0] + mapBytes <= in.Size();
}

bool IsPxm(ByteReader& in) {
  uint8_t h[1024];
  in.Seek(0);
  const int64_t n = in.Peek(h, sizeof h);
  if (n < 3 || h[0] != 'P' || h[1] < '1' || h[1] > '6' || !std::isspace(h[2])) return false;
  // Width and height: two runs of digits separated by white space or comments.
  int numbers = 0;
  int64_t i = 2;
  while (i < n && numbers < 2) {
    if (h[i] == '#') {
      while (i < n && h[i] != '\n' && h[i] != '\r') ++i;
    } else if (std::isspace(h[i])) {
      ++i;
    } else if (std::isdigit(h[i])) {
      while (i < n && std::isdigit(h[i])) ++i;
      ++numbers;
    } else {
      return false;
    }
  }
  return numbers == 2;
}

bool IsAvi(ByteReader& in) {
  uint8_t h[12];
  return Head(in, h, 12) && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0;
}

bool IsDcx(ByteReader& in) {
  uint8_t h[4];
  if (!Head(in, h, 4) || U32(h, true) != 0x3ADE68B1) return false;
  for (int i = 0; i < 1024; ++i) {
    const uint32_t offset = in.U32LE();
    if (in.Failed()) return false;
    if (offset == 0) break;
    if (offset >= in.Size()) return false;
  }
  return true;
}

bool IsWmf(ByteReader& in) {
  uint8_t h[18];
  if (!Head(in, h, 18)) return false;
  if (U32(h, true) == 0x9AC6CDD7) return true;
  const uint16_t type = U16(h, true), headerWords = U16(h + 2, true), version = U16(h + 4, true);
  return (type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300);
}

bool IsEmf(ByteReader& in) {
  uint8_t h[44];
  return Head(in, h, 44) && U32(h, true) == 1 && U32(h + 40, true) == 0x464D4520;
}

bool IsPsd(ByteReader& in) {
  uint8_t h[6];
  if (!Head(in, h, 6) || std::memcmp(h, "8BPS", 4) != 0) return false;
  const uint16_t version = U16(h + 4, false);
  return version == 1 || version == 2;
}

bool IsVof(ByteReader& in) {
  uint8_t h[4];
  return Head(in, h, 4) && std::memcmp(h, "VOF", 3) == 0 && std::isalpha(h[3]);
}

bool IsLyr(ByteReader& in) {
  return StartsWith(in, 13, "LAYEREDCANVAS");
}

bool IsAll(ByteReader& in) {
  uint8_t h[17];
  return Head(in, h, 17) && std::memcmp(h + 4, "LAYEREDCANVAS", 13) == 0;
}

int64_t FindJpegStart(ByteReader& in, int64_t window) {
  const int64_t start = in.Tell();
  std::vector<uint8_t> b(static_cast<size_t>(window + 2));
  const int64_t n = in.Peek(b.data(), window + 2);
  for (int64_t i = 0; i + 2 < n && i < window; ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return start + i;
  }
  return -1;
}

}  // namespace qv::signature
