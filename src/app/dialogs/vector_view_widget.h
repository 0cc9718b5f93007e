// The text-object editing view: shows the canvas with its objects at a zoom, places text objects
// with the mouse, selects and moves them, and edits a text in place (a borderless line edit over
// the object). The objects themselves are the vect layer's TVectorView.
#pragma once

#include <QWidget>

#include "vect/text_objects.h"

class QLineEdit;

class TVectorViewWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TVectorViewWidget(QWidget* parent);
  ~TVectorViewWidget() override;

  TVectorView& Objects() { return objects_; }
  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  // Sizes the view's bitmap (the canvas) to its layer; repaints.
  void Redraw();
  // Widget point → bitmap pixel at the current zoom.
  QPoint ToBitmap(const QPoint& point) const;
  // Widget rectangle of an object's box.
  QRect ObjectRect(int32_t hobj) const;
  // The in-place editor while a text is being edited, else nullptr.
  QLineEdit* InPlaceEditor() const { return editor_; }

 signals:
  void NewObject(int hobj);
  void SelectionChanged();
  void KeyDown(int key);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void BeginEdit(int32_t hobj);
  void EndEdit(int32_t hobj);

  TVectorView objects_;
  double zoom_ = 1.0;
  bool dragging_ = false;
  QPoint dragFrom_;
  QLineEdit* editor_ = nullptr;
};
