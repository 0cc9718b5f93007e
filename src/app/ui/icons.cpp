/*
 * Draws every picture the window uses with QPainter onto transparent pixmaps, so no picture files
 * are loaded. PictureIcon asks IsToolbarPicture for the size, 48 for toolbar pictures and 16 for
 * the rest. It then calls Draw, which goes through Painted to get a transparent, antialiased
 * painter and passes it to DrawToolbar or DrawSmall. Those switches build their shapes from the
 * helpers DrawPhoto, DrawFolder and DrawBadge and the shared colour constants, in coordinates
 * fixed for their own pixel size. BannerPicture and LanguagePicture call Painted directly at sizes
 * of their own.
 */
#include "app/ui/icons.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// Used through Outline() for the dark edges of the shapes, and directly for the settings chevrons
// and the banner caption.
const QColor kOutline(47, 59, 76);
const QColor kBlue(59, 130, 196);
const QColor kGreen(58, 165, 93);
const QColor kYellow(242, 182, 50);
const QColor kDarkYellow(214, 150, 30);
const QColor kRed(217, 83, 79);
const QColor kPaper(255, 255, 255);

// This one test sets both the pixmap size in PictureIcon and which switch Draw uses. A picture
// missing here, or missing from the matching switch, reaches a default case and comes out blank.
bool IsToolbarPicture(TPicture picture) {
  return picture == TPicture::AddSources || picture == TPicture::OpenFolder ||
         picture == TPicture::StartConvert || picture == TPicture::Help ||
         picture == TPicture::HomePage || picture == TPicture::AddFolder;
}

// Round caps and joins keep the corners of the folder, roof and frame free of spikes, which would
// show at 16 px.
QPen Outline(double width) {
  return QPen(kOutline, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A photograph: a white card with a blue frame, a green hill and a yellow sun. `r` is the card.
void DrawPhoto(QPainter& p, const QRectF& r, double line) {
  p.setPen(Outline(line));
  p.setBrush(kPaper);
  // The corner radius scales with the stroke width, so the small and large cards keep the same
  // look.
  p.drawRoundedRect(r, line * 1.5, line * 1.5);
  const QRectF inner = r.adjusted(line * 2, line * 2, -line * 2, -line * 2);
  // The sky, sun and hill are drawn without outlines; only the card carries a stroke.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(214, 234, 248));
  p.drawRect(inner);
  p.setBrush(kYellow);
  // The sun scales with the inner height. With an inner height of 20: sun = 5.6, the centre is
  // 6.72 in from the right and top edges, and the radius is 3.92.
  const double sun = inner.height() * 0.28;
  p.drawEllipse(QPointF(inner.right() - sun * 1.2, inner.top() + sun * 1.2), sun * 0.7, sun * 0.7);
  QPainterPath hill;
  hill.moveTo(inner.left(), inner.bottom());
  // The hill's points are fractions of the inner rectangle, so the same outline fits any card
  // size.
  hill.lineTo(inner.left() + inner.width() * 0.38, inner.top() + inner.height() * 0.35);
  hill.lineTo(inner.left() + inner.width() * 0.62, inner.top() + inner.height() * 0.7);
  hill.lineTo(inner.left() + inner.width() * 0.78, inner.top() + inner.height() * 0.55);
  hill.lineTo(inner.right(), inner.bottom());
  hill.closeSubpath();
  p.setBrush(kGreen);
  p.drawPath(hill);
}

void DrawFolder(QPainter& p, const QRectF& r, double line, bool open) {
  p.setPen(Outline(line));
  QPainterPath back;
  // The back panel has a tab at the top left, 38% of the width wide, and the body's top edge sits
  // 15% down.
  const double tab = r.width() * 0.38;
  back.moveTo(r.left(), r.bottom());
  back.lineTo(r.left(), r.top() + r.height() * 0.12);
  back.lineTo(r.left() + tab * 0.15, r.top());
  back.lineTo(r.left() + tab, r.top());
  back.lineTo(r.left() + tab * 1.2, r.top() + r.height() * 0.15);
  back.lineTo(r.right(), r.top() + r.height() * 0.15);
  back.lineTo(r.right(), r.bottom());
  back.closeSubpath();
  p.setBrush(kDarkYellow);
  p.drawPath(back);
  QPainterPath front;
  // Open: the front is a parallelogram whose top edge reaches 6% past r's right edge, leaning out
  // of the back. Closed: the front is a plain rectangle covering the lower 70%.
  if (open) {
    front.moveTo(r.left(), r.bottom());
    front.lineTo(r.left() + r.width() * 0.14, r.top() + r.height() * 0.38);
    front.lineTo(r.right() + r.width() * 0.06, r.top() + r.height() * 0.38);
    front.lineTo(r.right(), r.bottom());
  } else {
    front.addRect(QRectF(r.left(), r.top() + r.height() * 0.3, r.width(), r.height() * 0.7));
  }
  front.closeSubpath();
  p.setBrush(kYellow);
  p.drawPath(front);
}

// A round badge with a white sign in it.
void DrawBadge(QPainter& p, const QPointF& centre, double radius, const QColor& colour,
               double line) {
  // Only the disc is drawn here. The caller paints the white sign afterwards, so it lands on top
  // of the badge.
  p.setPen(Outline(line));
  p.setBrush(colour);
  p.drawEllipse(centre, radius, radius);
}

void DrawToolbar(QPainter& p, TPicture picture) {
  switch (picture) {
    case TPicture::AddSources: {
      // The green badge at (35, 35) overlaps the card's lower right corner. The plus is two
      // 11-unit white strokes centred on the badge.
      DrawPhoto(p, QRectF(4, 8, 34, 28), 2);
      DrawBadge(p, QPointF(35, 35), 10, kGreen, 2);
      p.setPen(QPen(kPaper, 3.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(35, 29.5), QPointF(35, 40.5));
      p.drawLine(QPointF(29.5, 35), QPointF(40.5, 35));
      break;
    }
    case TPicture::OpenFolder: {
      DrawFolder(p, QRectF(4, 10, 36, 30), 2, true);
      p.setPen(QPen(kBlue, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // A shaft from (30, 20) to the corner (42, 8), plus two strokes meeting at that corner to
      // form the arrow head.
      p.drawLine(QPointF(30, 20), QPointF(42, 8));
      p.drawLine(QPointF(34, 8), QPointF(42, 8));
      p.drawLine(QPointF(42, 8), QPointF(42, 16));
      break;
    }
    case TPicture::StartConvert: {
      // The card is smaller here so that the badge of radius 13 at (31, 31) still ends inside the
      // 48 grid, at 44.
      DrawPhoto(p, QRectF(3, 5, 26, 21), 1.8);
      DrawBadge(p, QPointF(31, 31), 13, kGreen, 2);
      QPainterPath play;
      play.moveTo(27, 24);
      // The triangle's tip is at the badge centre's height, 31, between the corners at 24 and 38.
      play.lineTo(38, 31);
      play.lineTo(27, 38);
      play.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(kPaper);
      p.drawPath(play);
      break;
    }
    case TPicture::Help: {
      DrawBadge(p, QPointF(24, 24), 19, kBlue, 2);
      QFont font(QStringLiteral("DejaVu Sans"));
      // A pixel size, not a point size, so the glyph fills the badge whatever the screen's DPI is.
      font.setPixelSize(28);
      font.setBold(true);
      p.setFont(font);
      p.setPen(kPaper);
      p.drawText(QRectF(5, 5, 38, 38), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case TPicture::HomePage: {
      p.setPen(Outline(2));
      p.setBrush(kPaper);
      // The body is drawn first. The roof, whose base is at 24, then covers the top edge of the
      // body, which is at 22.
      p.drawRect(QRectF(10, 22, 28, 20));
      QPainterPath roof;
      roof.moveTo(4, 24);
      roof.lineTo(24, 6);
      roof.lineTo(44, 24);
      roof.closeSubpath();
      p.setBrush(kRed);
      p.drawPath(roof);
      p.setBrush(kBlue);
      p.drawRect(QRectF(20, 30, 9, 12));
      break;
    }
    case TPicture::AddFolder: {
      // Same as AddSources, except that a closed folder replaces the photo.
      DrawFolder(p, QRectF(4, 8, 34, 28), 2, false);
      DrawBadge(p, QPointF(35, 35), 10, kGreen, 2);
      p.setPen(QPen(kPaper, 3.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(35, 29.5), QPointF(35, 40.5));
      p.drawLine(QPointF(29.5, 35), QPointF(40.5, 35));
      break;
    }
    default:
      break;
  }
}

void DrawSmall(QPainter& p, TPicture picture) {
  switch (picture) {
    case TPicture::ChooseFolder:
      // The small pictures use the 16 grid with 1-unit strokes.
      DrawFolder(p, QRectF(1.5, 3, 13, 10.5), 1, false);
      break;
    case TPicture::ChoosePicture:
      DrawPhoto(p, QRectF(1.5, 2.5, 13, 11), 1);
      break;
    case TPicture::EditText: {
      QFont font(QStringLiteral("DejaVu Serif"));
      font.setPixelSize(15);
      font.setBold(true);
      p.setFont(font);
      p.setPen(kBlue);
      // The text box starts at y −1, which moves the letter one pixel up.
      p.drawText(QRectF(0, -1, 16, 16), Qt::AlignCenter, QStringLiteral("T"));
      break;
    }
    case TPicture::SavePng: {
      p.setPen(Outline(1));
      p.setBrush(kBlue);
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
      p.setBrush(kPaper);
      // Two white panels, at the top and near the bottom, drawn over the blue body with the
      // outline pen.
      p.drawRect(QRectF(4, 1.5, 8, 5));
      p.drawRect(QRectF(4, 9, 8, 5.5));
      break;
    }
    case TPicture::CellMarker:
      DrawBadge(p, QPointF(8, 8), 4.5, kRed, 1);
      break;
    case TPicture::Thumbnails:
      // Four 6 × 6 cards in a 2 × 2 grid, with a 1-unit gap between them.
      for (const QPointF corner :
           {QPointF(1.5, 1.5), QPointF(8.5, 1.5), QPointF(1.5, 8.5), QPointF(8.5, 8.5)}) {
        DrawPhoto(p, QRectF(corner, QSizeF(6, 6)), 0.6);
      }
      break;
    case TPicture::HideSettings:
    case TPicture::ShowSettings: {
      p.setPen(QPen(kOutline, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      // Two chevrons stacked at y 4 and 8.5. For HideSettings the tip is 4 below the ends, so it
      // points down; for ShowSettings it is the reverse. For example, at y = 4 going down: ends at
      // 4, tip at 8.
      const bool down = picture == TPicture::HideSettings;
      for (double y : {4.0, 8.5}) {
        const double tip = down ? y + 4 : y;
        const double ends = down ? y : y + 4;
        p.drawLine(QPointF(3, ends), QPointF(8, tip));
        p.drawLine(QPointF(8, tip), QPointF(13, ends));
      }
      break;
    }
    default:
      break;
  }
}

// A transparent picture of w × h with `draw` painted on it, smoothly.
template <typename Draw>
QPixmap Painted(int w, int h, const Draw& draw) {
  QPixmap pixmap(w, h);
  // A new QPixmap's contents are undefined, so it is cleared first to keep the corners
  // transparent.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  draw(p);
  return pixmap;
}

// Nothing here scales the drawing. The switches assume side is 48 or 16, matching PictureIcon.
QPixmap Draw(TPicture picture, int side) {
  return Painted(side, side, [picture](QPainter& p) {
    if (IsToolbarPicture(picture)) {
      DrawToolbar(p, picture);
    } else {
      DrawSmall(p, picture);
    }
  });
}

}  // namespace

QIcon PictureIcon(TPicture picture) {
  QIcon icon;
  if (IsToolbarPicture(picture)) {
    // The icon holds a single pixmap, so Qt scales it for any other requested size.
    icon.addPixmap(Draw(picture, 48));
  } else {
    icon.addPixmap(Draw(picture, 16));
  }
  return icon;
}

QPixmap BannerPicture() {
  return Painted(226, 60, [](QPainter& p) {
    // Same blue throughout, with alpha rising from 0 to 60 to 120 across the full width, so the
    // banner fades in from the left.
    QLinearGradient gradient(0, 0, 226, 0);
    gradient.setColorAt(0, QColor(59, 130, 196, 0));
    gradient.setColorAt(0.35, QColor(59, 130, 196, 60));
    gradient.setColorAt(1, QColor(59, 130, 196, 120));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0, 6, 226, 48), 8, 8);
    // The photo card spans x 60 to 94, and the caption box starts at 100, just right of it.
    DrawPhoto(p, QRectF(60, 15, 34, 28), 2);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(kOutline);
    p.drawText(QRectF(100, 6, 124, 48), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Quorvane"));
  });
}

QPixmap LanguagePicture() {
  // A globe: an 11-unit circle, a narrow ellipse as the meridian, and a line at y 6 as the
  // equator.
  return Painted(18, 13, [](QPainter& p) {
    p.setPen(QPen(kOutline, 1));
    p.setBrush(kBlue);
    p.drawEllipse(QRectF(3.5, 0.5, 11, 11));
    p.setPen(QPen(kPaper, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(6.5, 0.5, 5, 11));
    p.drawLine(QPointF(3.5, 6), QPointF(14.5, 6));
  });
}
