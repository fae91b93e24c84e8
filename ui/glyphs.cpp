#include "ui/glyphs.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

namespace quembry {
namespace {

void draw(QPainter& p, Glyph glyph)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QPen outline(QColor(40, 40, 40), 1.2);
    switch (glyph) {
    case Glyph::Import:
        p.setPen(outline);
        p.setBrush(QColor(250, 230, 140));
        p.drawRect(QRectF(2.5, 7.5, 11, 7));
        p.setBrush(QColor(30, 120, 220));
        p.drawPolygon(QPolygonF({QPointF(6, 1), QPointF(10, 1), QPointF(10, 6), QPointF(12.5, 6), QPointF(8, 10.5),
                                 QPointF(3.5, 6), QPointF(6, 6)}));
        break;
    case Glyph::Search:
        p.setPen(QPen(QColor(40, 40, 40), 2));
        p.setBrush(QColor(190, 225, 255));
        p.drawEllipse(QRectF(2, 2, 8, 8));
        p.setPen(QPen(QColor(120, 70, 20), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
        break;
    case Glyph::Stop:
        p.setPen(outline);
        p.setBrush(QColor(220, 40, 40));
        p.drawPolygon(QPolygonF({QPointF(5, 1.5), QPointF(11, 1.5), QPointF(14.5, 5), QPointF(14.5, 11),
                                 QPointF(11, 14.5), QPointF(5, 14.5), QPointF(1.5, 11), QPointF(1.5, 5)}));
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
        break;
    case Glyph::Save:
        p.setPen(outline);
        p.setBrush(QColor(50, 90, 180));
        p.drawRect(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(4, 2, 8, 5));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(4.5, 10, 7, 4));
        break;
    case Glyph::Progress:
        p.setPen(QPen(QColor(60, 60, 60), 1.5));
        p.drawLine(QPointF(3, 1.5), QPointF(3, 15));
        p.setPen(outline);
        p.setBrush(QColor(40, 170, 60));
        p.drawPolygon(QPolygonF({QPointF(3.5, 2), QPointF(14, 5), QPointF(3.5, 9)}));
        break;
    case Glyph::Create:
        p.setPen(outline);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 1.5, 9, 13));
        p.setPen(QPen(QColor(150, 150, 150), 1));
        for (int y = 4; y <= 12; y += 3)
            p.drawLine(QPointF(4, y + 0.5), QPointF(10, y + 0.5));
        p.setPen(QPen(QColor(30, 150, 50), 2.2));
        p.drawLine(QPointF(12, 8), QPointF(12, 15));
        p.drawLine(QPointF(8.5, 11.5), QPointF(15.5, 11.5));
        break;
    case Glyph::Merge:
        p.setPen(QPen(QColor(200, 110, 20), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(2, 2), QPointF(8, 8), QPointF(14, 2)}));
        p.drawLine(QPointF(8, 8), QPointF(8, 14.5));
        p.drawPolyline(QPolygonF({QPointF(5, 11.5), QPointF(8, 14.5), QPointF(11, 11.5)}));
        break;
    case Glyph::About:
        p.setPen(outline);
        p.setBrush(QColor(30, 110, 210));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 2));
        p.drawPoint(QPointF(8, 4.8));
        p.drawLine(QPointF(8, 7.5), QPointF(8, 12));
        break;
    case Glyph::Exit:
        p.setPen(outline);
        p.setBrush(QColor(150, 95, 50));
        p.drawRect(QRectF(2.5, 1.5, 8, 13));
        p.setPen(QPen(QColor(210, 40, 40), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(8, 8), QPointF(15, 8));
        p.drawPolyline(QPolygonF({QPointF(12.5, 5.5), QPointF(15, 8), QPointF(12.5, 10.5)}));
        break;
    case Glyph::Clean:
        p.setPen(QPen(QColor(120, 80, 30), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 2), QPointF(7, 9));
        p.setPen(outline);
        p.setBrush(QColor(240, 200, 60));
        p.drawPolygon(QPolygonF({QPointF(5, 8), QPointF(9.5, 11), QPointF(7, 15), QPointF(1.5, 12)}));
        break;
    case Glyph::Settings: {
        // A gear: eight teeth on a wheel, a hole in the middle.
        QPainterPath gear;
        gear.addEllipse(QPointF(8, 8), 5, 5);
        for (int i = 0; i < 8; ++i) {
            QTransform turn;
            turn.translate(8, 8);
            turn.rotate(45.0 * i);
            QPainterPath tooth;
            tooth.addRect(QRectF(-1.4, -7.2, 2.8, 3.4));
            gear = gear.united(turn.map(tooth));
        }
        QPainterPath hole;
        hole.addEllipse(QPointF(8, 8), 2, 2);
        p.setPen(outline);
        p.setBrush(QColor(120, 135, 160));
        p.drawPath(gear.subtracted(hole));
        break;
    }
    }
}

QPixmap grey(const QPixmap& source)
{
    // The loop needs 32-bit pixels whose colour isn't multiplied by alpha; otherwise alpha
    // couldn't be halved on its own.
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Lifts the grey into the range 128 to 213: black gives 128, white 128 + 255 / 3 =
            // 213. With alpha halved as well, 255 becoming 127, the glyph looks faded, while
            // transparent pixels stay transparent.
            const int g = 128 + qGray(line[x]) / 3;
            line[x] = qRgba(g, g, g, qAlpha(line[x]) / 2);
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace

QIcon toolGlyph(Glyph glyph)
{
    QPixmap normal(16, 16);
    normal.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into the icon and read by
        // grey().
        QPainter p(&normal);
        draw(p, glyph);
    }
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    // Without a pixmap for this state, Qt would make up a disabled look of its own.
    icon.addPixmap(grey(normal), QIcon::Disabled);
    return icon;
}

// size must be at least 1, as a null image can't be painted on; the icon writing tool checks this
// before it calls.
QImage programIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scales pen widths along with the shapes: at size 48 the factor is 1.5 and the 4-unit handle
    // becomes 6 pixels wide. The division must be in floating point, since 16 / 32 in integers
    // would be 0.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(QColor(20, 60, 130), 2));
    p.setBrush(QColor(60, 140, 230));
    p.drawEllipse(QRectF(2, 2, 24, 24));
    p.setPen(QPen(QColor(200, 230, 255), 1.4));
    p.drawLine(QPointF(2, 14), QPointF(26, 14));
    p.drawEllipse(QRectF(8, 2, 12, 24));
    p.setPen(QPen(QColor(240, 160, 20), 4, Qt::SolidLine, Qt::RoundCap));
    // Drawn last, over the rim of the globe. Its round end adds 2 units to 29 and so stays inside
    // the 32-unit grid.
    p.drawLine(QPointF(21, 21), QPointF(29, 29));
    return image;
}

QIcon programIcon()
{
    QIcon icon;
    // Each size is painted afresh instead of being shrunk from one picture, which keeps the small
    // ones clear.
    for (const int size : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(programIconImage(size)));
    return icon;
}

} // namespace quembry
