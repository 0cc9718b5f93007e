// The text-object editing view: shows the canvas with its objects at a zoom, places text objects
// with the mouse, selects, moves and resizes them (by the edges and corners of a selected
// object's box), and edits a text in place (a borderless line edit over the object). The canvas
// sits a little in from the view's edges, framed, on a grey that sets off any canvas colour;
// objects placed, moved or resized with the mouse stay on the canvas. The objects themselves are
// the vect layer's TVectorView.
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
  // Widget point → bitmap pixel at the current zoom, and a bitmap pixel's top-left corner back.
  QPoint ToBitmap(const QPoint& point) const;
  QPoint ToWidget(const QPoint& pixel) const;
  // Moves an object by whole pixels so that its box lies on the canvas (a box larger than the
  // canvas keeps its top-left corner on it).
  void KeepInsideCanvas(int32_t hobj);
  // The canvas's distance from the view's left and top edges.
  static constexpr int kCanvasMargin = 8;
  // Widget rectangle of an object's box.
  QRect ObjectRect(int32_t hobj) const;
  // The in-place editor while a text is being edited, else nullptr.
  QLineEdit* InPlaceEditor() const { return editor_; }

 signals:
  void NewObject(int hobj);
  void SelectionChanged();
  void KeyDown(int key);
  // The in-place editor changed an object's text.
  void TextEdited(int hobj);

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
  // The edges of a selected, resizable object whose box edge or corner lies under a widget point
  // (a set of kLeft, kTop, kRight, kBottom), and that object; 0 when there is none.
  int EdgesAt(const QPoint& point, int32_t* hobj) const;
  void Resize(const QPoint& pixel);
  // Where the in-place editor of an object goes.
  QRect EditorRect(int32_t hobj) const;

  enum : int { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };

  TVectorView objects_;
  double zoom_ = 1.0;
  bool dragging_ = false;
  QPoint dragFrom_;
  int resizeEdges_ = 0;  // the edges being dragged, 0 when moving
  int32_t resized_ = -1;
  QLineEdit* editor_ = nullptr;
};
