/*
 * Shows a TVectorView's canvas bitmap with its objects, scaled by a zoom factor and offset by
 * kCanvasMargin. It turns mouse and key input into selecting, moving, resizing and placing text.
 * The widget owns the TVectorView and hooks the store's callbacks when it is constructed. Redraw
 * requests become update(), new-object and selection events become signals, and the begin and end
 * of text editing create or remove an in-place QLineEdit whose typing is written back into the
 * object. ToBitmap and ToWidget convert points in both directions. A press records the drag state,
 * a move uses it, and a release clears it.
 */
#include "app/dialogs/vector_view_widget.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

// How near to a box's edge, in widget pixels, the mouse grabs that edge.
constexpr int kGrip = 4;
// The smallest box resizing leaves.
constexpr int kSmallest = 4;

}  // namespace

TVectorViewWidget::TVectorViewWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("VectorView1"));
  // StrongFocus lets key presses reach keyPressEvent after a click or tabbing.
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // the cursor shows where an edge can be dragged
  objects_.OnRedraw = [this] { update(); };
  objects_.OnNewObject = [this](int32_t h) { emit NewObject(h); };
  objects_.OnSelectObject = [this] { emit SelectionChanged(); };
  objects_.OnBeginTextEdit = [this](int32_t h) { BeginEdit(h); };
  objects_.OnEndTextEdit = [this](int32_t h) { EndEdit(h); };
}

TVectorViewWidget::~TVectorViewWidget() {
  // The callbacks are cleared so that nothing the store does while it is torn down reaches lambdas
  // capturing this widget.
  objects_.OnRedraw = nullptr;
  objects_.OnNewObject = nullptr;
  objects_.OnSelectObject = nullptr;
  objects_.OnBeginTextEdit = nullptr;
  objects_.OnEndTextEdit = nullptr;
}

void TVectorViewWidget::SetZoom(double zoom) {
  // The zoom is clamped to 0.05 … 50. An open editor is re-placed because its rectangle is in
  // widget pixels and so depends on the zoom.
  zoom_ = std::clamp(zoom, 0.05, 50.0);
  if (editor_ != nullptr) editor_->setGeometry(EditorRect(objects_.EditingObject()));
  update();
}

void TVectorViewWidget::Redraw() {
  update();
}

QPoint TVectorViewWidget::ToBitmap(const QPoint& point) const {
  // Uses floor rather than truncation so that points left of or above the canvas map to negative
  // pixels. With margin M and zoom 2, widget x = M − 1 gives floor(−0.5) = −1, not 0.
  return QPoint(static_cast<int>(std::floor((point.x() - kCanvasMargin) / zoom_)),
                static_cast<int>(std::floor((point.y() - kCanvasMargin) / zoom_)));
}

QPoint TVectorViewWidget::ToWidget(const QPoint& pixel) const {
  return QPoint(kCanvasMargin + static_cast<int>(std::floor(pixel.x() * zoom_)),
                kCanvasMargin + static_cast<int>(std::floor(pixel.y() * zoom_)));
}

QRect TVectorViewWidget::ObjectRect(int32_t hobj) const {
  // Object is reached through a const_cast because this method works on the const objects_.
  const TImVObject& o = const_cast<TVectorView&>(objects_).Object(hobj);
  const QPoint topLeft = ToWidget(QPoint(o.Left, o.Top));
  // Right and Bottom are inclusive pixels. The box therefore runs to where pixel Right + 1 begins,
  // minus one widget pixel. At zoom 2, Left 0 and Right 9 span widget x M … M + 19.
  const QPoint bottomRight = ToWidget(QPoint(o.Right + 1, o.Bottom + 1));
  return QRect(topLeft, bottomRight - QPoint(1, 1));
}

void TVectorViewWidget::KeepInsideCanvas(int32_t hobj) {
  const TImBitmap& canvas = objects_.Bitmap();
  if (canvas.IsEmpty() || hobj < 0) return;
  const TImVObject& o = objects_.Object(hobj);
  // Example with size 100: low 95 and high 110 shift by max(−11, −95) = −11, ending at 99. A box
  // wider than the canvas, low 10 and high 120, shifts by max(−21, −10) = −10. Its left edge lands
  // on 0 and the overflow stays on the right.
  const auto inside = [](int low, int high, int size) {
    // The shift that brings low … high into 0 … size − 1, the low end first.
    if (high > size - 1) return std::max(size - 1 - high, -low);
    return low < 0 ? -low : 0;
  };
  const int dx = inside(o.Left, o.Right, canvas.Width());
  const int dy = inside(o.Top, o.Bottom, canvas.Height());
  if (dx != 0) objects_.SetObjectLeft(hobj, o.Left + dx);
  if (dy != 0) objects_.SetObjectTop(hobj, objects_.Object(hobj).Top + dy);
}

void TVectorViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A grey that sets off white, black and pale canvases alike.
  painter.fillRect(rect(), QColor(0x8C, 0x8C, 0x8C));
  const TImBitmap& canvas = objects_.Bitmap();
  if (canvas.IsEmpty()) return;
  // The canvas as the watermark shows it (opaque), with the objects drawn as they will be.
  TImBitmap shown;
  // The objects are drawn onto a copy, so the stored canvas never receives object pixels.
  shown.Assign(&canvas);
  shown.RemoveAlphaChannel();
  // Forcing 24-bit pixels makes each row exactly Width × 3 bytes for the copy into the QImage.
  if (shown.PixelFormat() != im24RGB) shown.ConvertTo(im24RGB);
  for (int i = 0; i < objects_.ObjectsCount(); ++i) {
    const int32_t h = objects_.GetObjectAt(i);
    if (h == objects_.EditingObject()) continue;  // the line edit shows it
    objects_.DrawObjectOnto(h, shown);
  }
  QImage image(shown.Width(), shown.Height(), QImage::Format_BGR888);
  // QImage rows are padded to 4-byte alignment, so rows are copied one at a time rather than in
  // one block.
  for (int y = 0; y < shown.Height(); ++y)
    std::memcpy(image.scanLine(y), shown.Scanline(y), static_cast<size_t>(shown.Width()) * 3);
  const QRectF target(kCanvasMargin, kCanvasMargin, shown.Width() * zoom_, shown.Height() * zoom_);
  // The canvas's edge: a dark line with a light one around it, plain on any colour.
  const QRectF frame = target.adjusted(-1, -1, 0, 0);
  painter.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  painter.drawRect(frame);
  painter.setPen(QPen(QColor(0xF0, 0xF0, 0xF0), 1));
  painter.drawRect(frame.adjusted(-1, -1, 1, 1));
  // Smoothing is used only when shrinking. Enlarged views keep hard pixel edges, which makes exact
  // placement easier.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
  painter.drawImage(target, image);
  // Selected boxes: a dashed outline with a grip at each corner and edge middle.
  painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
  for (int i = 0; i < objects_.SelectedObjectsCount(); ++i) {
    const QRect box = ObjectRect(objects_.SelectedObject(i));
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    for (const QPoint grip :
         {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight(),
          QPoint(box.center().x(), box.top()), QPoint(box.center().x(), box.bottom()),
          QPoint(box.left(), box.center().y()), QPoint(box.right(), box.center().y())}) {
      // Each grip is a 4 × 4 square centred on its point.
      painter.drawRect(QRect(grip - QPoint(2, 2), QSize(4, 4)));
    }
  }
}

QRect TVectorViewWidget::EditorRect(int32_t hobj) const {
  // Over the object's box, and wide enough for the text typed so far and the next letters.
  QRect box = ObjectRect(hobj);
  if (editor_ != nullptr) {
    const int needed = editor_->fontMetrics().horizontalAdvance(editor_->text()) +
                       4 * editor_->fontMetrics().averageCharWidth();
    box.setWidth(std::max(box.width(), needed));
    box.setHeight(std::max(box.height(), editor_->sizeHint().height()));
  }
  return box;
}

// Only selected objects with Options flag 4 set can be resized. They are searched from the last
// selected index down, and the first hit wins. The result is a kLeft/kRight/kTop/kBottom mask
// measured in widget pixels.
int TVectorViewWidget::EdgesAt(const QPoint& point, int32_t* hobj) const {
  for (int i = objects_.SelectedObjectsCount() - 1; i >= 0; --i) {
    const int32_t h = objects_.SelectedObject(i);
    if ((const_cast<TVectorView&>(objects_).Object(h).Options & 4) == 0) continue;
    const QRect box = ObjectRect(h);
    if (!box.adjusted(-kGrip, -kGrip, kGrip, kGrip).contains(point)) continue;
    int edges = 0;
    if (std::abs(point.x() - box.left()) <= kGrip) edges |= kLeft;
    if (std::abs(point.x() - box.right()) <= kGrip) edges |= kRight;
    if (std::abs(point.y() - box.top()) <= kGrip) edges |= kTop;
    if (std::abs(point.y() - box.bottom()) <= kGrip) edges |= kBottom;
    // A small box is grabbed by its right and bottom edges rather than both at once.
    if ((edges & (kLeft | kRight)) == (kLeft | kRight)) edges &= ~kLeft;
    if ((edges & (kTop | kBottom)) == (kTop | kBottom)) edges &= ~kTop;
    if (edges != 0) {
      *hobj = h;
      return edges;
    }
  }
  return 0;
}

// `pixel` is in bitmap coordinates. Each dragged edge is clamped to the canvas and kept at least
// kSmallest pixels from the opposite edge. For example, dragging the right edge of a box with Left
// 10 to x 5 gives Right = clamp(5, 13, maxX) = 13, a box 4 pixels wide.
void TVectorViewWidget::Resize(const QPoint& pixel) {
  const TImBitmap& canvas = objects_.Bitmap();
  TImVObject& o = objects_.Object(resized_);
  const int maxX = std::max(canvas.Width() - 1, 0), maxY = std::max(canvas.Height() - 1, 0);
  int left = o.Left, top = o.Top, right = o.Right, bottom = o.Bottom;
  if (resizeEdges_ & kLeft) left = std::clamp(pixel.x(), 0, right - kSmallest + 1);
  if (resizeEdges_ & kRight) right = std::clamp(pixel.x(), left + kSmallest - 1, maxX);
  if (resizeEdges_ & kTop) top = std::clamp(pixel.y(), 0, bottom - kSmallest + 1);
  if (resizeEdges_ & kBottom) bottom = std::clamp(pixel.y(), top + kSmallest - 1, maxY);
  // Left and top are set first, then width and height from the new corners. This way the final box
  // does not depend on how SetObjectLeft treats the opposite edge.
  objects_.SetObjectLeft(resized_, left);
  objects_.SetObjectTop(resized_, top);
  objects_.SetObjectWidth(resized_, right - left + 1);
  objects_.SetObjectHeight(resized_, bottom - top + 1);
}

void TVectorViewWidget::mousePressEvent(QMouseEvent* event) {
  setFocus();
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = ToBitmap(event->position().toPoint());
  // In text-placing mode the press goes straight to the store, and none of the selection logic
  // below runs.
  if (objects_.MouseInteractVt() == miPutText) {
    objects_.MouseDown(p.x(), p.y());
    return;
  }
  // Any other press first ends an open text edit.
  if (objects_.EditingObject() >= 0) objects_.EditObjectText(-1);
  int32_t grabbed = -1;
  // Edge grabs are tested before hit-testing, so a selected box's edge wins even where another
  // object lies beneath it.
  if (const int edges = EdgesAt(event->position().toPoint(), &grabbed); edges != 0) {
    resizeEdges_ = edges;
    resized_ = grabbed;
    dragging_ = true;
    dragFrom_ = p;
    return;
  }
  resizeEdges_ = 0;
  const int32_t h = objects_.FindObjectAt(p.x(), p.y());
  if (h < 0) {
    objects_.UnSelectAllObjects();
    return;
  }
  // Pressing an already selected object keeps the whole selection so it can be dragged together.
  // An unselected object replaces the selection unless Shift adds it.
  if (!objects_.IsSelected(h)) {
    if ((event->modifiers() & Qt::ShiftModifier) == 0) objects_.UnSelectAllObjects();
    objects_.SelectObject(h);
  }
  dragging_ = true;
  dragFrom_ = p;
}

void TVectorViewWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = ToBitmap(event->position().toPoint());
  if (!dragging_) {
    // The cursor tells what a press here would do.
    int32_t h = -1;
    const int edges =
        objects_.MouseInteractVt() == miObjectSelect ? EdgesAt(event->position().toPoint(), &h) : 0;
    Qt::CursorShape shape =
        objects_.MouseInteractVt() == miPutText ? Qt::CrossCursor : Qt::ArrowCursor;
    if (edges == (kLeft | kTop) || edges == (kRight | kBottom)) {
      shape = Qt::SizeFDiagCursor;
    } else if (edges == (kRight | kTop) || edges == (kLeft | kBottom)) {
      shape = Qt::SizeBDiagCursor;
    } else if (edges & (kLeft | kRight)) {
      shape = Qt::SizeHorCursor;
    } else if (edges & (kTop | kBottom)) {
      shape = Qt::SizeVerCursor;
    }
    setCursor(shape);
    return;
  }
  if (resizeEdges_ != 0) {
    Resize(p);
    return;
  }
  // delta is in bitmap pixels.
  QPoint delta = p - dragFrom_;
  if (delta.isNull()) return;
  // Every selected object moves by the same amount, as far as the canvas lets the first of them
  // that reaches its edge.
  const TImBitmap& canvas = objects_.Bitmap();
  for (int i = 0; i < objects_.SelectedObjectsCount(); ++i) {
    const TImVObject& o = objects_.Object(objects_.SelectedObject(i));
    // Objects without Options flag 2 neither limit the move nor take part in it.
    if ((o.Options & 2) == 0) continue;
    // For example, with a canvas 100 wide, Left 5 and Right 40 limit delta.x to −5 … 59. The min
    // and max with 0 keep the range valid even for a box already outside the canvas.
    delta.setX(
        std::clamp(delta.x(), std::min(-o.Left, 0), std::max(canvas.Width() - 1 - o.Right, 0)));
    delta.setY(
        std::clamp(delta.y(), std::min(-o.Top, 0), std::max(canvas.Height() - 1 - o.Bottom, 0)));
  }
  for (int i = 0; i < objects_.SelectedObjectsCount(); ++i) {
    const int32_t h = objects_.SelectedObject(i);
    if ((objects_.Object(h).Options & 2) == 0) continue;
    objects_.SetObjectLeft(h, objects_.ObjectLeft(h) + delta.x());
    objects_.SetObjectTop(h, objects_.ObjectTop(h) + delta.y());
  }
  // dragFrom_ advances only by the delta actually applied. So after a box stops at the edge, it
  // moves back only once the mouse returns past the point where it stopped.
  dragFrom_ += delta;
}

void TVectorViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  // The drag state is cleared on the release of any button.
  dragging_ = false;
  resizeEdges_ = 0;
  resized_ = -1;
  if (event->button() != Qt::LeftButton) return;
  if (objects_.MouseInteractVt() == miPutText) {
    const QPoint p = ToBitmap(event->position().toPoint());
    objects_.MouseUp(p.x(), p.y());
  }
}

void TVectorViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  const QPoint p = ToBitmap(event->position().toPoint());
  const int32_t h = objects_.FindObjectAt(p.x(), p.y());
  // Only text objects open in-place editing on a double click.
  if (h >= 0 && objects_.ObjectKind(h) == iekTEXT) objects_.EditObjectText(h);
}

void TVectorViewWidget::keyPressEvent(QKeyEvent* event) {
  // Keys are not handled here. Every key press is forwarded as KeyDown for the dialog to act on.
  emit KeyDown(event->key());
}

void TVectorViewWidget::wheelEvent(QWheelEvent* event) {
  // Accepting the event keeps it from propagating to a parent such as a scroll area.
  event->accept();  // the wheel does nothing here
}

void TVectorViewWidget::BeginEdit(int32_t hobj) {
  // Any previous editor is closed first, so at most one exists.
  EndEdit(-1);
  editor_ = new QLineEdit(this);
  editor_->setObjectName(QStringLiteral("InPlaceEditor"));
  editor_->setFrame(false);
  const std::u16string text = objects_.ObjectText(hobj);
  editor_->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  editor_->setGeometry(EditorRect(hobj));
  // textEdited fires only for user typing, not for the setText above, so the initial text is not
  // written back.
  connect(editor_, &QLineEdit::textEdited, this, [this, hobj](const QString& typed) {
    objects_.SetObjectText(hobj, std::u16string(reinterpret_cast<const char16_t*>(typed.utf16()),
                                                static_cast<size_t>(typed.size())));
    emit TextEdited(hobj);
    // editor_ is checked again because the emitted signal runs other code that may end the edit.
    if (editor_ != nullptr) editor_->setGeometry(EditorRect(hobj));
  });
  editor_->show();
  editor_->setFocus();
  update();
}

void TVectorViewWidget::EndEdit(int32_t) {
  if (editor_ == nullptr) return;
  QLineEdit* editor = editor_;
  // editor_ is cleared before hiding so that anything triggered meanwhile sees no editor.
  // deleteLater defers the deletion because this can run from inside the editor's own signal
  // handler.
  editor_ = nullptr;
  editor->hide();
  editor->deleteLater();
  setFocus();
  update();
}
