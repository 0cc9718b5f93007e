/*
 * Allocates, addresses and releases the bytes behind one bitmap's pixels. Allocate picks memory or
 * a temporary file from the total size and the global settings, then tries one block, then page
 * chunks, then a file; AllocateOs and Wrap set up the two other kinds. One kind is live at a time,
 * recorded in kind_, and every allocating call runs Free first. RowAddressing and Row turn a
 * RowLayout into row addresses for each kind, and CopyRows moves pixels between two stores through
 * them.
 */
#include "image/bitmap_storage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/global_settings.h"
#include "platform/memory.h"
#include "platform/os_bitmap.h"
#include "platform/temp_file.h"

namespace qv {

namespace {

constexpr int64_t kHeapBlockMax = 1048575;    // MemoryMode 2: heap up to this size
constexpr int64_t kMinChunkBytes = 10485760;  // segments smaller than this are not worth it
constexpr int64_t kUnknownMemoryFileSize = 33554432;

}  // namespace

// Example with no global value set (a negative one): 8,800,000,000 bytes of physical memory give
// 8,000,000,000. A physical size of 0 or less counts as unknown.
int64_t DefaultMinFileSize() {
  const int64_t global = TImGlobalSettings::Instance().BitmapMinFileSize;
  if (global >= 0) return global;
  const int64_t physical = PhysicalMemoryBytes();
  if (physical <= 0) return kUnknownMemoryFileSize;
  return static_cast<int64_t>(static_cast<double>(physical) / 1.1);
}

PixelStore::PixelStore() = default;

PixelStore::~PixelStore() { Free(); }

PixelStore::PixelStore(PixelStore&& other) noexcept { *this = std::move(other); }

// Frees this store's own resources first, then takes the other's. The other is left as kNone with
// no chunks, so its destructor or a later Free releases nothing a second time.
PixelStore& PixelStore::operator=(PixelStore&& other) noexcept {
  if (this == &other) return *this;
  Free();
  kind_ = other.kind_;
  block_ = other.block_;
  chunks_ = std::move(other.chunks_);
  rowsPerChunk_ = other.rowsPerChunk_;
  file_ = std::move(other.file_);
  os_ = std::move(other.os_);
  other.kind_ = StoreKind::kNone;
  other.block_ = nullptr;
  other.chunks_.clear();
  other.rowsPerChunk_ = 0;
  return *this;
}

// Block and segment memory goes back through FreeBlock, and the rest only needs its owners reset.
// Free is therefore harmless on an empty store and may be called again.
void PixelStore::Free() {
  switch (kind_) {
    case StoreKind::kBlock:
      FreeBlock(block_);
      break;
    case StoreKind::kSegments:
      for (uint8_t* chunk : chunks_) FreeBlock(chunk);
      break;
    default:
      break;  // caller memory is never freed; the file and the desktop bitmap go below
  }
  block_ = nullptr;
  chunks_.clear();
  rowsPerChunk_ = 0;
  file_.reset();
  os_.reset();
  kind_ = StoreKind::kNone;
}

// Asks for 128 bytes beyond the pixels. Mode 2 example: a total of 1,048,000 makes a
// 1,048,128-byte request, within kHeapBlockMax, so the heap is tried first and pages only after it
// fails. A total of 1,048,500 makes 1,048,628 and goes straight to pages. Mode 0 tries the heap
// once, and mode 1 tries pages once.
bool PixelStore::AllocateBlock(int64_t total, uint8_t memoryMode) {
  const int64_t request = total + 128;
  BlockSource source = BlockSource::kHeap;
  if (memoryMode == 1 || (memoryMode == 2 && request > kHeapBlockMax)) {
    source = BlockSource::kPages;
  }
  void* block = qv::AllocateBlock(static_cast<size_t>(request), source);
  if (block == nullptr && memoryMode == 2 && source == BlockSource::kHeap) {
    block = qv::AllocateBlock(static_cast<size_t>(request), BlockSource::kPages);
  }
  if (block == nullptr) return false;
  block_ = static_cast<uint8_t*>(block);
  kind_ = StoreKind::kBlock;
  return true;
}

// Tries ever finer splits (4 chunks, then 8, 16 …) while there are fewer chunks than rows. Each
// try needs all of its chunks, or it frees them and moves on. Example: 1,000 rows of 40,000 bytes.
// Four chunks of 250 rows are 10,000,000 bytes each, under kMinChunkBytes but still tried. If they
// fail, 8 chunks of 125 rows are refused at once and the call fails.
bool PixelStore::AllocateSegments(const RowLayout& layout) {
  const int64_t height = layout.height;
  if (!TImGlobalSettings::Instance().AllowSegmentedMemory || height < 2) return false;
  for (int64_t chunkCount = 4; chunkCount < height; chunkCount *= 2) {
    const int64_t rowsPerChunk = (height + chunkCount - 1) / chunkCount;
    const int64_t chunkBytes = rowsPerChunk * layout.rowLen;
    if (chunkBytes < kMinChunkBytes && chunkCount > 4) return false;
    // Rounding the rows per chunk up can need fewer chunks than chunkCount. 10 rows in 4 chunks
    // give 3 rows each and 4 chunks, while 9 rows in 8 give 2 rows each and only 5 chunks.
    const int64_t needed = (height + rowsPerChunk - 1) / rowsPerChunk;
    std::vector<uint8_t*> chunks;
    bool ok = true;
    for (int64_t i = 0; i < needed; ++i) {
      void* chunk = qv::AllocateBlock(static_cast<size_t>(chunkBytes), BlockSource::kPages);
      if (chunk == nullptr) {
        ok = false;
        break;
      }
      chunks.push_back(static_cast<uint8_t*>(chunk));
    }
    if (ok) {
      chunks_ = std::move(chunks);
      rowsPerChunk_ = static_cast<int>(rowsPerChunk);
      kind_ = StoreKind::kSegments;
      return true;
    }
    for (uint8_t* chunk : chunks) FreeBlock(chunk);
  }
  return false;
}

// On failure the half-made file is destroyed with its unique_ptr and the store stays kNone.
bool PixelStore::AllocateFile(int64_t total) {
  auto file = std::make_unique<TempPixelFile>();
  if (!file->Create(TImGlobalSettings::Instance().TempFolder, total)) return false;
  file_ = std::move(file);
  kind_ = StoreKind::kFile;
  return true;
}

// Example: with minFileSize 10,000,000, 2,000 rows of 6,000 bytes (12,000,000) asked for at
// imMemory move to imFile. The same rows asked for at imFile with minFileSize 20,000,000 move to
// imMemory.
bool PixelStore::Allocate(const RowLayout& layout, TImLocation& location, int64_t minFileSize,
                          uint8_t memoryMode) {
  Free();
  const int64_t total = layout.rowLen * layout.height;
  if (location == imFile && total <= minFileSize) location = imMemory;
  if (location == imMemory && total > minFileSize) location = imFile;

  if (location == imFile) {
    if (AllocateFile(total)) return true;
    location = imMemory;
  }
  // Only imMemory and imFile lead anywhere; any other location value fails here.
  if (location != imMemory) return false;
  // Beyond what memory can hold, segments would pass the kernel's overcommit check and end in
  // the out-of-memory killer once touched: such a store goes to a file.
  if (total <= TImGlobalSettings::Instance().MemoryByteLimit() &&
      (AllocateBlock(total, memoryMode) || AllocateSegments(layout))) {
    return true;
  }
  if (!TImGlobalSettings::Instance().FileFallback) return false;
  location = imFile;
  return AllocateFile(total);
}

// A physical size of 0 or less counts as unknown and does not stop the allocation.
bool PixelStore::AllocateOs(int width, int height, int depth, bool greyTable, int64_t total) {
  Free();
  const int64_t physical = PhysicalMemoryBytes();
  if (physical > 0 && physical < total) return false;
  auto os = std::make_unique<OsBitmap>();
  if (!os->Create(width, height, depth)) return false;
  if (greyTable) {
    uint32_t grey[256];
    // Each entry repeats i in its three low bytes, so index 128 becomes 0x808080, the same level
    // in every channel.
    for (uint32_t i = 0; i < 256; ++i) grey[i] = i * 0x010101u;
    os->SetColorTable(grey, 256);
  }
  os_ = std::move(os);
  kind_ = StoreKind::kOs;
  return true;
}

// The pointer is not owned: Free later drops it without releasing it.
void PixelStore::Wrap(void* pixels) {
  Free();
  block_ = static_cast<uint8_t*>(pixels);
  kind_ = StoreKind::kCaller;
}

int64_t PixelStore::OsRowLen() const { return os_ ? os_->BytesPerLine() : 0; }

void PixelStore::RowAddressing(const RowLayout& layout, uint8_t*& base, int64_t& stride) const {
  base = nullptr;
  stride = 0;
  const int64_t last = static_cast<int64_t>(std::max(layout.height - 1, 0));
  const int64_t rowLen = layout.rowLen;
  switch (kind_) {
    case StoreKind::kBlock:
    case StoreKind::kCaller:
      // Bottom-up, as a device-independent bitmap: row 0 is the last row of the block.
      if (layout.rowOrder == 1) {
        base = block_;
        stride = rowLen;
      } else {
        base = block_ + last * rowLen;
        stride = -rowLen;
      }
      break;
    case StoreKind::kFile:
      // Top-down in the file.
      if (layout.rowOrder == 1) {
        base = file_->Data() + last * rowLen;
        stride = -rowLen;
      } else {
        base = file_->Data();
        stride = rowLen;
      }
      break;
    case StoreKind::kOs: {
      // The desktop bitmap pads its rows its own way.
      const int64_t osRowLen = os_->BytesPerLine();
      if (layout.rowOrder == 1) {
        base = os_->Scanline(static_cast<int>(last));
        stride = -osRowLen;
      } else {
        base = os_->Scanline(0);
        stride = osRowLen;
      }
      break;
    }
    // Chunks are not evenly spaced, so base and stride stay 0 and callers use Row instead.
    case StoreKind::kSegments:
    case StoreKind::kNone:
      break;
  }
  // A store with no rows keeps the slow path, which answers nullptr.
  if (base == nullptr) stride = 0;
}

// Expects 0 ≤ row < layout.height. Example: with 250 rows per chunk and rowOrder 0, row 612 is in
// chunk 2, at 112 × rowLen bytes.
uint8_t* PixelStore::Row(int row, const RowLayout& layout) const {
  if (kind_ != StoreKind::kSegments || rowsPerChunk_ <= 0) return nullptr;
  const int r = layout.rowOrder == 1 ? layout.height - 1 - row : row;
  return chunks_[static_cast<size_t>(r / rowsPerChunk_)] +
         static_cast<int64_t>(r % rowsPerChunk_) * layout.rowLen;
}

void PixelStore::CopyRows(const PixelStore& source, const RowLayout& sourceLayout,
                          PixelStore& destination, const RowLayout& destinationLayout) {
  if (source.kind_ == StoreKind::kFile && destination.kind_ == StoreKind::kFile &&
      sourceLayout.height == destinationLayout.height &&
      sourceLayout.rowLen == destinationLayout.rowLen &&
      sourceLayout.rowOrder == destinationLayout.rowOrder) {
    // File to file: one copy of the whole mapping.
    std::memcpy(destination.file_->Data(), source.file_->Data(),
                static_cast<size_t>(sourceLayout.rowLen * sourceLayout.height));
    return;
  }
  // Otherwise each row address comes from RowAddressing when it gives a stride, else from Row, so
  // any two kinds can be mixed. A row that Row cannot place (nullptr) ends the copy early and
  // leaves the rest of the destination as it was.
  const int rows = std::min(sourceLayout.height, destinationLayout.height);
  const auto bytes = static_cast<size_t>(std::min(sourceLayout.rowLen, destinationLayout.rowLen));
  uint8_t* sourceBase = nullptr;
  uint8_t* destinationBase = nullptr;
  int64_t sourceStride = 0;
  int64_t destinationStride = 0;
  source.RowAddressing(sourceLayout, sourceBase, sourceStride);
  destination.RowAddressing(destinationLayout, destinationBase, destinationStride);
  for (int y = 0; y < rows; ++y) {
    const uint8_t* from = sourceStride != 0 ? sourceBase + static_cast<int64_t>(y) * sourceStride
                                            : source.Row(y, sourceLayout);
    uint8_t* to = destinationStride != 0
                      ? destinationBase + static_cast<int64_t>(y) * destinationStride
                      : destination.Row(y, destinationLayout);
    if (from == nullptr || to == nullptr) return;
    std::memcpy(to, from, bytes);
  }
}

}  // namespace qv
