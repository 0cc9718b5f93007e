// Geometry of the processing object: scaling, canvas size, turns and mirrors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "proc/image_proc.h"
#include "proc/proc_util.h"
#include "proc/resample.h"

namespace {

inline bool GetBit(const uint8_t* row, int x) {
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}
inline void PutBit(uint8_t* row, int x, bool on) {
  const auto mask = static_cast<uint8_t>(0x80 >> (x & 7));
  if (on) {
    row[x >> 3] |= mask;
  } else {
    row[x >> 3] &= static_cast<uint8_t>(~mask);
  }
}

// A new bitmap that keeps the row order of `like`, so that handing its pixels over changes
// nothing but the pixels.
std::unique_ptr<TImBitmap> NewLike(const TImBitmap& like, int width, int height) {
  auto b = std::make_unique<TImBitmap>();
  b->SetRowOrder(like.RowOrder());
  if (!b->Allocate(width, height, like.PixelFormat())) return nullptr;
  return b;
}

// Quarter turns of `src` into `dst` (allocated at the turned size, same format).
// turns 1: counter-clockwise, result (x, y) = source (W − 1 − y, x);
// turns 3: clockwise, result (x, y) = source (y, H − 1 − x); turns 2: half turn.
void TurnPixels(const TImBitmap& src, TImBitmap& dst, int turns) {
  const int w = src.Width(), h = src.Height();
  const int bits = src.BitCount();
  const int bytes = bits / 8;
  if (turns == 2) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* s = src.Scanline(h - 1 - y);
      uint8_t* d = dst.Scanline(y);
      for (int x = 0; x < w; ++x) {
        if (bits == 1) {
          PutBit(d, x, GetBit(s, w - 1 - x));
        } else {
          std::memcpy(d + static_cast<int64_t>(x) * bytes,
                      s + static_cast<int64_t>(w - 1 - x) * bytes, static_cast<size_t>(bytes));
        }
      }
    }
    return;
  }
  std::vector<uint8_t*> dstRows(static_cast<size_t>(w));
  for (int y = 0; y < w; ++y) dstRows[static_cast<size_t>(y)] = dst.Scanline(y);
  // Blocks of source rows keep the writes along destination rows.
  constexpr int kBlock = 32;
  std::vector<const uint8_t*> srcRows(kBlock);
  for (int y0 = 0; y0 < h; y0 += kBlock) {
    const int y1 = std::min(y0 + kBlock, h);
    for (int sy = y0; sy < y1; ++sy) srcRows[static_cast<size_t>(sy - y0)] = src.Scanline(sy);
    for (int sx = 0; sx < w; ++sx) {
      // Source (sx, sy) lands at (sy, W − 1 − sx) counter-clockwise, (H − 1 − sy, sx) clockwise.
      uint8_t* d = dstRows[static_cast<size_t>(turns == 1 ? w - 1 - sx : sx)];
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* s = srcRows[static_cast<size_t>(sy - y0)];
        const int dx = turns == 1 ? sy : h - 1 - sy;
        if (bits == 1) {
          PutBit(d, dx, GetBit(s, sx));
        } else {
          std::memcpy(d + static_cast<int64_t>(dx) * bytes, s + static_cast<int64_t>(sx) * bytes,
                      static_cast<size_t>(bytes));
        }
      }
    }
  }
}

// Turns the image and its alpha channel by `turns` quarter turns counter-clockwise. False when the
// turned image cannot be allocated (the image stays as it was).
bool QuarterTurns(TImBitmap& image, int turns) {
  turns = ((turns % 4) + 4) % 4;
  if (turns == 0) return true;
  const bool swap = turns != 2;
  const int w = swap ? image.Height() : image.Width();
  const int h = swap ? image.Width() : image.Height();
  auto result = NewLike(image, w, h);
  if (!result) return false;
  image.CopyPaletteTo(*result);
  result->SetPaletteUsed(image.PaletteUsed());
  TurnPixels(image, *result, turns);
  if (const TImBitmap* alpha = image.AlphaChannelIfAny()) {
    auto turned = std::make_unique<TImBitmap>();
    turned->SetRowOrder(alpha->RowOrder());
    if (!turned->Allocate(w, h, im8g)) return false;
    TurnPixels(*alpha, *turned, turns);
    turned->AlphaFull = alpha->AlphaFull;
    result->ReplaceAlphaChannel(std::move(turned));
  }
  qv::ReplacePixels(image, *result);
  return true;
}

// Rotation by any angle, nearest pixel, onto a canvas that holds the whole turned image.
bool RotateNearest(TImBitmap& image, double degrees, TColor background) {
  const double theta = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const int w = image.Width(), h = image.Height();
  const int nw =
      std::max(1, static_cast<int>(std::ceil(std::fabs(w * c) + std::fabs(h * s) - 1e-9)));
  const int nh =
      std::max(1, static_cast<int>(std::ceil(std::fabs(w * s) + std::fabs(h * c) - 1e-9)));
  auto result = NewLike(image, nw, nh);
  if (!result) return false;
  image.CopyPaletteTo(*result);
  result->SetPaletteUsed(image.PaletteUsed());
  // The background in the pixel format's own form, taken from a pixel set to it.
  result->SetPixel(0, 0, ColorToRGB(background));
  const int bits = image.BitCount();
  const int bytes = bits / 8;
  std::vector<uint8_t> fill(static_cast<size_t>(std::max(bytes, 1)));
  std::memcpy(fill.data(), result->Scanline(0), fill.size());
  const bool fillBit = bits == 1 && GetBit(result->Scanline(0), 0);
  const TImBitmap* alpha = image.AlphaChannelIfAny();
  std::unique_ptr<TImBitmap> newAlpha;
  if (alpha != nullptr) {
    newAlpha = std::make_unique<TImBitmap>();
    if (!newAlpha->Allocate(nw, nh, im8g)) return false;
  }
  for (int y = 0; y < nh; ++y) {
    uint8_t* d = result->Scanline(y);
    uint8_t* da = newAlpha ? newAlpha->Scanline(y) : nullptr;
    const double dy = y + 0.5 - nh / 2.0;
    for (int x = 0; x < nw; ++x) {
      const double dx = x + 0.5 - nw / 2.0;
      const double fx = c * dx - s * dy + w / 2.0;
      const double fy = s * dx + c * dy + h / 2.0;
      const bool inside = fx >= 0 && fy >= 0 && fx < w && fy < h;
      const int sx = inside ? static_cast<int>(fx) : 0;
      const int sy = inside ? static_cast<int>(fy) : 0;
      if (bits == 1) {
        PutBit(d, x, inside ? GetBit(image.Scanline(sy), sx) : fillBit);
      } else {
        std::memcpy(d + static_cast<int64_t>(x) * bytes,
                    inside ? image.Scanline(sy) + static_cast<int64_t>(sx) * bytes : fill.data(),
                    static_cast<size_t>(bytes));
      }
      if (da != nullptr) da[x] = inside ? alpha->Scanline(sy)[sx] : 0;
    }
  }
  if (newAlpha) result->ReplaceAlphaChannel(std::move(newAlpha));
  qv::ReplacePixels(image, *result);
  return true;
}

// Mirrors the pixels of one bitmap in place (no alpha).
void MirrorPixels(TImBitmap& b, int direction) {
  const int w = b.Width(), h = b.Height();
  if (direction == 1) {
    std::vector<uint8_t> tmp(static_cast<size_t>(b.RowLen()));
    for (int y = 0; y < h / 2; ++y) {
      uint8_t* top = b.Scanline(y);
      uint8_t* bottom = b.Scanline(h - 1 - y);
      std::memcpy(tmp.data(), top, tmp.size());
      std::memcpy(top, bottom, tmp.size());
      std::memcpy(bottom, tmp.data(), tmp.size());
    }
    return;
  }
  const int bits = b.BitCount();
  const int bytes = bits / 8;
  std::vector<uint8_t> tmp(static_cast<size_t>(b.RowLen()));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.Scanline(y);
    if (bits == 1) {
      std::memcpy(tmp.data(), row, tmp.size());
      for (int x = 0; x < w; ++x) PutBit(row, x, GetBit(tmp.data(), w - 1 - x));
    } else {
      for (int l = 0, r = w - 1; l < r; ++l, --r) {
        uint8_t* a = row + static_cast<int64_t>(l) * bytes;
        uint8_t* c = row + static_cast<int64_t>(r) * bytes;
        for (int i = 0; i < bytes; ++i) std::swap(a[i], c[i]);
      }
    }
  }
}

}  // namespace

bool TImageProc::ResampleImage(int newWidth, int newHeight, TResampleFilter filter) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, {}, AutoConvertFormat, &failed_);
  if (b == nullptr) return !failed_;
  if (newWidth == b->Width() && newHeight == b->Height()) return true;
  if (!Resample(*b, newWidth, newHeight, false, false, filter)) {
    failed_ = true;
    return false;
  }
  b->Changed();
  return true;
}

bool TImageProc::ResizeCanvas(int newWidth, int newHeight, int horizontalAlign, int verticalAlign,
                              int fillAlpha) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, {}, AutoConvertFormat, &failed_);
  if (b == nullptr || newWidth <= 0 || newHeight <= 0) return !failed_;
  const int w = b->Width(), h = b->Height();
  if (newWidth == w && newHeight == h) return true;
  fillAlpha = std::clamp(fillAlpha, 0, 255);
  if (fillAlpha < 255 && b->AlphaChannel() == nullptr) {
    failed_ = true;
    return false;
  }
  // Where the old image lands: shrinking keeps a window that starts at 0, the centre or the
  // end; growing moves the old image to 0, the centre or the end of the new canvas.
  auto place = [](int oldSize, int newSize, int align) {
    const int diff = std::abs(newSize - oldSize);
    const int offset = align == 0 ? 0 : (align == 2 ? diff : diff / 2);
    return newSize < oldSize ? offset : -offset;  // the first old pixel that is kept
  };
  const int left = place(w, newWidth, horizontalAlign);
  const int top = place(h, newHeight, verticalAlign);
  if (!b->Crop(left, top, left + newWidth - 1, top + newHeight - 1, Background)) {
    failed_ = true;
    return false;
  }
  if (fillAlpha < 255) {
    if (TImBitmap* alpha = b->AlphaChannelIfAny()) {
      // The new area of the alpha channel takes the fill alpha.
      const int x0 = std::max(-left, 0), y0 = std::max(-top, 0);
      const int x1 = x0 + std::min(w, newWidth), y1 = y0 + std::min(h, newHeight);
      bool full = alpha->AlphaFull;
      for (int y = 0; y < newHeight; ++y) {
        uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < newWidth; ++x) {
          if (y < y0 || y >= y1 || x < x0 || x >= x1) {
            a[x] = static_cast<uint8_t>(fillAlpha);
            full = false;
          }
        }
      }
      alpha->AlphaFull = full;
    }
  }
  b->Changed();
  return true;
}

bool TImageProc::RotateImage(double angle, int /*antialias*/, int64_t background) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, {}, AutoConvertFormat, &failed_);
  if (b == nullptr || angle == 0) return !failed_;
  // Thousandths of a degree, reduced to one turn (the sign follows the angle), then quarter
  // turns until at most 45° remain.
  const int64_t milli = static_cast<int64_t>(std::trunc(angle * 1000)) % 360000;
  double rest = static_cast<double>(milli) / 1000;
  int turns = 0;
  while (rest > 45) {
    rest -= 90;
    ++turns;
  }
  while (rest < -45) {
    rest += 90;
    --turns;
  }
  if (!QuarterTurns(*b, turns) ||
      (rest != 0 &&
       !RotateNearest(*b, rest, background == -1 ? Background : static_cast<TColor>(background)))) {
    failed_ = true;
    return false;
  }
  b->Changed();
  return true;
}

bool TImageProc::FlipImage(int direction) {
  TImBitmap* b = qv::PreparedBitmap(bitmap_, {}, AutoConvertFormat, &failed_);
  if (b == nullptr || (direction != 0 && direction != 1)) return !failed_;
  MirrorPixels(*b, direction);
  if (TImBitmap* alpha = b->AlphaChannelIfAny()) MirrorPixels(*alpha, direction);
  b->Changed();
  return true;
}
