/*
 * Implements TImBitmap: its geometry (width, height, format, bit and channel counts, row length)
 * is kept apart from the pixel store. `store_` holds the pixels in memory, in a file, in a desktop
 * bitmap or in a caller's buffer. `base_` and `stride_` cache the row addressing and must be
 * refreshed by UpdateRowAddressing after every change to the store or row order. SetRowAlign,
 * SetLocation, Resize, Crop and ConvertTo move the current store into a temporary with
 * TakeStoreFrom, Allocate a new one, and then copy or convert the rows back; SetLocation and
 * ConvertTo put the old store back if allocation fails. The alpha channel is a separate im8g
 * TImBitmap owned through `alpha_` and marked by `isAlpha_`. Each change ends in Changed. A set
 * fullRealloc_ makes the next Allocate build a new store even when the size and format are
 * unchanged.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/bw_convert.h"
#include "image/color_convert.h"
#include "image/global_settings.h"
#include "image/io_params.h"
#include "image/quantize.h"
#include "platform/os_bitmap.h"

namespace {

// Gathers what the row converters need: the palette, the grey stretch range, the global
// colour-management switch, and the image profile, but only when that profile is a valid CMYK one.
qv::RowConvertContext ContextOf(const TImBitmap& b) {
  qv::RowConvertContext c;
  c.palette = b.Palette();
  c.paletteLength = b.PaletteLength();
  c.greyLow = b.GreyRangeLow;
  c.greyHigh = b.GreyRangeHigh;
  c.colorManaged = TImGlobalSettings::Instance().ColorManagedConversion;
  if (b.ImageProfile().IsValid() && b.ImageProfile().ColorSpace() == kIccSigCmyk) {
    c.cmykProfile = &b.ImageProfile();
  }
  return c;
}

}  // namespace

qv::RowConvertContext qv::RowContextOf(const TImBitmap& bitmap) { return ContextOf(bitmap); }

const char* PixelFormatName(TImPixelFormat f) {
  static const char* const kNames[kPixelFormatCount] = {"imNone",  "im1g",     "im8p",   "im8g",
                                                        "im16g",   "im24RGB",  "im32f",  "imCMYK",
                                                        "imRGB48", "imCIELab", "im32RGB"};
  // The names follow the enum order; any value past the last format gives "?".
  return f < kPixelFormatCount ? kNames[f] : "?";
}

// ---- construction
// ---------------------------------------------------------------------------------

TImBitmap::TImBitmap() : minFileSize_(qv::DefaultMinFileSize()) {
  // Every bitmap starts with an sRGB display profile. Its minimum file size comes from
  // DefaultMinFileSize, and Allocate passes it to the store to choose between memory and file.
  displayProfile_.AssignSRGB();
}

TImBitmap::TImBitmap(int width, int height, TImPixelFormat format) : TImBitmap() {
  Allocate(width, height, format);
}

TImBitmap::TImBitmap(const TImBitmap& source, int x, int y, int width, int height) : TImBitmap() {
  // The rectangle is clipped to the source: with a source 100 wide, x = 90 and width = 20 give
  // width 10, and a rectangle lying fully outside leaves the new bitmap empty.
  x = std::max(x, 0);
  y = std::max(y, 0);
  width = std::min(width, source.Width() - x);
  height = std::min(height, source.Height() - y);
  if (width <= 0 || height <= 0) return;
  if (!Allocate(width, height, source.PixelFormat())) return;
  source.CopyPaletteTo(*this);
  paletteUsed_ = source.PaletteUsed();
  imageProfile_ = source.ImageProfile();
  // The pixels are copied with the source's alpha when it has one; the palette and profile are set
  // first, so a palette source keeps its colours.
  source.CopyRectTo(*this, x, y, 0, 0, width, height, source.HasAlphaChannel());
}

TImBitmap::~TImBitmap() {
  // The canvas is built on the store's desktop bitmap, so it goes before the store does.
  canvas_.reset();
  FreeStore();
}

void TImBitmap::Changed() {
  Modified = 1;
  if (OnChange) OnChange();
}

// ---- storage
// --------------------------------------------------------------------------------------

void TImBitmap::SetGeometry(int width, int height, TImPixelFormat format) {
  width_ = width;
  height_ = height;
  format_ = format;
  bitCount_ = PixelFormatBitCount(format);
  channelCount_ = PixelFormatChannelCount(format);
  // A negative row length is stored as 0, which makes IsEmpty true.
  const int64_t len = RowLength(width, bitCount_, rowAlign_);
  rowLen_ = len < 0 ? 0 : len;
}

void TImBitmap::FreeStore() {
  // The canvas must not outlive the store it draws into.
  canvas_.reset();
  store_.Free();
  base_ = nullptr;
  stride_ = 0;
}

void TImBitmap::UpdateRowAddressing() { store_.RowAddressing(Layout(), base_, stride_); }

uint8_t* TImBitmap::ScanlineSlow(int row) { return store_.Row(row, Layout()); }

uint8_t* TImBitmap::PixelRun(int row, int col, int /*count*/) {
  uint8_t* line = Scanline(row);
  if (line == nullptr) return nullptr;
  // Gives the byte that holds column `col`. In 24-bit, column 10 starts at byte 30; in im1g it is
  // byte 1, and the bit within that byte is left to the caller.
  return line + (static_cast<int64_t>(col) * bitCount_) / 8;
}

namespace {

// Raises the exception of a pixel format that a desktop bitmap cannot hold.
void RefuseOsFormat(TImPixelFormat format) {
  // Formats with no desktop counterpart throw; every other format passes through untouched.
  switch (format) {
    case im32f:
      throw EImException("im32f pixel format not allowed when ImBitmap.Location=imTBitmap");
    case imCMYK:
      throw EImException("imCMYK pixel format not allowed when ImBitmap.Location=imTBitmap");
    case imRGB48:
      throw EImException("imRGB48 pixel format not allowed when ImBitmap.Location=imTBitmap");
    case imCIELab:
      throw EImException("imCIELab pixel format not allowed when ImBitmap.Location=imTBitmap");
    default:
      break;
  }
}

}  // namespace

bool TImBitmap::AllocateOs() {
  RefuseOsFormat(format_);
  switch (format_) {
    case im16g:
      // A desktop bitmap has no 16-bit grey: it holds the image as 8-bit grey instead.
      SetGeometry(width_, height_, im8g);
      break;
    default:
      break;
  }
  int depth = 0;
  switch (format_) {
    case im1g:
      depth = 1;
      break;
    case im8p:
    case im8g:
      depth = 8;
      break;
    case im24RGB:
      depth = 24;
      break;
    case im32RGB:
      depth = 32;
      break;
    default:
      return false;
  }
  if (!store_.AllocateOs(width_, height_, depth, format_ == im8g, rowLen_ * height_)) return false;
  // The desktop bitmap sets its own row padding, so the row length is taken back from it.
  rowLen_ = store_.OsRowLen();
  return true;
}

bool TImBitmap::AllocateStore() {
  if (location_ == imTBitmap) return AllocateOs();
  return store_.Allocate(Layout(), location_, minFileSize_, MemoryMode);
}

bool TImBitmap::Allocate(int width, int height, TImPixelFormat format) {
  // Asking again for the same size and format keeps the pixels, unless fullRealloc_ forces a new
  // store.
  if (!fullRealloc_ && !store_.IsNone() && width == width_ && height == height_ &&
      format == format_) {
    Changed();
    return true;
  }
  alpha_.reset();
  FreeStore();

  // On failure the bitmap is left at 0 × 0, and the next Allocate is forced to build a store of
  // its own.
  auto fail = [this] {
    width_ = 0;
    height_ = 0;
    fullRealloc_ = true;
    Changed();
    return false;
  };
  if (width <= 0 || height <= 0 || format == imNone || format >= kPixelFormatCount) return fail();
  if (width > kMaxBitmapDimension || height > kMaxBitmapDimension) return fail();
  const int64_t rowLen = RowLength(width, PixelFormatBitCount(format), rowAlign_);
  if (rowLen <= 0) return fail();
  {
    // The machine's limits (the disk's is asked for only when memory is not enough).
    const TImGlobalSettings& settings = TImGlobalSettings::Instance();
    // Dividing the limits by the height avoids multiplying rowLen by the height. The request fails
    // only when it exceeds both limits: for example, 3000-byte rows × 1000 rows must fit within
    // one of them.
    if (rowLen > settings.MemoryByteLimit() / height &&
        rowLen > settings.BitmapByteLimit() / height) {
      return fail();
    }
  }

  // A palette image always has 256 entries, whatever it held before.
  if (format == im8p) palette_.resize(256);
  SetGeometry(width, height, format);
  if (!AllocateStore()) return fail();
  UpdateRowAddressing();
  // A newly allocated store holds no known alpha values, so AlphaFull is cleared.
  AlphaFull = false;
  fullRealloc_ = false;
  Changed();
  return true;
}

bool TImBitmap::AllocateRGB(int width, int height, uint8_t alpha, TColor color) {
  if (!Allocate(width, height, im24RGB)) return false;
  Fill(color);
  // AlphaChannel creates the channel (filled with 255), and FillAlpha then sets the value asked
  // for.
  AlphaChannel();
  FillAlpha(alpha);
  return true;
}

void TImBitmap::Clear() {
  alpha_.reset();
  FreeStore();
  width_ = 0;
  height_ = 0;
  fullRealloc_ = true;
  Changed();
}

bool TImBitmap::IsEmpty() const {
  // A bitmap with a size but no store (after Resize or ConvertTo on an empty one) also counts as
  // empty.
  return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0 ||
         store_.IsNone();
}

// Only the store and the geometry move; the palette, alpha channel, profile and parameters stay
// where they were. `other` is left at 0 × 0 with a forced full reallocation.
void TImBitmap::TakeStoreFrom(TImBitmap& other) {
  FreeStore();
  store_ = std::move(other.store_);
  base_ = other.base_;
  stride_ = other.stride_;
  width_ = other.width_;
  height_ = other.height_;
  bitCount_ = other.bitCount_;
  channelCount_ = other.channelCount_;
  rowLen_ = other.rowLen_;
  format_ = other.format_;
  location_ = other.location_;
  rowAlign_ = other.rowAlign_;
  rowOrder_ = other.rowOrder_;
  fullRealloc_ = false;

  other.base_ = nullptr;
  other.stride_ = 0;
  other.width_ = 0;
  other.height_ = 0;
  other.fullRealloc_ = true;
}

void TImBitmap::SetRowOrder(uint8_t order) {
  rowOrder_ = order;
  // The row order changes which row `base_` points at and the sign of the stride, so the
  // addressing is rebuilt.
  UpdateRowAddressing();
}

void TImBitmap::SetRowAlign(int bits) {
  // The alignment must be a positive whole number of bytes given in bits (8, 16, 32 …); any other
  // value, or the current one, is ignored.
  if (bits <= 0 || bits % 8 != 0 || bits == rowAlign_) return;
  // An empty store, a desktop store or a caller's store is not repacked: only the new row length
  // is recorded, and the next Allocate makes a store with it.
  if (IsEmpty() || store_.Kind() == qv::StoreKind::kOs ||
      store_.Kind() == qv::StoreKind::kCaller) {
    rowAlign_ = bits;
    SetGeometry(width_, height_, format_);
    fullRealloc_ = true;
    return;
  }
  // Repack the rows of the existing store with the new padding.
  TImBitmap old;
  old.TakeStoreFrom(*this);
  rowAlign_ = bits;
  location_ = old.location_;
  fullRealloc_ = true;
  if (!Allocate(old.width_, old.height_, old.format_)) return;
  // Each row is copied from the old padding into the new one.
  qv::PixelStore::CopyRows(old.store_, old.Layout(), store_, Layout());
}

void TImBitmap::SetLocation(TImLocation location) {
  // Asking for the current place does nothing only when there are pixels; an empty bitmap simply
  // records the new place.
  if (location == location_ && !IsEmpty()) return;
  // Refused before anything moves, so the pixels stay where they were.
  if (location == imTBitmap && !IsEmpty()) RefuseOsFormat(format_);
  if (IsEmpty()) {
    location_ = location;
    return;
  }
  TImBitmap old;
  old.TakeStoreFrom(*this);
  auto alpha = std::move(alpha_);
  fullRealloc_ = true;
  // Allocate would move between memory and file by the size rule; the caller chose the place.
  const int64_t savedMin = minFileSize_;
  // A minimum file size of INT64_MAX keeps the store in memory, and -1 sends it to a file, so
  // Allocate honours the requested place.
  if (location == imMemory) minFileSize_ = INT64_MAX;
  if (location == imFile) minFileSize_ = -1;
  location_ = location;
  const bool ok = Allocate(old.width_, old.height_, old.format_);
  minFileSize_ = savedMin;
  if (!ok) {
    // If allocation fails, the old store and alpha channel go back unchanged.
    TakeStoreFrom(old);
    alpha_ = std::move(alpha);
    return;
  }
  qv::PixelStore::CopyRows(old.store_, old.Layout(), store_, Layout());
  alpha_ = std::move(alpha);
  // The alpha channel follows to memory or a file, but never into a desktop bitmap.
  if (alpha_ && location != imTBitmap) alpha_->SetLocation(location);
  Changed();
}

void TImBitmap::EncapsulateMemory(void* pixels, int width, int height, TImPixelFormat format,
                                  uint8_t rowOrder) {
  alpha_.reset();
  FreeStore();
  // A null pointer, a zero or negative side, or imNone leaves an empty 0 × 0 bitmap.
  if (pixels == nullptr || width <= 0 || height <= 0 || format == imNone) {
    width_ = height_ = 0;
    Changed();
    return;
  }
  if (format == im8p) palette_.resize(256);
  SetGeometry(width, height, format);
  // The store is set to the caller's buffer; the geometry set just before says how its rows are
  // laid out.
  store_.Wrap(pixels);
  location_ = imMemory;
  rowOrder_ = rowOrder;
  fullRealloc_ = true;  // the next Allocate must make a store of our own
  UpdateRowAddressing();
  Changed();
}

TImCanvas* TImBitmap::Canvas() {
  if (format_ == imNone || IsEmpty()) {
    // An empty bitmap gets a store first (at least 1 × 1, im24RGB when it has no format), because
    // a canvas needs a desktop bitmap.
    Allocate(std::max(width_, 1), std::max(height_, 1), format_ == imNone ? im24RGB : format_);
  }
  if (location_ != imTBitmap) SetLocation(imTBitmap);
  // A store that did not become a desktop bitmap gives no canvas.
  if (store_.Kind() != qv::StoreKind::kOs) return nullptr;
  if (!canvas_) canvas_ = std::make_unique<TImCanvas>(*store_.Os(), rowOrder_ == 1);
  Changed();
  return canvas_.get();
}

TIOParams& TImBitmap::Params() {
  // The parameters are created on first use and tied to this bitmap.
  if (!params_) params_ = std::make_unique<TIOParams>(this);
  return *params_;
}

// ---- size changes
// ---------------------------------------------------------------------------------

void TImBitmap::Resize(int width, int height) {
  if (width == width_ && height == height_) return;
  // An empty bitmap records only the new size (negative sides become 0), and its store is made
  // later.
  if (IsEmpty()) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    SetGeometry(width_, height_, format_);
    fullRealloc_ = true;
    return;
  }
  TImBitmap old;
  old.TakeStoreFrom(*this);
  auto alpha = std::move(alpha_);
  fullRealloc_ = true;
  if (!Allocate(width, height, old.format_)) return;
  // The rows are copied from the old layout into the new size.
  qv::PixelStore::CopyRows(old.store_, old.Layout(), store_, Layout());
  if (alpha) {
    // The alpha channel is resized the same way, so it keeps matching the image.
    alpha->Resize(width, height);
    alpha_ = std::move(alpha);
  }
  Changed();
}

void TImBitmap::SetWidth(int width) {
  Resize(width, height_);
}
void TImBitmap::SetHeight(int height) {
  Resize(width_, height);
}

// ---- palette
// --------------------------------------------------------------------------------------

TRGB TImBitmap::PaletteEntry(int index) const {
  // An index outside the palette reads as black, TRGB{}.
  if (index < 0 || index >= static_cast<int>(palette_.size())) return TRGB{};
  return palette_[static_cast<size_t>(index)];
}

void TImBitmap::SetPaletteEntry(int index, TRGB color) {
  if (index < 0 || index >= static_cast<int>(palette_.size())) return;
  palette_[static_cast<size_t>(index)] = color;
  Changed();
}

void TImBitmap::SetPaletteLength(int count) {
  // Lengths are clamped to 0 … 65536; for example, -1 empties the palette.
  palette_.resize(static_cast<size_t>(std::clamp(count, 0, 65536)));
  Changed();
}

void TImBitmap::CopyPaletteTo(TImBitmap& destination) const {
  destination.palette_ = palette_;
  destination.Changed();
}

// ---- alpha
// ----------------------------------------------------------------------------------------

TImBitmap* TImBitmap::AlphaChannel() {
  // An alpha channel has no alpha channel of its own.
  if (isAlpha_) return nullptr;
  if (!alpha_) {
    if (IsEmpty()) return nullptr;
    auto alpha = std::make_unique<TImBitmap>();
    alpha->isAlpha_ = true;
    // The channel takes the image's place, except that the alpha of a desktop bitmap is kept in
    // the default place.
    if (location_ != imTBitmap) alpha->location_ = location_;
    if (!alpha->Allocate(width_, height_, im8g)) return nullptr;
    // A new channel starts fully opaque, so creating it leaves the picture's look unchanged.
    alpha->Fill(255);
    alpha_ = std::move(alpha);
    Changed();
  }
  return alpha_.get();
}

uint8_t TImBitmap::Alpha(int x, int y) const {
  // Outside the channel, or with none, every pixel reads as opaque.
  if (!alpha_ || x < 0 || y < 0 || x >= alpha_->width_ || y >= alpha_->height_) return 255;
  return alpha_->Scanline(y)[x];
}

void TImBitmap::SetAlpha(int x, int y, uint8_t value) {
  if (isAlpha_ || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  TImBitmap* alpha = AlphaChannel();
  if (alpha == nullptr) return;
  alpha->Scanline(y)[x] = value;
  // AlphaFull is only ever cleared here; writing 255 does not set it again.
  if (value != 255) alpha->AlphaFull = false;
  Changed();
}

void TImBitmap::FillAlpha(uint8_t value) {
  if (isAlpha_ || !alpha_) return;
  alpha_->Fill(value);
  Changed();
}

void TImBitmap::RemoveAlphaChannel(bool merge, TColor color) {
  if (isAlpha_ || !alpha_) return;
  // Merging works only on im24RGB. Every other format just loses the channel.
  if (merge && format_ == im24RGB && !alpha_->IsEmpty()) {
    const TRGB c = ColorToRGB(color);
    const int cb[3] = {c.b, c.g, c.r};
    for (int y = 0; y < height_; ++y) {
      uint8_t* p = Scanline(y);
      const uint8_t* a = alpha_->Scanline(y);
      for (int x = 0; x < width_; ++x) {
        const int av = a[x];
        if (av == 255) continue;
        for (int i = 0; i < 3; ++i) {
          // c + floor((p − c) × a / 256), modulo 256.
          const int diff = (p[3 * x + i] - cb[i]) * av;
          // The division rounds towards minus infinity for negative differences too. For example,
          // p = 200, c = 0, a = 128 gives 100. And p = 0, c = 255, a = 128 gives diff = -32640 and
          // step = -128, so the pixel becomes 127.
          const int step = diff >= 0 ? diff / 256 : -((-diff + 255) / 256);
          p[3 * x + i] = static_cast<uint8_t>((cb[i] + step) & 0xFF);
        }
      }
    }
  }
  alpha_.reset();
  Changed();
}

void TImBitmap::ReplaceAlphaChannel(std::unique_ptr<TImBitmap> alpha) {
  if (isAlpha_) return;
  // A replacement must be im8g and the same size as the image; a null pointer removes the channel.
  if (alpha && (alpha->format_ != im8g || alpha->width_ != width_ || alpha->height_ != height_)) {
    throw EImException("Invalid Alpha channel");
  }
  alpha_ = std::move(alpha);
  if (alpha_) {
    alpha_->isAlpha_ = true;
    // The new channel's own alpha channel, if any, is dropped, since an alpha channel has none.
    alpha_->alpha_.reset();
  }
  Changed();
}

std::unique_ptr<TImBitmap> TImBitmap::DetachAlphaChannel(bool create) {
  if (isAlpha_) return nullptr;
  if (create) AlphaChannel();
  auto alpha = std::move(alpha_);
  // The returned bitmap is no longer marked as alpha, so it can stand alone as an ordinary grey
  // image.
  if (alpha) alpha->isAlpha_ = false;
  Changed();
  return alpha;
}

// ---- pixels
// ---------------------------------------------------------------------------------------

void TImBitmap::Fill(double value) {
  // The pattern for one row is built once and copied into every row. The meaning of `value`
  // depends on the format: it is a bit for im1g, a sample for grey and palette images, and a
  // colour for the others. AlphaFull records whether the fill is the opaque value, which matters
  // when this bitmap is an alpha channel.
  if (IsEmpty()) return;
  const int w = width_;
  std::vector<uint8_t> pattern;  // one row's worth of pixel bytes
  switch (format_) {
    case im1g:
      // Any non-zero value sets every bit, the padding bytes included.
      pattern.assign(static_cast<size_t>(rowLen_), value != 0 ? 0xFF : 0x00);
      break;
    case im8p:
    case im8g: {
      const auto v = static_cast<uint8_t>(static_cast<int64_t>(value));
      pattern.assign(static_cast<size_t>(w), v);
      AlphaFull = v == 255;
      break;
    }
    case im16g: {
      const auto v = static_cast<uint16_t>(static_cast<int64_t>(value));
      pattern.resize(static_cast<size_t>(w) * 2);
      for (int x = 0; x < w; ++x) {
        pattern[2 * x] = static_cast<uint8_t>(v);
        pattern[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    }
    case im32f: {
      const auto v = static_cast<float>(value);
      pattern.resize(static_cast<size_t>(w) * 4);
      for (int x = 0; x < w; ++x) std::memcpy(&pattern[4 * x], &v, 4);
      AlphaFull = v == 1.0f;
      break;
    }
    case im32RGB: {
      const auto color = static_cast<uint32_t>(static_cast<int64_t>(value));
      const TRGB c = ColorToRGB(color);
      pattern.resize(static_cast<size_t>(w) * 4);
      for (int x = 0; x < w; ++x) {
        pattern[4 * x] = c.b;
        pattern[4 * x + 1] = c.g;
        pattern[4 * x + 2] = c.r;
        // Bits 24 to 31 of the colour value go into the fourth byte of each pixel.
        pattern[4 * x + 3] = static_cast<uint8_t>(color >> 24);
      }
      AlphaFull = c.r == 255 && c.g == 255 && c.b == 255;
      break;
    }
    default: {  // im24RGB, imCMYK, imRGB48, imCIELab: the colour in the pixel's own form
      const TRGB c = ColorToRGB(static_cast<uint32_t>(static_cast<int64_t>(value)));
      const uint8_t bgr[3] = {c.b, c.g, c.r};
      const int bytes = bitCount_ / 8;
      std::vector<uint8_t> one(static_cast<size_t>(bytes));
      // One pixel is converted into the format's own bytes (CMYK, 48-bit, Lab) through the same
      // path SetPixel uses, then repeated across the row.
      qv::BGRToRow(format_, bgr, one.data(), 1, ContextOf(*this));
      pattern.resize(static_cast<size_t>(w) * bytes);
      for (int x = 0; x < w; ++x)
        std::memcpy(&pattern[static_cast<size_t>(x) * bytes], one.data(), bytes);
      AlphaFull = c.r == 255 && c.g == 255 && c.b == 255;
      break;
    }
  }
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), pattern.data(), pattern.size());
  Changed();
}

TRGB TImBitmap::Pixel(int x, int y) const {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return TRGB{};
  const uint8_t* row = Scanline(y);
  uint8_t bgr[3];
  if (format_ == im1g) {
    // Bits run most significant first: x = 10 reads byte 1 with mask 0x20. A set bit reads as
    // white.
    const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    return TRGB{v, v, v};
  }
  qv::RowConvertContext context = ContextOf(*this);
  context.greyLow = context.greyHigh = 0;  // Pixel reports the stored value, unstretched
  qv::RowToBGR(format_, row + static_cast<int64_t>(x) * (bitCount_ / 8), bgr, 1, context);
  return TRGB{bgr[0], bgr[1], bgr[2]};
}

void TImBitmap::SetPixel(int x, int y, TRGB color) {
  if (IsEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* row = Scanline(y);
  const qv::GreyWeights w = qv::GreyWeights::Current();
  const uint8_t bgr[3] = {color.b, color.g, color.r};
  switch (format_) {
    case im1g:
      // A bit is set when the colour's grey by the current weights is 128 or more.
      if (w.Grey(color.r, color.g, color.b) >= 128) {
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
      }
      break;
    case im8p: {
      int best = 0, bestDistance = INT32_MAX;
      for (int i = 0; i < PaletteLength(); ++i) {
        const TRGB p = palette_[static_cast<size_t>(i)];
        const int d = (p.r - color.r) * (p.r - color.r) + (p.g - color.g) * (p.g - color.g) +
                      (p.b - color.b) * (p.b - color.b);
        // The nearest entry by squared RGB distance wins, and on a tie the lowest index is kept.
        if (d < bestDistance) {
          bestDistance = d;
          best = i;
        }
      }
      row[x] = static_cast<uint8_t>(best);
      break;
    }
    default:
      qv::BGRToRow(format_, bgr, row + static_cast<int64_t>(x) * (bitCount_ / 8), 1,
                   ContextOf(*this));
      break;
  }
  Changed();
}

namespace {

void CopyBitRun(const uint8_t* src, int srcX, uint8_t* dst, int dstX, int count) {
  // When both runs start on a byte boundary, whole bytes are copied at once and only the remainder
  // goes bit by bit: for 21 bits, 2 bytes are copied and then 5 bits.
  if ((srcX & 7) == 0 && (dstX & 7) == 0) {
    const int whole = count / 8;
    std::memcpy(dst + dstX / 8, src + srcX / 8, static_cast<size_t>(whole));
    srcX += whole * 8;
    dstX += whole * 8;
    count -= whole * 8;
  }
  for (int i = 0; i < count; ++i) {
    const int s = srcX + i, d = dstX + i;
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (d & 7));
    if (src[s >> 3] & (0x80 >> (s & 7))) {
      dst[d >> 3] |= mask;
    } else {
      dst[d >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

}  // namespace

void TImBitmap::CopyRectTo(TImBitmap& destination, int srcX, int srcY, int dstX, int dstY,
                           int width, int height, bool withAlpha) const {
  if (IsEmpty() || destination.IsEmpty()) return;
  // Negative offsets move the start and shorten the run.
  if (srcX < 0) {
    dstX -= srcX;
    width += srcX;
    srcX = 0;
  }
  if (srcY < 0) {
    dstY -= srcY;
    height += srcY;
    srcY = 0;
  }
  if (dstX < 0) {
    srcX -= dstX;
    width += dstX;
    dstX = 0;
  }
  if (dstY < 0) {
    srcY -= dstY;
    height += dstY;
    dstY = 0;
  }
  // The run is then cut to fit inside both bitmaps.
  width = std::min({width, width_ - srcX, destination.width_ - dstX});
  height = std::min({height, height_ - srcY, destination.height_ - dstY});
  if (width <= 0 || height <= 0) return;

  const TImPixelFormat from = format_, to = destination.format_;
  if (from == to && from == im1g) {
    for (int y = 0; y < height; ++y) {
      CopyBitRun(Scanline(srcY + y), srcX, destination.Scanline(dstY + y), dstX, width);
    }
  } else if (from == to) {
    const int bytes = bitCount_ / 8;
    for (int y = 0; y < height; ++y) {
      std::memcpy(destination.Scanline(dstY + y) + static_cast<int64_t>(dstX) * bytes,
                  Scanline(srcY + y) + static_cast<int64_t>(srcX) * bytes,
                  static_cast<size_t>(width) * bytes);
    }
  } else if (to != im1g && to != im8p) {
    // im1g into im24RGB (0/255), and any other pair through blue, green, red.
    const qv::RowConvertContext context = ContextOf(*this);
    const qv::RowConvertContext dstContext = ContextOf(destination);
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
    std::vector<uint8_t> bits;
    const int dstBytes = destination.bitCount_ / 8;
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = Scanline(srcY + y);
      if (from == im1g) {
        bits.assign(static_cast<size_t>((width + 7) / 8), 0);
        CopyBitRun(s, srcX, bits.data(), 0, width);
        qv::RowToBGR(im1g, bits.data(), bgr.data(), width, context);
      } else {
        qv::RowToBGR(from, s + static_cast<int64_t>(srcX) * (bitCount_ / 8), bgr.data(), width,
                     context);
      }
      qv::BGRToRow(to, bgr.data(),
                   destination.Scanline(dstY + y) + static_cast<int64_t>(dstX) * dstBytes, width,
                   dstContext);
    }
  } else {
    // Nothing is copied, the alpha channel included, and Changed is not called.
    return;  // into im1g or im8p needs a whole-image step; convert the source first
  }

  if (withAlpha && !destination.isAlpha_) {
    // The destination gets an alpha channel when either side has one. A source without alpha gives
    // opaque rows.
    if (alpha_ || destination.alpha_) {
      TImBitmap* dstAlpha = destination.AlphaChannel();
      if (dstAlpha != nullptr) {
        // AlphaFull stays true only when the destination's channel was full and the source's is
        // full or absent.
        const bool bothFull = dstAlpha->AlphaFull && (!alpha_ || alpha_->AlphaFull);
        for (int y = 0; y < height; ++y) {
          uint8_t* d = dstAlpha->Scanline(dstY + y) + dstX;
          if (alpha_) {
            std::memcpy(d, alpha_->Scanline(srcY + y) + srcX, static_cast<size_t>(width));
          } else {
            std::memset(d, 255, static_cast<size_t>(width));
          }
        }
        dstAlpha->AlphaFull = bothFull;
      }
    }
  }
  destination.Changed();
}

bool TImBitmap::Crop(int left, int top, int right, int bottom, TColor fill) {
  // The edges are inclusive. An inverted rectangle or an empty bitmap leaves everything as it was
  // and still returns true.
  if (right < left || bottom < top || IsEmpty()) return true;
  // The width is worked out in 64 bits, so extreme edges cannot overflow: left = 10 and right = 19
  // give 10.
  const int64_t w64 = int64_t{right} - left + 1, h64 = int64_t{bottom} - top + 1;
  if (w64 > kMaxBitmapDimension || h64 > kMaxBitmapDimension) return false;
  const int w = static_cast<int>(w64), h = static_cast<int>(h64);

  TImBitmap cropped;
  // A desktop bitmap is cropped in a file store and moved back into a desktop bitmap at the end.
  cropped.location_ = location_ == imTBitmap ? imFile : location_;
  cropped.rowAlign_ = rowAlign_;
  cropped.rowOrder_ = rowOrder_;
  if (!cropped.Allocate(w, h, format_)) return false;
  cropped.palette_ = palette_;
  // Without a fill colour, the area outside the source keeps whatever the new store held.
  const bool filled = fill != kNoFillColor;
  if (filled) {
    const TRGB c = ColorToRGB(fill);
    const qv::GreyWeights gw = qv::GreyWeights::Current();
    switch (format_) {
      case im1g:
        cropped.Fill(gw.Grey(c.r, c.g, c.b) >= 128 ? 1 : 0);
        break;
      case im8g:
        cropped.Fill(gw.Grey(c.r, c.g, c.b));
        break;
      case im16g:
        cropped.Fill(qv::Grey16(c.r, c.g, c.b));
        break;
      case im32f:
        cropped.Fill(qv::GreyFloat(c.r, c.g, c.b));
        break;
      case im8p:
        // For a palette image, the fill colour is first mapped to its nearest index, and that
        // index is then used as the fill.
        cropped.SetPixel(0, 0, c);
        cropped.Fill(cropped.Scanline(0)[0]);
        break;
      default:
        cropped.Fill(fill);
        break;
    }
  }
  CopyRectTo(cropped, left, top, 0, 0, w, h, false);
  if (alpha_) {
    TImBitmap* alpha = cropped.AlphaChannel();
    if (alpha == nullptr || alpha->IsEmpty()) return false;
    {
      // Outside the source, the alpha is opaque when there is a fill colour and transparent when
      // there is none.
      alpha->Fill(filled ? 255 : 0);
      alpha_->CopyRectTo(*alpha, left, top, 0, 0, w, h, false);
      bool full = true;
      for (int y = 0; y < h && full; ++y) {
        const uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < w; ++x) {
          if (a[x] != 255) {
            full = false;
            break;
          }
        }
      }
      alpha->AlphaFull = full;
    }
  }
  // TakeStoreFrom does not move the alpha channel, so the cropped channel is taken out first and
  // put in place afterwards.
  auto alpha = std::move(cropped.alpha_);
  const TImLocation keep = location_;
  TakeStoreFrom(cropped);
  if (keep == imTBitmap) SetLocation(imTBitmap);
  alpha_ = std::move(alpha);
  Changed();
  return true;
}

// ---- copies
// ---------------------------------------------------------------------------------------

void TImBitmap::AssignImage(const TImBitmap& source) {
  if (&source == this) return;
  // An empty source leaves a desktop bitmap as it is; any other bitmap is emptied and takes the
  // source's format.
  if (source.IsEmpty()) {
    if (location_ == imTBitmap) return;
    alpha_.reset();
    FreeStore();
    SetGeometry(0, 0, source.format_);
    fullRealloc_ = true;
    Changed();
    return;
  }
  fullRealloc_ = true;
  if (!Allocate(source.width_, source.height_, source.format_)) return;
  // Only the pixels, palette and profile are copied; the alpha channel and the settings stay this
  // bitmap's own.
  qv::PixelStore::CopyRows(source.store_, source.Layout(), store_, Layout());
  palette_ = source.palette_;
  paletteUsed_ = source.paletteUsed_;
  imageProfile_ = source.imageProfile_;
  Changed();
}

void TImBitmap::TakePixelsFrom(TImBitmap& other) {
  if (&other == this) return;
  TakeStoreFrom(other);
  palette_ = std::move(other.palette_);
  other.palette_.clear();
  paletteUsed_ = other.paletteUsed_;
  alpha_.reset();
  // An alpha channel cannot hold one of its own, so in that case the other's channel is discarded.
  if (!isAlpha_ && other.alpha_) {
    alpha_ = std::move(other.alpha_);
    alpha_->isAlpha_ = true;
  }
  other.alpha_.reset();
  Changed();
}

void TImBitmap::Assign(const TImBitmap* source, bool copyParams) {
  if (source == nullptr || source == this) return;
  if (source->IsEmpty() && location_ == imTBitmap) return;
  BWConversion = source->BWConversion;
  GreyRangeLow = source->GreyRangeLow;
  GreyRangeHigh = source->GreyRangeHigh;
  MemoryMode = source->MemoryMode;
  Access = source->Access;
  rowOrder_ = source->rowOrder_;
  // A desktop store keeps its own row alignment.
  if (rowAlign_ != source->rowAlign_ && store_.Kind() != qv::StoreKind::kOs) {
    rowAlign_ = source->rowAlign_;
    fullRealloc_ = true;
  }
  AssignImage(*source);
  displayProfile_ = source->displayProfile_;
  alpha_.reset();
  if (source->alpha_) {
    auto alpha = std::make_unique<TImBitmap>();
    alpha->isAlpha_ = true;
    // The alpha channel is copied in full, not shared, and a destination without a source channel
    // ends up with none.
    alpha->AssignImage(*source->alpha_);
    alpha->AlphaFull = source->alpha_->AlphaFull;
    alpha_ = std::move(alpha);
  }
  // The parameters are copied only on request, and only when the source has any.
  if (copyParams && source->params_) {
    if (!params_) params_ = std::make_unique<TIOParams>(this);
    params_->Assign(*source->params_);
  }
  Changed();
}

void TImBitmap::AssignOsBitmap(qv::OsBitmap& source) {
  TImPixelFormat format;
  // Only depths 1, 8, 24 and 32 are taken; any other depth leaves the bitmap untouched.
  switch (source.Depth()) {
    case 1:
      format = im1g;
      break;
    case 8:
      format = im8g;
      break;
    case 24:
      format = im24RGB;
      break;
    case 32:
      format = im32RGB;
      break;
    default:
      return;
  }
  fullRealloc_ = true;
  if (!Allocate(source.Width(), source.Height(), format)) return;
  // The shorter of the two row lengths is copied, so differences in padding cannot overrun either
  // row.
  const int64_t bytes = std::min(rowLen_, source.BytesPerLine());
  for (int y = 0; y < height_; ++y) std::memcpy(Scanline(y), source.Scanline(y), bytes);
  Changed();
}

// ---- format conversion
// ----------------------------------------------------------------------------

bool TImBitmap::EnsurePixelFormat(TImPixelFormatSet allowed, bool convert) {
  // An empty set accepts any format.
  if (allowed.Empty() || allowed.Contains(format_)) return true;
  if (!convert) return false;
  // Each list is indexed by the source format in enum order (the order of PixelFormatName) and
  // gives the preferred targets first. For example, im8p with {imCMYK, im24RGB} allowed becomes
  // im24RGB.
  static const std::vector<TImPixelFormat> kPreferences[kPixelFormatCount] = {
      {},
      {im8g, im16g, im32f, im24RGB},
      {im24RGB, imCMYK, imRGB48, imCIELab},
      {im16g, im32f, im24RGB, imCMYK, imRGB48},
      {im32f, im8g, imRGB48, im24RGB, imCMYK},
      {imCMYK, imCIELab, imRGB48, im8p, im16g, im8g},
      {im16g, im8g, im24RGB, imRGB48, imCIELab},
      {im24RGB, imRGB48, imCIELab, im8g},
      {im24RGB, imCMYK, imCIELab, im16g},
      {im24RGB, imCMYK, imRGB48, im8g},
      {im24RGB, imCMYK, imRGB48, im8g},
  };
  for (TImPixelFormat candidate : kPreferences[format_]) {
    if (allowed.Contains(candidate)) return ConvertTo(candidate);
  }
  // Without a preferred match, the allowed format latest in enum order is taken.
  for (int f = im32RGB; f > imNone; --f) {
    if (allowed.Contains(static_cast<TImPixelFormat>(f))) {
      return ConvertTo(static_cast<TImPixelFormat>(f));
    }
  }
  return true;
}

void TImBitmap::ConvertToBW(TImBitmap& source) {
  // BWConversion 0 chooses mode 0, and any other value chooses mode 1.
  qv::ConvertToBlackAndWhite(source, *this, BWConversion == 0 ? 0 : 1);
}

void TImBitmap::ConvertToPaletteFromColor(TImBitmap& source) {
  if (source.format_ == im24RGB) {
    qv::QuantizeToPalette(source, paletteUsed_, *this);
    return;
  }
  TImBitmap rgb;
  // A colour source that is not im24RGB is first copied into a temporary im24RGB image (in a file
  // store when the source is a desktop bitmap) and then quantized with paletteUsed_.
  rgb.location_ = source.location_ == imTBitmap ? imFile : source.location_;
  if (!rgb.Allocate(source.width_, source.height_, im24RGB)) return;
  source.CopyRectTo(rgb, 0, 0, 0, 0, source.width_, source.height_, false);
  qv::QuantizeToPalette(rgb, paletteUsed_, *this);
}

void TImBitmap::ConvertFromGeneric(TImBitmap& source) {
  const int w = width_;
  const qv::RowConvertContext context = ContextOf(source);
  qv::RowConvertContext dstContext = ContextOf(*this);
  // A direct converter for the pair, when there is one, skips the intermediate blue, green, red
  // row.
  if (qv::RowConverter direct = qv::DirectRowConverter(source.format_, format_, context)) {
    for (int y = 0; y < height_; ++y) direct(source.Scanline(y), Scanline(y), w, context);
    return;
  }
  std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
  for (int y = 0; y < height_; ++y) {
    qv::RowToBGR(source.format_, source.Scanline(y), bgr.data(), w, context);
    qv::BGRToRow(format_, bgr.data(), Scanline(y), w, dstContext);
  }
}

bool TImBitmap::ConvertOsInPlace(TImPixelFormat format) {
  const TImPixelFormat from = format_;
  // Only these pairs are converted for a desktop bitmap; any other request fails and leaves the
  // pixels as they are.
  const bool supported =
      (from == im1g && (format == im8g || format == im24RGB)) ||
      (from == im24RGB && (format == im1g || format == im8g || format == im32RGB)) ||
      (from == im32RGB && format == im24RGB) ||
      ((from == im8g || from == im8p) && format == im24RGB);
  if (!supported) return false;
  TImBitmap converted;
  converted.location_ = imMemory;
  // The working copy is kept in memory whatever its size.
  converted.minFileSize_ = INT64_MAX;
  converted.BWConversion = BWConversion;
  converted.Assign(this, false);
  converted.ConvertTo(format);
  // A conversion that did not reach the format leaves this bitmap untouched.
  if (converted.format_ != format) return false;
  auto alpha = std::move(alpha_);
  AssignImage(converted);
  alpha_ = std::move(alpha);
  return true;
}

bool TImBitmap::ConvertTo(TImPixelFormat format) {
  if (format == format_) return true;
  if (format >= kPixelFormatCount) return false;
  // imNone empties the bitmap and leaves it with no format.
  if (format == imNone) {
    Clear();
    SetGeometry(0, 0, imNone);
    return true;
  }
  // An empty bitmap records only the new format (with 256 palette entries for im8p), and pixels
  // come with the next Allocate.
  if (IsEmpty()) {
    if (format == im8p) palette_.resize(256);
    SetGeometry(width_, height_, format);
    fullRealloc_ = true;
    Changed();
    return true;
  }
  if (location_ == imTBitmap) {
    if (!ConvertOsInPlace(format)) return false;
    Changed();
    return true;
  }

  TImBitmap source;
  source.TakeStoreFrom(*this);
  source.palette_ = palette_;
  source.imageProfile_ = imageProfile_;
  source.GreyRangeLow = GreyRangeLow;
  source.GreyRangeHigh = GreyRangeHigh;
  auto alpha = std::move(alpha_);
  fullRealloc_ = true;
  location_ = source.location_;
  if (!Allocate(source.width_, source.height_, format)) {
    // If the new store cannot be made, the old store and alpha channel go back, so a failed
    // conversion changes nothing.
    TakeStoreFrom(source);
    alpha_ = std::move(alpha);
    return false;
  }
  const TImPixelFormat from = source.format_;
  if (format == im1g) {
    ConvertToBW(source);
  } else if (format == im8p) {
    palette_.assign(256, TRGB{});
    switch (from) {
      case im1g:
        palette_[0] = TRGB{0, 0, 0};
        palette_[1] = TRGB{255, 255, 255};
        for (int y = 0; y < height_; ++y) {
          const uint8_t* s = source.Scanline(y);
          uint8_t* d = Scanline(y);
          for (int x = 0; x < width_; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
        }
        break;
      case im8g:
      case im16g:
      case im32f: {
        for (int i = 0; i < 256; ++i) {
          palette_[static_cast<size_t>(i)] =
              TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
        }
        const qv::RowConvertContext context;
        // im8g has no converter to itself, so its rows are copied; im16g and im32f go through
        // their converter to 8 bits.
        qv::RowConverter toGrey = qv::DirectRowConverter(from, im8g, context);
        for (int y = 0; y < height_; ++y) {
          if (toGrey != nullptr) {
            toGrey(source.Scanline(y), Scanline(y), width_, context);
          } else {
            std::memcpy(Scanline(y), source.Scanline(y), static_cast<size_t>(width_));
          }
        }
        break;
      }
      default:
        ConvertToPaletteFromColor(source);
        break;
    }
  } else {
    ConvertFromGeneric(source);
  }
  // ContextOf gave the grey range to the row converters, so the conversion already applied the
  // stretch and the range is cleared for the colour image.
  if ((from == im8g || from == im16g) && GreyRangeHigh != GreyRangeLow && format == im24RGB) {
    GreyRangeLow = GreyRangeHigh = 0;
  }
  // The alpha channel does not depend on the pixel format and is kept as it was.
  alpha_ = std::move(alpha);
  Changed();
  return true;
}
