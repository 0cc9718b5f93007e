// A drawable bitmap of the windowing system (a QImage underneath) and its drawing surface.
// Kept behind this small interface so that the image layer does not include Qt headers.
#pragma once

#include <cstdint>
#include <memory>

class QImage;
class QPainter;

namespace qv {

class OsBitmap {
 public:
  OsBitmap();
  ~OsBitmap();
  OsBitmap(const OsBitmap&) = delete;
  OsBitmap& operator=(const OsBitmap&) = delete;

  // depth is 1, 8, 24 or 32. 1-bit rows hold the leftmost pixel in the most significant bit,
  // 24-bit pixels are blue, green, red, 32-bit pixels blue, green, red, extra. New pixels are 0.
  bool Create(int width, int height, int depth);
  int Width() const;
  int Height() const;
  int Depth() const;
  int64_t BytesPerLine() const;
  uint8_t* Scanline(int row);
  // Palette of 1- and 8-bit bitmaps, as 0x00RRGGBB values.
  void SetColorTable(const uint32_t* colors, int count);

  QImage& Image();
  // Painter on the bitmap, created on first use and kept until EndPaint or destruction.
  QPainter* BeginPaint();
  void EndPaint();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv

// A drawing surface on a bitmap stored as a desktop bitmap (see TImBitmap::Canvas); rows drawn
// bottom-up when the bitmap stores them so.
class TImCanvas {
 public:
  TImCanvas(qv::OsBitmap& bitmap, bool flipVertically);
  ~TImCanvas();
  TImCanvas(const TImCanvas&) = delete;
  TImCanvas& operator=(const TImCanvas&) = delete;
  // The painter drawing on the bitmap (Qt's QPainter).
  QPainter* Painter() const { return painter_; }

 private:
  qv::OsBitmap& bitmap_;
  QPainter* painter_;
};
