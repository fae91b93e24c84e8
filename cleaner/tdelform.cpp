#include "cleaner/tdelform.h"

#include "cleaner/browserdataport.h"
#include "ui/glyphs.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>

namespace quembry {
namespace {

// The button's 32 x 32 picture: the broom of the Clean tool glyph, drawn at twice its size.
QIcon broomPicture()
{
    QPixmap picture(32, 32);
    // A new pixmap's content is undefined, so it is cleared before drawing.
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap goes into the icon.
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        // Coordinates below are in a 16 x 16 grid: (12, 2) lands on pixel (24, 4), and a pen of 2
        // draws 4 pixels wide.
        p.scale(2, 2);
        p.setPen(QPen(QColor(120, 80, 30), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 2), QPointF(7, 9));
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.setBrush(QColor(240, 200, 60));
        p.drawPolygon(QPolygonF({QPointF(5, 8), QPointF(9.5, 11), QPointF(7, 15), QPointF(1.5, 12)}));
        p.setPen(QPen(QColor(150, 110, 20), 0.6));
        p.drawLine(QPointF(6.2, 10.5), QPointF(4.2, 13.5));
        p.drawLine(QPointF(7.6, 11.4), QPointF(5.7, 14.3));
    }
    return QIcon(picture);
}

} // namespace

Tdelform::Tdelform(QWidget* parent) : Tdelform(nullptr, parent) {}

Tdelform::Tdelform(BrowserDataPort* data, QWidget* parent) : QDialog(parent), data_(data)
{
    setObjectName(QStringLiteral("delform"));
    setWindowTitle(QStringLiteral("清空IE历史数据"));
    setWindowIcon(programIcon());
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    setFont(font);
    // The outer size is 202 x 111 with a frame of 4 pixels and a 23-pixel title bar.
    resize(194, 84);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(202 / 2, 111 / 2));

    SpeedButton4 = new QToolButton(this);
    SpeedButton4->setObjectName(QStringLiteral("SpeedButton4"));
    SpeedButton4->setText(QStringLiteral("清理"));
    SpeedButton4->setToolTip(QStringLiteral("反馈改进意见"));
    SpeedButton4->setAccessibleName(QStringLiteral("清理"));
    SpeedButton4->setIcon(broomPicture());
    SpeedButton4->setIconSize(QSize(32, 32));
    SpeedButton4->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    SpeedButton4->setAutoRaise(true);
    SpeedButton4->setGeometry(58, 20, 70, 37);
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { N3Click(); });
}

void Tdelform::setBrowserData(BrowserDataPort* data) { data_ = data; }

void Tdelform::N3Click()
{
    try {
        if (!data_)
            throw UrlHistoryMissing();
        clearHistoryAndCache(*data_);
    } catch (...) {
        // The cleaner never reports: the user sees no message, whatever failed.
    }
}

} // namespace quembry
