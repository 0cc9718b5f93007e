#include "app/dialogs/vector_view_widget.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

TVectorViewWidget::TVectorViewWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("VectorView1"));
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(false);
  objects_.OnRedraw = [this] { update(); };
  objects_.OnNewObject = [this](int32_t h) { emit NewObject(h); };
  objects_.OnSelectObject = [this] { emit SelectionChanged(); };
  objects_.OnBeginTextEdit = [this](int32_t h) { BeginEdit(h); };
  objects_.OnEndTextEdit = [this](int32_t h) { EndEdit(h); };
}

TVectorViewWidget::~TVectorViewWidget() {
  objects_.OnRedraw = nullptr;
  objects_.OnNewObject = nullptr;
  objects_.OnSelectObject = nullptr;
  objects_.OnBeginTextEdit = nullptr;
  objects_.OnEndTextEdit = nullptr;
}

void TVectorViewWidget::SetZoom(double zoom) {
  zoom_ = std::clamp(zoom, 0.05, 50.0);
  if (editor_ != nullptr) editor_->setGeometry(ObjectRect(objects_.EditingObject()));
  update();
}

void TVectorViewWidget::Redraw() {
  update();
}

QPoint TVectorViewWidget::ToBitmap(const QPoint& point) const {
  return QPoint(static_cast<int>(std::floor(point.x() / zoom_)),
                static_cast<int>(std::floor(point.y() / zoom_)));
}

QRect TVectorViewWidget::ObjectRect(int32_t hobj) const {
  const TImVObject& o = const_cast<TVectorView&>(objects_).Object(hobj);
  const int left = static_cast<int>(std::floor(o.Left * zoom_));
  const int top = static_cast<int>(std::floor(o.Top * zoom_));
  const int right = static_cast<int>(std::floor((o.Right + 1) * zoom_));
  const int bottom = static_cast<int>(std::floor((o.Bottom + 1) * zoom_));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void TVectorViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  const TImBitmap& canvas = objects_.Bitmap();
  if (canvas.IsEmpty()) return;
  // The canvas as the watermark shows it (opaque), with the objects drawn as they will be.
  TImBitmap shown;
  shown.Assign(&canvas);
  shown.RemoveAlphaChannel();
  if (shown.PixelFormat() != im24RGB) shown.ConvertTo(im24RGB);
  for (int i = 0; i < objects_.ObjectsCount(); ++i) {
    const int32_t h = objects_.GetObjectAt(i);
    if (h == objects_.EditingObject()) continue;  // the line edit shows it
    objects_.DrawObjectOnto(h, shown);
  }
  QImage image(shown.Width(), shown.Height(), QImage::Format_BGR888);
  for (int y = 0; y < shown.Height(); ++y)
    std::memcpy(image.scanLine(y), shown.Scanline(y), static_cast<size_t>(shown.Width()) * 3);
  const QRectF target(0, 0, shown.Width() * zoom_, shown.Height() * zoom_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
  painter.drawImage(target, image);
  painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
  for (int i = 0; i < objects_.SelectedObjectsCount(); ++i)
    painter.drawRect(ObjectRect(objects_.SelectedObject(i)));
}

void TVectorViewWidget::mousePressEvent(QMouseEvent* event) {
  setFocus();
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = ToBitmap(event->position().toPoint());
  if (objects_.MouseInteractVt() == miPutText) {
    objects_.MouseDown(p.x(), p.y());
    return;
  }
  if (objects_.EditingObject() >= 0) objects_.EditObjectText(-1);
  const int32_t h = objects_.FindObjectAt(p.x(), p.y());
  if (h < 0) {
    objects_.UnSelectAllObjects();
    return;
  }
  if (!objects_.IsSelected(h)) {
    if ((event->modifiers() & Qt::ShiftModifier) == 0) objects_.UnSelectAllObjects();
    objects_.SelectObject(h);
  }
  dragging_ = true;
  dragFrom_ = p;
}

void TVectorViewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPoint p = ToBitmap(event->position().toPoint());
  const QPoint delta = p - dragFrom_;
  if (delta.isNull()) return;
  for (int i = 0; i < objects_.SelectedObjectsCount(); ++i) {
    const int32_t h = objects_.SelectedObject(i);
    if ((objects_.Object(h).Options & 2) == 0) continue;
    objects_.SetObjectLeft(h, objects_.ObjectLeft(h) + delta.x());
    objects_.SetObjectTop(h, objects_.ObjectTop(h) + delta.y());
  }
  dragFrom_ = p;
}

void TVectorViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  if (event->button() != Qt::LeftButton) return;
  if (objects_.MouseInteractVt() == miPutText) {
    const QPoint p = ToBitmap(event->position().toPoint());
    objects_.MouseUp(p.x(), p.y());
  }
}

void TVectorViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = ToBitmap(event->position().toPoint());
  const int32_t h = objects_.FindObjectAt(p.x(), p.y());
  if (h >= 0 && objects_.ObjectKind(h) == iekTEXT) objects_.EditObjectText(h);
}

void TVectorViewWidget::keyPressEvent(QKeyEvent* event) {
  emit KeyDown(event->key());
}

void TVectorViewWidget::wheelEvent(QWheelEvent* event) {
  event->accept();  // the wheel does nothing here
}

void TVectorViewWidget::BeginEdit(int32_t hobj) {
  EndEdit(-1);
  editor_ = new QLineEdit(this);
  editor_->setObjectName(QStringLiteral("InPlaceEditor"));
  editor_->setFrame(false);
  const std::u16string text = objects_.ObjectText(hobj);
  editor_->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  editor_->setGeometry(ObjectRect(hobj));
  connect(editor_, &QLineEdit::textEdited, this, [this, hobj](const QString& typed) {
    objects_.SetObjectText(hobj, std::u16string(reinterpret_cast<const char16_t*>(typed.utf16()),
                                                static_cast<size_t>(typed.size())));
    if (editor_ != nullptr) editor_->setGeometry(ObjectRect(hobj));
  });
  editor_->show();
  editor_->setFocus();
  update();
}

void TVectorViewWidget::EndEdit(int32_t) {
  if (editor_ == nullptr) return;
  QLineEdit* editor = editor_;
  editor_ = nullptr;
  editor->hide();
  editor->deleteLater();
  setFocus();
  update();
}
