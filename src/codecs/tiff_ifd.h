// TIFF image file directories: reading one directory of a TIFF structure (classic or BigTIFF,
// either byte order) and building one for writing (classic, little-endian). The TIFF codec reads
// and writes its pages with these; the EXIF block of JPEG files is the same structure, found at a
// base position inside a larger stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/byte_reader.h"

namespace qv {
class ByteWriter;
}

// Field types of TIFF entries.
enum TImTiffType : uint16_t {
  kTiffByte = 1,
  kTiffAscii = 2,
  kTiffShort = 3,
  kTiffLong = 4,
  kTiffRational = 5,
  kTiffSByte = 6,
  kTiffUndefined = 7,
  kTiffSShort = 8,
  kTiffSLong = 9,
  kTiffSRational = 10,
  kTiffFloat = 11,
  kTiffDouble = 12,
  kTiffIfd = 13,
  kTiffLong8 = 16,
  kTiffSLong8 = 17,
  kTiffIfd8 = 18,
};
// Bytes of one element of a field type (0 for unknown types).
int TiffTypeSize(int type);

// One directory of a TIFF structure. The reader never trusts the file: offsets outside the
// stream, counts whose data cannot be there and unknown types read as absent.
class TImTIFFIFDReader {
 public:
  struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint64_t valueOrOffset = 0;  // as stored (already in host order for the value field)
    int64_t dataPos = -1;        // position of the data in the stream, -1 when unreadable
  };

  TImTIFFIFDReader() = default;

  // Reads the header ("II" or "MM", then 42 or 43) at `basePosition` of `stream`. Every offset of
  // the structure counts from there. False when it is not a TIFF header.
  bool ReadHeader(const qv::ByteReader& stream, int64_t basePosition);
  // Takes the settings of another reader of the same structure (stream, base, byte order,
  // BigTIFF), without its entries: used for the sub-directories (EXIF, GPS, interoperability).
  void ShareStructure(const TImTIFFIFDReader& other);

  // Loads the directory at `offset` (relative to the base). False when it cannot be read.
  bool LoadIFD(uint64_t offset);
  // Loads directory number `index` of the chain from the first one. Sets DirectoryCount() to the
  // number of directories the walk saw (all of them when `index` is beyond the last). The walk
  // ends at a zero offset, a zero entry count, an unreadable directory or an offset already seen.
  bool LoadDirectory(int index);
  // Loads the directory a pointer tag (EXIF 34665, GPS 34853, interoperability 40965, SubIFDs
  // 330 with `element`) of this directory points to, into `sub`. False when absent or unreadable.
  bool LoadSubDirectory(uint16_t tag, TImTIFFIFDReader& sub, int element = 0) const;

  bool LittleEndian() const { return littleEndian_; }
  bool BigTiff() const { return bigTiff_; }
  int OffsetSize() const { return bigTiff_ ? 8 : 4; }
  int64_t BasePosition() const { return base_; }
  uint64_t FirstIFDOffset() const { return firstIFD_; }
  // Offset of the directory loaded last, and the next-directory offset stored after it.
  uint64_t IFDOffset() const { return ifdOffset_; }
  uint64_t NextIFDOffset() const { return nextIFD_; }
  int DirectoryCount() const { return directoryCount_; }
  const qv::ByteReader& Stream() const { return stream_; }

  // ---- entries of the loaded directory --------------------------------------------------------
  int Count() const { return static_cast<int>(entries_.size()); }
  const Entry& EntryAt(int i) const { return entries_[static_cast<size_t>(i)]; }
  int EntryType(int i) const { return EntryAt(i).type; }
  uint64_t EntryCount(int i) const { return EntryAt(i).count; }
  uint64_t EntryValueOrOffset(int i) const { return EntryAt(i).valueOrOffset; }
  // Bytes of the entry's data (count × element size), 0 for unknown types.
  uint64_t EntryByteSize(int i) const;
  // Index of the entry of `tag`, or -1.
  int FindTag(uint16_t tag) const;
  bool HasTag(uint16_t tag) const { return FindTag(tag) >= 0; }

  // Element `j` of entry `i` as an integer (a RATIONAL rounded, a float truncated); 0 when out of
  // range or unreadable.
  int64_t ElementInt(int i, uint64_t j) const;
  // Element `j` of entry `i` as a real number (rationals divided, a denominator 0 counting as 1).
  double ElementReal(int i, uint64_t j) const;

  // ---- tag reads with defaults ----------------------------------------------------------------
  int64_t ReadInteger(uint16_t tag, int64_t defaultValue, uint64_t element = 0) const;
  // RATIONAL / SRATIONAL (or any number type) as a real number.
  double ReadRational(uint16_t tag, double defaultValue, uint64_t element = 0) const;
  // Every element as an integer (empty when absent; counts beyond the stream read as absent).
  std::vector<int64_t> ReadIntegers(uint16_t tag) const;
  std::vector<double> ReadReals(uint16_t tag) const;
  // The entry's data bytes as stored. False when absent or unreadable.
  bool ReadRawBytes(uint16_t tag, std::vector<uint8_t>& out) const;
  // ASCII (or BYTE/UNDEFINED) data as text; with `cutAtNul` it ends at the first NUL byte.
  std::string ReadString(uint16_t tag, bool cutAtNul = true) const;
  // UCS-2 text (two bytes per character, low byte first) as UTF-8, ending at the first NUL
  // character.
  std::string ReadUcs2(uint16_t tag) const;

 private:
  uint16_t U16(const uint8_t* p) const;
  uint32_t U32(const uint8_t* p) const;
  uint64_t U64(const uint8_t* p) const;
  // The bytes of element `j` of entry `i` as stored (up to 8); false when unreadable.
  bool ElementBytes(int i, uint64_t j, uint8_t* b) const;
  // Reads `count` bytes at stream position `pos`; false when outside the stream.
  bool ReadAt(int64_t pos, void* out, int64_t count) const;
  // Position in the stream of `offset` relative to the base, or -1.
  int64_t Position(uint64_t offset) const;
  // Reads the entry count at `offset`, and with `entries` the entries; `next` gets the next
  // offset.
  bool ReadDirectory(uint64_t offset, std::vector<Entry>* entries, uint64_t* next,
                     uint64_t* count) const;

  mutable qv::ByteReader stream_;  // positioned by every read
  int64_t base_ = 0;
  bool littleEndian_ = true;
  bool bigTiff_ = false;
  uint64_t firstIFD_ = 0;
  uint64_t ifdOffset_ = 0;
  uint64_t nextIFD_ = 0;
  int directoryCount_ = 0;
  std::vector<Entry> entries_;
};

// Collects the entries of one directory and writes it as classic little-endian TIFF. Values of
// more than four bytes go into a data area that follows the directory. Sub-directories (EXIF,
// GPS, interoperability, a thumbnail's IFD 1 is a chained directory instead) are written after
// their parent and their offsets patched into the pointer entry.
class TImTIFFIFDWriter {
 public:
  TImTIFFIFDWriter();
  ~TImTIFFIFDWriter();
  TImTIFFIFDWriter(const TImTIFFIFDWriter&) = delete;
  TImTIFFIFDWriter& operator=(const TImTIFFIFDWriter&) = delete;

  // Adding a tag that is already there replaces it.
  void AddInteger(uint16_t tag, TImTiffType type, int64_t value);
  void AddIntegers(uint16_t tag, TImTiffType type, const std::vector<int64_t>& values);
  // Rationals approximated to within 5e-9 (RATIONAL for non-negative values unless `isSigned`).
  void AddRational(uint16_t tag, double value, bool isSigned = false);
  void AddRationals(uint16_t tag, const std::vector<double>& values, bool isSigned = false);
  // ASCII text with its terminating NUL.
  void AddString(uint16_t tag, const std::string& text);
  // UTF-8 text as UCS-2, low byte first, with a terminating NUL character (type BYTE, as the
  // Windows XP tags store it).
  void AddUcs2(uint16_t tag, const std::string& utf8);
  // Raw bytes of a given type (count = bytes ÷ element size).
  void AddBytes(uint16_t tag, TImTiffType type, const std::vector<uint8_t>& bytes);
  // A pointer entry (type LONG) to `directory`, written after this one.
  void AddSubDirectory(uint16_t tag, std::unique_ptr<TImTIFFIFDWriter> directory);
  // A block of data (a strip, a thumbnail) written after the directory, with its offset stored
  // as LONG in `offsetTag` and, unless 0, its length in `lengthTag`.
  void AddDataBlock(uint16_t offsetTag, uint16_t lengthTag, std::vector<uint8_t> data);
  void Remove(uint16_t tag);
  bool Has(uint16_t tag) const;
  bool Empty() const { return entries_.empty(); }

  // Writes the directory at the writer's position (padded to an even offset from `base`), its
  // data, its data blocks and its sub-directories. Offsets are relative to `base`. `nextIFD` is
  // the next-directory offset stored after the entries; its location goes to `*nextIFDPos` (a
  // writer position) when asked, so a chained directory can be linked in later. Returns the
  // directory's offset from `base`, or -1 when the structure would not fit 32-bit offsets.
  int64_t Write(qv::ByteWriter& out, int64_t base, uint32_t nextIFD = 0,
                int64_t* nextIFDPos = nullptr) const;

 private:
  struct Item;
  Item& Put(uint16_t tag, TImTiffType type, uint64_t count, std::vector<uint8_t> data);
  std::vector<std::unique_ptr<Item>> entries_;  // sorted by tag
};

namespace qv {

// The fraction n ÷ d (d > 0, both within 32 bits) closest to `value` found by continued fractions,
// within 5e-9 where 32 bits allow. Negative values only when `isSigned`.
void ApproximateRational(double value, bool isSigned, int64_t* numerator, int64_t* denominator);

// UTF-16 (host-order code units) to UTF-8 and back; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units);
std::vector<uint16_t> Utf8ToUtf16(const std::string& text);

}  // namespace qv
