#include "app/lamppictures.h"

#include <QPainter>
#include <QPainterPath>

namespace {

struct LampColours
{
    QColor disc;
    QColor outline;
    QColor highlight;
    QColor surround;
};

LampColours coloursOf(Lamp lamp)
{
    // The red lamp was an icon with a transparent surround, the other two
    // opaque pictures on the classic dialog grey.
    const QColor grey(212, 208, 200);
    switch (lamp) {
    case Lamp::NotConnected:
        return {QColor(255, 0, 0), QColor(0, 0, 0), QColor(255, 255, 255), Qt::transparent};
    case Lamp::Yellow:
        return {QColor(250, 238, 2), QColor(31, 30, 0), QColor(255, 252, 200), grey};
    case Lamp::Connected:
        return {QColor(40, 250, 2), QColor(86, 162, 2), QColor(255, 255, 255), grey};
    }
    return {};
}

QPixmap drawIcon(const QSize &size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // Drawn in a 100-unit square centred in the image.
    const qreal side = qMin(size.width(), size.height());
    p.translate((size.width() - side) / 2, (size.height() - side) / 2);
    p.scale(side / 100.0, side / 100.0);

    const QColor ink(40, 48, 64);
    const qreal pen = side <= 16 ? 100.0 / side : 4.0;

    // Thermometer: a glass tube on a bulb, the red column half way up.
    QPainterPath glass;
    glass.addRoundedRect(QRectF(18, 6, 22, 66), 11, 11);
    glass.addEllipse(QPointF(29, 78), 18, 18);
    glass = glass.simplified();
    p.setPen(QPen(ink, pen));
    p.setBrush(QColor(250, 250, 250));
    p.drawPath(glass);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 30, 30));
    p.drawRoundedRect(QRectF(24, 36, 10, 40), 5, 5);
    p.drawEllipse(QPointF(29, 78), 12, 12);

    // Droplet: a point on top of a disc.
    QPainterPath drop;
    drop.moveTo(72, 18);
    drop.cubicTo(80, 34, 92, 46, 92, 62);
    drop.arcTo(QRectF(52, 42, 40, 40), 0, -180);
    drop.cubicTo(52, 46, 64, 34, 72, 18);
    p.setPen(QPen(ink, pen));
    p.setBrush(QColor(40, 130, 230));
    p.drawPath(drop);
    return pixmap;
}

} // namespace

QPixmap lampPicture(Lamp lamp)
{
    const LampColours c = coloursOf(lamp);
    QPixmap pixmap(16, 16);
    pixmap.fill(c.surround);
    QPainter p(&pixmap);
    // Hard edges, as in the palette pictures the lamps copy: every pixel is
    // exactly one of the four colours.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(c.outline, 1));
    p.setBrush(c.disc);
    p.drawEllipse(QRect(1, 1, 13, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(c.highlight);
    p.drawRect(QRect(4, 4, 3, 2));
    p.drawRect(QRect(4, 6, 1, 1));
    return pixmap;
}

QIcon windowIcon()
{
    QIcon icon;
    for (int side : {48, 32, 24, 16})
        icon.addPixmap(drawIcon(QSize(side, side)));
    icon.addPixmap(drawIcon(QSize(240, 229)));
    return icon;
}
