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

#include "platform/emfplus_player.h"
#include "platform/metafile_records.h"

namespace qv::metafile_player {

namespace detail {

bool CombineClipPaths(const QPainterPath& current, const QPainterPath& shape, ClipOp op,
                      int64_t& work, QPainterPath& result) {
  work += shape.elementCount() + current.elementCount();
  if (shape.elementCount() > kMaxClipElements || work > kMaxClipWork) return false;
  switch (op) {
    case ClipOp::kAnd:
      result = current.intersected(shape);
      break;
    case ClipOp::kOr:
      result = current.united(shape);
      break;
    case ClipOp::kDiff:
      result = current.subtracted(shape);
      break;
    case ClipOp::kCopy:
      result = shape;
      break;
    case ClipOp::kComplement:
      result = shape.subtracted(current);
      break;
    case ClipOp::kXor:
      result = current.united(shape).subtracted(current.intersected(shape));
      break;
  }
  return result.elementCount() <= kMaxClipElements;
}

}  // namespace detail

namespace {

using detail::Box;
using detail::ColorRef;
using detail::Fields;

constexpr uint32_t kEmfPlusComment = 0x2B464D45;  // "EMF+"
constexpr int kMaxSavedStates = 1024;             // deeper SaveDC calls are ignored
constexpr int kMaxObjects = 65536;                // object table slots
constexpr int64_t kMaxDibPixels = 1 << 26;        // larger bitmaps inside a picture are skipped
constexpr std::size_t kMaxClipRects = 4096;       // larger clipping regions are ignored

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
  int penStyle = 0;   // PS_* (low 4 bits)
  int penEndCap = 0;  // PS_ENDCAP_* >> 8: 0 round, 1 square, 2 flat
  int penJoin = 0;    // PS_JOIN_* >> 12: 0 round, 1 bevel, 2 miter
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
  double miterLimit = 10;            // longest miter, in pen widths
  std::optional<QPainterPath> clip;  // device coordinates
  int rop2 = 13;                     // R2_COPYPEN
};

class Player {
 public:
  Player(Kind kind, const Frame& frame, const Target& target, const Decoders& decoders)
      : kind_(kind),
        frame_(frame),
        target_(target),
        decodeDib_(decoders.dib),
        decodeImage_(decoders.image),
        image_(target.pixels, target.width, target.height, static_cast<qsizetype>(target.stride),
               target.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32),
        painter_(&image_),
        budget_(target.width, target.height) {
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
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

  bool PlayWmf(const uint8_t* data, std::size_t size, Failure* failure);
  bool PlayEmf(const uint8_t* data, std::size_t size, Failure* failure);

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
  // Combines the clipping area with `shape` (raster pixels) as a region mode says: 1 intersection,
  // 2 union, 4 difference, 5 replacement, any other exclusive or.
  void CombineClip(const QPainterPath& shape, uint32_t mode) {
    static const detail::ClipOp kOps[] = {detail::ClipOp::kXor,  detail::ClipOp::kAnd,
                                          detail::ClipOp::kOr,   detail::ClipOp::kXor,
                                          detail::ClipOp::kDiff, detail::ClipOp::kCopy};
    QPainterPath result;
    if (!detail::CombineClipPaths(ClipOrAll(), shape, kOps[mode <= 5 ? mode : 0], clipWork_,
                                  result))
      return;
    dc_.clip = result;
    ApplyClip();
  }

  // --- drawing helpers ---------------------------------------------------------------------------
  // Charges the raster area a shape covers against the drawing budget; false once spent or when
  // the shape lies absurdly far outside the raster.
  bool Charge(const QRectF& logicalBounds, double penWidth = 0) {
    return budget_.Charge(full_.mapRect(logicalBounds), penWidth);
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
    if (!budget_.Spend(px * px * static_cast<double>(text.size()))) return;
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
  // Stock objects: white, light grey, grey, dark grey and black brushes (0 to 4), the hollow brush
  // (5), white and black pens (6, 7), the null pen (8); the fonts (10 to 17) are the default one.
  void SelectStock(uint32_t index) {
    static const int kLevels[] = {255, 192, 128, 64, 0};
    if (index <= 4)
      dc_.brush = BrushObject(0, QColor(kLevels[index], kLevels[index], kLevels[index]), 0);
    if (index == 5) dc_.brush = BrushObject(1, QColor(), 0);
    if (index == 6 || index == 7) dc_.pen = PenObject(0, 0, index == 6 ? Qt::white : Qt::black);
    if (index == 8) dc_.pen = PenObject(5, 0, QColor());
    if (index >= 10 && index <= 17 && index != 15) dc_.font = FontSpec();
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

  // One record type and how it is played. The handler runs only when the record holds at least
  // `minSize` bytes (WMF: parameters after the size and function words; EMF: the whole record,
  // type and size included, so that offsets match the record layouts); a shorter record is passed
  // over, except that a WMF record creating an object still takes its slot, so that the indexes
  // of later objects stay where the file meant them.
  template <typename Type>
  struct Handler {
    Type type;
    std::size_t minSize;
    void (*play)(Player& p, Fields& f, Type type);
    bool createsObject = false;
  };
  static const Handler<uint16_t> kWmfHandlers[];
  static const Handler<uint32_t> kEmfHandlers[];
  template <typename Type, std::size_t N>
  void PlayRecord(const Handler<Type> (&table)[N], Type type, Fields& f) {
    for (const Handler<Type>& h : table) {
      if (h.type != type) continue;
      if (f.Size() >= h.minSize) {
        h.play(*this, f, type);
      } else if (h.createsObject) {
        AddWmfObject(OtherObject());
      }
      return;
    }
  }

  // --- objects and state the records share ------------------------------------------------------
  // A pen of a style word (PS_* style, end cap and join), a width and a colour.
  static Obj PenObject(uint32_t style, double width, QColor color) {
    Obj o;
    o.kind = ObjKind::kPen;
    o.penStyle = static_cast<int>(style & 0x0F);
    o.penEndCap = static_cast<int>((style >> 8) & 0x0F);
    o.penJoin = static_cast<int>((style >> 12) & 0x0F);
    o.penWidth = width;
    o.color = color;
    return o;
  }
  // A brush of a LOGBRUSH; pattern styles carry no pattern here and draw hollow.
  static Obj BrushObject(int style, QColor color, int hatch) {
    Obj o;
    o.kind = ObjKind::kBrush;
    o.brushStyle = style == 3 || style == 5 ? 1 : style;
    o.color = color;
    o.hatch = hatch;
    return o;
  }
  // A pattern brush of a DIB (none when it cannot be decoded).
  Obj PatternBrushObject(const uint8_t* dib, std::size_t size) {
    Obj o;
    o.kind = ObjKind::kBrush;
    o.brushStyle = 5;
    if (dib != nullptr && size > 0) o.pattern = PatternFromDib(dib, size);
    return o;
  }
  // Palettes and regions: an object that takes its slot and draws nothing.
  static Obj OtherObject() {
    Obj o;
    o.kind = ObjKind::kOther;
    return o;
  }
  // A font of a LOGFONT at `at`: height, width, escapement, orientation and weight (16-bit in a
  // WMF, 32-bit in an EMF), italic, underline and strike-out bytes, four more bytes, and the face
  // name (32 Latin-1 bytes in a WMF, 32 UTF-16 units in an EMF).
  static Obj FontObject(Fields& f, std::size_t at, bool emf) {
    const std::size_t n = emf ? 4 : 2;
    auto value = [&](std::size_t i) { return emf ? f.I32(at + n * i) : f.I16(at + n * i); };
    Obj o;
    o.kind = ObjKind::kFont;
    o.font.height = value(0);
    o.font.width = value(1);
    o.font.escapement = value(2);
    o.font.weight = value(4);
    o.font.italic = f.U8(at + 5 * n) != 0;
    o.font.underline = f.U8(at + 5 * n + 1) != 0;
    o.font.strikeOut = f.U8(at + 5 * n + 2) != 0;
    const std::size_t faceAt = at + 5 * n + 8, unit = emf ? 2 : 1;
    for (std::size_t i = 0; i < 32 && f.Has(faceAt + unit * i, unit); ++i) {
      const char16_t c = emf ? f.U16(faceAt + 2 * i) : f.U8(faceAt + i);
      if (c == 0) break;
      o.font.face.append(QChar(c));
    }
    return o;
  }
  void DeleteObject(uint32_t index) {
    if (index < objects_.size()) objects_[index] = Obj();
  }
  void SetWindowOrg(QPointF org) {
    dc_.windowOrg = org;
    Update();
  }
  void SetWindowExt(QPointF ext) {
    dc_.windowExt = ext;
    Update();
  }
  // Scales an extent by two fractions; false when a denominator is 0.
  static bool ScaleExtent(QPointF& ext, int xNum, int xDenom, int yNum, int yDenom) {
    if (xDenom == 0 || yDenom == 0) return false;
    ext = QPointF(ext.x() * xNum / xDenom, ext.y() * yNum / yDenom);
    return true;
  }
  void SetPixel(QPointF p, QColor color) {
    if (!Charge(QRectF(p, p))) return;
    const QPointF d = full_.map(p);
    painter_.save();
    painter_.resetTransform();
    painter_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), color);
    painter_.restore();
  }
  // MODIFYWORLDTRANSFORM modes: 1 identity, 2 left-multiply, 3 right-multiply, 4 set.
  void ModifyWorld(const QTransform& x, uint32_t mode) {
    if (mode == 1) dc_.world = QTransform();
    if (mode == 2) dc_.world = x * dc_.world;
    if (mode == 3) dc_.world = dc_.world * x;
    if (mode == 4) dc_.world = x;
    if (!dc_.world.isInvertible()) dc_.world = QTransform();
    Update();
  }
  void OffsetClip(QPointF offset) {
    if (!dc_.clip) return;
    dc_.clip->translate(full_.map(offset) - full_.map(QPointF(0, 0)));
    ApplyClip();
  }
  // Back from EMF+ records: the EMF state of the painter again.
  void ResumeEmf() {
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    Update();
  }
  void BeginPath() {
    path_ = QPainterPath();
    inPath_ = true;
  }
  void AbortPath() {
    path_ = QPainterPath();
    inPath_ = false;
  }
  void AngleArc(QPointF c, double r, double start, double sweep);
  void SelectClipPath(uint32_t mode);
  void SelectClipRegion(Fields& f);

  // --- WMF records -------------------------------------------------------------------------------
  void WmfTextOut(Fields& f);
  void WmfExtTextOut(Fields& f);
  void WmfPolyPolygon(Fields& f);
  void WmfDib(Fields& f, std::size_t at, const QRectF& dest, const QRectF& src);

  // --- EMF records -------------------------------------------------------------------------------
  static bool Small(uint32_t type) { return type >= 85 && type <= 91; }  // the *16 records
  // Records of points: bounds, count, points (32-bit, or 16-bit for the *16 types).
  static QPolygonF EmfPoints(Fields& f, uint32_t type) {
    return f.Points(28, f.U32(24), Small(type));
  }
  static void EmfPolyBezier(Player& p, Fields& f, uint32_t t) { p.Bezier(EmfPoints(f, t), false); }
  static void EmfPolyBezierTo(Player& p, Fields& f, uint32_t t) { p.Bezier(EmfPoints(f, t), true); }
  static void EmfPolygon(Player& p, Fields& f, uint32_t t) { p.Polygon(EmfPoints(f, t)); }
  static void EmfPolyline(Player& p, Fields& f, uint32_t t) { p.Polyline(EmfPoints(f, t)); }
  static void EmfPolylineTo(Player& p, Fields& f, uint32_t t) { p.PolylineTo(EmfPoints(f, t)); }
  static void EmfPolyPolyline(Player& p, Fields& f, uint32_t t) {
    for (const QPolygonF& poly : p.EmfPolyPoly(f, Small(t))) p.Polyline(poly);
  }
  static void EmfPolyPolygon(Player& p, Fields& f, uint32_t t) {
    p.PolyPolygon(p.EmfPolyPoly(f, Small(t)));
  }
  std::vector<QPolygonF> EmfPolyPoly(Fields& f, bool small);
  void EmfText(Fields& f, bool wide);
  void EmfBlit(Fields& f, bool stretch);
  void EmfDibits(Fields& f, bool stretch);
  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT: index, usage, offBmi, cbBmi, offBits, cbBits.
  static void EmfPatternBrush(Player& p, Fields& f, uint32_t);
  template <ArcKind kArcKind>
  static void EmfArc(Player& p, Fields& f, uint32_t) {
    p.ArcShape(f.RectL(8), f.PointL(24), f.PointL(32), kArcKind);
  }

  Kind kind_;
  Frame frame_;
  Target target_;
  const DibDecoder& decodeDib_;
  const ImageDecoder& decodeImage_;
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
  detail::DrawBudget budget_;
  int64_t clipWork_ = 0;
};

void Player::AngleArc(QPointF c, double r, double start, double sweep) {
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
}

// SELECTCLIPPATH: the path combines with the clip (1 and, 2 or, 3 xor, 4 diff, 5 copy).
void Player::SelectClipPath(uint32_t mode) {
  QPainterPath p = full_.map(path_);
  p.setFillRule(FillRule());
  CombineClip(p, mode);
  path_ = QPainterPath();
}

// EXTSELECTCLIPRGN: size, mode, region data (header of 32 bytes: size, type, count, bytes,
// bounds; then rectangles in device units).
void Player::SelectClipRegion(Fields& f) {
  const uint32_t cb = f.U32(8), mode = f.U32(12);
  if (mode == 5 && cb == 0) {  // RGN_COPY with no region: clipping off
    dc_.clip.reset();
    ApplyClip();
    return;
  }
  const std::size_t count = f.U32(24);
  if (count > kMaxClipRects || !f.Has(48, count * 16)) return;
  QPainterPath region;
  for (std::size_t i = 0; i < count; ++i) region.addRect(toRaster_.mapRect(f.RectL(48 + 16 * i)));
  region = region.simplified();
  CombineClip(region, mode);
}

// --- WMF -----------------------------------------------------------------------------------------
// Most WMF records store points y before x, and boxes bottom, right, top, left.

// TEXTOUT: count, string (padded to words), y, x.
void Player::WmfTextOut(Fields& f) {
  const std::size_t n = f.U16(0);
  const std::size_t padded = (n + 1) & ~std::size_t{1};
  const uint8_t* s = f.Span(2, n);
  if (s == nullptr) return;
  const QPointF p = f.PointYX(2 + padded);
  if (f.Bad()) return;
  Text(p, Latin1(s, n), nullptr);
}

// EXTTEXTOUT: y, x, count, options, [rectangle left, top, right, bottom], string, [dx].
void Player::WmfExtTextOut(Fields& f) {
  const QPointF p = f.PointYX(0);
  const std::size_t n = f.U16(4);
  const uint16_t options = f.U16(6);
  std::size_t at = 8;
  if (options & 0x0006) {  // ETO_OPAQUE or ETO_CLIPPED
    const QRectF r = Box(f.I16(at), f.I16(at + 2), f.I16(at + 4), f.I16(at + 6));
    if ((options & 0x0002) && Charge(r)) painter_.fillRect(r, dc_.bkColor);
    at += 8;
  }
  const uint8_t* s = f.Span(at, n);
  if (s == nullptr || f.Bad()) return;
  std::vector<double> dx;
  const std::size_t dxAt = at + ((n + 1) & ~std::size_t{1});
  if (f.Has(dxAt, n * 2)) {
    for (std::size_t i = 0; i < n; ++i) dx.push_back(f.I16(dxAt + 2 * i));
  }
  Text(p, Latin1(s, n), dx.empty() ? nullptr : &dx);
}

// POLYPOLYGON: count, counts, points.
void Player::WmfPolyPolygon(Fields& f) {
  const std::size_t count = f.U16(0);
  if (!f.Has(2, count * 2)) return;
  std::vector<QPolygonF> polys;
  std::size_t at = 2 + count * 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t k = f.U16(2 + 2 * i);
    QPolygonF poly = f.Points(at, k, true);
    if (poly.size() != static_cast<qsizetype>(k)) break;
    polys.push_back(std::move(poly));
    at += k * 4;
  }
  PolyPolygon(polys);
}

// A bitmap record's DIB, from `at` to the end of the record, drawn with the raster operation at 0.
void Player::WmfDib(Fields& f, std::size_t at, const QRectF& dest, const QRectF& src) {
  DrawDib(dest, src, f.Span(at, f.Size() - at), f.Size() - at, f.U32(0));
}

// The WMF records played, by function. Records not listed change nothing we draw: SETMAPMODE (a
// plain WMF drawn into a box keeps the window-to-box mapping whatever mode it asks for) and the
// viewport records (the viewport is the raster) among them. META_EOF ends the loop before these.
const Player::Handler<uint16_t> Player::kWmfHandlers[] = {
    // Device context state.
    {0x0201, 4, [](Player& p, Fields& f, uint16_t) { p.dc_.bkColor = f.Color(0); }},
    {0x0102, 2, [](Player& p, Fields& f, uint16_t) { p.dc_.opaqueBk = f.U16(0) == 2; }},
    {0x0104, 2, [](Player& p, Fields& f, uint16_t) { p.dc_.rop2 = f.U16(0); }},
    {0x0106, 2, [](Player& p, Fields& f, uint16_t) { p.dc_.winding = f.U16(0) == 2; }},
    {0x0209, 4, [](Player& p, Fields& f, uint16_t) { p.dc_.textColor = f.Color(0); }},
    {0x012E, 2, [](Player& p, Fields& f, uint16_t) { p.dc_.textAlign = f.U16(0); }},
    {0x020B, 4, [](Player& p, Fields& f, uint16_t) { p.SetWindowOrg(f.PointYX(0)); }},
    {0x020C, 4, [](Player& p, Fields& f, uint16_t) { p.SetWindowExt(f.PointYX(0)); }},
    {0x020F, 4,
     [](Player& p, Fields& f, uint16_t) { p.SetWindowOrg(p.dc_.windowOrg + f.PointYX(0)); }},
    {0x0410, 8,  // SCALEWINDOWEXT: yDenom, yNum, xDenom, xNum
     [](Player& p, Fields& f, uint16_t) {
       ScaleExtent(p.dc_.windowExt, f.I16(6), f.I16(4), f.I16(2), f.I16(0));
       p.Update();
     }},
    {0x001E, 0, [](Player& p, Fields&, uint16_t) { p.SaveDc(); }},
    {0x0127, 2, [](Player& p, Fields& f, uint16_t) { p.RestoreDc(f.I16(0)); }},
    {0x0415, 8, [](Player& p, Fields& f, uint16_t) { p.IntersectClip(f.BoxBRTL(0), true); }},
    {0x0416, 8, [](Player& p, Fields& f, uint16_t) { p.IntersectClip(f.BoxBRTL(0), false); }},
    // Objects.
    {0x012D, 2, [](Player& p, Fields& f, uint16_t) { p.SelectObject(f.U16(0)); }},
    {0x01F0, 2, [](Player& p, Fields& f, uint16_t) { p.DeleteObject(f.U16(0)); }},
    {0x02FA, 10,  // CREATEPENINDIRECT: style, width (x, y), colour
     [](Player& p, Fields& f, uint16_t) {
       p.AddWmfObject(PenObject(f.U16(0), f.I16(2), f.Color(6)));
     },
     true},
    {0x02FC, 8,  // CREATEBRUSHINDIRECT: style, colour, hatch
     [](Player& p, Fields& f, uint16_t) {
       p.AddWmfObject(BrushObject(f.U16(0), f.Color(2), f.U16(6)));
     },
     true},
    {0x02FB, 14, [](Player& p, Fields& f, uint16_t) { p.AddWmfObject(FontObject(f, 0, false)); },
     true},
    {0x0142, 0,  // DIBCREATEPATTERNBRUSH: style, colour usage, DIB
     [](Player& p, Fields& f, uint16_t) {
       const std::size_t n = f.Size() > 4 ? f.Size() - 4 : 0;
       p.AddWmfObject(p.PatternBrushObject(n > 0 ? f.Span(4, n) : nullptr, n));
     },
     true},
    {0x00F7, 0, [](Player& p, Fields&, uint16_t) { p.AddWmfObject(OtherObject()); }, true},
    {0x06FF, 0, [](Player& p, Fields&, uint16_t) { p.AddWmfObject(OtherObject()); }, true},
    {0x01F9, 0,  // CREATEPATTERNBRUSH: no pattern here, a hollow brush
     [](Player& p, Fields&, uint16_t) { p.AddWmfObject(BrushObject(1, QColor(), 0)); }, true},
    // Shapes.
    {0x0213, 4, [](Player& p, Fields& f, uint16_t) { p.LineTo(f.PointYX(0)); }},
    {0x0214, 4, [](Player& p, Fields& f, uint16_t) { p.MoveTo(f.PointYX(0)); }},
    {0x0418, 8, [](Player& p, Fields& f, uint16_t) { p.Ellipse(f.BoxBRTL(0)); }},
    {0x041B, 8, [](Player& p, Fields& f, uint16_t) { p.Rectangle(f.BoxBRTL(0)); }},
    {0x061C, 12,  // ROUNDRECT: corner height, width, box
     [](Player& p, Fields& f, uint16_t) { p.RoundRect(f.BoxBRTL(4), f.I16(2), f.I16(0)); }},
    {0x0817, 16,  // ARC, PIE, CHORD: end point, start point, box
     [](Player& p, Fields& f, uint16_t) {
       p.ArcShape(f.BoxBRTL(8), f.PointYX(4), f.PointYX(0), ArcKind::kArc);
     }},
    {0x081A, 16,
     [](Player& p, Fields& f,
        uint16_t) { p.ArcShape(f.BoxBRTL(8), f.PointYX(4), f.PointYX(0), ArcKind::kPie); }},
    {0x0830, 16,
     [](Player& p, Fields& f,
        uint16_t) { p.ArcShape(f.BoxBRTL(8), f.PointYX(4), f.PointYX(0), ArcKind::kChord); }},
    {0x0324, 2, [](Player& p, Fields& f, uint16_t) { p.Polygon(f.Points(2, f.U16(0), true)); }},
    {0x0325, 2, [](Player& p, Fields& f, uint16_t) { p.Polyline(f.Points(2, f.U16(0), true)); }},
    {0x0538, 2, [](Player& p, Fields& f, uint16_t) { p.WmfPolyPolygon(f); }},
    {0x041F, 8,  // SETPIXEL: colour, y, x
     [](Player& p, Fields& f, uint16_t) { p.SetPixel(f.PointYX(4), f.Color(0)); }},
    // Text.
    {0x0521, 2, [](Player& p, Fields& f, uint16_t) { p.WmfTextOut(f); }},
    {0x0A32, 8, [](Player& p, Fields& f, uint16_t) { p.WmfExtTextOut(f); }},
    // Bitmaps: the raster operation first, then sizes and positions (height, width, y, x).
    {0x061D, 12, [](Player& p, Fields& f, uint16_t) { p.PatBlt(f.RectHWYX(4), f.U32(0)); }},
    {0x0F43, 22,  // STRETCHDIB: rop, usage, source, destination, DIB
     [](Player& p, Fields& f, uint16_t) {
       if (f.Size() > 22) p.WmfDib(f, 22, f.RectHWYX(14), f.RectHWYX(6));
     }},
    {0x0B41, 18,  // DIBSTRETCHBLT: rop, source, destination, DIB; without one a pattern operation
     [](Player& p, Fields& f, uint16_t) {
       if (f.Size() <= 20) return p.PatBlt(f.RectHWYX(10), f.U32(0));
       p.WmfDib(f, 20, f.RectHWYX(12), f.RectHWYX(4));
     }},
    {0x0940, 14,  // DIBBITBLT: rop, ySrc, xSrc, height, width, yDst, xDst, DIB; or a pattern
     [](Player& p, Fields& f, uint16_t) {
       if (f.Size() <= 16) return p.PatBlt(f.RectHWYX(6), f.U32(0));
       const QRectF src(f.I16(6), f.I16(4), f.I16(10), f.I16(8));
       p.WmfDib(f, 16, QRectF(QPointF(f.I16(14), f.I16(12)), src.size()), src);
     }},
};

bool Player::PlayWmf(const uint8_t* data, std::size_t size, Failure* failure) {
  Fields header(data, size);
  const uint16_t headerWords = header.U16(2);
  const uint16_t objects = header.U16(10);
  if (header.Bad() || headerWords != 9) {
    failure->why = "no metafile header";
    return false;
  }
  objects_.assign(std::min<std::size_t>(objects, kMaxObjects), Obj());
  std::size_t at = 18;
  while (at + 6 <= size) {
    Fields rec(data + at, size - at);
    const uint32_t words = rec.U32(0);
    const uint16_t function = rec.U16(4);
    if (words < 3 || words > (size - at) / 2) break;  // a record past the end ends the picture
    if (function == 0x0000) break;                    // META_EOF
    Fields params(data + at + 6, static_cast<std::size_t>(words) * 2 - 6);
    PlayRecord(kWmfHandlers, function, params);
    if (budget_.Spent()) break;
    at += static_cast<std::size_t>(words) * 2;
  }
  return true;
}

// --- EMF -----------------------------------------------------------------------------------------

// Poly-poly records: bounds, polygon count, point count, counts, points.
std::vector<QPolygonF> Player::EmfPolyPoly(Fields& f, bool small) {
  const std::size_t n = f.U32(24), total = f.U32(28);
  std::vector<QPolygonF> polys;
  if (n > f.Size() / 4 || !f.Has(32, n * 4)) return polys;
  const QPolygonF all = f.Points(32 + n * 4, total, small);
  if (all.size() != static_cast<qsizetype>(total)) return polys;
  std::size_t used = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = f.U32(32 + 4 * i);
    if (k > total - used) break;
    polys.push_back(all.mid(static_cast<qsizetype>(used), static_cast<qsizetype>(k)));
    used += k;
  }
  return polys;
}

// EXTTEXTOUTA/W: bounds, graphics mode, x scale, y scale, then the text object: reference point,
// count, string offset, options, rectangle, dx offset.
void Player::EmfText(Fields& f, bool wide) {
  const QPointF ref = f.PointL(36);
  const std::size_t n = f.U32(44), offString = f.U32(48);
  const uint32_t options = f.U32(52);
  const QRectF r = f.RectL(56);
  const std::size_t offDx = f.U32(72);
  if (f.Bad() || n == 0 || n > f.Size()) return;
  if ((options & 0x0002) && !r.isEmpty() && Charge(r)) painter_.fillRect(r, dc_.bkColor);
  const uint8_t* p = f.Span(offString, wide ? n * 2 : n);
  if (p == nullptr) return;
  QString s;
  if (wide) {
    std::vector<char16_t> chars(n);
    for (std::size_t i = 0; i < n; ++i)
      chars[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    s = QString::fromUtf16(chars.data(), static_cast<qsizetype>(n));
  } else {
    s = Latin1(p, n);
  }
  std::vector<double> dx;
  if (offDx != 0 && f.Has(offDx, n * 4) && !(options & 0x2000 /*ETO_PDY*/)) {
    for (std::size_t i = 0; i < n; ++i) dx.push_back(f.I32(offDx + 4 * i));
  }
  if (!(options & 0x0004)) return Text(ref, s, dx.empty() ? nullptr : &dx);  // ETO_CLIPPED
  painter_.save();
  painter_.setClipRect(r, Qt::IntersectClip);
  Text(ref, s, dx.empty() ? nullptr : &dx);
  painter_.restore();
}

// BITBLT and STRETCHBLT: bounds, dest x, y, cx, cy, rop, src x, y, xform, bk colour, usage,
// offBmi, cbBmi, offBits, cbBits, [src cx, cy]; without a bitmap, a pattern operation.
void Player::EmfBlit(Fields& f, bool stretch) {
  const QRectF dest(f.I32(24), f.I32(28), f.I32(32), f.I32(36));
  const uint32_t rop = f.U32(40);
  const QPointF src(f.I32(44), f.I32(48));
  const QSizeF srcSize = stretch ? QSizeF(f.I32(100), f.I32(104)) : dest.size();
  std::vector<uint8_t> packed;
  if (f.U32(88) == 0 || !f.PackedDib(f.U32(84), f.U32(88), f.U32(92), f.U32(96), packed))
    return PatBlt(dest, rop);
  DrawDib(dest, QRectF(src, srcSize), packed.data(), packed.size(), rop);
}

// SETDIBITSTODEVICE and STRETCHDIBITS: bounds, dest x, y, src x, y, cx, cy, offBmi, cbBmi,
// offBits, cbBits, usage, [rop, dest cx, cy].
void Player::EmfDibits(Fields& f, bool stretch) {
  const QPointF d(f.I32(24), f.I32(28));
  const QRectF src(f.I32(32), f.I32(36), f.I32(40), f.I32(44));
  const QSizeF destSize = stretch ? QSizeF(f.I32(72), f.I32(76)) : src.size();
  const uint32_t rop = stretch ? f.U32(68) : 0x00CC0020;
  std::vector<uint8_t> packed;
  if (!f.PackedDib(f.U32(48), f.U32(52), f.U32(56), f.U32(60), packed)) return;
  DrawDib(QRectF(d, destSize), src, packed.data(), packed.size(), rop);
}

void Player::EmfPatternBrush(Player& p, Fields& f, uint32_t) {
  std::vector<uint8_t> packed;
  const bool ok = f.PackedDib(f.U32(16), f.U32(20), f.U32(24), f.U32(28), packed);
  p.SetEmfObject(f.U32(8), p.PatternBrushObject(ok ? packed.data() : nullptr, packed.size()));
}

// The EMF records played, by type. Records not listed draw nothing (comments, with the EMF+
// records inside them, among them). EMR_EOF ends the loop before these.
const Player::Handler<uint32_t> Player::kEmfHandlers[] = {
    // Lines and shapes of points (types 2 to 8, and their 16-bit forms 85 to 91).
    {2, 28, EmfPolyBezier},
    {85, 28, EmfPolyBezier},
    {3, 28, EmfPolygon},
    {86, 28, EmfPolygon},
    {4, 28, EmfPolyline},
    {87, 28, EmfPolyline},
    {5, 28, EmfPolyBezierTo},
    {88, 28, EmfPolyBezierTo},
    {6, 28, EmfPolylineTo},
    {89, 28, EmfPolylineTo},
    {7, 32, EmfPolyPolyline},
    {90, 32, EmfPolyPolyline},
    {8, 32, EmfPolyPolygon},
    {91, 32, EmfPolyPolygon},
    // Mapping.
    {9, 16, [](Player& p, Fields& f, uint32_t) { p.SetWindowExt(f.PointL(8)); }},
    {10, 16, [](Player& p, Fields& f, uint32_t) { p.SetWindowOrg(f.PointL(8)); }},
    {11, 16, [](Player& p, Fields& f, uint32_t) { p.dc_.viewportExt = f.PointL(8); p.Update(); }},
    {12, 16, [](Player& p, Fields& f, uint32_t) { p.dc_.viewportOrg = f.PointL(8); p.Update(); }},
    {17, 12,
     [](Player& p, Fields& f, uint32_t) {
       p.dc_.mapMode = static_cast<int>(f.U32(8));
       p.Update();
     }},
    {31, 24,  // SCALEVIEWPORTEXTEX: xNum, xDenom, yNum, yDenom
     [](Player& p, Fields& f, uint32_t) {
       if (ScaleExtent(p.dc_.viewportExt, f.I32(8), f.I32(12), f.I32(16), f.I32(20))) p.Update();
     }},
    {32, 24,  // SCALEWINDOWEXTEX
     [](Player& p, Fields& f, uint32_t) {
       if (ScaleExtent(p.dc_.windowExt, f.I32(8), f.I32(12), f.I32(16), f.I32(20))) p.Update();
     }},
    {35, 32,  // SETWORLDTRANSFORM
     [](Player& p, Fields& f, uint32_t) { p.ModifyWorld(f.Transform(8), 4); }},
    {36, 36,  // MODIFYWORLDTRANSFORM: transform, mode
     [](Player& p, Fields& f, uint32_t) { p.ModifyWorld(f.Transform(8), f.U32(32)); }},
    // Device context state.
    {18, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.opaqueBk = f.U32(8) == 2; }},
    {19, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.winding = f.U32(8) == 2; }},
    {20, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.rop2 = static_cast<int>(f.U32(8)); }},
    {22, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.textAlign = static_cast<int>(f.U32(8)); }},
    {24, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.textColor = f.Color(8); }},
    {25, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.bkColor = f.Color(8); }},
    {57, 12, [](Player& p, Fields& f, uint32_t) { p.dc_.arcClockwise = f.U32(8) == 2; }},
    {58, 12,  // SETMITERLIMIT
     [](Player& p, Fields& f, uint32_t) {
       p.dc_.miterLimit = std::clamp(static_cast<double>(f.U32(8)), 1.0, 100.0);
     }},
    {33, 8, [](Player& p, Fields&, uint32_t) { p.SaveDc(); }},
    {34, 12, [](Player& p, Fields& f, uint32_t) { p.RestoreDc(f.I32(8)); }},
    // Clipping.
    {26, 16, [](Player& p, Fields& f, uint32_t) { p.OffsetClip(f.PointL(8)); }},
    {29, 24, [](Player& p, Fields& f, uint32_t) { p.IntersectClip(f.RectL(8), true); }},
    {30, 24, [](Player& p, Fields& f, uint32_t) { p.IntersectClip(f.RectL(8), false); }},
    {67, 12, [](Player& p, Fields& f, uint32_t) { p.SelectClipPath(f.U32(8)); }},
    {75, 16, [](Player& p, Fields& f, uint32_t) { p.SelectClipRegion(f); }},
    // Objects (index at 8).
    {37, 12,  // SELECTOBJECT: the high bit marks a stock object
     [](Player& p, Fields& f, uint32_t) {
       const uint32_t index = f.U32(8);
       if (index & 0x80000000u)
         p.SelectStock(index & 0x7FFFFFFFu);
       else
         p.SelectObject(index);
     }},
    {38, 28,  // CREATEPEN: style, width (x, y), colour
     [](Player& p, Fields& f, uint32_t) {
       p.SetEmfObject(f.U32(8), PenObject(f.U32(12), f.I32(16), f.Color(24)));
     }},
    {95, 44,  // EXTCREATEPEN: offBmi, cbBmi, offBits, cbBits, style, width, brush style, colour
     [](Player& p, Fields& f, uint32_t) {
       Obj o = PenObject(f.U32(28), f.U32(32), f.Color(40));
       if (f.U32(36) == 1) o.penStyle = 5;  // a hollow brush draws nothing
       if (o.penStyle > 5) o.penStyle = 0;
       p.SetEmfObject(f.U32(8), std::move(o));
     }},
    {39, 24,  // CREATEBRUSHINDIRECT: style, colour, hatch
     [](Player& p, Fields& f, uint32_t) {
       p.SetEmfObject(f.U32(8), BrushObject(static_cast<int>(f.U32(12)), f.Color(16),
                                            static_cast<int>(f.U32(20))));
     }},
    {93, 32, EmfPatternBrush},
    {94, 32, EmfPatternBrush},
    {82, 36,  // EXTCREATEFONTINDIRECTW: index, LOGFONTW
     [](Player& p, Fields& f, uint32_t) { p.SetEmfObject(f.U32(8), FontObject(f, 12, true)); }},
    {49, 12, [](Player& p, Fields& f, uint32_t) { p.SetEmfObject(f.U32(8), OtherObject()); }},
    {40, 12, [](Player& p, Fields& f, uint32_t) { p.DeleteObject(f.U32(8)); }},
    // Shapes and paths.
    {15, 20, [](Player& p, Fields& f, uint32_t) { p.SetPixel(f.PointL(8), f.Color(16)); }},
    {27, 16, [](Player& p, Fields& f, uint32_t) { p.MoveTo(f.PointL(8)); }},
    {54, 16, [](Player& p, Fields& f, uint32_t) { p.LineTo(f.PointL(8)); }},
    {41, 28,  // ANGLEARC: centre, radius, start angle, sweep (degrees)
     [](Player& p, Fields& f, uint32_t) {
       p.AngleArc(f.PointL(8), f.U32(16), f.F32(20), f.F32(24));
     }},
    {42, 24, [](Player& p, Fields& f, uint32_t) { p.Ellipse(f.RectL(8)); }},
    {43, 24, [](Player& p, Fields& f, uint32_t) { p.Rectangle(f.RectL(8)); }},
    {44, 32,  // ROUNDRECT: box, corner size
     [](Player& p, Fields& f, uint32_t) {
       const QPointF corner = f.PointL(24);
       p.RoundRect(f.RectL(8), corner.x(), corner.y());
     }},
    // ARC, CHORD, PIE, ARCTO: box, start point, end point.
    {45, 40, EmfArc<ArcKind::kArc>},
    {46, 40, EmfArc<ArcKind::kChord>},
    {47, 40, EmfArc<ArcKind::kPie>},
    {55, 40, EmfArc<ArcKind::kArcTo>},
    {59, 8, [](Player& p, Fields&, uint32_t) { p.BeginPath(); }},
    {60, 8, [](Player& p, Fields&, uint32_t) { p.inPath_ = false; }},
    {61, 8, [](Player& p, Fields&, uint32_t) { if (p.inPath_) p.path_.closeSubpath(); }},
    {62, 8, [](Player& p, Fields&, uint32_t) { p.EndPathFill(true, false); }},
    {63, 8, [](Player& p, Fields&, uint32_t) { p.EndPathFill(true, true); }},
    {64, 8, [](Player& p, Fields&, uint32_t) { p.EndPathFill(false, true); }},
    {68, 8, [](Player& p, Fields&, uint32_t) { p.AbortPath(); }},
    // Text and bitmaps.
    {83, 76, [](Player& p, Fields& f, uint32_t) { p.EmfText(f, false); }},
    {84, 76, [](Player& p, Fields& f, uint32_t) { p.EmfText(f, true); }},
    {76, 100, [](Player& p, Fields& f, uint32_t) { p.EmfBlit(f, false); }},
    {77, 108, [](Player& p, Fields& f, uint32_t) { p.EmfBlit(f, true); }},
    {80, 64, [](Player& p, Fields& f, uint32_t) { p.EmfDibits(f, false); }},
    {81, 80, [](Player& p, Fields& f, uint32_t) { p.EmfDibits(f, true); }},
};

bool Player::PlayEmf(const uint8_t* data, std::size_t size, Failure* failure) {
  Fields header(data, size);
  const uint32_t headerSize = header.U32(4);
  const uint16_t handles = header.U16(56);
  // Reference device: pixels and millimetres, for the metric mapping modes.
  const int32_t devX = header.I32(72), devY = header.I32(76);
  const int32_t mmX = header.I32(80), mmY = header.I32(84);
  if (header.Bad() || header.U32(0) != 1 || headerSize < 88 || headerSize > size) {
    failure->why = "no enhanced metafile header";
    return false;
  }
  if (devX > 0 && devY > 0 && mmX > 0 && mmY > 0)
    SetDeviceUnitsPerMm(static_cast<double>(devX) / mmX, static_cast<double>(devY) / mmY);
  objects_.assign(std::min<std::size_t>(handles, kMaxObjects), Obj());
  std::optional<detail::EmfPlusPlayer> plus;
  if (kind_ == Kind::kEmfPlus)
    plus.emplace(painter_, toRaster_, image_.size(), budget_, decodeImage_);
  bool emfDrawn = kind_ != Kind::kEmfPlus;  // in an EMF+ picture, only after GetDC
  std::size_t at = headerSize;
  while (at + 8 <= size) {
    Fields rec(data + at, size - at);
    const uint32_t type = rec.U32(0), length = rec.U32(4);
    if (length < 8 || length > size - at || (length & 3) != 0) break;
    if (type == 14) break;  // EMR_EOF
    Fields whole(data + at, length);
    if (plus && type == 70 && length >= 16 && rec.U32(12) == kEmfPlusComment) {
      // EMR_COMMENT: size of the data, the "EMF+" identifier, records.
      const std::size_t records = std::min<std::size_t>(rec.U32(8), length - 12);
      plus->PlayComment(data + at + 16, records >= 4 ? records - 4 : 0);
      if (plus->Unsupported()) {
        failure->unsupported = true;
        failure->why = "EMF+ " + plus->UnsupportedWhat();
        failure->offset = at + 16 + plus->UnsupportedAt();
        return false;
      }
      emfDrawn = plus->EmfRecordsFollow();
      if (emfDrawn) ResumeEmf();
    } else if (emfDrawn) {
      PlayRecord(kEmfHandlers, type, whole);
    }
    if (budget_.Spent()) break;
    at += length;
  }
  return true;
}

}  // namespace

bool Play(Kind kind, const uint8_t* data, std::size_t size, const Frame& frame,
          const Target& target, const Decoders& decoders, Failure* failure) {
  Failure ignored;
  if (failure == nullptr) failure = &ignored;
  if (target.pixels == nullptr || target.width <= 0 || target.height <= 0 ||
      target.stride < int64_t{4} * target.width) {
    failure->why = "no raster to draw into";
    return false;
  }
  const double fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  if (!std::isfinite(fw) || !std::isfinite(fh) || fw == 0 || fh == 0) {
    failure->why = "the picture has no size";
    return false;
  }
  Player player(kind, frame, target, decoders);
  return kind == Kind::kWmf ? player.PlayWmf(data, size, failure)
                            : player.PlayEmf(data, size, failure);
}

}  // namespace qv::metafile_player
