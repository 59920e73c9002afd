/*
 * Draws the program's own pixmaps with QPainter, each one starting from a fully transparent
 * pixmap. SmuloLogo maps a 100-unit square, centred on the pixmap, onto the shorter side, so one
 * drawing scales to any size. SmuloIcon gathers that logo at five sizes into one QIcon. The glyph
 * and the two icons are drawn at fixed 12 or 16 px sizes.
 */
#include "app/services/Artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace smulo::app {
namespace {

// Filling with transparent is needed because a new QPixmap's contents are undefined.
QPixmap TransparentPixmap(const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap SmuloLogo(const QSize &size)
{
    QPixmap pixmap = TransparentPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    // For example, a 64 × 48 size gives unit 0.48. The drawing uses roughly -46..46 in x and
    // -40..40 in y, so a small margin stays inside the ±50 square.
    const qreal unit = std::min(w, h) / 100.0;
    p.translate(w / 2, h / 2);
    p.scale(unit, unit);

    // plate
    p.setPen(QPen(QColor(200, 200, 205), 1.5));
    p.setBrush(QColor(245, 245, 248));
    p.drawEllipse(QPointF(0, 28), 46, 12);
    // pan body
    QLinearGradient body(-32, 0, 32, 0);
    body.setColorAt(0, QColor(150, 60, 30));
    body.setColorAt(0.5, QColor(214, 112, 58));
    body.setColorAt(1, QColor(140, 52, 26));
    p.setPen(QPen(QColor(110, 40, 20), 1.5));
    p.setBrush(body);
    QPainterPath pan;
    // The pan's top edge is at y = -4. Two quadratic curves bow down to (0, 26) and back up,
    // forming the bowl of the pan.
    pan.moveTo(-32, -4);
    pan.lineTo(32, -4);
    pan.quadTo(32, 26, 0, 26);
    pan.quadTo(-32, 26, -32, -4);
    p.drawPath(pan);
    // rim and handles
    p.setBrush(QColor(120, 45, 22));
    p.drawRoundedRect(QRectF(-36, -8, 72, 6), 3, 3);
    p.drawRoundedRect(QRectF(-46, -6, 12, 4), 2, 2);
    p.drawRoundedRect(QRectF(34, -6, 12, 4), 2, 2);
    // steam
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 150, 160, 200), 3, Qt::SolidLine, Qt::RoundCap));
    // Three wisps of steam at x = -14, 0 and 14 each rise from y = -14 to -40 in an S-curve.
    for (const qreal x : {-14.0, 0.0, 14.0}) {
        QPainterPath steam;
        steam.moveTo(x, -14);
        steam.cubicTo(x - 7, -22, x + 7, -30, x, -40);
        p.drawPath(steam);
    }
    return pixmap;
}

QIcon SmuloIcon()
{
    QIcon icon;
    // Each size gets its own logo pixmap, so QIcon can pick the closest one instead of scaling a
    // single image.
    for (const int side : {16, 32, 48, 64, 128})
        icon.addPixmap(SmuloLogo(QSize(side, side)));
    return icon;
}

QPixmap MarkGlyph()
{
    QPixmap pixmap = TransparentPixmap(QSize(12, 12));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 20, 20), 1));
    p.setBrush(QColor(220, 40, 40));
    QPainterPath flag;
    // A bookmark-style flag: a rectangle whose bottom edge has a V-notch up to (6, 8).
    flag.moveTo(2, 1);
    flag.lineTo(10, 1);
    flag.lineTo(10, 11);
    flag.lineTo(6, 8);
    flag.lineTo(2, 11);
    flag.closeSubpath();
    p.drawPath(flag);
    return pixmap;
}

QPixmap QuickIcon()
{
    QPixmap pixmap = TransparentPixmap(QSize(16, 16));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 70, 120), 1.4));
    p.setBrush(QColor(255, 255, 255));
    // A stopwatch face centred at (8, 9), with two hands and a button line at the top.
    p.drawEllipse(QPointF(8, 9), 6, 6);
    p.drawLine(QPointF(8, 9), QPointF(8, 5));
    p.drawLine(QPointF(8, 9), QPointF(11, 9));
    p.drawLine(QPointF(6.5, 1.5), QPointF(9.5, 1.5));
    return pixmap;
}

QPixmap SlimIcon()
{
    QPixmap pixmap = TransparentPixmap(QSize(16, 16));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 110, 40), 1.2));
    p.setBrush(QColor(110, 190, 80));
    QPainterPath leaf;
    // Two cubic curves between the corners (2, 14) and (14, 2) form a leaf, and the line drawn
    // over it is the vein.
    leaf.moveTo(2, 14);
    leaf.cubicTo(2, 5, 8, 2, 14, 2);
    leaf.cubicTo(14, 9, 9, 14, 2, 14);
    p.drawPath(leaf);
    p.drawLine(QPointF(3, 13), QPointF(11, 5));
    return pixmap;
}

} // namespace smulo::app
