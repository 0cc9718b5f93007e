// What the metafile record players share (platform/metafile_player.cpp for WMF and EMF records,
// platform/emfplus_player.cpp for EMF+ records): the bounds-checked view of a record's fields,
// the drawing budget and the combination of clipping areas. Internal to the players.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv::metafile_player::detail {

constexpr double kMaxCoordinate = 1e7;     // raster coordinates beyond this are not drawn
constexpr int kMaxClipElements = 20000;    // clipping areas are kept below this complexity
constexpr int64_t kMaxClipWork = 2000000;  // path elements combined before clips stay as they are

inline QColor ColorRef(uint32_t c) {
  return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                static_cast<int>((c >> 16) & 0xFF));
}

// The box of two corners in any order.
inline QRectF Box(double l, double t, double r, double b) {
  return QRectF(QPointF(std::min(l, r), std::min(t, b)), QPointF(std::max(l, r), std::max(t, b)));
}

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

  // The shapes records store: a 32-bit point or box (left, top, right, bottom), a 16-bit point
  // stored y before x, a box stored bottom, right, top, left or a rectangle stored height, width,
  // y, x (WMF), a COLORREF, a transform of six floats.
  QPointF PointL(std::size_t at) { return QPointF(I32(at), I32(at + 4)); }
  QRectF RectL(std::size_t at) { return Box(I32(at), I32(at + 4), I32(at + 8), I32(at + 12)); }
  QPointF PointYX(std::size_t at) { return QPointF(I16(at + 2), I16(at)); }
  QRectF BoxBRTL(std::size_t at) { return Box(I16(at + 6), I16(at + 4), I16(at + 2), I16(at)); }
  QRectF RectHWYX(std::size_t at) { return QRectF(I16(at + 6), I16(at + 4), I16(at + 2), I16(at)); }
  QColor Color(std::size_t at) { return ColorRef(U32(at)); }
  QTransform Transform(std::size_t at) {
    return QTransform(F32(at), F32(at + 4), F32(at + 8), F32(at + 12), F32(at + 16), F32(at + 20));
  }
  // `count` points from `at`: 16-bit x, y pairs when `small`, else 32-bit ones; none when the
  // record does not hold them all.
  QPolygonF Points(std::size_t at, std::size_t count, bool small) {
    QPolygonF poly;
    const std::size_t each = small ? 4 : 8;
    if (count > size_ / each || !Has(at, count * each)) return poly;
    poly.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
      if (small)
        poly.append(QPointF(I16(at + 4 * i), I16(at + 4 * i + 2)));
      else
        poly.append(QPointF(I32(at + 8 * i), I32(at + 8 * i + 4)));
    }
    return poly;
  }
  // A bitmap given as its header (cbBmi bytes at offBmi) and bits (cbBits bytes at offBits),
  // joined into one packed DIB.
  bool PackedDib(std::size_t offBmi, std::size_t cbBmi, std::size_t offBits, std::size_t cbBits,
                 std::vector<uint8_t>& packed) {
    const uint8_t* h = Span(offBmi, cbBmi);
    const uint8_t* b = Span(offBits, cbBits);
    if (h == nullptr || b == nullptr || cbBmi == 0) return false;
    packed.assign(h, h + cbBmi);
    packed.insert(packed.end(), b, b + cbBits);
    return true;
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

// The drawing budget of one picture: the raster area its shapes cover (and the work of its text),
// charged against a limit that grows with the raster, so that a small file cannot keep the
// painter busy for long.
class DrawBudget {
 public:
  DrawBudget(int width, int height)
      : width_(width), height_(height), left_(std::max<double>(16.0 * width * height, 1 << 26)) {}
  bool Spent() const { return spent_; }
  // Charges the part of `r` (raster pixels, widened by `pad` + 1 on each side) inside the raster;
  // false once the budget is spent, or when `r` lies absurdly far outside the raster.
  bool Charge(QRectF r, double pad) {
    if (spent_) return false;
    if (!std::isfinite(r.left()) || !std::isfinite(r.right()) || !std::isfinite(r.top()) ||
        !std::isfinite(r.bottom()))
      return false;
    if (std::fabs(r.left()) > kMaxCoordinate || std::fabs(r.right()) > kMaxCoordinate ||
        std::fabs(r.top()) > kMaxCoordinate || std::fabs(r.bottom()) > kMaxCoordinate)
      return false;
    r.adjust(-pad - 1, -pad - 1, pad + 1, pad + 1);
    const QRectF visible = r.intersected(QRectF(0, 0, width_, height_));
    return Spend(std::max(1.0, visible.width() * visible.height()));
  }
  // Charges `amount` of work; false once the budget is spent.
  bool Spend(double amount) {
    left_ -= amount;
    if (left_ < 0) spent_ = true;
    return !spent_;
  }

 private:
  int width_, height_;
  double left_;
  bool spent_ = false;
};

// How a shape combines with the clipping area: intersection, union, exclusive or, the area less
// the shape, the shape alone, the shape less the area.
enum class ClipOp { kAnd, kOr, kXor, kDiff, kCopy, kComplement };
// Combines `current` with `shape` (both in raster pixels) into `result`, counting the path
// elements handled in `work`. False, leaving the clip as it was, when the shape or the result is
// more complex than any real picture needs or the work so far is too much: so that a file cannot
// make each change slower than the last.
bool CombineClipPaths(const QPainterPath& current, const QPainterPath& shape, ClipOp op,
                      int64_t& work, QPainterPath& result);

}  // namespace qv::metafile_player::detail
