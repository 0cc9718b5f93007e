// Colour reduction: black and white by ordered dithering, weighted grey, reduction to a palette of
// at most 1024 colours, and 1-bit images back to true colour.
#include <algorithm>
#include <memory>
#include <vector>

#include "image/color_convert.h"
#include "image/dither.h"
#include "image/quantizer.h"
#include "proc/image_proc.h"

namespace {

// The attached bitmap when it is non-empty and (converted to) im24RGB, else nullptr (a conversion
// that could not allocate its result also sets `*failed`).
TImBitmap* TrueColorTarget(TImBitmap* bitmap, bool autoConvert, bool* failed) {
  if (bitmap == nullptr || bitmap->IsEmpty()) return nullptr;
  if (!bitmap->EnsurePixelFormat({im24RGB}, autoConvert)) {
    if (autoConvert) *failed = true;
    return nullptr;
  }
  return bitmap->PixelFormat() == im24RGB ? bitmap : nullptr;
}

void ReportRow(const std::function<void(int)>& onProgress, int row, int height) {
  if (onProgress) onProgress(static_cast<int>((static_cast<int64_t>(row) + 1) * 100 / height));
}

}  // namespace

void TImageProc::ToBlackAndWhite() {
  TImBitmap* bitmap = TrueColorTarget(bitmap_, AutoConvertFormat, &failed_);
  if (bitmap == nullptr) return;
  // The buffer's own conversion to im1g does the ordered dithering when BWConversion is 0.
  const uint8_t saved = bitmap->BWConversion;
  bitmap->BWConversion = 0;
  if (!bitmap->ConvertTo(im1g)) failed_ = true;
  bitmap->BWConversion = saved;
}

void TImageProc::ToGrayscale() {
  TImBitmap* bitmap = TrueColorTarget(bitmap_, AutoConvertFormat, &failed_);
  if (bitmap == nullptr) return;
  const qv::GreyWeights weights = qv::GreyWeights::Current();
  const int width = bitmap->Width(), height = bitmap->Height();
  for (int y = 0; y < height; ++y) {
    uint8_t* p = bitmap->Scanline(y);
    for (int x = 0; x < width; ++x, p += 3) {
      const auto grey = static_cast<uint8_t>(weights.Grey(p[2], p[1], p[0]));
      p[0] = p[1] = p[2] = grey;
    }
    ReportRow(OnProgress, y, height);
  }
  bitmap->Changed();
}

// mode 0: every pixel takes its palette colour and the image stays im24RGB. mode 2: the image
// becomes im8p with the palette (at most 256 colours). Other modes do nothing.
void TImageProc::ReduceColors(int count, int mode) {
  if (count < 1 || count > TImQuantizer::kMaxColors) return;
  if (mode != 0 && !(mode == 2 && count <= 256)) return;
  TImBitmap* bitmap = TrueColorTarget(bitmap_, AutoConvertFormat, &failed_);
  if (bitmap == nullptr) return;
  if (mode == 2) {
    bitmap->SetPaletteUsed(count);
    if (!bitmap->ConvertTo(im8p)) failed_ = true;
    return;
  }
  const TImQuantizer quantizer(*bitmap, count);
  // An exact palette maps every pixel onto itself.
  if (quantizer.Method() == TImQuantizer::TMethod::kExact) return;
  const int width = bitmap->Width(), height = bitmap->Height();
  if (Dither && quantizer.ColorCount() <= 256) {
    std::vector<uint8_t> indexes;
    const TRGB* palette = quantizer.Palette().data();
    qv::DitherToPalette(*bitmap, palette, quantizer.ColorCount(), indexes);
    for (int y = 0; y < height; ++y) {
      uint8_t* p = bitmap->Scanline(y);
      const uint8_t* index = indexes.data() + static_cast<std::size_t>(y) * width;
      for (int x = 0; x < width; ++x, p += 3) {
        const TRGB c = palette[index[x]];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
      }
      ReportRow(OnProgress, y, height);
    }
    bitmap->Changed();
    return;
  }
  for (int y = 0; y < height; ++y) {
    quantizer.MapRowToPalette(bitmap->Scanline(y), width);
    ReportRow(OnProgress, y, height);
  }
  bitmap->Changed();
}

void TImageProc::ToTrueColor() {
  if (bitmap_ == nullptr || bitmap_->IsEmpty() || bitmap_->PixelFormat() != im1g) return;
  if (!bitmap_->ConvertTo(im24RGB)) failed_ = true;
}
