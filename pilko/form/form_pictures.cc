/*
 * Paints the button pictures and the window icon at run time with QPainter on transparent,
 * antialiased pixmaps. draw turns one Picture value into a 16x16 pixmap and picture wraps it in a
 * QIcon, while window_icon paints its own 32x32 pixmap. Both use the same three colours.
 */
#include "pilko/form/form_pictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace qz::pilko::form {
namespace {

const QColor k_ink(0x1f, 0x3a, 0x68);
const QColor k_paper(0xff, 0xff, 0xff);
const QColor k_accent(0xd0, 0x6a, 0x10);

// One white page with an ink outline. The copy picture draws two, and the second one's paper
// covers the first one's lines where they overlap.
void page(QPainter& p, const QRectF& r) {
  p.setPen(QPen(k_ink, 1));
  p.setBrush(k_paper);
  p.drawRect(r);
}

QPixmap draw(Picture which) {
  // Picture::none leaves this pixmap unpainted, so its icon is a fully transparent 16x16 image.
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case Picture::none:
      break;
    case Picture::up:
      p.setPen(Qt::NoPen);
      p.setBrush(k_ink);
      p.drawPolygon(QPolygonF({QPointF(8, 3), QPointF(14, 12), QPointF(2, 12)}));
      break;
    case Picture::down:
      p.setPen(Qt::NoPen);
      p.setBrush(k_ink);
      p.drawPolygon(QPolygonF({QPointF(2, 4), QPointF(14, 4), QPointF(8, 13)}));
      break;
    case Picture::copy:
      // The half-pixel coordinates put the 1-pixel pen on pixel centres, so the outlines stay
      // sharp under antialiasing.
      page(p, QRectF(1.5, 1.5, 9, 10));
      page(p, QRectF(5.5, 4.5, 9, 10));
      p.setPen(QPen(k_ink, 1));
      // Text lines at y 7.5, 9.5 and 11.5 (y stops before 13), all inside the front page, which
      // spans y 4.5 to 14.5.
      for (int y = 7; y <= 12; y += 2) p.drawLine(QPointF(7.5, y + 0.5), QPointF(12.5, y + 0.5));
      break;
    case Picture::get_text: {
      // A text "T" and an arrow that fetches it.
      p.setPen(QPen(k_ink, 2));
      p.drawLine(QPointF(1, 2), QPointF(9, 2));
      p.drawLine(QPointF(5, 2), QPointF(5, 10));
      p.setPen(QPen(k_accent, 2));
      p.drawLine(QPointF(8, 13), QPointF(14, 7));
      p.setPen(Qt::NoPen);
      p.setBrush(k_accent);
      p.drawPolygon(QPolygonF({QPointF(6, 15), QPointF(6, 10), QPointF(11, 15)}));
      break;
    }
    case Picture::modify_text: {
      // A pencil writing over a line.
      p.setPen(QPen(k_ink, 1));
      p.drawLine(QPointF(1, 14.5), QPointF(15, 14.5));
      QPainterPath pencil;
      pencil.moveTo(3, 12);
      pencil.lineTo(4, 9);
      pencil.lineTo(12, 1);
      pencil.lineTo(15, 4);
      pencil.lineTo(7, 12);
      pencil.closeSubpath();
      p.setBrush(k_accent);
      p.drawPath(pencil);
      break;
    }
  }
  return pixmap;
}

}  // namespace

QIcon picture(Picture which) { return QIcon(draw(which)); }

QIcon window_icon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(k_ink, 1.5));
  p.setBrush(QColor(0xe8, 0xee, 0xf6));
  p.drawRoundedRect(QRectF(4, 1, 24, 30), 3, 3);
  p.setBrush(QColor(0xc8, 0xe6, 0xc0));
  p.drawRect(QRectF(7, 4, 18, 7));
  p.setPen(Qt::NoPen);
  // Key bars start at x 8, 14 and 20 and at y 14, 18, 22 and 26. Only the last one (row 3, column
  // 2) is in the accent colour.
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) {
      p.setBrush(row == 3 && column == 2 ? k_accent : k_ink);
      p.drawRect(QRectF(8 + column * 6, 14 + row * 4, 4, 2.5));
    }
  }
  return QIcon(pixmap);
}

}  // namespace qz::pilko::form
