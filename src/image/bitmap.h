// TImBitmap: the raster every other part works on.
//
// Pixels live in one of three places: process memory (one 64-byte aligned block with rows
// bottom-up, or several chunks when one block cannot be had), a temporary file mapped into memory
// (rows top-down), or a drawable desktop bitmap (for text and shapes drawn with a canvas). Every
// row address returned by Scanline stays valid until the store is reallocated, whatever the place.
// The stores themselves are in image/bitmap_storage.h; this class keeps the raster's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/bitmap_storage.h"
#include "image/icc.h"
#include "image/pixel_format.h"

class TIOParams;
class TImCanvas;
namespace qv {
class OsBitmap;
}  // namespace qv

// The row, size and format accessors every bitmap offers.
class TImBaseBitmap {
 public:
  virtual ~TImBaseBitmap() = default;
  virtual uint8_t* Scanline(int row) = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual void SetWidth(int width) = 0;
  virtual void SetHeight(int height) = 0;
  virtual TImPixelFormat PixelFormat() const = 0;
  virtual int64_t RowLen() const = 0;
  virtual TRGB* Palette() = 0;
  virtual TRGB PaletteEntry(int index) const = 0;
  virtual void SetPaletteEntry(int index, TRGB color) = 0;
  virtual int PaletteLength() const = 0;
  virtual int PaletteUsed() const = 0;
  virtual void SetPaletteUsed(int count) = 0;
  virtual bool Allocate(int width, int height, TImPixelFormat format) = 0;
};

class TImBitmap : public TImBaseBitmap {
 public:
  TImBitmap();
  TImBitmap(int width, int height, TImPixelFormat format);
  // A copy of a rectangle of `source` (clipped to it), with its palette and alpha channel.
  TImBitmap(const TImBitmap& source, int x, int y, int width, int height);
  ~TImBitmap() override;
  TImBitmap(const TImBitmap&) = delete;
  TImBitmap& operator=(const TImBitmap&) = delete;

  // --- size, format, storage -------------------------------------------------------------------
  // Gives the bitmap a (zeroed) store of the given size and format. Reallocates only when the size
  // or format differ or the store was never allocated. On failure Width and Height become 0.
  bool Allocate(int width, int height, TImPixelFormat format) override;
  // Allocates im24RGB filled with `color`, with an alpha channel filled with `alpha`.
  bool AllocateRGB(int width, int height, uint8_t alpha, TColor color);
  void Clear();
  bool IsEmpty() const;

  int Width() const override { return width_; }
  int Height() const override { return height_; }
  void SetWidth(int width) override;    // keeps the picture (left part / padding zeroed)
  void SetHeight(int height) override;  // keeps the picture (top part / padding zeroed)
  int BitCount() const override { return bitCount_; }
  int ChannelCount() const { return channelCount_; }
  int64_t RowLen() const override { return rowLen_; }
  TImPixelFormat PixelFormat() const override { return format_; }
  // Converts the pixels to `format` (no effect when equal). False when the store of the new
  // format cannot be allocated (or a desktop bitmap cannot make that conversion): the image then
  // keeps its pixels and format.
  void SetPixelFormat(TImPixelFormat format) { ConvertTo(format); }
  bool ConvertTo(TImPixelFormat format);
  // True when `allowed` is empty or holds the current format; otherwise, with `convert`, converts
  // to the first allowed format of the current format's preference list (else the highest allowed
  // format) and returns whether that conversion succeeded.
  bool EnsurePixelFormat(TImPixelFormatSet allowed, bool convert = true);

  TImLocation Location() const { return location_; }
  // Moves pixels, palette and alpha channel to another store (no effect on an empty bitmap other
  // than recording the place for the next Allocate).
  void SetLocation(TImLocation location);
  // Threshold above which Allocate puts pixels into a temporary file.
  int64_t MinFileSize() const { return minFileSize_; }
  void SetMinFileSize(int64_t bytes) { minFileSize_ = bytes; }
  // Row padding in bits (default 32). Changing it changes RowLen for the next Allocate.
  int RowAlign() const { return rowAlign_; }
  void SetRowAlign(int bits);
  // 0: Scanline(0) is the bottom row of a memory store; 1: row numbers are mirrored.
  uint8_t RowOrder() const { return rowOrder_; }
  void SetRowOrder(uint8_t order);
  // 0 heap, 1 pages, 2 heap for small blocks and pages for large ones.
  uint8_t MemoryMode = 2;
  // Access to a file store: bit 0 read, bit 1 write.
  uint8_t Access = 3;
  // 1: conversions to im1g use the mean threshold; 0: ordered dithering.
  uint8_t BWConversion = 1;
  // When high differs from low, im8g/im16g → im24RGB stretches [low, high] to 0 … 255 (once).
  double GreyRangeLow = 0;
  double GreyRangeHigh = 0;
  // True when the pixels live in several chunks instead of one block.
  bool IsSegmented() const { return store_.IsSegmented(); }
  // Bytes from Scanline(r) to Scanline(r + 1) when every row lies that far from the one before
  // (negative for rows stored bottom-up), so that libraries can take the rows in one go; 0 when
  // the store places its rows otherwise.
  int64_t RowStride() const { return stride_; }

  // --- rows ------------------------------------------------------------------------------------
  uint8_t* Scanline(int row) override {
    if (stride_ != 0) return base_ + static_cast<int64_t>(row) * stride_;
    return ScanlineSlow(row);
  }
  const uint8_t* Scanline(int row) const { return const_cast<TImBitmap*>(this)->Scanline(row); }
  // Address of `count` pixels starting at column `col` of `row` (bytes; for im1g the byte that
  // holds the pixel).
  uint8_t* PixelRun(int row, int col, int count);
  // Rows stay valid while the store lives, so locking only hands the row out; kept for callers
  // that hold several rows of one bitmap at a time.
  uint8_t* LockScanline(int row) { return Scanline(row); }
  void ReleaseScanline(int /*row*/) {}

  // --- palette ---------------------------------------------------------------------------------
  TRGB* Palette() override { return palette_.data(); }
  const TRGB* Palette() const { return palette_.data(); }
  TRGB PaletteEntry(int index) const override;
  void SetPaletteEntry(int index, TRGB color) override;  // out-of-range index: ignored
  int PaletteLength() const override { return static_cast<int>(palette_.size()); }
  void SetPaletteLength(int count);
  int PaletteUsed() const override { return paletteUsed_; }
  void SetPaletteUsed(int count) override { paletteUsed_ = count; }
  void CopyPaletteTo(TImBitmap& destination) const;

  // --- alpha -----------------------------------------------------------------------------------
  // The alpha channel, created (im8g, same size, all 255) when absent. nullptr on an alpha channel
  // itself or an empty bitmap.
  TImBitmap* AlphaChannel();
  TImBitmap* AlphaChannelIfAny() const { return alpha_.get(); }
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  uint8_t Alpha(int x, int y) const;
  void SetAlpha(int x, int y, uint8_t value);
  void FillAlpha(uint8_t value);
  // Frees the alpha channel; with `merge` (im24RGB only) first blends every pixel over `color`.
  void RemoveAlphaChannel(bool merge = false, TColor color = 0xFFFFFF);
  // `alpha` (im8g, same size) becomes the alpha channel.
  void ReplaceAlphaChannel(std::unique_ptr<TImBitmap> alpha);
  // Hands the alpha channel to the caller (creating it first when asked).
  std::unique_ptr<TImBitmap> DetachAlphaChannel(bool create = false);
  // On an alpha channel: every value is 255.
  bool AlphaFull = false;
  // This bitmap is another bitmap's alpha channel.
  bool IsAlpha() const { return isAlpha_; }

  // --- pixels ----------------------------------------------------------------------------------
  // Fills every pixel: grey and index formats take `value` as a level, im32f as a float, the colour
  // formats as a colour 0x00BBGGRR.
  void Fill(double value);
  TRGB Pixel(int x, int y) const;
  void SetPixel(int x, int y, TRGB color);
  // Copies a rectangle into `destination` (clipped to both bitmaps), with the alpha channel when
  // asked. Formats must match, except im1g into im24RGB.
  void CopyRectTo(TImBitmap& destination, int srcX, int srcY, int dstX, int dstY, int width,
                  int height, bool withAlpha = false) const;
  // Keeps the inclusive rectangle; parts outside the image take `fill` unless it is kNoFillColor.
  // False when the cropped image cannot be allocated (the image stays as it was).
  bool Crop(int left, int top, int right, int bottom, TColor fill = kNoFillColor);

  // Copies pixels, palette, profiles, alpha channel and settings of `source` (nullptr: no effect).
  void Assign(const TImBitmap* source, bool copyParams = true);
  // Copies pixels, palette and profile, but neither the alpha channel nor the settings.
  void AssignImage(const TImBitmap& source);
  // Moves the pixels, palette and alpha channel of `other` into this bitmap without copying;
  // `other` is left empty. Settings, profiles and parameters of this bitmap stay. Lets an
  // operation build its result in a new bitmap and hand it over.
  void TakePixelsFrom(TImBitmap& other);
  // Copies a desktop bitmap (1-, 8-, 24- or 32-bit) into this bitmap.
  void AssignOsBitmap(qv::OsBitmap& source);

  // Uses caller memory as the pixel store, without copying and without ever freeing it. Rows are
  // `RowLen` apart; rowOrder 0 means the first row in memory is the bottom row.
  void EncapsulateMemory(void* pixels, int width, int height, TImPixelFormat format,
                         uint8_t rowOrder);

  // Moves the pixels to a desktop bitmap and returns a drawing surface on it.
  TImCanvas* Canvas();
  // The desktop bitmap while Location() is imTBitmap, else nullptr.
  qv::OsBitmap* OsBitmapStore() const { return store_.Os(); }

  // --- profiles, parameters, notifications -----------------------------------------------------
  TImICC& ImageProfile() { return imageProfile_; }
  const TImICC& ImageProfile() const { return imageProfile_; }
  TImICC& DisplayProfile() { return displayProfile_; }
  // Per-bitmap I/O parameters, created on first request.
  TIOParams& Params();
  bool HasParams() const { return params_ != nullptr; }

  uint8_t Modified = 0;
  std::function<void()> OnChange;
  std::function<void(int percent)> OnProgress;
  // Marks the bitmap changed and raises OnChange. Called by every operation that changes pixels,
  // size, format, palette or alpha; callers that write rows directly call it when done.
  void Changed();

 private:
  bool AllocateStore();
  bool AllocateOs();
  void FreeStore();
  void SetGeometry(int width, int height, TImPixelFormat format);
  qv::RowLayout Layout() const { return qv::RowLayout{height_, rowLen_, rowOrder_}; }
  void UpdateRowAddressing();
  uint8_t* ScanlineSlow(int row);
  void Resize(int width, int height);
  void ConvertFromGeneric(TImBitmap& source);
  void ConvertToBW(TImBitmap& source);
  void ConvertToPaletteFromColor(TImBitmap& source);
  bool ConvertOsInPlace(TImPixelFormat format);
  void TakeStoreFrom(TImBitmap& other);

  // Pixel store (heap or page block, segments, temporary file, desktop bitmap, caller memory).
  qv::PixelStore store_;
  std::unique_ptr<TImCanvas> canvas_;
  // Uniform row addressing: Scanline(r) = base_ + r × stride_ (stride_ 0 means not uniform).
  uint8_t* base_ = nullptr;
  int64_t stride_ = 0;

  std::vector<TRGB> palette_;
  int paletteUsed_ = 256;
  std::unique_ptr<TImBitmap> alpha_;
  bool isAlpha_ = false;

  uint8_t rowOrder_ = 0;
  int64_t minFileSize_;
  int width_ = 0;
  int height_ = 0;
  int bitCount_ = 0;
  int channelCount_ = 0;
  int64_t rowLen_ = 0;
  TImPixelFormat format_ = imNone;
  TImLocation location_ = imFile;
  int rowAlign_ = 32;
  bool fullRealloc_ = true;

  TImICC imageProfile_;
  TImICC displayProfile_;
  std::unique_ptr<TIOParams> params_;
};
