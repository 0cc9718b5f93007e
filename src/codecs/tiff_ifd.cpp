/*
 * Reads and writes TIFF image file directories. Reading goes header, then directory, then entry
 * elements: ReadHeader fixes the byte order, the BigTIFF layout and the first offset, and LoadIFD
 * or LoadDirectory fill entries_ through ReadDirectory. The typed reads then find an entry by tag
 * and decode its elements from dataPos. Writing collects Items sorted by tag, and Write lays out
 * the directory, its out-of-line values, its data blocks and its sub-directories, patching their
 * offsets in afterwards. The rational and UTF-16 helpers serve both directions.
 */
#include "codecs/tiff_ifd.h"

#include "codecs/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "codecs/byte_writer.h"

// Unknown types give 0, and the readers treat such entries as having no readable data.
int TiffTypeSize(int type) {
  switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
      return 1;
    case kTiffShort:
    case kTiffSShort:
      return 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
    case kTiffIfd:
      return 4;
    case kTiffRational:
    case kTiffSRational:
    case kTiffDouble:
    case kTiffLong8:
    case kTiffSLong8:
    case kTiffIfd8:
      return 8;
    default:
      return 0;
  }
}

// ---- reading ------------------------------------------------------------------------------------

uint16_t TImTIFFIFDReader::U16(const uint8_t* p) const {
  // The byte order comes from the "II"/"MM" mark that ReadHeader found, so any read before
  // ReadHeader or ShareStructure uses the little-endian default.
  return qv::LoadU16(p, littleEndian_);
}

uint32_t TImTIFFIFDReader::U32(const uint8_t* p) const {
  return qv::LoadU32(p, littleEndian_);
}

uint64_t TImTIFFIFDReader::U64(const uint8_t* p) const {
  return qv::LoadU64(p, littleEndian_);
}

bool TImTIFFIFDReader::ReadAt(int64_t pos, void* out, int64_t count) const {
  // Written as count > Size - pos instead of pos + count > Size so that large values cannot
  // overflow the sum.
  if (pos < 0 || count < 0 || pos > stream_.Size() || count > stream_.Size() - pos) return false;
  return stream_.Seek(pos) && stream_.Read(out, count);
}

int64_t TImTIFFIFDReader::Position(uint64_t offset) const {
  // Guards base_ + offset against signed overflow. An offset that lands exactly at the end of the
  // stream is still returned, and the ReadAt that follows rejects it.
  if (offset > static_cast<uint64_t>(INT64_MAX - base_)) return -1;
  const int64_t pos = base_ + static_cast<int64_t>(offset);
  return pos <= stream_.Size() ? pos : -1;
}

bool TImTIFFIFDReader::ReadHeader(const qv::ByteReader& stream, int64_t basePosition) {
  stream_ = stream.Sub(0, stream.Size());
  base_ = basePosition;
  entries_.clear();
  directoryCount_ = 0;
  uint8_t h[16] = {};
  if (!ReadAt(base_, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I') {
    littleEndian_ = true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    littleEndian_ = false;
  } else {
    return false;
  }
  const uint16_t version = U16(h + 2);
  if (version == 42) {
    bigTiff_ = false;
    firstIFD_ = U32(h + 4);
    return true;
  }
  // A BigTIFF header is 16 bytes: the mark, 43, an offset size that must be 8, two bytes left
  // unchecked, then the 64-bit first offset.
  if (version != 43 || !ReadAt(base_, h, 16) || U16(h + 4) != 8) return false;
  bigTiff_ = true;
  firstIFD_ = U64(h + 8);
  return true;
}

void TImTIFFIFDReader::ShareStructure(const TImTIFFIFDReader& other) {
  stream_ = other.stream_.Sub(0, other.stream_.Size());
  base_ = other.base_;
  littleEndian_ = other.littleEndian_;
  bigTiff_ = other.bigTiff_;
  firstIFD_ = other.firstIFD_;
  entries_.clear();
  directoryCount_ = 0;
}

bool TImTIFFIFDReader::ReadDirectory(uint64_t offset, std::vector<Entry>* entries, uint64_t* next,
                                     uint64_t* count) const {
  const int64_t pos = Position(offset);
  if (pos < 0) return false;
  const int countSize = bigTiff_ ? 8 : 2;
  const int entrySize = bigTiff_ ? 20 : 12;
  uint8_t b[20];
  if (!ReadAt(pos, b, countSize)) return false;
  const uint64_t n = bigTiff_ ? U64(b) : U16(b);
  // The entries and the next offset must be in the stream.
  const int64_t entriesPos = pos + countSize;
  const int64_t room = stream_.Size() - entriesPos;
  // Rejects counts whose entries cannot all lie in the stream. For example, with 100 bytes, a
  // classic directory at 10 has 88 bytes after its count, so at most 7 entries of 12 bytes.
  if (n > static_cast<uint64_t>(room / entrySize)) return false;
  *count = n;
  const int64_t nextPos = entriesPos + static_cast<int64_t>(n) * entrySize;
  *next = 0;
  // A next offset that cannot be read leaves 0, which ends the directory chain instead of failing
  // the directory.
  if (ReadAt(nextPos, b, OffsetSize())) *next = bigTiff_ ? U64(b) : U32(b);
  if (entries == nullptr) return true;
  entries->clear();
  entries->reserve(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t at = entriesPos + static_cast<int64_t>(i) * entrySize;
    if (!ReadAt(at, b, entrySize)) return false;
    Entry e;
    e.tag = U16(b);
    e.type = U16(b + 2);
    e.count = bigTiff_ ? U64(b + 4) : U32(b + 4);
    const int valueField = bigTiff_ ? 12 : 8;
    e.valueOrOffset = bigTiff_ ? U64(b + valueField) : U32(b + valueField);
    const int size = TiffTypeSize(e.type);
    // The count limit keeps count × size from overflowing. Entries of unknown type, or whose data
    // fall outside the stream, keep dataPos -1.
    if (size > 0 && e.count <= static_cast<uint64_t>(INT64_MAX / size)) {
      const uint64_t bytes = e.count * static_cast<uint64_t>(size);
      // Data no larger than the offset field sit in the entry itself. For example, two SHORTs (4
      // bytes) are inline in classic TIFF, while three (6 bytes) are reached through the offset.
      if (bytes <= static_cast<uint64_t>(OffsetSize())) {
        e.dataPos = at + valueField;
      } else {
        const int64_t dataPos = Position(e.valueOrOffset);
        if (dataPos >= 0 && bytes <= static_cast<uint64_t>(stream_.Size() - dataPos)) {
          e.dataPos = dataPos;
        }
      }
    }
    entries->push_back(e);
  }
  return true;
}

bool TImTIFFIFDReader::LoadIFD(uint64_t offset) {
  entries_.clear();
  uint64_t count = 0;
  if (!ReadDirectory(offset, &entries_, &nextIFD_, &count)) {
    entries_.clear();
    return false;
  }
  ifdOffset_ = offset;
  return true;
}

bool TImTIFFIFDReader::LoadDirectory(int index) {
  entries_.clear();
  directoryCount_ = 0;
  std::set<uint64_t> seen;
  uint64_t offset = firstIFD_;
  bool loaded = false;
  // The set stops a chain that loops back. In A→B→A the walk ends at the second A, with
  // directoryCount_ 2.
  while (offset != 0 && seen.insert(offset).second) {
    uint64_t next = 0, count = 0;
    // Only the wanted directory has its entries read; the others are just counted. A negative
    // index never matches, so the result is false.
    const bool wanted = directoryCount_ == index;
    std::vector<Entry> entries;
    if (!ReadDirectory(offset, wanted ? &entries : nullptr, &next, &count) || count == 0) break;
    if (wanted) {
      entries_ = std::move(entries);
      ifdOffset_ = offset;
      nextIFD_ = next;
      loaded = true;
    }
    ++directoryCount_;
    offset = next;
  }
  return loaded;
}

bool TImTIFFIFDReader::LoadSubDirectory(uint16_t tag, TImTIFFIFDReader& sub, int element) const {
  const int i = FindTag(tag);
  if (i < 0 || element < 0 || static_cast<uint64_t>(element) >= EntryCount(i)) return false;
  const int64_t offset = ElementInt(i, static_cast<uint64_t>(element));
  // ElementInt gives 0 for an unreadable element, and offset 0 means no directory, so both are
  // refused.
  if (offset <= 0) return false;
  sub.ShareStructure(*this);
  return sub.LoadIFD(static_cast<uint64_t>(offset));
}

uint64_t TImTIFFIFDReader::EntryByteSize(int i) const {
  const int size = TiffTypeSize(EntryType(i));
  // Returns 0 when the product would overflow, as it does for unknown types.
  if (size == 0 || EntryCount(i) > UINT64_MAX / static_cast<uint64_t>(size)) return 0;
  return EntryCount(i) * static_cast<uint64_t>(size);
}

int TImTIFFIFDReader::FindTag(uint16_t tag) const {
  for (int i = 0; i < Count(); ++i) {
    if (entries_[static_cast<size_t>(i)].tag == tag) return i;
  }
  return -1;
}

bool TImTIFFIFDReader::ElementBytes(int i, uint64_t j, uint8_t* b) const {
  const Entry& e = EntryAt(i);
  const int size = TiffTypeSize(e.type);
  // For entries that loaded with a readable type, dataPos >= 0 already means all count × size
  // bytes lie in the stream, so j < count keeps this read inside them.
  if (e.dataPos < 0 || size == 0 || j >= e.count) return false;
  return ReadAt(e.dataPos + static_cast<int64_t>(j) * size, b, size);
}

int64_t TImTIFFIFDReader::ElementInt(int i, uint64_t j) const {
  const Entry& e = EntryAt(i);
  uint8_t b[8] = {};
  if (!ElementBytes(i, j, b)) return 0;
  switch (e.type) {
    case kTiffSByte:
      return static_cast<int8_t>(b[0]);
    case kTiffByte:
    case kTiffAscii:
    case kTiffUndefined:
      return b[0];
    case kTiffShort:
      return U16(b);
    case kTiffSShort:
      return static_cast<int16_t>(U16(b));
    case kTiffLong:
    case kTiffIfd:
      return U32(b);
    case kTiffSLong:
      return static_cast<int32_t>(U32(b));
    case kTiffLong8:
    case kTiffIfd8:
      // LONG8 values above INT64_MAX are clamped, while SLONG8 keeps its two's-complement meaning.
      return static_cast<int64_t>(std::min<uint64_t>(U64(b), INT64_MAX));
    case kTiffSLong8:
      return static_cast<int64_t>(U64(b));
    default: {
      const double v = ElementReal(i, j);
      // 9.2e18 lies just under 2^63, so the conversion cannot overflow. NaN fails the comparison
      // and gives 0.
      if (!(std::fabs(v) < 9.2e18)) return 0;
      // Rationals are rounded (e.g. 299/100 gives 3), while FLOAT and DOUBLE are truncated toward
      // zero.
      return e.type == kTiffRational || e.type == kTiffSRational ? std::llround(v)
                                                                 : static_cast<int64_t>(v);
    }
  }
}

double TImTIFFIFDReader::ElementReal(int i, uint64_t j) const {
  const Entry& e = EntryAt(i);
  uint8_t b[8] = {};
  if (!ElementBytes(i, j, b)) return 0;
  // This switch and the one in ElementInt hand each other only the types they do not decode.
  // Unknown types stop earlier in ElementBytes, so the two cannot call each other in a loop.
  switch (e.type) {
    case kTiffRational: {
      const uint32_t num = U32(b), den = U32(b + 4);
      return static_cast<double>(num) / (den == 0 ? 1.0 : static_cast<double>(den));
    }
    case kTiffSRational: {
      const auto num = static_cast<int32_t>(U32(b)), den = static_cast<int32_t>(U32(b + 4));
      return static_cast<double>(num) / (den == 0 ? 1.0 : static_cast<double>(den));
    }
    case kTiffFloat: {
      const uint32_t bits = U32(b);
      float f;
      // The bits are already in host order after U32, and memcpy reinterprets them as a float
      // without aliasing problems.
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case kTiffDouble: {
      const uint64_t bits = U64(b);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      return static_cast<double>(ElementInt(i, j));
  }
}

int64_t TImTIFFIFDReader::ReadInteger(uint16_t tag, int64_t defaultValue, uint64_t element) const {
  const int i = FindTag(tag);
  if (i < 0 || element >= EntryCount(i) || EntryAt(i).dataPos < 0) return defaultValue;
  return ElementInt(i, element);
}

double TImTIFFIFDReader::ReadRational(uint16_t tag, double defaultValue, uint64_t element) const {
  const int i = FindTag(tag);
  if (i < 0 || element >= EntryCount(i) || EntryAt(i).dataPos < 0) return defaultValue;
  return ElementReal(i, element);
}

std::vector<int64_t> TImTIFFIFDReader::ReadIntegers(uint16_t tag) const {
  std::vector<int64_t> values;
  const int i = FindTag(tag);
  if (i < 0 || EntryAt(i).dataPos < 0) return values;
  values.reserve(static_cast<size_t>(EntryCount(i)));
  for (uint64_t j = 0; j < EntryCount(i); ++j) values.push_back(ElementInt(i, j));
  return values;
}

std::vector<double> TImTIFFIFDReader::ReadReals(uint16_t tag) const {
  std::vector<double> values;
  const int i = FindTag(tag);
  if (i < 0 || EntryAt(i).dataPos < 0) return values;
  values.reserve(static_cast<size_t>(EntryCount(i)));
  for (uint64_t j = 0; j < EntryCount(i); ++j) values.push_back(ElementReal(i, j));
  return values;
}

bool TImTIFFIFDReader::ReadRawBytes(uint16_t tag, std::vector<uint8_t>& out) const {
  out.clear();
  const int i = FindTag(tag);
  if (i < 0 || EntryAt(i).dataPos < 0) return false;
  const uint64_t size = EntryByteSize(i);
  // dataPos >= 0 means the data are inside the stream.
  out.resize(static_cast<size_t>(size));
  if (!ReadAt(EntryAt(i).dataPos, out.data(), static_cast<int64_t>(size))) {
    out.clear();
    return false;
  }
  return true;
}

std::string TImTIFFIFDReader::ReadString(uint16_t tag, bool cutAtNul) const {
  std::vector<uint8_t> bytes;
  if (!ReadRawBytes(tag, bytes)) return {};
  std::string text(bytes.begin(), bytes.end());
  if (cutAtNul) {
    if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  }
  return text;
}

std::string TImTIFFIFDReader::ReadUcs2(uint16_t tag) const {
  std::vector<uint8_t> bytes;
  if (!ReadRawBytes(tag, bytes)) return {};
  std::vector<uint16_t> units;
  // An odd trailing byte is dropped. Each unit is taken low byte first, whatever the file's byte
  // order.
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    const auto unit = static_cast<uint16_t>(bytes[k] | bytes[k + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  return qv::Utf16ToUtf8(units);
}

// ---- writing ------------------------------------------------------------------------------------

struct TImTIFFIFDWriter::Item {
  uint16_t tag = 0;
  TImTiffType type = kTiffByte;
  uint64_t count = 0;
  std::vector<uint8_t> data;  // little-endian
  std::unique_ptr<TImTIFFIFDWriter> subDirectory;
  // Zero when the block has no length tag.
  uint16_t lengthTag = 0;  // data blocks: the tag that gets the block's length
  // Blocks are written after the data area, and their entry field is left 0 until Write patches
  // it.
  bool isBlock = false;
};

TImTIFFIFDWriter::TImTIFFIFDWriter() = default;
TImTIFFIFDWriter::~TImTIFFIFDWriter() = default;

namespace {

void PutLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  // Low byte first, keeping only the lowest `bytes` bytes. For example, 0x0102 with 2 gives 02 01.
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

}  // namespace

TImTIFFIFDWriter::Item& TImTIFFIFDWriter::Put(uint16_t tag, TImTiffType type, uint64_t count,
                                              std::vector<uint8_t> data) {
  // Removing first, then inserting at the lower bound, keeps entries_ sorted with at most one Item
  // per tag. Each Item sits behind its own unique_ptr, so the reference returned stays valid when
  // entries_ grows.
  Remove(tag);
  auto item = std::make_unique<Item>();
  item->tag = tag;
  item->type = type;
  item->count = count;
  item->data = std::move(data);
  auto at = std::lower_bound(entries_.begin(), entries_.end(), tag,
                             [](const std::unique_ptr<Item>& e, uint16_t t) { return e->tag < t; });
  return **entries_.insert(at, std::move(item));
}

void TImTIFFIFDWriter::AddInteger(uint16_t tag, TImTiffType type, int64_t value) {
  AddIntegers(tag, type, {value});
}

void TImTIFFIFDWriter::AddIntegers(uint16_t tag, TImTiffType type,
                                   const std::vector<int64_t>& values) {
  std::vector<uint8_t> data;
  const int size = TiffTypeSize(type);
  for (int64_t v : values) PutLE(data, static_cast<uint64_t>(v), size);
  Put(tag, type, values.size(), std::move(data));
}

void TImTIFFIFDWriter::AddRational(uint16_t tag, double value, bool isSigned) {
  AddRationals(tag, {value}, isSigned);
}

void TImTIFFIFDWriter::AddRationals(uint16_t tag, const std::vector<double>& values,
                                    bool isSigned) {
  std::vector<uint8_t> data;
  for (double v : values) {
    int64_t n = 0, d = 1;
    qv::ApproximateRational(v, isSigned, &n, &d);
    // Each element takes 8 bytes: the numerator, then the denominator.
    PutLE(data, static_cast<uint64_t>(n), 4);
    PutLE(data, static_cast<uint64_t>(d), 4);
  }
  Put(tag, isSigned ? kTiffSRational : kTiffRational, values.size(), std::move(data));
}

void TImTIFFIFDWriter::AddString(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  // The count includes the NUL, so "abc" gives 4.
  const uint64_t count = data.size();
  Put(tag, kTiffAscii, count, std::move(data));
}

void TImTIFFIFDWriter::AddUcs2(uint16_t tag, const std::string& utf8) {
  std::vector<uint8_t> data;
  for (uint16_t unit : qv::Utf8ToUtf16(utf8)) PutLE(data, unit, 2);
  PutLE(data, 0, 2);
  // The count is in bytes because the type is BYTE. For example, "é" gives E9 00 00 00 and count
  // 4.
  const uint64_t count = data.size();
  Put(tag, kTiffByte, count, std::move(data));
}

void TImTIFFIFDWriter::AddBytes(uint16_t tag, TImTiffType type, const std::vector<uint8_t>& bytes) {
  const int size = std::max(TiffTypeSize(type), 1);
  // Trailing bytes that do not fill an element are not counted. For example, 11 bytes of SHORT
  // give count 5.
  Put(tag, type, bytes.size() / static_cast<size_t>(size), bytes);
}

void TImTIFFIFDWriter::AddSubDirectory(uint16_t tag, std::unique_ptr<TImTIFFIFDWriter> directory) {
  // The four zero bytes fit inline, so Write stores them in the entry and later overwrites them
  // with the sub-directory's offset.
  Item& item = Put(tag, kTiffLong, 1, std::vector<uint8_t>(4, 0));
  item.subDirectory = std::move(directory);
}

void TImTIFFIFDWriter::AddDataBlock(uint16_t offsetTag, uint16_t lengthTag,
                                    std::vector<uint8_t> data) {
  // The length entry is a separate LONG entry holding the size of `data`.
  if (lengthTag != 0) AddInteger(lengthTag, kTiffLong, static_cast<int64_t>(data.size()));
  Item& item = Put(offsetTag, kTiffLong, 1, std::move(data));
  item.isBlock = true;
  item.lengthTag = lengthTag;
}

void TImTIFFIFDWriter::Remove(uint16_t tag) {
  std::erase_if(entries_, [tag](const std::unique_ptr<Item>& e) { return e->tag == tag; });
}

bool TImTIFFIFDWriter::Has(uint16_t tag) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [tag](const std::unique_ptr<Item>& e) { return e->tag == tag; });
}

int64_t TImTIFFIFDWriter::Write(qv::ByteWriter& out, int64_t base, uint32_t nextIFD,
                                int64_t* nextIFDPos) const {
  // Directories must start at an even offset from the base, so a pad byte may come first.
  if ((out.Tell() - base) & 1) out.U8(0);
  const int64_t start = out.Tell();
  const int64_t n = static_cast<int64_t>(entries_.size());
  // Directory, then the values that do not fit their entry, each at an even offset.
  int64_t dataPos = start + 2 + 12 * n + 4;
  std::vector<int64_t> valuePos(entries_.size(), -1);
  for (size_t k = 0; k < entries_.size(); ++k) {
    const Item& e = *entries_[k];
    if (e.isBlock || e.data.size() <= 4) continue;
    valuePos[k] = dataPos;
    dataPos += static_cast<int64_t>(e.data.size());
    // Every value in the data area is rounded up to an even end, so the next one starts on a word
    // boundary.
    dataPos += dataPos & 1;
  }
  // The check runs before any entry is written, so a data area beyond 32 bits fails early. Blocks
  // and sub-directories are checked later, as they are placed.
  if (dataPos - base > UINT32_MAX) return -1;
  out.U16LE(static_cast<uint16_t>(n));
  std::vector<int64_t> fieldPos(entries_.size());
  for (size_t k = 0; k < entries_.size(); ++k) {
    const Item& e = *entries_[k];
    out.U16LE(e.tag);
    out.U16LE(e.type);
    out.U32LE(static_cast<uint32_t>(e.count));
    fieldPos[k] = out.Tell();
    if (valuePos[k] >= 0) {
      out.U32LE(static_cast<uint32_t>(valuePos[k] - base));
    } else if (e.isBlock) {
      out.U32LE(0);
    } else {
      // Inline values are zero-padded to four bytes. For example, a SHORT 3 is stored as 03 00 00
      // 00.
      uint8_t field[4] = {};
      std::copy(e.data.begin(), e.data.end(), field);
      out.Write(field, 4);
    }
  }
  if (nextIFDPos != nullptr) *nextIFDPos = out.Tell();
  out.U32LE(nextIFD);
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (valuePos[k] < 0) continue;
    const Item& e = *entries_[k];
    // valuePos was rounded up to even in the layout pass, so at most one pad byte is needed here.
    if (out.Tell() < valuePos[k]) out.U8(0);  // the pad after a value of odd length
    out.Write(e.data.data(), static_cast<int64_t>(e.data.size()));
  }
  // Blocks and sub-directories, with their offsets patched into the entries.
  for (size_t k = 0; k < entries_.size(); ++k) {
    const Item& e = *entries_[k];
    int64_t at = -1;
    if (e.isBlock) {
      if ((out.Tell() - base) & 1) out.U8(0);
      at = out.Tell() - base;
      out.Write(e.data.data(), static_cast<int64_t>(e.data.size()));
    } else if (e.subDirectory) {
      // The recursive Write pads to even by itself and returns its offset from the same base.
      at = e.subDirectory->Write(out, base);
    } else {
      continue;
    }
    if (at < 0 || at > UINT32_MAX) return -1;
    const int64_t end = out.Tell();
    // The entry field is overwritten in place, then writing resumes at the end.
    out.Seek(fieldPos[k]);
    out.U32LE(static_cast<uint32_t>(at));
    out.Seek(end);
  }
  if (out.Tell() - base > UINT32_MAX) return -1;
  return start - base;
}

// ---- helpers ------------------------------------------------------------------------------------

namespace qv {

void ApproximateRational(double value, bool isSigned, int64_t* numerator, int64_t* denominator) {
  const int64_t maxNum = isSigned ? INT32_MAX : UINT32_MAX;
  const int64_t maxDen = isSigned ? INT32_MAX : UINT32_MAX;
  // Non-finite input, and negative input when unsigned, give 0/1.
  if (!std::isfinite(value) || (!isSigned && value < 0)) {
    *numerator = 0;
    *denominator = 1;
    return;
  }
  const bool negative = value < 0;
  double x = std::fabs(value);
  // Values at or above the largest numerator saturate to ±maxNum/1.
  if (x >= static_cast<double>(maxNum)) {
    *numerator = negative ? -maxNum : maxNum;
    *denominator = 1;
    return;
  }
  // Convergents h/k of the continued fraction of x, until within 5e-9 or out of range.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double rest = x;
  int64_t bestH = std::llround(x), bestK = 1;
  for (int step = 0; step < 64; ++step) {
    const double a = std::floor(rest);
    if (a > static_cast<double>(maxNum)) break;
    const auto ai = static_cast<int64_t>(a);
    const int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    // A convergent beyond 32 bits is discarded, and the last one in range stays the result.
    if (h2 > maxNum || k2 > maxDen) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    bestH = h1, bestK = k1;
    if (std::fabs(x - static_cast<double>(h1) / static_cast<double>(k1)) < 5e-9) break;
    const double frac = rest - a;
    // A near-zero fractional part means x is already matched, and this also avoids dividing by
    // almost zero.
    if (frac < 1e-15) break;
    rest = 1.0 / frac;
  }
  *numerator = negative ? -bestH : bestH;
  *denominator = bestK;
}

std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  // Encodes one code point in 1 to 4 UTF-8 bytes, by range.
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | cp >> 6));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | cp >> 12));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | cp >> 18));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
      // 0x1F600.
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

std::vector<uint16_t> Utf8ToUtf16(const std::string& text) {
  std::vector<uint16_t> out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    // Lead bytes that match no pattern keep U+FFFD with no continuation bytes, so exactly one byte
    // is consumed.
    uint32_t cp = 0xFFFD;
    int extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, extra = 3;
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) {
      if (i >= text.size() || (static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) {
        cp = 0xFFFD;
        // The break skips the ++i, so the offending byte is read again as the next lead byte.
        break;
      }
      cp = cp << 6 | (static_cast<uint8_t>(text[i]) & 0x3F);
    }
    // Code points above U+10FFFF and surrogate code points become U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // Code points beyond the BMP are split into a high and a low surrogate of 10 bits each.
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

}  // namespace qv
