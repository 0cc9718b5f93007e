// The picture views of the main window (the preview and the watermark view): a bitmap of their
// own, drawn centred on a chessboard, shrunk to fit (never enlarged) with a smooth filter.
#pragma once

#include <QImage>
#include <QWidget>

#include "image/bitmap.h"

class TImageView : public QWidget {
  Q_OBJECT

 public:
  TImageView(const QString& objectName, QWidget* parent);

  // The bitmap shown. After changing it, call Update().
  TImBitmap& Bitmap() { return bitmap_; }
  const TImBitmap& Bitmap() const { return bitmap_; }
  // Shows the bitmap as it is now.
  void Update();
  // Shows a copy of `source`.
  void Assign(const TImBitmap& source);
  // Empties the bitmap (0 × 0) and the view.
  void Clear();
  bool IsEmpty() const { return bitmap_.IsEmpty(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TImBitmap bitmap_;
  QImage image_;
};
