// The places a bitmap's pixels can live, behind one small interface: a heap or page block, several
// page chunks when one block cannot be had, a temporary file mapped into memory, a desktop bitmap,
// or memory owned by the caller. TImBitmap decides sizes, formats and row order; a PixelStore only
// holds bytes and answers row addresses. Internal to the image layer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixel_format.h"

namespace qv {

class OsBitmap;
class TempPixelFile;

enum class StoreKind : uint8_t { kNone, kBlock, kSegments, kFile, kOs, kCaller };

// How the rows of a store are laid out: `height` rows of `rowLen` bytes; `rowOrder` 1 mirrors the
// row numbers.
struct RowLayout {
  int height = 0;
  int64_t rowLen = 0;
  uint8_t rowOrder = 0;
};

// Threshold above which a bitmap's pixels go to a temporary file when nobody set one: the global
// setting when it is 0 or more, else physical memory ÷ 1.1, else 32 MB.
int64_t DefaultMinFileSize();

class PixelStore {
 public:
  PixelStore();
  ~PixelStore();
  PixelStore(PixelStore&& other) noexcept;
  PixelStore& operator=(PixelStore&& other) noexcept;
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;

  // Zeroed memory or file space for `layout.height` rows of `layout.rowLen` bytes, at `location`
  // (imMemory or imFile), which is updated to where the store ended up:
  //   imFile and a total at most `minFileSize` → memory; imMemory and more → file;
  //   a file that cannot be made → memory; memory (one block, else segments) that cannot be had
  //   → file when the global settings allow it.
  // `memoryMode`: 0 heap, 1 pages, 2 heap for small blocks and pages for large ones.
  bool Allocate(const RowLayout& layout, TImLocation& location, int64_t minFileSize,
                uint8_t memoryMode);
  // A desktop bitmap of `depth` bits (1, 8, 24 or 32); 8-bit ones get a grey colour table when
  // `greyTable`. Fails when physical memory is known to be smaller than `total`.
  bool AllocateOs(int width, int height, int depth, bool greyTable, int64_t total);
  // Caller memory used in place and never freed.
  void Wrap(void* pixels);
  void Free();

  StoreKind Kind() const { return kind_; }
  bool IsNone() const { return kind_ == StoreKind::kNone; }
  bool IsSegmented() const { return !chunks_.empty(); }
  // The desktop bitmap while Kind() is kOs, else nullptr.
  OsBitmap* Os() const { return os_.get(); }
  // Bytes a row of the desktop bitmap takes (its own padding), or 0.
  int64_t OsRowLen() const;

  // Uniform row addressing: row r is at base + r × stride. Sets both to 0 when the rows are not
  // evenly spaced (segments) or there are none; Row then answers.
  void RowAddressing(const RowLayout& layout, uint8_t*& base, int64_t& stride) const;
  // Address of row `row` by the slow path (segments), or nullptr.
  uint8_t* Row(int row, const RowLayout& layout) const;

  // Copies the first min(heights) rows, min(row lengths) bytes each, from `source` into
  // `destination`; one copy of the whole mapping between two temporary files of the same layout.
  // Used when a bitmap changes size, moves to another kind of store or copies another bitmap.
  static void CopyRows(const PixelStore& source, const RowLayout& sourceLayout,
                       PixelStore& destination, const RowLayout& destinationLayout);

 private:
  bool AllocateBlock(int64_t total, uint8_t memoryMode);
  bool AllocateSegments(const RowLayout& layout);
  bool AllocateFile(int64_t total);

  StoreKind kind_ = StoreKind::kNone;
  uint8_t* block_ = nullptr;  // kBlock: start of the block (64-byte aligned); kCaller: the pixels
  std::vector<uint8_t*> chunks_;
  int rowsPerChunk_ = 0;
  std::unique_ptr<TempPixelFile> file_;
  std::unique_ptr<OsBitmap> os_;
};

}  // namespace qv
