#include "XProgressCtrl.h"

#include "GuiThread.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>
#include <cstdlib>

void DrawSunkenEdge(QPainter &p, const QRect &r)
{
    if (r.width() < 2 || r.height() < 2)
        return;
    auto edge = [&p](const QRect &q, const QColor &topLeft, const QColor &bottomRight) {
        p.setPen(topLeft);
        p.drawLine(q.left(), q.bottom() - 1, q.left(), q.top());
        p.drawLine(q.left(), q.top(), q.right() - 1, q.top());
        p.setPen(bottomRight);
        p.drawLine(q.left(), q.bottom(), q.right(), q.bottom());
        p.drawLine(q.right(), q.bottom(), q.right(), q.top());
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    edge(r, QColor(160, 160, 160), QColor(255, 255, 255));
    edge(r.adjusted(1, 1, -1, -1), QColor(105, 105, 105), QColor(227, 227, 227));
    p.restore();
}

CXProgressCtrl::CXProgressCtrl(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    redraw();
}

QRect CXProgressCtrl::changedColumns(const QImage &before, const QImage &after)
{
    if (before.size() != after.size() || before.format() != after.format())
        return after.rect();
    int left = after.width(), right = -1;
    for (int y = 0; y < after.height(); ++y) {
        const auto *a = reinterpret_cast<const QRgb *>(before.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(after.constScanLine(y));
        for (int x = 0; x < left; ++x)
            if (a[x] != b[x]) {
                left = x;
                break;
            }
        for (int x = after.width() - 1; x > right; --x)
            if (a[x] != b[x]) {
                right = x;
                break;
            }
    }
    return right < left ? QRect() : QRect(left, 0, right - left + 1, after.height());
}

void CXProgressCtrl::setRange(int lower, int upper, int redrawFactor)
{
    AssertGuiThread(this);
    if (upper == m_upper)
        return;
    m_lower = lower;
    m_upper = upper;
    m_redrawFactor = redrawFactor;
    m_rangeSet = true;
    m_scale = emptyRange() ? 0.0f : float(redrawFactor) * float(width()) / float(upper - lower);
    redraw();
    update();
}

void CXProgressCtrl::setPos(int position)
{
    AssertGuiThread(this);
    if (position == m_pos)
        return;
    m_pos = position;
    // Values arrive several times a second: only the columns that changed
    // are drawn again.
    const QImage before = m_image;
    redraw();
    update(changedColumns(before, m_image));
}

void CXProgressCtrl::setMarkers(int high, int low)
{
    AssertGuiThread(this);
    if (high == m_high && low == m_low)
        return;
    m_high = high;
    m_low = low;
    m_markerScale = m_scale;
    m_markerWidth = m_rangeSet ? width() : 0;
    m_highX = int(float(high) * m_markerScale);
    m_lowX = int(float(low) * m_markerScale);
    redraw();
    update();
}

void CXProgressCtrl::setBackgroundColor(const QColor &c)
{
    m_back = c;
    redraw();
    update();
}

void CXProgressCtrl::setNormalColor(const QColor &c)
{
    m_normal = c;
    redraw();
    update();
}

void CXProgressCtrl::setZoneColors(const QColor &low, const QColor &high)
{
    m_lowZone = low;
    m_highZone = high;
    redraw();
    update();
}

void CXProgressCtrl::setMarkerColors(const QColor &low, const QColor &high)
{
    m_lowLine = low;
    m_highLine = high;
    redraw();
    update();
}

void CXProgressCtrl::fillGradient(QImage &img, int x0, int x1, const QColor &c) const
{
    x0 = std::max(x0, 0);
    x1 = std::min(x1, img.width());
    const int h = img.height();
    if (x0 >= x1 || h <= 0)
        return;
    const int dr = c.red() * 66 / 100, dg = c.green() * 66 / 100, db = c.blue() * 66 / 100;
    // Darker at the edges, full colour at mid-height: a rounded, lit look.
    const double mid = (h - 1) / 2.0;
    for (int y = 0; y < h; ++y) {
        const double k = mid > 0 ? 1.0 - std::abs(y - mid) / mid : 1.0;
        const QRgb rgb = qRgb(dr + int((c.red() - dr) * k), dg + int((c.green() - dg) * k),
                              db + int((c.blue() - db) * k));
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        std::fill(line + x0, line + x1, rgb);
    }
}

void CXProgressCtrl::followWidth()
{
    // Forms are laid out after the range is set: the bar keeps its
    // proportions at any width, markers included.
    if (!m_rangeSet || emptyRange() || width() <= 0)
        return;
    m_scale = float(m_redrawFactor) * float(width()) / float(m_upper - m_lower);
    if (m_markerWidth > 0 && m_markerWidth != width()) {
        m_markerScale = m_markerScale * float(width()) / float(m_markerWidth);
        m_highX = int(float(m_high) * m_markerScale);
        m_lowX = int(float(m_low) * m_markerScale);
    }
    m_markerWidth = width();
}

void CXProgressCtrl::redraw()
{
    followWidth();
    const QSize sz = size().expandedTo({1, 1});
    if (m_image.size() != sz)
        m_image = QImage(sz, QImage::Format_RGB32);
    m_image.fill(m_back);

    if (!emptyRange()) {
        const int fillEnd = int(float(m_pos) * m_scale);
        const bool hasH = m_high != 0, hasL = m_low != 0;
        if (hasH && !hasL && m_pos > m_high) {
            fillGradient(m_image, 0, m_highX, m_normal);
            fillGradient(m_image, m_highX + 1, fillEnd, m_highZone);
        } else {
            QColor fill = m_normal;
            if (hasL && m_pos <= m_low)
                fill = m_lowZone;
            else if (hasH && hasL && m_pos > m_high)
                fill = m_highZone;
            fillGradient(m_image, 0, fillEnd, fill);
        }
        QPainter p(&m_image);
        if (hasL) {
            p.setPen(m_lowLine);
            p.drawLine(m_lowX, 0, m_lowX, m_image.height() - 1);
        }
        if (hasH) {
            p.setPen(m_highLine);
            p.drawLine(m_highX, 0, m_highX, m_image.height() - 1);
        }
    }
    QPainter p(&m_image);
    DrawSunkenEdge(p, m_image.rect());
}

void CXProgressCtrl::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), m_image, r);
}

void CXProgressCtrl::resizeEvent(QResizeEvent *event)
{
    redraw();
    QWidget::resizeEvent(event);
}
