/*
 * Wraps a QImage as a drawable bitmap whose QPainter is created on first BeginPaint and kept in
 * Impl until EndPaint. Create, the destructor and the TImCanvas destructor all end that painter,
 * so one never outlives or paints across an image change. TImCanvas borrows the painter for its
 * own lifetime and can flip the y axis for bottom-up rows.
 */
#include "platform/os_bitmap.h"

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <vector>

namespace qv {

struct OsBitmap::Impl {
  QImage image;
  std::unique_ptr<QPainter> painter;
  int depth = 0;
};

OsBitmap::OsBitmap() : impl_(std::make_unique<Impl>()) {}
OsBitmap::~OsBitmap() {
  EndPaint();
}

bool OsBitmap::Create(int width, int height, int depth) {
  // An active painter on the old image is ended before the image is replaced.
  EndPaint();
  QImage::Format format;
  switch (depth) {
    case 1:
      format = QImage::Format_Mono;
      break;
    case 8:
      format = QImage::Format_Indexed8;
      break;
    case 24:
      format = QImage::Format_BGR888;
      break;
    case 32:
      format = QImage::Format_RGB32;
      break;
    default:
      return false;
  }
  QImage image(width, height, format);
  if (image.isNull()) return false;
  // Zero fill gives black pixels, or colour index 0 for indexed formats.
  image.fill(0);
  if (depth == 1) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  impl_->image = std::move(image);
  impl_->depth = depth;
  return true;
}

int OsBitmap::Width() const {
  return impl_->image.width();
}
int OsBitmap::Height() const {
  return impl_->image.height();
}
int OsBitmap::Depth() const {
  return impl_->depth;
}
int64_t OsBitmap::BytesPerLine() const {
  return impl_->image.bytesPerLine();
}
uint8_t* OsBitmap::Scanline(int row) {
  return impl_->image.scanLine(row);
}

void OsBitmap::SetColorTable(const uint32_t* colors, int count) {
  QList<QRgb> table;
  table.reserve(count);
  // Entries become opaque: 0x00FF0000 becomes 0xFFFF0000.
  for (int i = 0; i < count; ++i) table.push_back(0xFF000000u | colors[i]);
  impl_->image.setColorTable(table);
}

QImage& OsBitmap::Image() {
  return impl_->image;
}

QPainter* OsBitmap::BeginPaint() {
  if (!impl_->painter) impl_->painter = std::make_unique<QPainter>(&impl_->image);
  return impl_->painter.get();
}

void OsBitmap::EndPaint() {
  if (impl_ && impl_->painter) {
    impl_->painter->end();
    impl_->painter.reset();
  }
}

}  // namespace qv

TImCanvas::TImCanvas(qv::OsBitmap& bitmap, bool flipVertically)
    : bitmap_(bitmap), painter_(bitmap.BeginPaint()) {
  if (flipVertically && painter_ != nullptr && painter_->isActive()) {
    // Maps y to height - y: with height 100, y 0 lands on 100 and y 100 on 0.
    painter_->setTransform(QTransform(1, 0, 0, -1, 0, bitmap.Height()));
  }
}

TImCanvas::~TImCanvas() {
  // The next BeginPaint then creates a new painter.
  bitmap_.EndPaint();
}
