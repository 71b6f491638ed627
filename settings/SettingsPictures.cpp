#include "SettingsPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

void Padlock(QPainter &p, const QRectF &r, bool closed)
{
    const QRectF body(r.left() + r.width() * 0.18, r.top() + r.height() * 0.45, r.width() * 0.64,
                      r.height() * 0.48);
    QPen shackle(QColor(90, 90, 100), r.width() * 0.1);
    p.setPen(shackle);
    p.setBrush(Qt::NoBrush);
    const double w = body.width() * 0.7;
    const double lift = closed ? 0 : r.height() * 0.12;
    QRectF arc(body.center().x() - w / 2, r.top() + r.height() * 0.08 - lift, w, r.height() * 0.6);
    QPainterPath path;
    path.moveTo(arc.left(), body.top());
    path.lineTo(arc.left(), arc.center().y());
    path.arcTo(arc, 180, -180);
    path.lineTo(arc.right(), closed ? body.top() : arc.center().y() + r.height() * 0.05);
    p.drawPath(path);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0, closed ? QColor(236, 190, 60) : QColor(150, 210, 120));
    g.setColorAt(1, closed ? QColor(180, 120, 20) : QColor(70, 150, 60));
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(g);
    p.drawRoundedRect(body, r.width() * 0.06, r.width() * 0.06);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(QPointF(body.center().x(), body.center().y() - body.height() * 0.08), body.width() * 0.08,
                  body.width() * 0.08);
}

void Gear(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(50, 60, 80), 1));
    p.setBrush(QColor(120, 135, 160));
    const QPointF c = r.center();
    const double outer = r.width() * 0.46, inner = r.width() * 0.34;
    QPolygonF teeth;
    for (int i = 0; i < 32; ++i) {
        const double a = i * M_PI / 16;
        const double rad = (i / 2) % 2 ? inner : outer;
        teeth << QPointF(c.x() + rad * std::cos(a), c.y() + rad * std::sin(a));
    }
    p.drawPolygon(teeth);
    p.setBrush(QColor(235, 235, 240));
    p.drawEllipse(c, r.width() * 0.13, r.width() * 0.13);
}

void Link(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(30, 60, 110), r.width() * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.08, r.top() + r.height() * 0.3, r.width() * 0.5,
                             r.height() * 0.4),
                      r.width() * 0.2, r.width() * 0.2);
    p.setPen(QPen(QColor(40, 130, 200), r.width() * 0.1, Qt::SolidLine, Qt::RoundCap));
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.42, r.top() + r.height() * 0.3, r.width() * 0.5,
                             r.height() * 0.4),
                      r.width() * 0.2, r.width() * 0.2);
}

void Palette(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(QColor(110, 80, 40), 1));
    p.setBrush(QColor(230, 200, 150));
    p.drawEllipse(r.adjusted(r.width() * 0.06, r.height() * 0.14, -r.width() * 0.06, -r.height() * 0.14));
    const QColor spots[] = {QColor(220, 50, 50), QColor(50, 160, 60), QColor(50, 90, 220), QColor(240, 200, 40)};
    for (int i = 0; i < 4; ++i) {
        const double a = M_PI * (0.9 + i * 0.38);
        p.setBrush(spots[i]);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(r.center().x() + r.width() * 0.27 * std::cos(a),
                              r.center().y() + r.height() * 0.2 * std::sin(a)),
                      r.width() * 0.08, r.width() * 0.08);
    }
}

void Splash(QPainter &p, const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(24, 52, 96));
    g.setColorAt(1, QColor(70, 110, 160));
    p.fillRect(r, g);
    p.setPen(QPen(QColor(255, 255, 255, 60), 2));
    for (int i = 0; i < 6; ++i)
        p.drawLine(QPointF(r.left(), r.bottom() - i * 14), QPointF(r.right(), r.bottom() - 40 - i * 14));
    p.setPen(Qt::white);
    QFont big = p.font();
    big.setPixelSize(int(r.height() * 0.22));
    big.setBold(true);
    p.setFont(big);
    p.drawText(r.adjusted(24, 20, -24, -r.height() * 0.45), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("ОРНИ-415-07"));
    QFont small = p.font();
    small.setPixelSize(int(r.height() * 0.09));
    small.setBold(false);
    p.setFont(small);
    p.drawText(r.adjusted(26, r.height() * 0.55, -24, -16), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("Панель управления реле защиты электродвигателей\nTarvel"));
}

} // namespace

QPixmap SettingsPicture(int number, QSize size)
{
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size.width(), size.height());
    switch (number) {
    case 145: Padlock(p, r, true); break;
    case 146: Padlock(p, r, false); break;
    case 147: Gear(p, r); break;
    case 148: Link(p, r); break;
    case 149: Palette(p, r); break;
    case 174: Splash(p, r); break;
    default: break;
    }
    return pixmap;
}
