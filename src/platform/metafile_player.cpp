#include "platform/metafile_player.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace qv::metafile_player {

namespace {

constexpr int kMaxSavedStates = 1024;        // deeper SaveDC calls are ignored
constexpr int kMaxObjects = 65536;           // object table slots
constexpr int64_t kMaxDibPixels = 1 << 26;   // larger bitmaps inside a picture are skipped
constexpr double kMaxCoordinate = 1e7;       // device coordinates beyond this are not drawn
constexpr std::size_t kMaxClipRects = 4096;  // larger clipping regions are ignored
constexpr int kMaxClipElements = 20000;      // clipping areas are kept below this complexity
constexpr int64_t kMaxClipWork = 2000000;    // path elements combined before clips stay as they are

// A bounds-checked view of one record's parameters. Reads past the record return 0 and mark the
// view bad; the record is then ignored.
class Fields {
 public:
  Fields(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t Size() const { return size_; }
  bool Bad() const { return bad_; }
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  uint8_t U8(std::size_t at) {
    if (!Has(at, 1)) return Fail();
    return data_[at];
  }
  uint16_t U16(std::size_t at) {
    if (!Has(at, 2)) return Fail();
    return static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8));
  }
  int16_t I16(std::size_t at) { return static_cast<int16_t>(U16(at)); }
  uint32_t U32(std::size_t at) {
    if (!Has(at, 4)) return Fail();
    return static_cast<uint32_t>(data_[at]) | (static_cast<uint32_t>(data_[at + 1]) << 8) |
           (static_cast<uint32_t>(data_[at + 2]) << 16) |
           (static_cast<uint32_t>(data_[at + 3]) << 24);
  }
  int32_t I32(std::size_t at) { return static_cast<int32_t>(U32(at)); }
  float F32(std::size_t at) {
    const uint32_t bits = U32(at);
    float f;
    std::memcpy(&f, &bits, 4);
    return std::isfinite(f) ? f : 0.0f;
  }
  const uint8_t* Span(std::size_t at, std::size_t count) {
    if (!Has(at, count)) {
      bad_ = true;
      return nullptr;
    }
    return data_ + at;
  }

 private:
  uint8_t Fail() {
    bad_ = true;
    return 0;
  }
  const uint8_t* data_;
  std::size_t size_;
  bool bad_ = false;
};

QColor ColorRef(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

enum class ObjKind { kNone, kPen, kBrush, kFont, kOther };

struct FontSpec {
  double height = 0;  // logical units; negative: character height, positive: cell height
  double width = 0;
  int escapement = 0;  // tenths of a degree, counter-clockwise
  int weight = 400;
  bool italic = false, underline = false, strikeOut = false;
  QString face;
};

struct Obj {
  ObjKind kind = ObjKind::kNone;
  // Pen
  int penStyle = 0;  // PS_* (low 4 bits)
  int penEndCap = 0;   // PS_ENDCAP_* >> 8: 0 round, 1 square, 2 flat
  int penJoin = 0;     // PS_JOIN_* >> 12: 0 round, 1 bevel, 2 miter
  double penWidth = 0;
  QColor color;
  // Brush
  int brushStyle = 0;  // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, BS_PATTERN 3, BS_DIBPATTERN 5
  int hatch = 0;
  QImage pattern;
  FontSpec font;
};

enum MapMode {
  kMmText = 1,
  kMmLoMetric = 2,
  kMmHiMetric = 3,
  kMmLoEnglish = 4,
  kMmHiEnglish = 5,
  kMmTwips = 6,
  kMmIsotropic = 7,
  kMmAnisotropic = 8
};

struct DcState {
  Obj pen, brush;
  FontSpec font;
  bool hasPen = true, hasBrush = true;
  int mapMode = kMmText;
  QPointF windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
  QTransform world;
  QPointF position{0, 0};
  QColor textColor{0, 0, 0};
  QColor bkColor{255, 255, 255};
  bool opaqueBk = true;
  int textAlign = 0;
  bool winding = false;  // polygon fill mode: ALTERNATE (false) or WINDING
  bool arcClockwise = false;
  double miterLimit = 10;  // longest miter, in pen widths
  std::optional<QPainterPath> clip;  // device coordinates
  int rop2 = 13;                     // R2_COPYPEN
};

class Player {
 public:
  Player(Kind kind, const Frame& frame, const Target& target, const DibDecoder& decodeDib)
      : kind_(kind),
        frame_(frame),
        target_(target),
        decodeDib_(decodeDib),
        image_(target.pixels, target.width, target.height, static_cast<qsizetype>(target.stride),
               QImage::Format_RGB32),
        painter_(&image_) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
    budget_ = std::max<double>(16.0 * target.width * target.height, double{1 << 26});
    const double fw = frame.right - frame.left, fh = frame.bottom - frame.top;
    if (kind == Kind::kWmf) {
      // The window maps onto the whole raster; until the records set one, the frame is the window.
      dc_.mapMode = kMmAnisotropic;
      dc_.windowOrg = QPointF(frame.left, frame.top);
      dc_.windowExt = QPointF(fw, fh);
      dc_.viewportOrg = QPointF(0, 0);
      dc_.viewportExt = QPointF(target.width, target.height);
    } else {
      toRaster_ = QTransform::fromTranslate(-frame.left, -frame.top) *
                  QTransform::fromScale(target.width / fw, target.height / fh);
    }
    Update();
  }

  bool PlayWmf(const uint8_t* data, std::size_t size, std::string* error);
  bool PlayEmf(const uint8_t* data, std::size_t size, std::string* error);

 private:
  // --- transforms --------------------------------------------------------------------------------
  void SetDeviceUnitsPerMm(double x, double y) {
    pxPerMmX_ = x;
    pxPerMmY_ = y;
  }
  QTransform PageTransform() const {
    double sx = 1, sy = 1;
    QPointF wOrg = dc_.windowOrg, vOrg = dc_.viewportOrg;
    auto metric = [&](double mmPerUnit) {
      sx = mmPerUnit * pxPerMmX_;
      sy = -mmPerUnit * pxPerMmY_;
    };
    switch (dc_.mapMode) {
      case kMmLoMetric:
        metric(0.1);
        break;
      case kMmHiMetric:
        metric(0.01);
        break;
      case kMmLoEnglish:
        metric(0.254);
        break;
      case kMmHiEnglish:
        metric(0.0254);
        break;
      case kMmTwips:
        metric(25.4 / 1440.0);
        break;
      case kMmIsotropic:
      case kMmAnisotropic: {
        const double wx = dc_.windowExt.x(), wy = dc_.windowExt.y();
        sx = wx != 0 ? dc_.viewportExt.x() / wx : 1;
        sy = wy != 0 ? dc_.viewportExt.y() / wy : 1;
        if (dc_.mapMode == kMmIsotropic) {
          const double m = std::min(std::fabs(sx), std::fabs(sy));
          sx = std::copysign(m, sx);
          sy = std::copysign(m, sy);
        }
        break;
      }
      default:
        break;
    }
    return QTransform::fromTranslate(-wOrg.x(), -wOrg.y()) * QTransform::fromScale(sx, sy) *
           QTransform::fromTranslate(vOrg.x(), vOrg.y());
  }
  // Logical (world) coordinates to raster pixels.
  void Update() {
    full_ = dc_.world * PageTransform() * toRaster_;
    painter_.setWorldTransform(full_);
    ApplyClip();
  }
  void ApplyClip() {
    if (dc_.clip) {
      // The clip is kept in raster pixels: set it under no transform (a restore would drop it).
      painter_.resetTransform();
      painter_.setClipPath(*dc_.clip);
      painter_.setWorldTransform(full_);
    } else {
      painter_.setClipping(false);
    }
  }
  // Current clip in raster pixels (the whole raster when none).
  QPainterPath ClipOrAll() const {
    if (dc_.clip) return *dc_.clip;
    QPainterPath all;
    all.addRect(QRectF(0, 0, target_.width, target_.height));
    return all;
  }
  void IntersectClip(const QRectF& logical, bool exclude) {
    QPainterPath r;
    r.addPolygon(full_.map(QPolygonF(logical)));
    r.closeSubpath();
    CombineClip(r, exclude ? 4 : 1);
  }
  // Combines the clipping area with `shape` (raster pixels): 1 intersection, 2 union, 3
  // exclusive or, 4 difference, 5 replacement. A result more complex than any real picture
  // needs is not taken, so that a file cannot make each change slower than the last.
  void CombineClip(const QPainterPath& shape, uint32_t mode) {
    const QPainterPath current = ClipOrAll();
    clipWork_ += shape.elementCount() + current.elementCount();
    if (shape.elementCount() > kMaxClipElements || clipWork_ > kMaxClipWork) return;
    QPainterPath result;
    switch (mode) {
      case 1:
        result = current.intersected(shape);
        break;
      case 2:
        result = current.united(shape);
        break;
      case 4:
        result = current.subtracted(shape);
        break;
      case 5:
        result = shape;
        break;
      default:
        result = current.united(shape).subtracted(current.intersected(shape));
        break;
    }
    if (result.elementCount() > kMaxClipElements) return;
    dc_.clip = result;
    ApplyClip();
  }

  // --- drawing helpers ---------------------------------------------------------------------------
  // Charges the raster area a shape covers against the drawing budget; false once spent or when
  // the shape lies absurdly far outside the raster.
  bool Charge(const QRectF& logicalBounds, double penWidth = 0) {
    if (spent_) return false;
    QRectF r = full_.mapRect(logicalBounds);
    if (!std::isfinite(r.left()) || !std::isfinite(r.right()) || !std::isfinite(r.top()) ||
        !std::isfinite(r.bottom()))
      return false;
    if (std::fabs(r.left()) > kMaxCoordinate || std::fabs(r.right()) > kMaxCoordinate ||
        std::fabs(r.top()) > kMaxCoordinate || std::fabs(r.bottom()) > kMaxCoordinate)
      return false;
    r.adjust(-penWidth - 1, -penWidth - 1, penWidth + 1, penWidth + 1);
    const QRectF visible = r.intersected(QRectF(0, 0, target_.width, target_.height));
    budget_ -= std::max(1.0, visible.width() * visible.height());
    if (budget_ < 0) spent_ = true;
    return !spent_;
  }
  // Device width of a pen of `width` logical units (at least one pixel), bounded.
  double DevicePenWidth(double width) const {
    const double scale =
        std::sqrt(std::fabs(full_.m11() * full_.m22() - full_.m12() * full_.m21()));
    const double w = width * scale;
    const double limit = 2.0 * (target_.width + target_.height);
    return std::clamp(w, 1.0, std::max(1.0, limit));
  }
  QPen MakePen() const {
    if (!dc_.hasPen || dc_.pen.penStyle == 5 /*PS_NULL*/) return QPen(Qt::NoPen);
    QPen pen(dc_.pen.color);
    // Widths are applied in device pixels (a cosmetic pen), so a flipped or sheared transform
    // does not change them.
    pen.setCosmetic(true);
    pen.setWidthF(DevicePenWidth(dc_.pen.penWidth));
    switch (dc_.pen.penStyle) {
      case 1:
        pen.setStyle(Qt::DashLine);
        break;
      case 2:
        pen.setStyle(Qt::DotLine);
        break;
      case 3:
        pen.setStyle(Qt::DashDotLine);
        break;
      case 4:
        pen.setStyle(Qt::DashDotDotLine);
        break;
      default:
        pen.setStyle(Qt::SolidLine);
        break;
    }
    // Caps and joins as the style asks (round unless it says otherwise); a miter longer than the
    // limit becomes a bevel. Qt measures the miter from the middle of the line, GDI across it.
    static const Qt::PenCapStyle kCaps[] = {Qt::RoundCap, Qt::SquareCap, Qt::FlatCap};
    static const Qt::PenJoinStyle kJoins[] = {Qt::RoundJoin, Qt::BevelJoin, Qt::SvgMiterJoin};
    pen.setCapStyle(kCaps[std::clamp(dc_.pen.penEndCap, 0, 2)]);
    pen.setJoinStyle(kJoins[std::clamp(dc_.pen.penJoin, 0, 2)]);
    pen.setMiterLimit(dc_.miterLimit / 2);
    return pen;
  }
  QBrush MakeBrush() const {
    if (!dc_.hasBrush) return QBrush(Qt::NoBrush);
    const Obj& b = dc_.brush;
    switch (b.brushStyle) {
      case 0:
        return QBrush(b.color);
      case 2: {
        static const Qt::BrushStyle kHatch[] = {Qt::HorPattern,   Qt::VerPattern,
                                                Qt::FDiagPattern, Qt::BDiagPattern,
                                                Qt::CrossPattern, Qt::DiagCrossPattern};
        return QBrush(b.color, kHatch[std::clamp(b.hatch, 0, 5)]);
      }
      case 3:
      case 5:
        if (!b.pattern.isNull()) return QBrush(b.pattern);
        return QBrush(Qt::NoBrush);
      default:
        return QBrush(Qt::NoBrush);
    }
  }
  void PrepareShape() {
    painter_.setPen(MakePen());
    painter_.setBrush(MakeBrush());
    painter_.setBackgroundMode(dc_.opaqueBk ? Qt::OpaqueMode : Qt::TransparentMode);
    painter_.setBackground(QBrush(dc_.bkColor));
  }
  // Shapes the pen only outlines.
  void StrokeOnly() {
    painter_.setPen(MakePen());
    painter_.setBrush(Qt::NoBrush);
  }
  Qt::FillRule FillRule() const { return dc_.winding ? Qt::WindingFill : Qt::OddEvenFill; }

  void DrawPath(const QPainterPath& path, bool fill, bool stroke) {
    if (!Charge(path.boundingRect(), dc_.pen.penWidth)) return;
    QPainterPath p = path;
    p.setFillRule(FillRule());
    if (fill) painter_.fillPath(p, MakeBrush());
    if (stroke) painter_.strokePath(p, MakePen());
  }
  void Polygon(const QPolygonF& poly) {
    if (poly.size() < 2) return;
    if (inPath_) {
      path_.addPolygon(poly);
      path_.closeSubpath();
      return;
    }
    if (!Charge(poly.boundingRect(), dc_.pen.penWidth)) return;
    PrepareShape();
    painter_.drawPolygon(poly, FillRule());
  }
  void Polyline(const QPolygonF& poly) {
    if (poly.size() < 2) return;
    if (inPath_) {
      path_.moveTo(poly.front());
      for (qsizetype i = 1; i < poly.size(); ++i) path_.lineTo(poly[i]);
      return;
    }
    if (!Charge(poly.boundingRect(), dc_.pen.penWidth)) return;
    StrokeOnly();
    painter_.drawPolyline(poly);
  }
  void PolyPolygon(const std::vector<QPolygonF>& polys) {
    QPainterPath p;
    for (const QPolygonF& poly : polys) {
      if (poly.size() < 2) continue;
      p.addPolygon(poly);
      p.closeSubpath();
    }
    if (inPath_) {
      path_.addPath(p);
      return;
    }
    DrawPath(p, true, true);
  }
  void LineTo(QPointF to) {
    if (inPath_) {
      if (path_.elementCount() == 0) path_.moveTo(dc_.position);
      path_.lineTo(to);
    } else if (Charge(QRectF(dc_.position, to).normalized(), dc_.pen.penWidth)) {
      StrokeOnly();
      painter_.drawLine(dc_.position, to);
    }
    dc_.position = to;
  }
  void MoveTo(QPointF to) {
    if (inPath_) path_.moveTo(to);
    dc_.position = to;
  }
  // Rectangles, ellipses, round rectangles: GDI leaves out the right and bottom edges.
  static QRectF Box(double l, double t, double r, double b) {
    return QRectF(QPointF(std::min(l, r), std::min(t, b)), QPointF(std::max(l, r), std::max(t, b)));
  }
  void Rectangle(const QRectF& box) {
    QPainterPath p;
    p.addRect(box);
    if (inPath_) {
      path_.addPath(p);
      return;
    }
    if (!Charge(box, dc_.pen.penWidth)) return;
    PrepareShape();
    // The box covers its left and top edges but not its right and bottom ones, as GDI draws it;
    // a pen outlines the pixels along its inside.
    painter_.fillRect(box, MakeBrush());
    if (!dc_.hasPen || dc_.pen.penStyle == 5) return;
    painter_.setBrush(Qt::NoBrush);
    painter_.drawPolygon(RectCorners(box));
  }
  // One device pixel in logical units (to leave out the right and bottom edge of a filled shape).
  double InsetX() const { return full_.m11() != 0 ? 1.0 / std::fabs(full_.m11()) : 0.0; }
  double InsetY() const { return full_.m22() != 0 ? 1.0 / std::fabs(full_.m22()) : 0.0; }
  // The outline a GDI pen draws for a box: the right and bottom edges one pixel inside.
  QPolygonF RectCorners(const QRectF& box) const {
    const double r = box.right() - InsetX(), b = box.bottom() - InsetY();
    return QPolygonF({box.topLeft(), QPointF(r, box.top()), QPointF(r, b), QPointF(box.left(), b)});
  }
  void Ellipse(const QRectF& box) {
    QPainterPath p;
    p.addEllipse(box);
    if (inPath_) {
      path_.addPath(p);
      return;
    }
    DrawPath(p, true, true);
  }
  void RoundRect(const QRectF& box, double w, double h) {
    QPainterPath p;
    p.addRoundedRect(box, std::fabs(w) / 2, std::fabs(h) / 2);
    if (inPath_) {
      path_.addPath(p);
      return;
    }
    DrawPath(p, true, true);
  }
  // Arc, chord (closed by a line) and pie (closed through the centre), from radial points.
  enum class ArcKind { kArc, kChord, kPie, kArcTo };
  void ArcShape(const QRectF& box, QPointF start, QPointF end, ArcKind arcKind) {
    if (box.width() <= 0 || box.height() <= 0) return;
    const QPointF c = box.center();
    // Angles in the ellipse's own frame (y up in degrees as Qt wants).
    auto angle = [&](QPointF p) {
      const double dx = (p.x() - c.x()) / box.width(), dy = (p.y() - c.y()) / box.height();
      return std::atan2(-dy, dx) * 180.0 / M_PI;
    };
    const double a0 = angle(start), a1 = angle(end);
    // GDI draws counter-clockwise on the screen (y down) unless the arc direction says clockwise.
    // With y down, screen counter-clockwise is increasing Qt angle.
    double sweep = a1 - a0;
    const bool yFlipped = full_.m22() * full_.m11() < 0;
    const bool ccw = dc_.arcClockwise == yFlipped;
    if (ccw) {
      while (sweep <= 0) sweep += 360;
    } else {
      while (sweep >= 0) sweep -= 360;
    }
    QPainterPath p;
    if (arcKind == ArcKind::kPie) {
      p.moveTo(c);
      p.arcTo(box, a0, sweep);
      p.closeSubpath();
    } else {
      p.arcMoveTo(box, a0);
      if (arcKind == ArcKind::kArcTo) {
        QPainterPath line;
        line.moveTo(dc_.position);
        line.lineTo(p.currentPosition());
        line.arcTo(box, a0, sweep);
        p = line;
      } else {
        p.arcTo(box, a0, sweep);
      }
      if (arcKind == ArcKind::kChord) p.closeSubpath();
    }
    if (arcKind == ArcKind::kArcTo) dc_.position = p.currentPosition();
    if (inPath_) {
      if (arcKind == ArcKind::kArcTo && path_.elementCount() > 0) {
        path_.connectPath(p);
      } else {
        path_.addPath(p);
      }
      return;
    }
    const bool closed = arcKind == ArcKind::kChord || arcKind == ArcKind::kPie;
    DrawPath(p, closed, true);
  }
  void Bezier(const QPolygonF& pts, bool fromCurrent) {
    QPainterPath p;
    qsizetype i = 0;
    if (fromCurrent) {
      p.moveTo(dc_.position);
    } else {
      if (pts.isEmpty()) return;
      p.moveTo(pts[0]);
      i = 1;
    }
    for (; i + 2 < pts.size(); i += 3) p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    if (fromCurrent) dc_.position = p.currentPosition();
    if (inPath_) {
      if (fromCurrent && path_.elementCount() > 0) {
        for (int k = 1; k < p.elementCount(); k += 3)
          path_.cubicTo(p.elementAt(k), p.elementAt(k + 1), p.elementAt(k + 2));
      } else {
        path_.addPath(p);
      }
      return;
    }
    DrawPath(p, false, true);
  }
  void PolylineTo(const QPolygonF& pts) {
    for (const QPointF& p : pts) LineTo(p);
  }

  // --- text --------------------------------------------------------------------------------------
  void Text(QPointF ref, const QString& text, const std::vector<double>* dx) {
    if (text.isEmpty() || inPath_) return;
    // Fonts come from the windowing system, which needs its application object; without one
    // (a program that never started it) text cannot be drawn.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    const QPointF devRef = full_.map(ref);
    if (!Charge(QRectF(ref, ref))) return;
    const FontSpec& f = dc_.font;
    // Height in device pixels: the logical height scaled by the vertical scale of the mapping.
    const double vScale = std::hypot(full_.m12(), full_.m22());
    double px = std::fabs(f.height) * vScale;
    if (px < 1) px = 12 * vScale > 1 ? 12 * vScale : 12;
    px = std::min(px, 4.0 * (target_.width + target_.height));
    // Glyphs cost about their square each.
    budget_ -= px * px * static_cast<double>(text.size());
    if (budget_ < 0) {
      spent_ = true;
      return;
    }
    QFont font(f.face.isEmpty() ? QStringLiteral("Sans Serif") : f.face);
    // A positive height is the cell (ascent plus descent); a negative one the character height.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(f.height > 0 ? px * 0.85 : px))));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight / 1, 1, 1000)));
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    font.setStrikeOut(f.strikeOut);
    font.setStyleStrategy(QFont::NoAntialias);
    painter_.save();
    painter_.resetTransform();
    painter_.setFont(font);
    const QFontMetricsF fm(font);
    painter_.translate(devRef);
    const bool yFlipped = full_.m22() < 0;
    double degrees = f.escapement / 10.0;
    if (yFlipped) degrees = -degrees;
    painter_.rotate(-degrees);
    // Advances: from the record (scaled to device) or the font's own.
    const double hScale = std::hypot(full_.m11(), full_.m21());
    double width = 0;
    std::vector<double> advances;
    if (dx != nullptr && dx->size() >= static_cast<std::size_t>(text.size())) {
      for (qsizetype i = 0; i < text.size(); ++i) advances.push_back((*dx)[i] * hScale);
      for (double a : advances) width += a;
    } else {
      width = fm.horizontalAdvance(text);
    }
    double x = 0, y = 0;
    const int align = dc_.textAlign;
    if ((align & 6) == 6)
      x = -width / 2;  // TA_CENTER
    else if ((align & 6) == 2)
      x = -width;  // TA_RIGHT
    if ((align & 24) == 24)
      y = 0;  // TA_BASELINE
    else if ((align & 24) == 8)
      y = -fm.descent();  // TA_BOTTOM
    else
      y = fm.ascent();  // TA_TOP
    if (dc_.opaqueBk)
      painter_.fillRect(QRectF(x, y - fm.ascent(), width, fm.ascent() + fm.descent()), dc_.bkColor);
    painter_.setPen(dc_.textColor);
    if (advances.empty()) {
      painter_.drawText(QPointF(x, y), text);
    } else {
      double cx = x;
      for (qsizetype i = 0; i < text.size(); ++i) {
        painter_.drawText(QPointF(cx, y), QString(text[i]));
        cx += advances[static_cast<std::size_t>(i)];
      }
    }
    painter_.restore();
    // TA_UPDATECP moves the current position past the text.
    if (align & 1) dc_.position = ref + QPointF(width / std::max(hScale, 1e-9), 0);
  }

  // --- bitmaps -----------------------------------------------------------------------------------
  void DrawDib(const QRectF& dest, const QRectF& src, const uint8_t* dib, std::size_t size,
               uint32_t rop) {
    if (inPath_ || dib == nullptr || size == 0) return;
    if (!Charge(dest)) return;
    DibPixels pixels;
    if (!decodeDib_ || !decodeDib_(dib, size, pixels)) return;
    if (pixels.width <= 0 || pixels.height <= 0 ||
        static_cast<int64_t>(pixels.width) * pixels.height > kMaxDibPixels ||
        pixels.bgra.size() < static_cast<std::size_t>(pixels.width) * pixels.height * 4)
      return;
    const QImage image(pixels.bgra.data(), pixels.width, pixels.height, pixels.width * 4,
                       pixels.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QRectF s = src.isEmpty() ? QRectF(0, 0, pixels.width, pixels.height) : src;
    // Raster operations: copy (SRCCOPY) and the ones that keep the source pattern are drawn as a
    // copy; SRCAND multiplies, SRCPAINT lightens; the rest are drawn as a copy too.
    painter_.save();
    if (rop == 0x008800C6)
      painter_.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    else if (rop == 0x00EE0086)
      painter_.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    else if (rop == 0x00660046)
      painter_.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter_.drawImage(dest.normalized(), image, s);
    painter_.restore();
  }
  // A raster operation without a source (PATBLT, or a BitBlt without a bitmap).
  void PatBlt(const QRectF& dest, uint32_t rop) {
    if (inPath_ || !Charge(dest)) return;
    QBrush brush;
    switch (rop) {
      case 0x00000042:
        brush = QBrush(Qt::black);
        break;  // BLACKNESS
      case 0x00FF0062:
        brush = QBrush(Qt::white);
        break;  // WHITENESS
      case 0x00F00021:
        brush = MakeBrush();
        break;  // PATCOPY
      default:
        return;
    }
    painter_.fillRect(dest.normalized(), brush);
  }
  QImage PatternFromDib(const uint8_t* dib, std::size_t size) {
    DibPixels pixels;
    if (!decodeDib_ || !decodeDib_(dib, size, pixels) || pixels.width <= 0 || pixels.height <= 0 ||
        static_cast<int64_t>(pixels.width) * pixels.height > (1 << 20) ||
        pixels.bgra.size() < static_cast<std::size_t>(pixels.width) * pixels.height * 4)
      return QImage();
    return QImage(pixels.bgra.data(), pixels.width, pixels.height, pixels.width * 4,
                  QImage::Format_RGB32)
        .copy();
  }

  // --- state -------------------------------------------------------------------------------------
  void SaveDc() {
    if (saved_.size() < kMaxSavedStates) {
      saved_.push_back(dc_);
    } else {
      ++ignoredSaves_;
    }
  }
  void RestoreDc(int which) {
    // Negative: relative to the current state (-1 is the last save); positive: an absolute level.
    int64_t level;
    if (which < 0) {
      int64_t back = -static_cast<int64_t>(which);
      // Saves beyond the cap were never stored: undo those first.
      const int64_t fromIgnored = std::min<int64_t>(back, ignoredSaves_);
      ignoredSaves_ -= static_cast<int>(fromIgnored);
      back -= fromIgnored;
      if (back == 0) return;
      level = static_cast<int64_t>(saved_.size()) - back;
    } else {
      level = static_cast<int64_t>(which) - 1;
    }
    if (level < 0 || level >= static_cast<int64_t>(saved_.size())) return;
    dc_ = saved_[static_cast<std::size_t>(level)];
    saved_.resize(static_cast<std::size_t>(level));
    ignoredSaves_ = 0;
    Update();
  }

  void SelectObject(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(objects_.size())) return;
    const Obj& o = objects_[static_cast<std::size_t>(index)];
    switch (o.kind) {
      case ObjKind::kPen:
        dc_.pen = o;
        dc_.hasPen = true;
        break;
      case ObjKind::kBrush:
        dc_.brush = o;
        dc_.hasBrush = true;
        break;
      case ObjKind::kFont:
        dc_.font = o.font;
        break;
      default:
        break;
    }
  }
  void SelectStock(uint32_t index) {
    Obj o;
    switch (index) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4: {  // white … black brushes
        static const int kLevels[] = {255, 192, 128, 64, 0};
        o.kind = ObjKind::kBrush;
        o.brushStyle = 0;
        o.color = QColor(kLevels[index], kLevels[index], kLevels[index]);
        dc_.brush = o;
        break;
      }
      case 5:  // NULL_BRUSH
        o.kind = ObjKind::kBrush;
        o.brushStyle = 1;
        dc_.brush = o;
        break;
      case 6:
      case 7:  // WHITE_PEN, BLACK_PEN
        o.kind = ObjKind::kPen;
        o.color = index == 6 ? QColor(255, 255, 255) : QColor(0, 0, 0);
        dc_.pen = o;
        break;
      case 8:  // NULL_PEN
        o.kind = ObjKind::kPen;
        o.penStyle = 5;
        dc_.pen = o;
        break;
      case 10:
      case 11:
      case 12:
      case 13:
      case 14:
      case 16:
      case 17:
        dc_.font = FontSpec();
        break;
      default:
        break;
    }
  }
  // WMF: a new object takes the lowest free slot.
  void AddWmfObject(Obj o) {
    for (Obj& slot : objects_) {
      if (slot.kind == ObjKind::kNone) {
        slot = std::move(o);
        return;
      }
    }
  }
  void SetEmfObject(uint32_t index, Obj o) {
    if (index < objects_.size()) objects_[index] = std::move(o);
  }

  void EndPathFill(bool fill, bool stroke) {
    if (path_.isEmpty()) return;
    painter_.setBackgroundMode(Qt::TransparentMode);
    DrawPath(path_, fill, stroke);
    path_ = QPainterPath();
  }

  static QString Latin1(const uint8_t* s, std::size_t n) {
    return QString::fromLatin1(reinterpret_cast<const char*>(s), static_cast<qsizetype>(n));
  }

  bool PlayWmfRecord(uint16_t function, Fields& f);
  bool PlayEmfRecord(uint32_t type, Fields& f);
  Obj WmfFont(Fields& f, std::size_t at);

  Kind kind_;
  Frame frame_;
  Target target_;
  const DibDecoder& decodeDib_;
  QImage image_;
  QPainter painter_;
  DcState dc_;
  std::vector<DcState> saved_;
  int ignoredSaves_ = 0;
  std::vector<Obj> objects_;
  QTransform toRaster_;
  QTransform full_;
  double pxPerMmX_ = 96 / 25.4, pxPerMmY_ = 96 / 25.4;
  QPainterPath path_;
  bool inPath_ = false;
  double budget_ = 0;
  bool spent_ = false;
  int64_t clipWork_ = 0;
};

// --- WMF -----------------------------------------------------------------------------------------

Obj Player::WmfFont(Fields& f, std::size_t at) {
  Obj o;
  o.kind = ObjKind::kFont;
  o.font.height = f.I16(at);
  o.font.width = f.I16(at + 2);
  o.font.escapement = f.I16(at + 4);
  o.font.weight = f.I16(at + 8);
  o.font.italic = f.U8(at + 10) != 0;
  o.font.underline = f.U8(at + 11) != 0;
  o.font.strikeOut = f.U8(at + 12) != 0;
  const std::size_t faceAt = at + 18;
  std::size_t n = 0;
  while (n < 32 && f.Has(faceAt + n, 1) && f.U8(faceAt + n) != 0) ++n;
  if (n > 0) o.font.face = Latin1(f.Span(faceAt, n), n);
  return o;
}

// `f` holds the record's parameters (after the size and function words). Returns false at the
// end-of-file record.
bool Player::PlayWmfRecord(uint16_t function, Fields& f) {
  auto pt = [&](std::size_t i) {  // x at word i + 1, y at word i (most WMF points are y, x)
    return QPointF(f.I16(2 * i + 2), f.I16(2 * i));
  };
  auto box = [&](std::size_t i) {  // bottom, right, top, left from word i
    return Box(f.I16(2 * i + 6), f.I16(2 * i + 4), f.I16(2 * i + 2), f.I16(2 * i));
  };
  auto points = [&](std::size_t at, std::size_t count) {
    QPolygonF poly;
    if (!f.Has(at, count * 4)) return poly;
    poly.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i)
      poly.append(QPointF(f.I16(at + 4 * i), f.I16(at + 4 * i + 2)));
    return poly;
  };
  switch (function) {
    case 0x0000:
      return false;  // META_EOF
    case 0x0201:
      dc_.bkColor = ColorRef(f.U32(0));
      break;
    case 0x0102:
      dc_.opaqueBk = f.U16(0) == 2;
      break;
    case 0x0103:
      // A plain WMF drawn into a box keeps the window-to-box mapping whatever mode it asks for.
      break;
    case 0x0104:
      dc_.rop2 = f.U16(0);
      break;
    case 0x0106:
      dc_.winding = f.U16(0) == 2;
      break;
    case 0x0209:
      dc_.textColor = ColorRef(f.U32(0));
      break;
    case 0x012E:
      dc_.textAlign = f.U16(0);
      break;
    case 0x020B:
      dc_.windowOrg = pt(0);
      Update();
      break;
    case 0x020C:
      dc_.windowExt = pt(0);
      Update();
      break;
    case 0x020D:
    case 0x020E:
    case 0x0211:
    case 0x0412:
      // The viewport is the raster.
      break;
    case 0x020F:
      dc_.windowOrg += pt(0);
      Update();
      break;
    case 0x0410: {  // SCALEWINDOWEXT: yDenom, yNum, xDenom, xNum
      const int yd = f.I16(0), yn = f.I16(2), xd = f.I16(4), xn = f.I16(6);
      if (xd != 0 && yd != 0)
        dc_.windowExt = QPointF(dc_.windowExt.x() * xn / xd, dc_.windowExt.y() * yn / yd);
      Update();
      break;
    }
    case 0x0213:
      LineTo(pt(0));
      break;
    case 0x0214:
      MoveTo(pt(0));
      break;
    case 0x0415:
      IntersectClip(box(0), true);
      break;
    case 0x0416:
      IntersectClip(box(0), false);
      break;
    case 0x0418:
      Ellipse(box(0));
      break;
    case 0x041B:
      Rectangle(box(0));
      break;
    case 0x061C:
      RoundRect(box(2), f.I16(2), f.I16(0));
      break;
    case 0x0817:
      ArcShape(box(4), pt(2), pt(0), ArcKind::kArc);
      break;
    case 0x081A:
      ArcShape(box(4), pt(2), pt(0), ArcKind::kPie);
      break;
    case 0x0830:
      ArcShape(box(4), pt(2), pt(0), ArcKind::kChord);
      break;
    case 0x001E:
      SaveDc();
      break;
    case 0x0127:
      RestoreDc(f.I16(0));
      break;
    case 0x041F: {  // SETPIXEL: colour, y, x
      const QPointF p(f.I16(6), f.I16(4));
      if (!Charge(QRectF(p, p))) break;
      const QPointF d = full_.map(p);
      painter_.save();
      painter_.resetTransform();
      painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), ColorRef(f.U32(0)));
      painter_.restore();
      break;
    }
    case 0x0521: {  // TEXTOUT: count, string (padded to words), y, x
      const std::size_t n = f.U16(0);
      const std::size_t padded = (n + 1) & ~std::size_t{1};
      const uint8_t* s = f.Span(2, n);
      if (s == nullptr) break;
      const QPointF p(f.I16(2 + padded + 2), f.I16(2 + padded));
      if (f.Bad()) break;
      Text(p, Latin1(s, n), nullptr);
      break;
    }
    case 0x0A32: {  // EXTTEXTOUT: y, x, count, options, [rectangle], string, [dx]
      const QPointF p(f.I16(2), f.I16(0));
      const std::size_t n = f.U16(4);
      const uint16_t options = f.U16(6);
      std::size_t at = 8;
      if (options & 0x0006) {  // ETO_OPAQUE or ETO_CLIPPED: a rectangle left, top, right, bottom
        const QRectF r = Box(f.I16(at), f.I16(at + 2), f.I16(at + 4), f.I16(at + 6));
        if ((options & 0x0002) && Charge(r)) painter_.fillRect(r, dc_.bkColor);
        at += 8;
      }
      const uint8_t* s = f.Span(at, n);
      if (s == nullptr || f.Bad()) break;
      std::vector<double> dx;
      const std::size_t dxAt = at + ((n + 1) & ~std::size_t{1});
      if (f.Has(dxAt, n * 2)) {
        for (std::size_t i = 0; i < n; ++i) dx.push_back(f.I16(dxAt + 2 * i));
      }
      Text(p, Latin1(s, n), dx.empty() ? nullptr : &dx);
      break;
    }
    case 0x0324:    // POLYGON
    case 0x0325: {  // POLYLINE
      const QPolygonF poly = points(2, f.U16(0));
      if (function == 0x0324)
        Polygon(poly);
      else
        Polyline(poly);
      break;
    }
    case 0x0538: {  // POLYPOLYGON: count, counts, points
      const std::size_t count = f.U16(0);
      if (!f.Has(2, count * 2)) break;
      std::vector<QPolygonF> polys;
      std::size_t at = 2 + count * 2;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = f.U16(2 + 2 * i);
        QPolygonF poly = points(at, k);
        if (poly.size() != static_cast<qsizetype>(k)) break;
        polys.push_back(std::move(poly));
        at += k * 4;
      }
      PolyPolygon(polys);
      break;
    }
    case 0x012D:
      SelectObject(f.U16(0));
      break;
    case 0x01F0: {
      const std::size_t i = f.U16(0);
      if (i < objects_.size()) objects_[i] = Obj();
      break;
    }
    case 0x02FA: {  // CREATEPENINDIRECT: style, width (x, y), colour
      Obj o;
      o.kind = ObjKind::kPen;
      o.penStyle = f.U16(0) & 0x0F;
      o.penEndCap = (f.U16(0) >> 8) & 0x0F;
      o.penJoin = (f.U16(0) >> 12) & 0x0F;
      o.penWidth = f.I16(2);
      o.color = ColorRef(f.U32(6));
      AddWmfObject(std::move(o));
      break;
    }
    case 0x02FC: {  // CREATEBRUSHINDIRECT: style, colour, hatch
      Obj o;
      o.kind = ObjKind::kBrush;
      o.brushStyle = f.U16(0);
      o.color = ColorRef(f.U32(2));
      o.hatch = f.U16(6);
      if (o.brushStyle == 3 || o.brushStyle == 5) o.brushStyle = 1;  // no pattern here: hollow
      AddWmfObject(std::move(o));
      break;
    }
    case 0x02FB:
      AddWmfObject(WmfFont(f, 0));
      break;
    case 0x0142: {  // DIBCREATEPATTERNBRUSH: style, colour usage, DIB
      Obj o;
      o.kind = ObjKind::kBrush;
      o.brushStyle = 5;
      if (f.Size() > 4) o.pattern = PatternFromDib(f.Span(4, f.Size() - 4), f.Size() - 4);
      AddWmfObject(std::move(o));
      break;
    }
    case 0x00F7:
    case 0x06FF:
    case 0x01F9: {  // palette, region, pattern brush: take a slot
      Obj o;
      o.kind = function == 0x01F9 ? ObjKind::kBrush : ObjKind::kOther;
      if (function == 0x01F9) o.brushStyle = 1;
      AddWmfObject(std::move(o));
      break;
    }
    case 0x061D: {  // PATBLT: rop, height, width, y, x
      const uint32_t rop = f.U32(0);
      const double h = f.I16(4), w = f.I16(6), y = f.I16(8), x = f.I16(10);
      PatBlt(QRectF(x, y, w, h), rop);
      break;
    }
    case 0x0F43: {  // STRETCHDIB: rop, usage, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst, DIB
      const uint32_t rop = f.U32(0);
      const double sh = f.I16(6), sw = f.I16(8), sy = f.I16(10), sx = f.I16(12);
      const double dh = f.I16(14), dw = f.I16(16), dy = f.I16(18), dxp = f.I16(20);
      if (f.Size() <= 22 || f.Bad()) break;
      DrawDib(QRectF(dxp, dy, dw, dh), QRectF(sx, sy, sw, sh), f.Span(22, f.Size() - 22),
              f.Size() - 22, rop);
      break;
    }
    case 0x0B41: {  // DIBSTRETCHBLT: rop, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst, DIB
      const uint32_t rop = f.U32(0);
      if (f.Size() <= 20) {  // without a bitmap: a pattern operation
        PatBlt(QRectF(f.I16(16), f.I16(14), f.I16(12), f.I16(10)), rop);
        break;
      }
      const double sh = f.I16(4), sw = f.I16(6), sy = f.I16(8), sx = f.I16(10);
      const double dh = f.I16(12), dw = f.I16(14), dy = f.I16(16), dxp = f.I16(18);
      DrawDib(QRectF(dxp, dy, dw, dh), QRectF(sx, sy, sw, sh), f.Span(20, f.Size() - 20),
              f.Size() - 20, rop);
      break;
    }
    case 0x0940: {  // DIBBITBLT: rop, ySrc, xSrc, height, width, yDst, xDst, DIB
      const uint32_t rop = f.U32(0);
      if (f.Size() <= 16) {
        PatBlt(QRectF(f.I16(12), f.I16(10), f.I16(8), f.I16(6)), rop);
        break;
      }
      const double sy = f.I16(4), sx = f.I16(6), h = f.I16(8), w = f.I16(10);
      const double dy = f.I16(12), dxp = f.I16(14);
      DrawDib(QRectF(dxp, dy, w, h), QRectF(sx, sy, w, h), f.Span(16, f.Size() - 16), f.Size() - 16,
              rop);
      break;
    }
    default:
      break;  // records that change nothing we draw
  }
  return true;
}

bool Player::PlayWmf(const uint8_t* data, std::size_t size, std::string* error) {
  Fields header(data, size);
  const uint16_t headerWords = header.U16(2);
  const uint16_t objects = header.U16(10);
  if (header.Bad() || headerWords != 9) {
    *error = "no metafile header";
    return false;
  }
  objects_.assign(std::min<std::size_t>(objects, kMaxObjects), Obj());
  std::size_t at = 18;
  while (at + 6 <= size) {
    Fields rec(data + at, size - at);
    const uint32_t words = rec.U32(0);
    const uint16_t function = rec.U16(4);
    if (words < 3 || words > (size - at) / 2) break;  // a record past the end ends the picture
    Fields params(data + at + 6, static_cast<std::size_t>(words) * 2 - 6);
    if (!PlayWmfRecord(function, params) || spent_) break;
    at += static_cast<std::size_t>(words) * 2;
  }
  return true;
}

// --- EMF -----------------------------------------------------------------------------------------

bool Player::PlayEmfRecord(uint32_t type, Fields& f) {
  // `f` holds the whole record (type and size included), so offsets match the record layouts.
  auto ptl = [&](std::size_t at) { return QPointF(f.I32(at), f.I32(at + 4)); };
  auto rectl = [&](std::size_t at) {
    return Box(f.I32(at), f.I32(at + 4), f.I32(at + 8), f.I32(at + 12));
  };
  // Points: 32-bit pairs, or 16-bit pairs for the *16 records.
  auto points = [&](std::size_t at, std::size_t count, bool small) {
    QPolygonF poly;
    const std::size_t each = small ? 4 : 8;
    if (count > f.Size() / each || !f.Has(at, count * each)) return poly;
    poly.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
      if (small)
        poly.append(QPointF(f.I16(at + 4 * i), f.I16(at + 4 * i + 2)));
      else
        poly.append(QPointF(f.I32(at + 8 * i), f.I32(at + 8 * i + 4)));
    }
    return poly;
  };
  // Poly-poly records: bounds, polygon count, point count, counts, points.
  auto polyPoly = [&](bool small) {
    const std::size_t n = f.U32(24), total = f.U32(28);
    std::vector<QPolygonF> polys;
    if (n > f.Size() / 4 || !f.Has(32, n * 4)) return polys;
    const QPolygonF all = points(32 + n * 4, total, small);
    if (all.size() != static_cast<qsizetype>(total)) return polys;
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k = f.U32(32 + 4 * i);
      if (k > total - used) break;
      polys.push_back(all.mid(static_cast<qsizetype>(used), static_cast<qsizetype>(k)));
      used += k;
    }
    return polys;
  };
  auto text = [&](bool wide) {
    // EXTTEXTOUT: bounds, graphics mode, x scale, y scale, then the text object: reference point,
    // count, string offset, options, rectangle, dx offset.
    const QPointF ref = ptl(36);
    const std::size_t n = f.U32(44), offString = f.U32(48);
    const uint32_t options = f.U32(52);
    const QRectF r = rectl(56);
    const std::size_t offDx = f.U32(72);
    if (f.Bad() || n == 0 || n > f.Size()) return;
    if ((options & 0x0002) && !r.isEmpty() && Charge(r)) painter_.fillRect(r, dc_.bkColor);
    QString s;
    if (wide) {
      const uint8_t* p = f.Span(offString, n * 2);
      if (p == nullptr) return;
      std::vector<char16_t> chars(n);
      for (std::size_t i = 0; i < n; ++i)
        chars[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
      s = QString::fromUtf16(chars.data(), static_cast<qsizetype>(n));
    } else {
      const uint8_t* p = f.Span(offString, n);
      if (p == nullptr) return;
      s = Latin1(p, n);
    }
    std::vector<double> dx;
    if (offDx != 0 && f.Has(offDx, n * 4) && !(options & 0x2000 /*ETO_PDY*/)) {
      for (std::size_t i = 0; i < n; ++i) dx.push_back(f.I32(offDx + 4 * i));
    }
    if (options & 0x0004) {  // ETO_CLIPPED
      painter_.save();
      painter_.setClipRect(r, Qt::IntersectClip);
      Text(ref, s, dx.empty() ? nullptr : &dx);
      painter_.restore();
    } else {
      Text(ref, s, dx.empty() ? nullptr : &dx);
    }
  };
  // A bitmap of a blit record: header at offBmi (cbBmi bytes), bits at offBits (cbBits bytes),
  // joined into one packed DIB.
  auto dib = [&](std::size_t offBmi, std::size_t cbBmi, std::size_t offBits, std::size_t cbBits,
                 std::vector<uint8_t>& packed) {
    const uint8_t* h = f.Span(offBmi, cbBmi);
    const uint8_t* b = f.Span(offBits, cbBits);
    if (h == nullptr || b == nullptr || cbBmi == 0) return false;
    packed.assign(h, h + cbBmi);
    packed.insert(packed.end(), b, b + cbBits);
    return true;
  };

  switch (type) {
    case 14:
      return false;  // EOF
    case 2:
    case 85: {  // POLYBEZIER
      const bool small = type == 85;
      Bezier(points(28, f.U32(24), small), false);
      break;
    }
    case 5:
    case 88: {  // POLYBEZIERTO
      Bezier(points(28, f.U32(24), type == 88), true);
      break;
    }
    case 3:
    case 86:
      Polygon(points(28, f.U32(24), type == 86));
      break;
    case 4:
    case 87:
      Polyline(points(28, f.U32(24), type == 87));
      break;
    case 6:
    case 89:
      PolylineTo(points(28, f.U32(24), type == 89));
      break;
    case 7:
    case 90: {  // POLYPOLYLINE
      for (const QPolygonF& poly : polyPoly(type == 90)) Polyline(poly);
      break;
    }
    case 8:
    case 91:
      PolyPolygon(polyPoly(type == 91));
      break;
    case 9:
      dc_.windowExt = ptl(8);
      Update();
      break;
    case 10:
      dc_.windowOrg = ptl(8);
      Update();
      break;
    case 11:
      dc_.viewportExt = ptl(8);
      Update();
      break;
    case 12:
      dc_.viewportOrg = ptl(8);
      Update();
      break;
    case 15: {  // SETPIXELV
      const QPointF p = ptl(8);
      if (!Charge(QRectF(p, p))) break;
      const QPointF d = full_.map(p);
      painter_.save();
      painter_.resetTransform();
      painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), ColorRef(f.U32(16)));
      painter_.restore();
      break;
    }
    case 17:
      dc_.mapMode = static_cast<int>(f.U32(8));
      Update();
      break;
    case 18:
      dc_.opaqueBk = f.U32(8) == 2;
      break;
    case 19:
      dc_.winding = f.U32(8) == 2;
      break;
    case 20:
      dc_.rop2 = static_cast<int>(f.U32(8));
      break;
    case 22:
      dc_.textAlign = static_cast<int>(f.U32(8));
      break;
    case 24:
      dc_.textColor = ColorRef(f.U32(8));
      break;
    case 25:
      dc_.bkColor = ColorRef(f.U32(8));
      break;
    case 26: {  // OFFSETCLIPRGN
      if (dc_.clip) {
        const QPointF o = ptl(8);
        const QPointF d = full_.map(o) - full_.map(QPointF(0, 0));
        dc_.clip->translate(d);
        ApplyClip();
      }
      break;
    }
    case 27:
      MoveTo(ptl(8));
      break;
    case 29:
      IntersectClip(rectl(8), true);
      break;
    case 30:
      IntersectClip(rectl(8), false);
      break;
    case 31:
    case 32: {  // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX: xNum, xDenom, yNum, yDenom
      const int xn = f.I32(8), xd = f.I32(12), yn = f.I32(16), yd = f.I32(20);
      if (xd == 0 || yd == 0) break;
      QPointF& ext = type == 31 ? dc_.viewportExt : dc_.windowExt;
      ext = QPointF(ext.x() * xn / xd, ext.y() * yn / yd);
      Update();
      break;
    }
    case 33:
      SaveDc();
      break;
    case 34:
      RestoreDc(f.I32(8));
      break;
    case 35:
    case 36: {  // SETWORLDTRANSFORM, MODIFYWORLDTRANSFORM
      const QTransform x(f.F32(8), f.F32(12), f.F32(16), f.F32(20), f.F32(24), f.F32(28));
      if (type == 35) {
        dc_.world = x;
      } else {
        switch (f.U32(32)) {
          case 1:
            dc_.world = QTransform();
            break;  // MWT_IDENTITY
          case 2:
            dc_.world = x * dc_.world;
            break;  // MWT_LEFTMULTIPLY
          case 3:
            dc_.world = dc_.world * x;
            break;  // MWT_RIGHTMULTIPLY
          case 4:
            dc_.world = x;
            break;  // MWT_SET
          default:
            break;
        }
      }
      if (!dc_.world.isInvertible()) dc_.world = QTransform();
      Update();
      break;
    }
    case 37: {  // SELECTOBJECT
      const uint32_t index = f.U32(8);
      if (index & 0x80000000u)
        SelectStock(index & 0x7FFFFFFFu);
      else
        SelectObject(index);
      break;
    }
    case 38: {  // CREATEPEN: index, style, width (x, y), colour
      Obj o;
      o.kind = ObjKind::kPen;
      o.penStyle = static_cast<int>(f.U32(12) & 0x0F);
      o.penEndCap = static_cast<int>((f.U32(12) >> 8) & 0x0F);
      o.penJoin = static_cast<int>((f.U32(12) >> 12) & 0x0F);
      o.penWidth = f.I32(16);
      o.color = ColorRef(f.U32(24));
      SetEmfObject(f.U32(8), std::move(o));
      break;
    }
    case 95: {  // EXTCREATEPEN: index, offBmi, cbBmi, offBits, cbBits, style, width, brush style,
                // colour, hatch
      Obj o;
      o.kind = ObjKind::kPen;
      o.penStyle = static_cast<int>(f.U32(28) & 0x0F);
      o.penEndCap = static_cast<int>((f.U32(28) >> 8) & 0x0F);
      o.penJoin = static_cast<int>((f.U32(28) >> 12) & 0x0F);
      o.penWidth = f.U32(32);
      o.color = ColorRef(f.U32(40));
      if (f.U32(36) == 1) o.penStyle = 5;  // a hollow brush draws nothing
      if (o.penStyle > 5) o.penStyle = 0;
      SetEmfObject(f.U32(8), std::move(o));
      break;
    }
    case 39: {  // CREATEBRUSHINDIRECT: index, style, colour, hatch
      Obj o;
      o.kind = ObjKind::kBrush;
      o.brushStyle = static_cast<int>(f.U32(12));
      o.color = ColorRef(f.U32(16));
      o.hatch = static_cast<int>(f.U32(20));
      if (o.brushStyle == 3 || o.brushStyle == 5) o.brushStyle = 1;
      SetEmfObject(f.U32(8), std::move(o));
      break;
    }
    case 93:
    case 94: {  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT: index, usage, offBmi, cbBmi,
                // offBits, cbBits
      Obj o;
      o.kind = ObjKind::kBrush;
      o.brushStyle = 5;
      std::vector<uint8_t> packed;
      if (dib(f.U32(16), f.U32(20), f.U32(24), f.U32(28), packed))
        o.pattern = PatternFromDib(packed.data(), packed.size());
      SetEmfObject(f.U32(8), std::move(o));
      break;
    }
    case 40: {  // DELETEOBJECT
      const uint32_t i = f.U32(8);
      if (i < objects_.size()) objects_[i] = Obj();
      break;
    }
    case 41: {  // ANGLEARC: centre, radius, start angle, sweep (degrees)
      const QPointF c = ptl(8);
      const double r = f.U32(16);
      const double start = f.F32(20), sweep = f.F32(24);
      const QRectF b(c.x() - r, c.y() - r, 2 * r, 2 * r);
      QPainterPath p;
      p.moveTo(dc_.position);
      QPainterPath arc;
      arc.arcMoveTo(b, start);
      p.lineTo(arc.currentPosition());
      p.arcTo(b, start, sweep);
      dc_.position = p.currentPosition();
      if (inPath_)
        path_.addPath(p);
      else
        DrawPath(p, false, true);
      break;
    }
    case 42:
      Ellipse(rectl(8));
      break;
    case 43:
      Rectangle(rectl(8));
      break;
    case 44: {  // ROUNDRECT: box, corner size
      const QPointF corner = ptl(24);
      RoundRect(rectl(8), corner.x(), corner.y());
      break;
    }
    case 45:
      ArcShape(rectl(8), ptl(24), ptl(32), ArcKind::kArc);
      break;
    case 46:
      ArcShape(rectl(8), ptl(24), ptl(32), ArcKind::kChord);
      break;
    case 47:
      ArcShape(rectl(8), ptl(24), ptl(32), ArcKind::kPie);
      break;
    case 55:
      ArcShape(rectl(8), ptl(24), ptl(32), ArcKind::kArcTo);
      break;
    case 49: {  // CREATEPALETTE: takes its slot
      Obj o;
      o.kind = ObjKind::kOther;
      SetEmfObject(f.U32(8), std::move(o));
      break;
    }
    case 54:
      LineTo(ptl(8));
      break;
    case 57:
      dc_.arcClockwise = f.U32(8) == 2;
      break;
    case 58:  // SETMITERLIMIT
      dc_.miterLimit = std::clamp(static_cast<double>(f.U32(8)), 1.0, 100.0);
      break;
    case 59:  // BEGINPATH
      path_ = QPainterPath();
      inPath_ = true;
      break;
    case 60:
      inPath_ = false;
      break;  // ENDPATH
    case 61:
      if (inPath_) path_.closeSubpath();
      break;
    case 62:
      EndPathFill(true, false);
      break;
    case 63:
      EndPathFill(true, true);
      break;
    case 64:
      EndPathFill(false, true);
      break;
    case 68:  // ABORTPATH
      path_ = QPainterPath();
      inPath_ = false;
      break;
    case 67: {  // SELECTCLIPPATH: mode 1 and, 2 or, 3 xor, 4 diff, 5 copy
      QPainterPath p = full_.map(path_);
      p.setFillRule(FillRule());
      const uint32_t mode = f.U32(8);
      CombineClip(p, mode);
      path_ = QPainterPath();
      break;
    }
    case 75: {  // EXTSELECTCLIPREGION: size, mode, region data
      const uint32_t cb = f.U32(8), mode = f.U32(12);
      if (mode == 5 && cb == 0) {  // RGN_COPY with no region: clipping off
        dc_.clip.reset();
        ApplyClip();
        break;
      }
      // Region data: header (size 32, type, count, bytes, bounds) then rectangles in device units.
      const std::size_t count = f.U32(24);
      if (count > kMaxClipRects || !f.Has(48, count * 16)) break;
      QPainterPath region;
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 48 + 16 * i;
        region.addRect(
            toRaster_.mapRect(Box(f.I32(at), f.I32(at + 4), f.I32(at + 8), f.I32(at + 12))));
      }
      region = region.simplified();
      CombineClip(region, mode);
      break;
    }
    case 76: {  // BITBLT: bounds, dest x, y, cx, cy, rop, src x, y, xform, bk colour, usage,
                // offBmi, cbBmi, offBits, cbBits
      const QRectF dest(f.I32(24), f.I32(28), f.I32(32), f.I32(36));
      const uint32_t rop = f.U32(40);
      const QPointF src(f.I32(44), f.I32(48));
      std::vector<uint8_t> packed;
      if (f.U32(88) == 0 || !dib(f.U32(84), f.U32(88), f.U32(92), f.U32(96), packed)) {
        PatBlt(dest, rop);
        break;
      }
      DrawDib(dest, QRectF(src, dest.size()), packed.data(), packed.size(), rop);
      break;
    }
    case 77: {  // STRETCHBLT: as BITBLT, then source width and height
      const QRectF dest(f.I32(24), f.I32(28), f.I32(32), f.I32(36));
      const uint32_t rop = f.U32(40);
      const QPointF src(f.I32(44), f.I32(48));
      std::vector<uint8_t> packed;
      if (f.U32(88) == 0 || !dib(f.U32(84), f.U32(88), f.U32(92), f.U32(96), packed)) {
        PatBlt(dest, rop);
        break;
      }
      DrawDib(dest, QRectF(src, QSizeF(f.I32(100), f.I32(104))), packed.data(), packed.size(), rop);
      break;
    }
    case 80: {  // SETDIBITSTODEVICE: bounds, dest x, y, src x, y, cx, cy, offBmi, cbBmi, offBits,
                // cbBits, usage, start scan, scan count
      const QPointF d(f.I32(24), f.I32(28));
      const QPointF s(f.I32(32), f.I32(36));
      const QSizeF size(f.I32(40), f.I32(44));
      std::vector<uint8_t> packed;
      if (!dib(f.U32(48), f.U32(52), f.U32(56), f.U32(60), packed)) break;
      DrawDib(QRectF(d, size), QRectF(s, size), packed.data(), packed.size(), 0x00CC0020);
      break;
    }
    case 81: {  // STRETCHDIBITS: bounds, dest x, y, src x, y, cx, cy, offBmi, cbBmi, offBits,
                // cbBits, usage, rop, dest cx, cy
      const QPointF d(f.I32(24), f.I32(28));
      const QRectF src(f.I32(32), f.I32(36), f.I32(40), f.I32(44));
      const uint32_t rop = f.U32(68);
      const QSizeF dsize(f.I32(72), f.I32(76));
      std::vector<uint8_t> packed;
      if (!dib(f.U32(48), f.U32(52), f.U32(56), f.U32(60), packed)) break;
      DrawDib(QRectF(d, dsize), src, packed.data(), packed.size(), rop);
      break;
    }
    case 82: {  // EXTCREATEFONTINDIRECTW: index, LOGFONTW
      Obj o;
      o.kind = ObjKind::kFont;
      o.font.height = f.I32(12);
      o.font.width = f.I32(16);
      o.font.escapement = f.I32(20);
      o.font.weight = f.I32(28);
      o.font.italic = f.U8(32) != 0;
      o.font.underline = f.U8(33) != 0;
      o.font.strikeOut = f.U8(34) != 0;
      std::vector<char16_t> face;
      for (std::size_t i = 0; i < 32 && f.Has(40 + 2 * i, 2); ++i) {
        const char16_t c = f.U16(40 + 2 * i);
        if (c == 0) break;
        face.push_back(c);
      }
      o.font.face = QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size()));
      SetEmfObject(f.U32(8), std::move(o));
      break;
    }
    case 83:
      text(false);
      break;
    case 84:
      text(true);
      break;
    default:
      break;  // comments (and the EMF+ records inside them) and records that draw nothing
  }
  return true;
}

bool Player::PlayEmf(const uint8_t* data, std::size_t size, std::string* error) {
  Fields header(data, size);
  const uint32_t headerSize = header.U32(4);
  const uint16_t handles = header.U16(56);
  // Reference device: pixels and millimetres, for the metric mapping modes.
  const int32_t devX = header.I32(72), devY = header.I32(76);
  const int32_t mmX = header.I32(80), mmY = header.I32(84);
  if (header.Bad() || header.U32(0) != 1 || headerSize < 88 || headerSize > size) {
    *error = "no enhanced metafile header";
    return false;
  }
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0)
    SetDeviceUnitsPerMm(static_cast<double>(devX) / mmX, static_cast<double>(devY) / mmY);
  objects_.assign(std::min<std::size_t>(handles, kMaxObjects), Obj());
  std::size_t at = headerSize;
  while (at + 8 <= size) {
    Fields rec(data + at, size - at);
    const uint32_t type = rec.U32(0), length = rec.U32(4);
    if (length < 8 || length > size - at || (length & 3) != 0) break;
    Fields whole(data + at, length);
    if (!PlayEmfRecord(type, whole) || spent_) break;
    at += length;
  }
  return true;
}

}  // namespace

bool Play(Kind kind, const uint8_t* data, std::size_t size, const Frame& frame,
          const Target& target, const DibDecoder& decodeDib, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (target.pixels == nullptr || target.width <= 0 || target.height <= 0 ||
      target.stride < int64_t{4} * target.width) {
    *error = "no raster to draw into";
    return false;
  }
  const double fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  if (!std::isfinite(fw) || !std::isfinite(fh) || fw == 0 || fh == 0) {
    *error = "the picture has no size";
    return false;
  }
  Player player(kind, frame, target, decodeDib);
  return kind == Kind::kWmf ? player.PlayWmf(data, size, error) : player.PlayEmf(data, size, error);
}

}  // namespace qv::metafile_player
