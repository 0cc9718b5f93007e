/*
 * Keeps its own TImBitmap and a QImage converted from it. Update and Assign rebuild the QImage and
 * schedule a repaint, and Clear empties both. paintEvent draws only the QImage, so changes made
 * through Bitmap() show only after Update is called.
 */
#include "app/ui/image_view.h"

#include <QPainter>

#include "app/ui/bitmap_image.h"

namespace {

constexpr int kSquare = 8;

void PaintChessboard(QPainter& painter, const QRect& area) {
  painter.fillRect(area, QColor(255, 255, 255));
  const QColor dark(204, 204, 204);
  for (int y = area.top(); y <= area.bottom(); y += kSquare) {
    for (int x = area.left(); x <= area.right(); x += kSquare) {
      // Squares alternate by their index counted from the area's corner, so the pattern starts
      // white at the top left wherever the area lies.
      if ((((x - area.left()) / kSquare) + ((y - area.top()) / kSquare)) % 2 == 1) {
        painter.fillRect(QRect(x, y, kSquare, kSquare).intersected(area), dark);
      }
    }
  }
}

}  // namespace

TImageView::TImageView(const QString& objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  // Safe to declare opaque because the chessboard always covers the whole widget before the image
  // is drawn.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TImageView::Update() {
  image_ = ToQImage(bitmap_);
  update();
}

void TImageView::Assign(const TImBitmap& source) {
  bitmap_.Assign(&source);
  Update();
}

void TImageView::Clear() {
  bitmap_.Clear();
  image_ = QImage();
  update();
}

void TImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintChessboard(painter, rect());
  if (image_.isNull()) return;
  QSize size = image_.size();
  // Only shrinks, keeping the aspect ratio; a smaller image keeps its own size and is centred.
  if (size.width() > width() || size.height() > height()) {
    size.scale(this->size(), Qt::KeepAspectRatio);
  }
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image_);
}
