/*
 * Measures and draws single lines of text with Qt fonts for the metafile player. Each entry point
 * turns a FontRequest into a QFont through RealiseFont, which first makes sure a GUI application
 * exists; BaseFont sets the style and RealiseFont picks the pixel size. RenderTextLine paints the
 * line in white onto a transparent image the size of the clip rectangle and returns its alpha as
 * coverage bytes, one per pixel, row by row.
 */
#include "platform/font_service.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qv {
namespace {

// Fonts need a GUI application object. The window and the tests create one; a headless caller
// (the batch tool) gets an offscreen one here, made once and kept for the process.
void EnsureGuiApplication() {
  // An existing application is used as is; otherwise the offscreen one is made on the first call
  // and reused after.
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "quorvane";
  static char* argv[] = {name, nullptr};
  // A platform already set in the environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

QFont BaseFont(const FontRequest& request) {
  QFont font(ToQString(request.face));
  // Weights 400 and 700 map to Normal and Bold. Any other positive weight is passed on, clamped to
  // 1..1000.
  font.setWeight(request.weight >= 700 ? QFont::Bold : QFont::Normal);
  if (request.weight > 0 && request.weight != 400 && request.weight != 700)
    font.setWeight(static_cast<QFont::Weight>(std::clamp(request.weight, 1, 1000)));
  font.setItalic(request.italic);
  font.setUnderline(request.underline);
  font.setStrikeOut(request.strikeOut);
  font.setKerning(false);
  // Quality 3 turns antialiasing off, here and in RenderTextLine.
  font.setStyleStrategy(request.quality == 3 ? QFont::NoAntialias : QFont::PreferAntialias);
  return font;
}

// A positive height asks for the cell height: the largest pixel size whose ascent + descent does
// not exceed it (at least 1 pixel).
QFont RealiseFont(const FontRequest& request) {
  EnsureGuiApplication();
  QFont font = BaseFont(request);
  // Zero becomes a 1-pixel size. A negative height is used directly as the pixel size.
  int height = request.height == 0 ? -1 : request.height;
  height = std::clamp(height, -4096, 4096);
  if (height < 0) {
    font.setPixelSize(-height);
    return font;
  }
  // Cell height scales with pixel size, so one measurement at 1000 px gives a first guess. For
  // example, a 1200 px cell gives a ratio of 1.2, so a height of 24 starts at 20; the loops then
  // step the size down or up until it fits exactly.
  font.setPixelSize(1000);
  const double cellPerPixel = QFontMetricsF(font).height() / 1000.0;
  int size = cellPerPixel > 0 ? static_cast<int>(std::lround(height / cellPerPixel)) : height;
  size = std::max(size, 1);
  auto cell = [&](int px) {
    font.setPixelSize(px);
    return QFontMetrics(font).height();
  };
  while (size > 1 && cell(size) > height) --size;
  while (cell(size + 1) <= height) ++size;
  font.setPixelSize(size);
  return font;
}

}  // namespace

TextExtent MeasureTextLine(const FontRequest& request, std::u16string_view text) {
  const QFont font = RealiseFont(request);
  const QFontMetrics metrics(font);
  return TextExtent{metrics.horizontalAdvance(ToQString(text)), metrics.height()};
}

int TextLineOverhang(const FontRequest& request, std::u16string_view text) {
  if (text.empty()) return 0;
  const QFontMetrics metrics(RealiseFont(request));
  const QString line = ToQString(text);
  const QRect ink = metrics.boundingRect(line);
  // Ink past the advance on the right, or left of the origin, whichever is larger and never
  // negative. For example, ink right edge 52 and advance 50 gives 3.
  return std::max({0, ink.right() + 1 - metrics.horizontalAdvance(line), -ink.left()});
}

std::vector<uint8_t> RenderTextLine(const FontRequest& request, std::u16string_view text, int refX,
                                    int refY, int clipLeft, int clipTop, int clipWidth,
                                    int clipHeight) {
  if (clipWidth <= 0 || clipHeight <= 0) return {};
  std::vector<uint8_t> coverage(static_cast<size_t>(clipWidth) * static_cast<size_t>(clipHeight),
                                0);
  const QFont font = RealiseFont(request);
  QImage image(clipWidth, clipHeight, QImage::Format_ARGB32_Premultiplied);
  // If the image cannot be allocated, an all-zero mask of the clip's size is returned.
  if (image.isNull()) return coverage;
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, request.quality != 3);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 255));
    painter.translate(refX - clipLeft, refY - clipTop);
    // Escapement is in tenths of a degree counter-clockwise. It is negated because Qt's y axis
    // points down.
    if (request.escapement != 0) painter.rotate(-request.escapement / 10.0);
    // The reference point is the top of the cell, so the baseline is drawn at the ascent.
    painter.drawText(QPointF(0, QFontMetrics(font).ascent()), ToQString(text));
  }
  for (int y = 0; y < clipHeight; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uint8_t* out = coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(clipWidth);
    // The text is white and premultiplied, so alpha alone is the coverage.
    for (int x = 0; x < clipWidth; ++x) out[x] = static_cast<uint8_t>(qAlpha(row[x]));
  }
  return coverage;
}

}  // namespace qv
