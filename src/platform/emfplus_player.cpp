#include "platform/emfplus_player.h"

#include <QBrush>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace qv::metafile_player::detail {

namespace {

constexpr int kObjectSlots = 64;
constexpr std::size_t kMaxStates = 1024;            // saved states and containers
constexpr std::size_t kMaxObjectBytes = 64u << 20;  // one object across continued records
constexpr int kMaxRegionNodes = 256;                // nodes of one region
constexpr int kMaxRegionDepth = 32;                 // nesting of region nodes
constexpr int64_t kMaxImagePixels = int64_t{1} << 24;
constexpr std::size_t kMaxDashes = 64;

// EMF+ record types.
enum : uint16_t {
  kHeader = 0x4001,
  kEndOfFile = 0x4002,
  kGetDc = 0x4004,
  kObject = 0x4008,
};

// Record flags: the brush is a colour (S), coordinates are 16-bit (C), relative (P), the lines
// close (L), a curve fills winding (W), a transform multiplies after the world one (A).
constexpr uint16_t kFlagS = 0x8000, kFlagC = 0x4000, kFlagL = 0x2000, kFlagW = 0x2000,
                   kFlagA = 0x2000, kFlagP = 0x0800;

QColor Argb(uint32_t v) {
  return QColor::fromRgba(v);
}

// GDI+ measures arc angles clockwise (y down) and on the circle the ellipse is stretched from; Qt
// counter-clockwise and on the ellipse's own parameter. Keeps whole turns.
double ParametricAngle(double degrees, const QRectF& box) {
  const double a = degrees * M_PI / 180.0;
  if (std::fabs(std::cos(a)) < 1e-5 || std::fabs(std::sin(a)) < 1e-5) return degrees;
  const double t = std::atan2(std::sin(a) / box.height(), std::cos(a) / box.width());
  const double turns = std::round(a / (2 * M_PI)) - std::round(t / (2 * M_PI));
  return (t + turns * 2 * M_PI) * 180.0 / M_PI;
}

// The arc from `start` sweeping `sweep` degrees (GDI+ angles) on the ellipse of `box`.
QPainterPath Arc(const QRectF& box, double start, double sweep, bool pie) {
  QPainterPath p;
  if (box.width() <= 0 || box.height() <= 0) return p;
  sweep = std::clamp(sweep, -360.0, 360.0);
  const double a0 = ParametricAngle(start, box), a1 = ParametricAngle(start + sweep, box);
  if (pie) {
    p.moveTo(box.center());
  } else {
    p.arcMoveTo(box, -a0);
  }
  p.arcTo(box, -a0, -std::clamp(a1 - a0, -360.0, 360.0));
  if (pie) p.closeSubpath();
  return p;
}

// A cardinal spline through `pts` (GDI+ curves): Bézier segments whose control points follow the
// neighbours by `tension` / 3. `closed` joins the last point to the first.
QPainterPath Curve(const QPolygonF& pts, double tension, bool closed, std::size_t first,
                   std::size_t segments) {
  QPainterPath p;
  const std::size_t n = static_cast<std::size_t>(pts.size());
  if (n < 2) return p;
  auto at = [&](int64_t i) {
    if (closed) return pts[static_cast<qsizetype>(((i % int64_t(n)) + int64_t(n)) % int64_t(n))];
    return pts[static_cast<qsizetype>(std::clamp<int64_t>(i, 0, int64_t(n) - 1))];
  };
  const double k = tension / 3.0;
  const std::size_t last = closed ? n : n - 1;
  if (first >= last) return p;
  segments = std::min(segments, last - first);
  p.moveTo(at(int64_t(first)));
  for (std::size_t s = first; s < first + segments; ++s) {
    const int64_t i = static_cast<int64_t>(s);
    const QPointF c1 = at(i) + (at(i + 1) - at(i - 1)) * k;
    const QPointF c2 = at(i + 1) - (at(i + 2) - at(i)) * k;
    p.cubicTo(c1, c2, at(i + 1));
  }
  if (closed) p.closeSubpath();
  return p;
}

// --- objects -------------------------------------------------------------------------------------

struct Brush {
  QBrush main;
  QColor back;                        // hatch background (transparent when none)
  std::optional<QPainterPath> bound;  // a path gradient paints only inside its boundary
};

struct Pen {
  double width = 1;  // in `unit`
  int unit = 0;
  Qt::PenCapStyle cap = Qt::FlatCap;
  Qt::PenJoinStyle join = Qt::SvgMiterJoin;
  double miterLimit = 10;
  std::vector<qreal> dashes;  // in pen widths; none for a solid line
  double dashOffset = 0;
  Brush brush;
};

struct Font {
  double emSize = 0;
  int unit = 0;
  int style = 0;  // bold 1, italic 2, underline 4, strike-out 8
  QString family;
};

struct StringFormat {
  uint32_t flags = 0;
  int align = 0, lineAlign = 0;  // near, centre, far
};

// A region: a tree of nodes, the first the root.
struct RegionNode {
  uint32_t type = 0;
  QRectF rect;
  QPainterPath path;
  int left = -1, right = -1;
};

struct Object {
  int type = 0;  // 1 brush, 2 pen, 3 path, 4 region, 5 image, 6 font, 7 string format, 8 attributes
  Brush brush;
  Pen pen;
  QPainterPath path;
  std::vector<RegionNode> region;
  QImage image;
  Font font;
  StringFormat format;
};

// What Save and BeginContainer keep.
struct State {
  QTransform world, base;  // base: the containers' transforms
  int pageUnit = 1;
  double pageScale = 1;
  std::optional<QPainterPath> clip, baseClip;  // raster pixels
  bool antialias = false, textAntialias = true, smoothImages = true, copy = false;
  uint32_t index = 0;
};

}  // namespace

class EmfPlusPlayer::Impl {
 public:
  Impl(QPainter& painter, const QTransform& deviceToRaster, QSize raster, DrawBudget& budget,
       const ImageDecoder& decodeImage)
      : painter_(painter),
        toRaster_(deviceToRaster),
        raster_(raster),
        budget_(budget),
        decodeImage_(decodeImage) {}

  void PlayComment(const uint8_t* data, std::size_t size);

  bool emfFollows_ = false;
  bool unsupported_ = false;
  std::size_t unsupportedAt_ = 0;
  std::string unsupportedWhat_;
  bool ended_ = false;

 private:
  struct Handler {
    uint16_t type;
    std::size_t minSize;  // of the record's data
    void (*play)(Impl& p, Fields& f, uint16_t flags);
  };
  static const Handler kHandlers[];

  void Unsupported(const char* what) {
    if (unsupported_) return;
    unsupported_ = true;
    unsupportedAt_ = recordAt_;
    unsupportedWhat_ = what;
  }

  // --- reading -----------------------------------------------------------------------------------
  static QRectF RectF(Fields& f, std::size_t at) {
    return QRectF(f.F32(at), f.F32(at + 4), f.F32(at + 8), f.F32(at + 12));
  }
  // A rectangle of a drawing record: 16-bit integers (C) or floats; `at` moves past it.
  static QRectF Rect(Fields& f, std::size_t& at, uint16_t flags) {
    if (flags & kFlagC) {
      const QRectF r(f.I16(at), f.I16(at + 2), f.I16(at + 4), f.I16(at + 6));
      at += 8;
      return r;
    }
    const QRectF r = RectF(f, at);
    at += 16;
    return r;
  }
  static QPolygonF Points(Fields& f, std::size_t at, std::size_t count, uint16_t flags);
  static QTransform Matrix(Fields& f, std::size_t at) { return f.Transform(at); }
  static bool ReadPath(Fields& f, std::size_t at, QPainterPath& out);
  bool ReadBrush(Fields& f, std::size_t at, Brush& out);
  static bool ReadHatch(Fields& f, std::size_t at, Brush& out);
  bool ReadTexture(Fields& f, std::size_t at, Brush& out);
  static bool ReadPathGradient(Fields& f, std::size_t at, Brush& out);
  static bool ReadLinearGradient(Fields& f, std::size_t at, Brush& out);
  bool ReadPen(Fields& f, Pen& out);
  bool ReadImage(Fields& f, std::size_t at, QImage& out);
  bool ReadBitmap(Fields& f, std::size_t at, QImage& out);
  bool ReadCompressed(Fields& f, std::size_t at, QImage& out);
  static QRgb Pixel(uint32_t kind, int bits, const uint8_t* row, int64_t x,
                    const std::vector<QRgb>& palette);
  static bool ReadRegion(Fields& f, std::vector<RegionNode>& out);
  static int ReadRegionNode(Fields& f, std::size_t& at, std::vector<RegionNode>& out, int depth);
  static void ReadFont(Fields& f, Font& out);
  static void ReadStringFormat(Fields& f, StringFormat& out);
  void ReadObject(Fields& f, int id, int type);
  void ObjectRecord(Fields& f, uint16_t flags);
  const Object* ObjectAt(uint32_t id, int type) const {
    if (id >= kObjectSlots || objects_[id].type != type) return nullptr;
    return &objects_[id];
  }
  // The brush of a filling record: a colour (S) or an object.
  bool BrushOf(uint16_t flags, uint32_t value, Brush& out) const;
  QPainterPath RegionPath(const std::vector<RegionNode>& region, int node) const;

  // --- state -------------------------------------------------------------------------------------
  double UnitToPixels(int unit, bool vertical) const;
  void Update() {
    const double sx = UnitToPixels(state_.pageUnit, false) * state_.pageScale;
    const double sy = UnitToPixels(state_.pageUnit, true) * state_.pageScale;
    full_ = state_.world * state_.base * QTransform::fromScale(sx, sy) * toRaster_;
    const double m[] = {full_.m11(), full_.m12(), full_.m21(), full_.m22(), full_.dx(), full_.dy()};
    const bool sound = std::all_of(std::begin(m), std::end(m), [](double v) {
      return std::isfinite(v) && std::fabs(v) < 1e12;
    });
    if (!sound || !full_.isInvertible()) full_ = QTransform::fromScale(sx, sy) * toRaster_;
    dirty_ = true;
  }
  void Apply();
  void Transform(const QTransform& m, bool after) {
    state_.world = after ? state_.world * m : m * state_.world;
    if (!state_.world.isInvertible()) state_.world = QTransform();
    Update();
  }
  void SetClip(const QPainterPath& world, uint16_t flags);
  void SaveState(uint32_t index) {
    if (saved_.size() >= kMaxStates) return;
    saved_.push_back(state_);
    saved_.back().index = index;
  }
  bool RestoreState(uint32_t index);
  void BeginContainer(const QTransform& m, uint32_t index);

  // --- drawing -----------------------------------------------------------------------------------
  bool Charge(const QPainterPath& world, double penPixels = 0) {
    return budget_.Charge(full_.mapRect(world.boundingRect()), penPixels);
  }
  void Fill(QPainterPath path, const Brush& brush, Qt::FillRule rule = Qt::OddEvenFill);
  void Stroke(const QPainterPath& path, const Pen& pen);
  void FillWith(uint16_t flags, uint32_t brushValue, const QPainterPath& path,
                Qt::FillRule rule = Qt::OddEvenFill) {
    Brush brush;
    if (BrushOf(flags, brushValue, brush)) Fill(path, brush, rule);
  }
  void StrokeWith(uint32_t penId, const QPainterPath& path) {
    if (const Object* o = ObjectAt(penId, 2)) Stroke(path, o->pen);
  }
  void DrawImage(const QImage& image, const QRectF& src, const QTransform& srcToWorld);
  void DrawText(const Font& font, const Brush& brush, const QString& text, const QRectF& layout,
                const StringFormat& format);
  void DrawGlyphs(const Font& font, const Brush& brush, const QString& text,
                  const std::vector<QPointF>& positions, const QTransform& m);
  QFont MakeFont(const Font& font, double* worldPerPixel);

  // --- records -----------------------------------------------------------------------------------
  static void FillRects(Impl& p, Fields& f, uint16_t flags);
  static void DrawRects(Impl& p, Fields& f, uint16_t flags);
  static void FillPolygon(Impl& p, Fields& f, uint16_t flags);
  static void DrawLines(Impl& p, Fields& f, uint16_t flags);
  static void FillClosedCurve(Impl& p, Fields& f, uint16_t flags);
  static void DrawClosedCurve(Impl& p, Fields& f, uint16_t flags);
  static void DrawCurve(Impl& p, Fields& f, uint16_t flags);
  static void DrawBeziers(Impl& p, Fields& f, uint16_t flags);
  static void DrawImageRecord(Impl& p, Fields& f, uint16_t flags);
  static void DrawImagePoints(Impl& p, Fields& f, uint16_t flags);
  static void DrawString(Impl& p, Fields& f, uint16_t flags);
  static void DrawDriverString(Impl& p, Fields& f, uint16_t flags);
  static void Clear(Impl& p, Fields& f, uint16_t flags);
  static void Header(Impl& p, Fields& f, uint16_t flags);
  static void Nothing(Impl&, Fields&, uint16_t) {}

  QPainter& painter_;
  QTransform toRaster_;
  QSize raster_;
  DrawBudget& budget_;
  const ImageDecoder& decodeImage_;
  std::array<Object, kObjectSlots> objects_;
  State state_;
  std::vector<State> saved_;
  QTransform full_ = toRaster_;
  double dpiX_ = 96, dpiY_ = 96;
  bool video_ = true;
  bool dirty_ = true;
  bool variantUndrawn_ = false;  // set by a reader that met a variant it does not draw
  int64_t clipWork_ = 0;
  std::size_t recordAt_ = 0;
  // An object defined across continued records: its slot, type, announced size and data so far.
  struct Pending {
    int id = -1, type = 0;
    std::size_t total = 0;
    std::vector<uint8_t> data;
  } pending_;
};

// --- reading
// ---------------------------------------------------------------------------------------

// Points of a record: 16-bit integers (C), relative steps (P: 7- or 15-bit signed, each from the
// previous point) or floats. None when the record does not hold them all.
QPolygonF EmfPlusPlayer::Impl::Points(Fields& f, std::size_t at, std::size_t count,
                                      uint16_t flags) {
  QPolygonF poly;
  if (count > f.Size()) return poly;
  if (!(flags & kFlagP)) {
    const std::size_t each = (flags & kFlagC) ? 4 : 8;
    if (!f.Has(at, count * each)) return poly;
    poly.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
      if (flags & kFlagC)
        poly.append(QPointF(f.I16(at + 4 * i), f.I16(at + 4 * i + 2)));
      else
        poly.append(QPointF(f.F32(at + 8 * i), f.F32(at + 8 * i + 4)));
    }
    return poly;
  }
  auto integer = [&](double& v) {
    const uint8_t b = f.U8(at);
    if (b & 0x80) {
      const int raw = ((b & 0x7F) << 8) | f.U8(at + 1);
      v = raw >= 0x4000 ? raw - 0x8000 : raw;
      at += 2;
    } else {
      v = b >= 0x40 ? b - 0x80 : b;
      at += 1;
    }
  };
  QPointF last(0, 0);
  for (std::size_t i = 0; i < count && !f.Bad(); ++i) {
    double dx = 0, dy = 0;
    integer(dx);
    integer(dy);
    last += QPointF(dx, dy);
    poly.append(last);
  }
  if (f.Bad()) poly.clear();
  return poly;
}

// EmfPlusPath: version, count, flags, points (as Points), point types (plain or run-length coded:
// type, then run count with the Bézier bit).
bool EmfPlusPlayer::Impl::ReadPath(Fields& f, std::size_t at, QPainterPath& out) {
  const std::size_t count = f.U32(at + 4);
  const uint32_t flags = f.U32(at + 8);
  if (f.Bad() || count > f.Size()) return false;
  const uint16_t pointFlags = static_cast<uint16_t>(flags & (kFlagC | kFlagP));
  const QPolygonF pts = Points(f, at + 12, count, pointFlags);
  if (pts.size() != static_cast<qsizetype>(count)) return false;
  std::size_t typesAt = at + 12;
  if (pointFlags & kFlagP) {
    // Relative points take 1 to 4 bytes each: measure again.
    for (std::size_t i = 0; i < 2 * count; ++i) typesAt += (f.U8(typesAt) & 0x80) ? 2 : 1;
  } else {
    typesAt += count * ((pointFlags & kFlagC) ? 4 : 8);
  }
  std::vector<uint8_t> types;
  types.reserve(count);
  while (types.size() < count && !f.Bad()) {
    if (flags & 0x1000) {  // run-length coded
      const uint8_t type = f.U8(typesAt), run = f.U8(typesAt + 1) & 0x3F;
      types.insert(types.end(), std::min<std::size_t>(run, count - types.size()), type);
      typesAt += 2;
      if (run == 0) return false;
    } else {
      types.push_back(f.U8(typesAt++));
    }
  }
  if (f.Bad()) return false;
  QPainterPath path;
  for (std::size_t i = 0; i < count; ++i) {
    const int kind = types[i] & 0x07;
    if (kind == 3 && i + 2 < count && (types[i + 1] & 0x07) == 3 && (types[i + 2] & 0x07) == 3) {
      path.cubicTo(pts[qsizetype(i)], pts[qsizetype(i + 1)], pts[qsizetype(i + 2)]);
      i += 2;
    } else if (kind == 0 || path.elementCount() == 0) {
      path.moveTo(pts[qsizetype(i)]);
    } else {
      path.lineTo(pts[qsizetype(i)]);
    }
    if (types[i] & 0x80) path.closeSubpath();
  }
  out = path;
  return true;
}

// EmfPlusBrush: version, type (solid, hatch, texture, path gradient, linear gradient), data.
bool EmfPlusPlayer::Impl::ReadBrush(Fields& f, std::size_t at, Brush& out) {
  const uint32_t type = f.U32(at + 4);
  const std::size_t data = at + 8;
  out = Brush();
  bool ok = false;
  switch (type) {
    case 0:
      out.main = QBrush(Argb(f.U32(data)));
      ok = true;
      break;
    case 1:
      ok = ReadHatch(f, data, out);
      break;
    case 2:
      ok = ReadTexture(f, data, out);
      break;
    case 3:
      ok = ReadPathGradient(f, data, out);
      break;
    case 4:
      ok = ReadLinearGradient(f, data, out);
      break;
    default:
      break;
  }
  return ok && !f.Bad();
}

// Hatch: style, fore colour, back colour. The six line styles are Qt's; the percentages take the
// nearest density; the other patterns are drawn about half covered.
bool EmfPlusPlayer::Impl::ReadHatch(Fields& f, std::size_t at, Brush& out) {
  static const Qt::BrushStyle kHatch[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                          Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
  static const Qt::BrushStyle kPercent[] = {Qt::Dense7Pattern, Qt::Dense6Pattern, Qt::Dense5Pattern,
                                            Qt::Dense4Pattern, Qt::Dense3Pattern, Qt::Dense2Pattern,
                                            Qt::Dense1Pattern};
  const uint32_t style = f.U32(at);
  Qt::BrushStyle qs = Qt::Dense4Pattern;
  if (style < 6) qs = kHatch[style];
  if (style >= 6 && style <= 17) qs = kPercent[std::min<uint32_t>((style - 6) * 7 / 12, 6)];
  out.main = QBrush(Argb(f.U32(at + 4)), qs);
  out.back = Argb(f.U32(at + 8));
  return true;
}

// Texture: flags, wrap mode, [transform], image.
bool EmfPlusPlayer::Impl::ReadTexture(Fields& f, std::size_t at, Brush& out) {
  const uint32_t flags = f.U32(at);
  QTransform m;
  at += 8;
  if (flags & 0x02) {
    m = Matrix(f, at);
    at += 24;
  }
  QImage image;
  if (!ReadImage(f, at, image)) return false;
  out.main = QBrush(image);
  out.main.setTransform(m);
  return true;
}

// Path gradient: flags, wrap mode, centre colour, centre, surrounding colours (count, colours),
// boundary (a path: size, path; or points: count, points), [transform]. Drawn as a radial
// gradient from the centre colour to the first surrounding one, inside the boundary.
bool EmfPlusPlayer::Impl::ReadPathGradient(Fields& f, std::size_t at, Brush& out) {
  const uint32_t flags = f.U32(at);
  const QColor centre = Argb(f.U32(at + 8));
  const QPointF c(f.F32(at + 12), f.F32(at + 16));
  const std::size_t colours = f.U32(at + 20);
  if (colours == 0 || colours > f.Size()) return false;
  const QColor edge = Argb(f.U32(at + 24));
  at += 24 + 4 * colours;
  QPainterPath boundary;
  if (flags & 0x01) {
    const std::size_t size = f.U32(at);
    if (!ReadPath(f, at + 4, boundary)) return false;
    at += 4 + size;
  } else {
    const std::size_t n = f.U32(at);
    const QPolygonF poly = Points(f, at + 4, n, 0);
    if (poly.size() < 3 || poly.size() != static_cast<qsizetype>(n)) return false;
    boundary.addPolygon(poly);
    boundary.closeSubpath();
    at += 4 + 8 * n;
  }
  const QTransform m = (flags & 0x02) ? Matrix(f, at) : QTransform();
  const QRectF box = boundary.boundingRect();
  const double r =
      std::max({QLineF(c, box.topLeft()).length(), QLineF(c, box.topRight()).length(),
                QLineF(c, box.bottomLeft()).length(), QLineF(c, box.bottomRight()).length(), 1e-6});
  QRadialGradient g(c, r);
  g.setColorAt(0, centre);
  g.setColorAt(1, edge);
  out.main = QBrush(g);
  out.main.setTransform(m);
  out.bound = m.map(boundary);
  return true;
}

// Linear gradient: flags, wrap mode, rectangle, start and end colours, two reserved words,
// [transform], [preset colours or blend factors: count, positions, colours or factors]. The colour
// runs across the rectangle from its left to its right side; the transform turns it.
bool EmfPlusPlayer::Impl::ReadLinearGradient(Fields& f, std::size_t at, Brush& out) {
  const uint32_t flags = f.U32(at), wrap = f.U32(at + 4);
  const QRectF r = RectF(f, at + 8);
  const QColor c0 = Argb(f.U32(at + 24)), c1 = Argb(f.U32(at + 28));
  at += 40;
  QTransform m;
  if (flags & 0x02) {
    m = Matrix(f, at);
    at += 24;
  }
  QLinearGradient g(r.left(), r.top(), r.right(), r.top());
  g.setColorAt(0, c0);
  g.setColorAt(1, c1);
  const std::size_t n = (flags & 0x0C) ? f.U32(at) : 0;
  if (n > 0 && n <= f.Size() / 8 && f.Has(at + 4, 8 * n)) {
    QGradientStops stops;
    for (std::size_t i = 0; i < n; ++i) {
      const double where = std::clamp<double>(f.F32(at + 4 + 4 * i), 0, 1);
      const std::size_t value = at + 4 + 4 * n + 4 * i;
      const double k = std::clamp<double>(f.F32(value), 0, 1);
      stops.push_back({where, (flags & 0x04) ? Argb(f.U32(value))
                                             : QColor::fromRgbF(
                                                   c0.redF() + (c1.redF() - c0.redF()) * k,
                                                   c0.greenF() + (c1.greenF() - c0.greenF()) * k,
                                                   c0.blueF() + (c1.blueF() - c0.blueF()) * k,
                                                   c0.alphaF() + (c1.alphaF() - c0.alphaF()) * k)});
    }
    std::stable_sort(
        stops.begin(), stops.end(),
        [](const QGradientStop& a, const QGradientStop& b) { return a.first < b.first; });
    g.setStops(stops);
  }
  g.setSpread(wrap == 4   ? QGradient::PadSpread
              : wrap == 0 ? QGradient::RepeatSpread
                          : QGradient::ReflectSpread);
  out.main = QBrush(g);
  out.main.setTransform(m);
  return true;
}

// EmfPlusPen: version, type, pen data (flags, unit, width, optional fields in the order of their
// flags), brush.
bool EmfPlusPlayer::Impl::ReadPen(Fields& f, Pen& out) {
  const uint32_t flags = f.U32(8);
  out = Pen();
  out.unit = static_cast<int>(f.U32(12));
  out.width = f.F32(16);
  std::size_t at = 20;
  auto next32 = [&]() {
    at += 4;
    return f.U32(at - 4);
  };
  auto nextFloat = [&]() {
    at += 4;
    return f.F32(at - 4);
  };
  if (flags & 0x0001) at += 24;  // a transform of the pen's shape: not applied
  uint32_t startCap = 0, endCap = 0;
  if (flags & 0x0002) startCap = next32();
  if (flags & 0x0004) endCap = next32();
  // One cap for both ends, the end one when there is one: flat, square or round (anchors take the
  // cap of their shape; triangles, diamonds, arrows and custom caps end flat).
  const uint32_t cap = endCap ? endCap : startCap;
  out.cap = cap == 1 || cap == 0x11   ? Qt::SquareCap
            : cap == 2 || cap == 0x12 ? Qt::RoundCap
                                      : Qt::FlatCap;
  static const Qt::PenJoinStyle kJoins[] = {Qt::SvgMiterJoin, Qt::BevelJoin, Qt::RoundJoin,
                                            Qt::MiterJoin};
  if (flags & 0x0008) out.join = kJoins[std::min<uint32_t>(next32(), 3)];
  if (flags & 0x0010) out.miterLimit = std::clamp<double>(nextFloat(), 1, 100);
  uint32_t style = 0;
  if (flags & 0x0020) style = next32();
  uint32_t dashCap = 0;
  if (flags & 0x0040) dashCap = next32();
  if (flags & 0x0080) out.dashOffset = nextFloat();
  static const std::vector<qreal> kStyles[] = {
      {}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  if (style < 5) out.dashes = kStyles[style];
  // Qt caps every dash: a dashed line takes the dash cap (flat unless round), so that the gaps
  // stay open.
  if (style != 0) out.cap = dashCap == 2 ? Qt::RoundCap : Qt::FlatCap;
  if (flags & 0x0100) {  // custom dashes: count, lengths
    const std::size_t n = next32();
    if (n > kMaxDashes || !f.Has(at, 4 * n)) return false;
    std::vector<qreal> dashes;
    for (std::size_t i = 0; i < n; ++i) dashes.push_back(std::max<double>(f.F32(at + 4 * i), 0.01));
    if (dashes.size() % 2) dashes.insert(dashes.end(), dashes.begin(), dashes.end());
    if (style == 5) out.dashes = dashes;
    at += 4 * n;
  }
  if (flags & 0x0200) at += 4;  // alignment
  for (uint32_t bit : {0x0400u, 0x0800u, 0x1000u}) {
    if (!(flags & bit)) continue;
    const std::size_t n = next32();  // compound widths (count of floats) or custom caps (bytes)
    at += bit == 0x0400u ? 4 * std::min<std::size_t>(n, f.Size()) : n;
  }
  return !f.Bad() && at < f.Size() && ReadBrush(f, at, out.brush);
}

// EmfPlusImage: version, type (1 bitmap, 2 metafile), data.
bool EmfPlusPlayer::Impl::ReadImage(Fields& f, std::size_t at, QImage& out) {
  const uint32_t type = f.U32(at + 4);
  if (type != 1) {
    variantUndrawn_ = type == 2;  // a metafile
    return false;
  }
  return ReadBitmap(f, at + 8, out);
}

// EmfPlusBitmap: width, height, stride, pixel format, type (0 pixels, 1 compressed), data.
bool EmfPlusPlayer::Impl::ReadBitmap(Fields& f, std::size_t at, QImage& out) {
  const int64_t w = f.I32(at), h = f.I32(at + 4), stride = f.I32(at + 8);
  const uint32_t format = f.U32(at + 12), type = f.U32(at + 16);
  if (f.Bad()) return false;
  at += 20;
  if (type == 1) return ReadCompressed(f, at, out);
  // Bits a pixel of each format: 1, 4 and 8 indexed, 16-bit grey, 555, 565, 1555, 24, 32 (RGB,
  // ARGB, premultiplied ARGB), 48 and 64.
  static const int kBits[] = {0, 1, 4, 8, 16, 16, 16, 16, 24, 32, 32, 32, 48, 64, 64};
  const uint32_t kind = format & 0xFF;
  if (type != 0 || w <= 0 || h <= 0 || w * h > kMaxImagePixels || stride <= 0 || kind == 0 ||
      kind > 14)
    return false;
  if (kind == 4 || kind >= 12) {  // 16-bit grey, 48 and 64 bits
    variantUndrawn_ = true;
    return false;
  }
  const int bits = kBits[kind];
  if (stride < (w * bits + 7) / 8) return false;
  std::vector<QRgb> palette;
  if (format & 0x00010000) {  // indexed: palette flags, count, colours
    const std::size_t n = f.U32(at + 4);
    if (n > 256 || !f.Has(at + 8, 4 * n)) return false;
    for (std::size_t i = 0; i < n; ++i) palette.push_back(f.U32(at + 8 + 4 * i));
    at += 8 + 4 * n;
  }
  const uint8_t* data = f.Span(at, static_cast<std::size_t>(stride * h));
  if (data == nullptr) return false;
  out = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
  for (int64_t y = 0; y < h; ++y) {
    QRgb* d = reinterpret_cast<QRgb*>(out.scanLine(static_cast<int>(y)));
    for (int64_t x = 0; x < w; ++x) d[x] = Pixel(kind, bits, data + y * stride, x, palette);
  }
  return true;
}

// Pixel x of a row of a bitmap of the format `kind` (1 to 11).
QRgb EmfPlusPlayer::Impl::Pixel(uint32_t kind, int bits, const uint8_t* s, int64_t x,
                                const std::vector<QRgb>& palette) {
  switch (kind) {
    case 1:  // 1, 4 and 8 bits, indexed
    case 2:
    case 3: {
      const int64_t bit = x * bits;
      const int index = (s[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
      return std::size_t(index) < palette.size() ? palette[std::size_t(index)] : 0xFF000000u;
    }
    case 5:    // RGB 555
    case 6:    // RGB 565
    case 7: {  // ARGB 1555
      const int p = s[2 * x] | (s[2 * x + 1] << 8);
      const bool g6 = kind == 6;
      const int r = g6 ? (p >> 11) & 31 : (p >> 10) & 31, g = g6 ? (p >> 5) & 63 : (p >> 5) & 31,
                b = p & 31;
      const int a = kind == 7 ? ((p & 0x8000) ? 255 : 0) : 255;
      return qRgba(r * 255 / 31, g6 ? g * 255 / 63 : g * 255 / 31, b * 255 / 31, a);
    }
    case 8:  // 24-bit: blue, green, red
      return qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]);
    case 9:  // 32-bit without alpha
      return qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
    case 10:  // ARGB
      return qRgba(s[4 * x + 2], s[4 * x + 1], s[4 * x], s[4 * x + 3]);
    default:  // premultiplied ARGB
      return qUnpremultiply(qRgba(std::min(s[4 * x + 2], s[4 * x + 3]),
                                  std::min(s[4 * x + 1], s[4 * x + 3]),
                                  std::min(s[4 * x], s[4 * x + 3]), s[4 * x + 3]));
  }
}

// A compressed image (PNG, JPEG, GIF, BMP or TIFF data), through the caller's decoder.
bool EmfPlusPlayer::Impl::ReadCompressed(Fields& f, std::size_t at, QImage& out) {
  DibPixels pixels;
  const std::size_t n = f.Size() - std::min(at, f.Size());
  const uint8_t* data = f.Span(at, n);
  // Data the readers do not take (or cannot read) leaves the picture incomplete.
  variantUndrawn_ = true;
  if (data == nullptr || !decodeImage_ || !decodeImage_(data, n, pixels)) return false;
  variantUndrawn_ = false;
  if (pixels.width <= 0 || pixels.height <= 0 ||
      int64_t{pixels.width} * pixels.height > kMaxImagePixels ||
      pixels.bgra.size() < std::size_t(pixels.width) * pixels.height * 4)
    return false;
  out = QImage(pixels.bgra.data(), pixels.width, pixels.height, pixels.width * 4,
               pixels.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32)
            .copy();
  return true;
}

// EmfPlusRegion: version, node count, nodes from the root: a combining node (1 and, 2 or, 3 xor, 4
// exclude, 5 complement) followed by its two children, a rectangle, a path (size, path), empty or
// infinite.
bool EmfPlusPlayer::Impl::ReadRegion(Fields& f, std::vector<RegionNode>& out) {
  out.clear();
  std::size_t at = 8;
  return ReadRegionNode(f, at, out, 0) == 0 && !f.Bad();
}

int EmfPlusPlayer::Impl::ReadRegionNode(Fields& f, std::size_t& at, std::vector<RegionNode>& out,
                                        int depth) {
  if (depth > kMaxRegionDepth || out.size() >= std::size_t(kMaxRegionNodes) || f.Bad()) return -1;
  const int index = static_cast<int>(out.size());
  out.push_back(RegionNode());
  const uint32_t type = f.U32(at);
  at += 4;
  out[std::size_t(index)].type = type;
  if (type >= 1 && type <= 5) {
    const int left = ReadRegionNode(f, at, out, depth + 1);
    const int right = left < 0 ? -1 : ReadRegionNode(f, at, out, depth + 1);
    if (right < 0) return -1;
    out[std::size_t(index)].left = left;
    out[std::size_t(index)].right = right;
  } else if (type == 0x10000000) {
    out[std::size_t(index)].rect = RectF(f, at);
    at += 16;
  } else if (type == 0x10000001) {
    const std::size_t size = f.U32(at);
    if (!ReadPath(f, at + 4, out[std::size_t(index)].path)) return -1;
    at += 4 + size;
  } else if (type != 0x10000002 && type != 0x10000003) {
    return -1;
  }
  return f.Bad() ? -1 : index;
}

// EmfPlusFont: version, em size, size unit, style, reserved, length, family name (UTF-16).
void EmfPlusPlayer::Impl::ReadFont(Fields& f, Font& out) {
  out.emSize = f.F32(4);
  out.unit = static_cast<int>(f.U32(8));
  out.style = static_cast<int>(f.U32(12));
  const std::size_t n = std::min<std::size_t>(f.U32(20), 64);
  out.family.clear();
  for (std::size_t i = 0; i < n && f.Has(24 + 2 * i, 2); ++i) {
    const char16_t c = f.U16(24 + 2 * i);
    if (c == 0) break;
    out.family.append(QChar(c));
  }
}

// EmfPlusStringFormat: version, flags, language, alignment, line alignment, ...
void EmfPlusPlayer::Impl::ReadStringFormat(Fields& f, StringFormat& out) {
  out.flags = f.U32(4);
  out.align = static_cast<int>(std::min<uint32_t>(f.U32(12), 2));
  out.lineAlign = static_cast<int>(std::min<uint32_t>(f.U32(16), 2));
}

void EmfPlusPlayer::Impl::ReadObject(Fields& f, int id, int type) {
  Object o;
  o.type = type;
  bool ok = true;
  switch (type) {
    case 1:
      ok = ReadBrush(f, 0, o.brush);
      break;
    case 2:
      ok = ReadPen(f, o.pen);
      break;
    case 3:
      ok = ReadPath(f, 0, o.path);
      break;
    case 4:
      ok = ReadRegion(f, o.region);
      break;
    case 5:
      ok = ReadImage(f, 0, o.image);
      break;
    case 6:
      ReadFont(f, o.font);
      break;
    case 7:
      ReadStringFormat(f, o.format);
      break;
    case 8:  // image attributes (how images wrap and recolour) and custom line caps: images are
    case 9:  // drawn as they are, lines end flat
      break;
    default:
      ok = false;
      break;
  }
  // A variant that is not drawn makes the picture unsupported; a damaged object leaves its slot
  // empty, so that what uses it draws nothing.
  if (!ok && variantUndrawn_) Unsupported("image object");
  variantUndrawn_ = false;
  objects_[std::size_t(id)] = ok ? std::move(o) : Object();
}

// Object: the slot in the low byte of the flags, the type in the next seven bits, and the top bit
// set when the object continues in the next record (whose data then starts with the total size).
void EmfPlusPlayer::Impl::ObjectRecord(Fields& f, uint16_t flags) {
  const int id = flags & 0xFF, type = (flags >> 8) & 0x7F;
  if (id >= kObjectSlots) return;
  if (flags & 0x8000) {
    const std::size_t total = f.U32(0);
    if (pending_.id != id || pending_.type != type) pending_ = Pending{id, type, total, {}};
    const std::size_t n = f.Size() >= 4 ? f.Size() - 4 : 0;
    if (f.Bad() || pending_.data.size() + n > std::min(total, kMaxObjectBytes)) {
      pending_ = Pending();
      return;
    }
    const uint8_t* part = f.Span(4, n);
    pending_.data.insert(pending_.data.end(), part, part + n);
    return;
  }
  if (pending_.id == id && pending_.type == type && !pending_.data.empty()) {
    const uint8_t* part = f.Span(0, f.Size());
    pending_.data.insert(pending_.data.end(), part, part + f.Size());
    Fields whole(pending_.data.data(), pending_.data.size());
    ReadObject(whole, id, type);
    pending_ = Pending();
    return;
  }
  ReadObject(f, id, type);
}

bool EmfPlusPlayer::Impl::BrushOf(uint16_t flags, uint32_t value, Brush& out) const {
  if (flags & kFlagS) {
    out = Brush();
    out.main = QBrush(Argb(value));
    return true;
  }
  const Object* o = ObjectAt(value, 1);
  if (o == nullptr) return false;
  out = o->brush;
  return true;
}

// The area of a region node in world units (the infinite region: what the raster shows).
QPainterPath EmfPlusPlayer::Impl::RegionPath(const std::vector<RegionNode>& region,
                                             int node) const {
  QPainterPath p;
  if (node < 0 || std::size_t(node) >= region.size()) return p;
  const RegionNode& n = region[std::size_t(node)];
  switch (n.type) {
    case 0x10000000:
      p.addRect(n.rect.normalized());
      return p;
    case 0x10000001:
      return n.path;
    case 0x10000003:
      p.addRect(
          full_.inverted().mapRect(QRectF(-1, -1, raster_.width() + 2, raster_.height() + 2)));
      return p;
    case 0x10000002:
      return p;
    default:
      break;
  }
  const QPainterPath a = RegionPath(region, n.left), b = RegionPath(region, n.right);
  switch (n.type) {
    case 1:
      return a.intersected(b);
    case 2:
      return a.united(b);
    case 3:
      return a.united(b).subtracted(a.intersected(b));
    case 4:
      return a.subtracted(b);
    default:
      return b.subtracted(a);
  }
}

// --- state
// -----------------------------------------------------------------------------------------

// Pixels of the reference device per unit: world and pixel units are pixels; the display is a
// pixel on a video reference device and a hundredth of an inch on a printer.
double EmfPlusPlayer::Impl::UnitToPixels(int unit, bool vertical) const {
  const double dpi = vertical ? dpiY_ : dpiX_;
  switch (unit) {
    case 1:
      return video_ ? 1.0 : dpi / 100.0;
    case 3:
      return dpi / 72.0;
    case 4:
      return dpi;
    case 5:
      return dpi / 300.0;
    case 6:
      return dpi / 25.4;
    default:
      return 1.0;
  }
}

void EmfPlusPlayer::Impl::Apply() {
  if (!dirty_) return;
  painter_.resetTransform();
  if (state_.clip) {
    painter_.setClipPath(*state_.clip);
  } else {
    painter_.setClipping(false);
  }
  painter_.setTransform(full_);
  painter_.setRenderHint(QPainter::Antialiasing, state_.antialias);
  painter_.setRenderHint(QPainter::TextAntialiasing, state_.textAntialias);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, state_.smoothImages);
  painter_.setCompositionMode(state_.copy ? QPainter::CompositionMode_Source
                                          : QPainter::CompositionMode_SourceOver);
  dirty_ = false;
}

// Combines a shape (world units) with the clip: the mode in bits 8 to 11 of the flags (0 replace,
// 1 intersect, 2 union, 3 xor, 4 exclude, 5 complement).
void EmfPlusPlayer::Impl::SetClip(const QPainterPath& world, uint16_t flags) {
  static const ClipOp kOps[] = {ClipOp::kCopy, ClipOp::kAnd,  ClipOp::kOr,
                                ClipOp::kXor,  ClipOp::kDiff, ClipOp::kComplement};
  const int mode = (flags >> 8) & 0x0F;
  if (mode > 5) return;
  QPainterPath all;
  all.addRect(QRectF(0, 0, raster_.width(), raster_.height()));
  QPainterPath shape = full_.map(world);
  // Inside a container the clip never leaves the container's one.
  if (state_.baseClip) shape = shape.intersected(*state_.baseClip);
  QPainterPath result;
  if (!CombineClipPaths(state_.clip ? *state_.clip : all, shape, kOps[mode], clipWork_, result))
    return;
  state_.clip = result;
  dirty_ = true;
}

bool EmfPlusPlayer::Impl::RestoreState(uint32_t index) {
  for (std::size_t i = saved_.size(); i-- > 0;) {
    if (saved_[i].index != index) continue;
    state_ = saved_[i];
    saved_.resize(i);
    Update();
    return true;
  }
  return false;
}

// A container: the state is kept, the new world starts as identity inside the transform `m`, and
// the clip stays within the current one.
void EmfPlusPlayer::Impl::BeginContainer(const QTransform& m, uint32_t index) {
  SaveState(index);
  state_.base = m * state_.world * state_.base;
  if (!state_.base.isInvertible()) state_.base = QTransform();
  state_.world = QTransform();
  state_.baseClip = state_.clip;
  Update();
}

// --- drawing
// ---------------------------------------------------------------------------------------

void EmfPlusPlayer::Impl::Fill(QPainterPath path, const Brush& brush, Qt::FillRule rule) {
  if (path.isEmpty() || !Charge(path)) return;
  Apply();
  path.setFillRule(rule);
  if (brush.bound) path = path.intersected(*brush.bound);
  if (brush.back.isValid() && brush.back.alpha() > 0) painter_.fillPath(path, brush.back);
  painter_.fillPath(path, brush.main);
}

// Strokes with a pen whose width is in world units (or another unit, through the page scale); a
// width of 0 draws one pixel wide.
void EmfPlusPlayer::Impl::Stroke(const QPainterPath& path, const Pen& pen) {
  if (path.isEmpty()) return;
  double width = pen.width;
  if (pen.unit != 0 && pen.unit != 2) {
    width *=
        UnitToPixels(pen.unit, false) / (UnitToPixels(state_.pageUnit, false) * state_.pageScale);
  }
  const double scale = std::sqrt(std::fabs(full_.determinant()));
  const double pixels = std::min(width * scale, 2.0 * (raster_.width() + raster_.height()));
  if (!std::isfinite(pixels) || !Charge(path, pixels)) return;
  Apply();
  QPen qpen(pen.brush.main, pixels < 1.0 ? 1.0 : width, Qt::SolidLine, pen.cap, pen.join);
  qpen.setCosmetic(pixels < 1.0);
  qpen.setMiterLimit(pen.miterLimit);
  if (!pen.dashes.empty()) {
    qpen.setDashPattern(QList<qreal>(pen.dashes.begin(), pen.dashes.end()));
    qpen.setDashOffset(pen.dashOffset);
  }
  painter_.strokePath(path, qpen);
}

// Draws the `src` rectangle of `image` (pixels) mapped into the world by `srcToWorld`.
void EmfPlusPlayer::Impl::DrawImage(const QImage& image, const QRectF& src,
                                    const QTransform& srcToWorld) {
  QPainterPath outline;
  outline.addPolygon(srcToWorld.map(QPolygonF(src)));
  if (image.isNull() || src.isEmpty() || !Charge(outline)) return;
  Apply();
  painter_.setTransform(srcToWorld * full_);
  painter_.drawImage(src.topLeft(), image, src);
  painter_.setTransform(full_);
}

// The font in Qt's terms: an integer pixel size near the em size on the raster, and in
// *worldPerPixel the world units of one of those pixels.
QFont EmfPlusPlayer::Impl::MakeFont(const Font& font, double* worldPerPixel) {
  double em = font.emSize;
  if (font.unit != 0 && font.unit != 2)
    em *= UnitToPixels(font.unit, true) / (UnitToPixels(state_.pageUnit, true) * state_.pageScale);
  const double scale = std::hypot(full_.m12(), full_.m22());
  const double px = std::clamp(std::round(std::fabs(em) * scale), 1.0,
                               4.0 * (raster_.width() + raster_.height()));
  *worldPerPixel = std::fabs(em) > 0 && std::isfinite(em) ? std::fabs(em) / px : 1.0 / scale;
  QFont q(font.family.isEmpty() ? QStringLiteral("Sans Serif") : font.family);
  q.setPixelSize(static_cast<int>(px));
  q.setBold(font.style & 1);
  q.setItalic(font.style & 2);
  q.setUnderline(font.style & 4);
  q.setStrikeOut(font.style & 8);
  if (!state_.textAntialias) q.setStyleStrategy(QFont::NoAntialias);
  return q;
}

// Fonts come from the windowing system, which needs its application object: without one text is
// not drawn.
bool CanDrawText() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// A string in its layout rectangle (world units), aligned and wrapped as the format says; an empty
// rectangle anchors the text at its corner.
void EmfPlusPlayer::Impl::DrawText(const Font& font, const Brush& brush, const QString& text,
                                   const QRectF& layout, const StringFormat& format) {
  if (text.isEmpty() || !CanDrawText()) return;
  double k = 1;
  const QFont q = MakeFont(font, &k);
  QPainterPath box;
  box.addRect(layout.isEmpty() ? QRectF(layout.topLeft(), QSizeF(k, k)) : layout);
  if (!Charge(box) || !budget_.Spend(double(q.pixelSize()) * q.pixelSize() * text.size())) return;
  Apply();
  painter_.save();
  const bool clip = !(format.flags & 0x4000) && !layout.isEmpty();
  if (clip) painter_.setClipRect(layout, Qt::IntersectClip);
  painter_.setTransform(QTransform::fromScale(k, k) * full_);
  painter_.setFont(q);
  painter_.setPen(QPen(brush.main, 0));
  static const Qt::Alignment kH[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  static const Qt::Alignment kV[] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
  int flags = static_cast<int>(kH[format.align] | kV[format.lineAlign]);
  if (!(format.flags & 0x1000) && !layout.isEmpty()) flags |= Qt::TextWordWrap;
  if (!clip) flags |= Qt::TextDontClip;
  const QRectF r(layout.x() / k, layout.y() / k, layout.width() / k, layout.height() / k);
  painter_.drawText(r, flags, text);
  painter_.restore();
  dirty_ = true;
}

// Glyphs at their own baseline positions (world units), through `m`.
void EmfPlusPlayer::Impl::DrawGlyphs(const Font& font, const Brush& brush, const QString& text,
                                     const std::vector<QPointF>& positions, const QTransform& m) {
  if (text.isEmpty() || !CanDrawText()) return;
  double k = 1;
  const QFont q = MakeFont(font, &k);
  QPainterPath box;
  box.addPolygon(m.map(QPolygonF(QVector<QPointF>(positions.begin(), positions.end()))));
  if (!Charge(box, q.pixelSize()) ||
      !budget_.Spend(double(q.pixelSize()) * q.pixelSize() * text.size()))
    return;
  Apply();
  painter_.save();
  painter_.setTransform(QTransform::fromScale(k, k) * m * full_);
  painter_.setFont(q);
  painter_.setPen(QPen(brush.main, 0));
  for (qsizetype i = 0; i < text.size(); ++i)
    painter_.drawText(positions[std::size_t(i)] / k, QString(text[i]));
  painter_.restore();
  dirty_ = true;
}

// --- records
// ---------------------------------------------------------------------------------------

// FillRects: brush, count, rectangles.
void EmfPlusPlayer::Impl::FillRects(Impl& p, Fields& f, uint16_t flags) {
  const uint32_t brush = f.U32(0);
  const std::size_t n = f.U32(4);
  if (n > f.Size()) return;
  QPainterPath path;
  std::size_t at = 8;
  for (std::size_t i = 0; i < n && !f.Bad(); ++i) path.addRect(Rect(f, at, flags));
  if (!f.Bad()) p.FillWith(flags, brush, path, Qt::WindingFill);
}

// DrawRects: the pen in the flags; count, rectangles.
void EmfPlusPlayer::Impl::DrawRects(Impl& p, Fields& f, uint16_t flags) {
  const std::size_t n = f.U32(0);
  if (n > f.Size()) return;
  QPainterPath path;
  std::size_t at = 4;
  for (std::size_t i = 0; i < n && !f.Bad(); ++i) path.addRect(Rect(f, at, flags));
  if (!f.Bad()) p.StrokeWith(flags & 0xFF, path);
}

// FillPolygon: brush, count, points.
void EmfPlusPlayer::Impl::FillPolygon(Impl& p, Fields& f, uint16_t flags) {
  const QPolygonF pts = Points(f, 8, f.U32(4), flags);
  if (pts.size() < 3) return;
  QPainterPath path;
  path.addPolygon(pts);
  path.closeSubpath();
  p.FillWith(flags, f.U32(0), path);
}

// DrawLines: count, points; closed with the L flag.
void EmfPlusPlayer::Impl::DrawLines(Impl& p, Fields& f, uint16_t flags) {
  const QPolygonF pts = Points(f, 4, f.U32(0), flags);
  if (pts.size() < 2) return;
  QPainterPath path;
  path.addPolygon(pts);
  if (flags & kFlagL) path.closeSubpath();
  p.StrokeWith(flags & 0xFF, path);
}

// FillClosedCurve: brush, tension, count, points; winding with the W flag.
void EmfPlusPlayer::Impl::FillClosedCurve(Impl& p, Fields& f, uint16_t flags) {
  const QPolygonF pts = Points(f, 12, f.U32(8), flags);
  p.FillWith(flags, f.U32(0), Curve(pts, f.F32(4), true, 0, std::size_t(pts.size())),
             (flags & kFlagW) ? Qt::WindingFill : Qt::OddEvenFill);
}

// DrawClosedCurve: tension, count, points.
void EmfPlusPlayer::Impl::DrawClosedCurve(Impl& p, Fields& f, uint16_t flags) {
  const QPolygonF pts = Points(f, 8, f.U32(4), flags);
  p.StrokeWith(flags & 0xFF, Curve(pts, f.F32(0), true, 0, std::size_t(pts.size())));
}

// DrawCurve: tension, first segment, segments, count, points.
void EmfPlusPlayer::Impl::DrawCurve(Impl& p, Fields& f, uint16_t flags) {
  const QPolygonF pts = Points(f, 16, f.U32(12), flags);
  p.StrokeWith(flags & 0xFF, Curve(pts, f.F32(0), false, f.U32(4), f.U32(8)));
}

// DrawBeziers: count, points (a start, then three a segment).
void EmfPlusPlayer::Impl::DrawBeziers(Impl& p, Fields& f, uint16_t flags) {
  const QPolygonF pts = Points(f, 4, f.U32(0), flags);
  if (pts.size() < 4) return;
  QPainterPath path(pts[0]);
  for (qsizetype i = 1; i + 2 < pts.size(); i += 3) path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
  p.StrokeWith(flags & 0xFF, path);
}

// DrawImage: the image in the flags; attributes, source unit, source rectangle, destination.
void EmfPlusPlayer::Impl::DrawImageRecord(Impl& p, Fields& f, uint16_t flags) {
  const Object* o = p.ObjectAt(flags & 0xFF, 5);
  const QRectF src = RectF(f, 8);
  std::size_t at = 24;
  const QRectF dest = Rect(f, at, flags);
  if (o == nullptr || f.Bad() || src.width() == 0 || src.height() == 0) return;
  const QTransform m =
      QTransform::fromTranslate(-src.x(), -src.y()) *
      QTransform::fromScale(dest.width() / src.width(), dest.height() / src.height()) *
      QTransform::fromTranslate(dest.x(), dest.y());
  p.DrawImage(o->image, src, m);
}

// DrawImagePoints: attributes, source unit, source rectangle, count (3), the destination's
// upper-left, upper-right and lower-left corners.
void EmfPlusPlayer::Impl::DrawImagePoints(Impl& p, Fields& f, uint16_t flags) {
  const Object* o = p.ObjectAt(flags & 0xFF, 5);
  const QRectF src = RectF(f, 8);
  const QPolygonF pts = Points(f, 28, f.U32(24), flags);
  if (o == nullptr || pts.size() != 3 || src.width() == 0 || src.height() == 0) return;
  const QPointF x = (pts[1] - pts[0]) / src.width(), y = (pts[2] - pts[0]) / src.height();
  const QTransform m = QTransform::fromTranslate(-src.x(), -src.y()) *
                       QTransform(x.x(), x.y(), y.x(), y.y(), pts[0].x(), pts[0].y());
  p.DrawImage(o->image, src, m);
}

// DrawString: the font in the flags; brush, format, length, layout rectangle, UTF-16 text.
void EmfPlusPlayer::Impl::DrawString(Impl& p, Fields& f, uint16_t flags) {
  const Object* font = p.ObjectAt(flags & 0xFF, 6);
  const Object* format = p.ObjectAt(f.U32(4), 7);
  const std::size_t n = f.U32(8);
  Brush brush;
  if (font == nullptr || !p.BrushOf(flags, f.U32(0), brush) || !f.Has(28, 2 * n)) return;
  QString text;
  for (std::size_t i = 0; i < n; ++i) text.append(QChar(f.U16(28 + 2 * i)));
  p.DrawText(font->font, brush, text, RectF(f, 12), format ? format->format : StringFormat());
}

// DrawDriverString: the font in the flags; brush, options, whether a matrix follows, count,
// glyphs, positions, [matrix]. Only glyphs given as characters (CmapLookup) are drawn.
void EmfPlusPlayer::Impl::DrawDriverString(Impl& p, Fields& f, uint16_t flags) {
  const Object* font = p.ObjectAt(flags & 0xFF, 6);
  const uint32_t options = f.U32(4), matrix = f.U32(8);
  const std::size_t n = f.U32(12);
  Brush brush;
  if (!(options & 1)) return p.Unsupported("glyph indexes");
  if (font == nullptr || n == 0 || !p.BrushOf(flags, f.U32(0), brush) || n > f.Size() ||
      !f.Has(16, 10 * n))
    return;
  QString text;
  std::vector<QPointF> positions;
  const std::size_t at = 16 + 2 * n;
  for (std::size_t i = 0; i < n; ++i) {
    text.append(QChar(f.U16(16 + 2 * i)));
    if (options & 4) {  // realized advance: the first position, the others follow the font
      positions.push_back(QPointF(f.F32(at), f.F32(at + 4)));
    } else {
      positions.push_back(QPointF(f.F32(at + 8 * i), f.F32(at + 8 * i + 4)));
    }
  }
  const QTransform m = matrix ? Matrix(f, at + 8 * n) : QTransform();
  if (options & 4) return p.DrawText(font->font, brush, text, QRectF(positions[0], QSizeF()), {});
  p.DrawGlyphs(font->font, brush, text, positions, m.isInvertible() ? m : QTransform());
}

// Clear: every pixel inside the clip takes the colour.
void EmfPlusPlayer::Impl::Clear(Impl& p, Fields& f, uint16_t) {
  QPainterPath all;
  all.addRect(p.full_.inverted().mapRect(QRectF(0, 0, p.raster_.width(), p.raster_.height())));
  if (!p.Charge(all)) return;
  p.Apply();
  p.painter_.save();
  p.painter_.resetTransform();
  p.painter_.setCompositionMode(QPainter::CompositionMode_Source);
  p.painter_.fillRect(QRectF(0, 0, p.raster_.width(), p.raster_.height()), Argb(f.U32(0)));
  p.painter_.restore();
}

// Header: version, flags (video reference device), dots per inch across and down.
void EmfPlusPlayer::Impl::Header(Impl& p, Fields& f, uint16_t) {
  p.video_ = (f.U32(4) & 1) != 0;
  const double x = f.U32(8), y = f.U32(12);
  if (x >= 1 && x <= 100000 && y >= 1 && y <= 100000) {
    p.dpiX_ = x;
    p.dpiY_ = y;
  }
  p.Update();
}

// The records drawn or followed, by type, with the least data each needs. Records not listed are
// not drawn: a picture that uses one is unsupported.
const EmfPlusPlayer::Impl::Handler EmfPlusPlayer::Impl::kHandlers[] = {
    {kHeader, 16, Header},
    {kEndOfFile, 0, [](Impl& p, Fields&, uint16_t) { p.ended_ = true; }},
    {0x4003, 0, Nothing},  // Comment
    {kGetDc, 0, [](Impl& p, Fields&, uint16_t) { p.emfFollows_ = true; }},
    {0x4005, 0, Nothing},  // MultiFormatStart, Section, End: the EMF+ part is the first
    {0x4006, 0, Nothing},
    {0x4007, 0, Nothing},
    {kObject, 0, [](Impl& p, Fields& f, uint16_t flags) { p.ObjectRecord(f, flags); }},
    {0x4009, 4, Clear},
    {0x400A, 8, FillRects},
    {0x400B, 4, DrawRects},
    {0x400C, 8, FillPolygon},
    {0x400D, 4, DrawLines},
    {0x400E, 12,  // FillEllipse: brush, rectangle
     [](Impl& p, Fields& f, uint16_t flags) {
       std::size_t at = 4;
       QPainterPath path;
       path.addEllipse(Rect(f, at, flags));
       if (!f.Bad()) p.FillWith(flags, f.U32(0), path);
     }},
    {0x400F, 8,  // DrawEllipse: rectangle
     [](Impl& p, Fields& f, uint16_t flags) {
       std::size_t at = 0;
       QPainterPath path;
       path.addEllipse(Rect(f, at, flags));
       if (!f.Bad()) p.StrokeWith(flags & 0xFF, path);
     }},
    {0x4010, 20,  // FillPie: brush, start angle, sweep, rectangle
     [](Impl& p, Fields& f, uint16_t flags) {
       std::size_t at = 12;
       const QRectF r = Rect(f, at, flags);
       if (!f.Bad()) p.FillWith(flags, f.U32(0), Arc(r, f.F32(4), f.F32(8), true));
     }},
    {0x4011, 16,  // DrawPie: start angle, sweep, rectangle
     [](Impl& p, Fields& f, uint16_t flags) {
       std::size_t at = 8;
       const QRectF r = Rect(f, at, flags);
       if (!f.Bad()) p.StrokeWith(flags & 0xFF, Arc(r, f.F32(0), f.F32(4), true));
     }},
    {0x4012, 16,  // DrawArc: start angle, sweep, rectangle
     [](Impl& p, Fields& f, uint16_t flags) {
       std::size_t at = 8;
       const QRectF r = Rect(f, at, flags);
       if (!f.Bad()) p.StrokeWith(flags & 0xFF, Arc(r, f.F32(0), f.F32(4), false));
     }},
    {0x4013, 4,  // FillRegion: the region in the flags; brush
     [](Impl& p, Fields& f, uint16_t flags) {
       if (const Object* o = p.ObjectAt(flags & 0xFF, 4))
         p.FillWith(flags, f.U32(0), p.RegionPath(o->region, 0), Qt::WindingFill);
     }},
    {0x4014, 4,  // FillPath: the path in the flags; brush
     [](Impl& p, Fields& f, uint16_t flags) {
       if (const Object* o = p.ObjectAt(flags & 0xFF, 3)) p.FillWith(flags, f.U32(0), o->path);
     }},
    {0x4015, 4,  // DrawPath: the path in the flags; pen
     [](Impl& p, Fields& f, uint16_t flags) {
       if (const Object* o = p.ObjectAt(flags & 0xFF, 3)) p.StrokeWith(f.U32(0), o->path);
     }},
    {0x4016, 12, FillClosedCurve},
    {0x4017, 8, DrawClosedCurve},
    {0x4018, 16, DrawCurve},
    {0x4019, 4, DrawBeziers},
    {0x401A, 32, DrawImageRecord},
    {0x401B, 28, DrawImagePoints},
    {0x401C, 28, DrawString},
    {0x401D, 0, Nothing},  // SetRenderingOrigin: hatch origins
    {0x401E, 0,            // SetAntiAliasMode: the lowest flag bit
     [](Impl& p, Fields&, uint16_t flags) {
       p.state_.antialias = flags & 1;
       p.dirty_ = true;
     }},
    {0x401F, 0,  // SetTextRenderingHint: 1 and 2 draw without smoothing
     [](Impl& p, Fields&, uint16_t flags) {
       p.state_.textAntialias = (flags & 0xFF) != 1 && (flags & 0xFF) != 2;
       p.dirty_ = true;
     }},
    {0x4020, 0, Nothing},  // SetTextContrast
    {0x4021, 0,            // SetInterpolationMode: 5 is nearest neighbour
     [](Impl& p, Fields&, uint16_t flags) {
       p.state_.smoothImages = (flags & 0xFF) != 5;
       p.dirty_ = true;
     }},
    {0x4022, 0, Nothing},  // SetPixelOffsetMode
    {0x4023, 0,            // SetCompositingMode: 1 copies the source
     [](Impl& p, Fields&, uint16_t flags) {
       p.state_.copy = (flags & 0xFF) == 1;
       p.dirty_ = true;
     }},
    {0x4024, 0, Nothing},  // SetCompositingQuality
    {0x4025, 4, [](Impl& p, Fields& f, uint16_t) { p.SaveState(f.U32(0)); }},
    {0x4026, 4, [](Impl& p, Fields& f, uint16_t) { p.RestoreState(f.U32(0)); }},
    {0x4027, 36,  // BeginContainer: destination, source, index
     [](Impl& p, Fields& f, uint16_t) {
       const QRectF dest = RectF(f, 0), src = RectF(f, 16);
       if (src.width() == 0 || src.height() == 0) return p.SaveState(f.U32(32));
       p.BeginContainer(
           QTransform::fromTranslate(-src.x(), -src.y()) *
               QTransform::fromScale(dest.width() / src.width(), dest.height() / src.height()) *
               QTransform::fromTranslate(dest.x(), dest.y()),
           f.U32(32));
     }},
    {0x4028, 4, [](Impl& p, Fields& f, uint16_t) { p.BeginContainer(QTransform(), f.U32(0)); }},
    {0x4029, 4, [](Impl& p, Fields& f, uint16_t) { p.RestoreState(f.U32(0)); }},
    {0x402A, 24,  // SetWorldTransform
     [](Impl& p, Fields& f, uint16_t) {
       p.state_.world = Matrix(f, 0);
       if (!p.state_.world.isInvertible()) p.state_.world = QTransform();
       p.Update();
     }},
    {0x402B, 0,  // ResetWorldTransform
     [](Impl& p, Fields&, uint16_t) {
       p.state_.world = QTransform();
       p.Update();
     }},
    {0x402C, 24,  // MultiplyWorldTransform, TranslateWorldTransform, ScaleWorldTransform,
                  // RotateWorldTransform: after the world transform with the A flag, else before
     [](Impl& p, Fields& f, uint16_t flags) { p.Transform(Matrix(f, 0), flags & kFlagA); }},
    {0x402D, 8,
     [](Impl& p, Fields& f,
        uint16_t
            flags) { p.Transform(QTransform::fromTranslate(f.F32(0), f.F32(4)), flags & kFlagA); }},
    {0x402E, 8,
     [](Impl& p, Fields& f,
        uint16_t
            flags) { p.Transform(QTransform::fromScale(f.F32(0), f.F32(4)), flags & kFlagA); }},
    {0x402F, 4,
     [](Impl& p, Fields& f,
        uint16_t flags) { p.Transform(QTransform().rotate(f.F32(0)), flags & kFlagA); }},
    {0x4030, 4,  // SetPageTransform: the unit in the flags; scale
     [](Impl& p, Fields& f, uint16_t flags) {
       const double scale = f.F32(0);
       p.state_.pageUnit = flags & 0xFF;
       p.state_.pageScale = scale > 0 && scale < 1e6 ? scale : 1;
       p.Update();
     }},
    {0x4031, 0,  // ResetClip
     [](Impl& p, Fields&, uint16_t) {
       p.state_.clip = p.state_.baseClip;
       p.dirty_ = true;
     }},
    {0x4032, 16,  // SetClipRect: the mode in the flags; rectangle
     [](Impl& p, Fields& f, uint16_t flags) {
       QPainterPath r;
       r.addRect(RectF(f, 0).normalized());
       p.SetClip(r, flags);
     }},
    {0x4033, 0,  // SetClipPath: the path and mode in the flags
     [](Impl& p, Fields&, uint16_t flags) {
       if (const Object* o = p.ObjectAt(flags & 0xFF, 3)) p.SetClip(o->path, flags);
     }},
    {0x4034, 0,  // SetClipRegion: the region and mode in the flags
     [](Impl& p, Fields&, uint16_t flags) {
       if (const Object* o = p.ObjectAt(flags & 0xFF, 4))
         p.SetClip(p.RegionPath(o->region, 0), flags);
     }},
    {0x4035, 8,  // OffsetClip: dx, dy in world units
     [](Impl& p, Fields& f, uint16_t) {
       if (!p.state_.clip) return;
       const QPointF d = p.full_.map(QPointF(f.F32(0), f.F32(4))) - p.full_.map(QPointF(0, 0));
       p.state_.clip->translate(d);
       p.dirty_ = true;
     }},
    {0x4036, 16, DrawDriverString},
    {0x4039, 0, Nothing},  // SetTSGraphics, SetTSClip: for remote sessions
    {0x403A, 0, Nothing},
};

void EmfPlusPlayer::Impl::PlayComment(const uint8_t* data, std::size_t size) {
  dirty_ = true;  // the EMF player has had the painter
  std::size_t at = 0;
  while (at + 12 <= size && !unsupported_ && !ended_ && !budget_.Spent()) {
    Fields rec(data + at, size - at);
    const uint16_t type = rec.U16(0), flags = rec.U16(2);
    const uint32_t length = rec.U32(4), dataSize = rec.U32(8);
    if (length < 12 || length > size - at || dataSize > length - 12) break;
    recordAt_ = at;
    emfFollows_ = false;
    Fields f(data + at + 12, dataSize);
    const Handler* h = nullptr;
    for (const Handler& c : kHandlers) {
      if (c.type == type) h = &c;
    }
    if (h == nullptr) {
      Unsupported("record");
    } else if (dataSize >= h->minSize) {
      h->play(*this, f, flags);
    }
    at += length;
  }
}

EmfPlusPlayer::EmfPlusPlayer(QPainter& painter, const QTransform& deviceToRaster, QSize raster,
                             DrawBudget& budget, const ImageDecoder& decodeImage)
    : impl_(std::make_unique<Impl>(painter, deviceToRaster, raster, budget, decodeImage)) {}
EmfPlusPlayer::~EmfPlusPlayer() = default;
void EmfPlusPlayer::PlayComment(const uint8_t* data, std::size_t size) {
  impl_->PlayComment(data, size);
}
bool EmfPlusPlayer::EmfRecordsFollow() const {
  return impl_->emfFollows_;
}
bool EmfPlusPlayer::Unsupported() const {
  return impl_->unsupported_;
}
std::size_t EmfPlusPlayer::UnsupportedAt() const {
  return impl_->unsupportedAt_;
}
std::string EmfPlusPlayer::UnsupportedWhat() const {
  return impl_->unsupportedWhat_;
}
bool EmfPlusPlayer::Ended() const {
  return impl_->ended_;
}

}  // namespace qv::metafile_player::detail
