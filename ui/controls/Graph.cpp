#include "Graph.h"

#include "GuiThread.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>

namespace {

const QColor kBackground(232, 232, 206);
const QColor kLine100(152, 0, 3);
const QColor kLine66(18, 0, 191);

} // namespace

CGraph::CGraph(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    rebuild();
}

void CGraph::followSize()
{
    // A hidden widget hears of its new size only when shown; the strip must
    // not be wiped then, so the size is taken as soon as it is set.
    if (width() != m_w || height() != m_h)
        rebuild();
}

int CGraph::levelOf(uint32_t a) const
{
    // Above 100 % the level rises past the top line; above 1000 % it would
    // leave the picture, which draws as a full column.
    const int64_t level = int64_t(m_h) - int64_t(m_h - kTopLine) * int64_t(a) / int64_t(kFullScale);
    return int(std::max<int64_t>(level, -1));
}

unsigned CGraph::setValue(uint32_t value)
{
    AssertGuiThread(this);
    followSize();
    const uint32_t a = std::min(value, kValueLimit);
    m_empty = false;
    m_value = a;
    m_level = levelOf(a);
    return unsigned(uint64_t(a) * 100 / kFullScale);
}

void CGraph::reset()
{
    followSize();
    m_empty = true;
    m_level = m_h;
}

void CGraph::start()
{
    m_timer.start(kStepMs, this);
}

void CGraph::stop()
{
    m_timer.stop();
}

QRgb CGraph::columnColour(int row) const
{
    // Red at the top, orange at the 100 % line, blue at the bottom.
    if (row < kTopLine)
        return qRgb(255, 103 * row / kTopLine, 0);
    const int span = std::max(m_h - kTopLine, 1);
    const int k = row - kTopLine;
    return qRgb(255 + (8 - 255) * k / span, 103 + (98 - 103) * k / span, 0 + 183 * k / span);
}

void CGraph::step()
{
    followSize();
    if (m_w < 1 || m_h < 1)
        return;
    for (int y = std::max(m_level, 0); y < m_h; ++y)
        reinterpret_cast<QRgb *>(m_strip.scanLine(y))[m_w - 1] = columnColour(y);

    if (m_countdown > 0)
        --m_countdown;
    if (m_countdown == 0) {
        m_countdown = std::max(m_w - 3, 1);
        if (m_w >= 3)
            for (int y = 0; y < m_h; ++y)
                reinterpret_cast<QRgb *>(m_strip.scanLine(y))[m_w - 3] = qRgb(255, 0, 0);
    }

    for (int y = 0; y < m_h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_strip.scanLine(y));
        std::memmove(line, line + 1, size_t(m_w) * sizeof(QRgb));
        line[m_w] = kBackground.rgb();
    }
    compose();
    // The picture moves a pixel left: the screen moves what it shows, and
    // only the newest columns and the scale texts, which stay put, are drawn.
    scroll(-1, 0);
    update(QRect(m_w - 4, 0, 4, m_h));
    update(m_labelArea);
}

void CGraph::compose()
{
    m_display = m_strip.copy(0, 0, std::max(m_w, 1), std::max(m_h, 1));
    m_labelArea = QRegion();
    QPainter p(&m_display);
    p.setFont(font());
    auto line = [&](int y, const QColor &c, const QString &text) {
        const QRect box(QPoint(0, y - 15), QPoint(49, y - 1));
        const int flags = Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine;
        // The scale text sits on a plate of the background, so the trace
        // passing under it never hides it.
        QRect plate = p.boundingRect(box, flags, text).adjusted(0, 0, 2, 0);
        plate.setBottom(std::min(plate.bottom(), y - 2));
        p.fillRect(plate, kBackground);
        m_labelArea += plate.united(box).adjusted(-1, -1, 1, 1);
        p.setPen(QPen(c, 2));
        p.drawLine(0, y, m_w, y);
        p.drawText(box, flags, text);
    };
    line(kTopLine, kLine100, QStringLiteral("100%"));
    line(m_y66, kLine66, QStringLiteral("66%"));
}

void CGraph::rebuild()
{
    const QImage old = m_strip;
    const int oldW = m_w, oldH = m_h;
    m_w = width();
    m_h = height();
    const int w = std::max(m_w, 1), h = std::max(m_h, 1);
    m_y66 = (m_h - kTopLine) - (m_h - kTopLine) * 66 / 100 + kTopLine;
    m_level = m_empty ? m_h : levelOf(m_value);
    m_strip = QImage(w + 1, h, QImage::Format_RGB32);
    m_strip.fill(kBackground);

    // The strip is the only record of the past load: a new size keeps its
    // newest columns on the right, the rows above the 100 % line as they
    // were and the rows below stretched to the new height, so every level
    // keeps its per cent.
    const int keep = std::min(oldW, m_w);
    if (!old.isNull() && keep > 0 && oldH > 0 && m_h > 0) {
        for (int y = 0; y < m_h; ++y) {
            int from = y;
            if (y >= kTopLine && oldH > kTopLine && m_h > kTopLine)
                from = kTopLine + (y - kTopLine) * (oldH - kTopLine) / (m_h - kTopLine);
            else if (oldH <= kTopLine || m_h <= kTopLine)
                from = y * oldH / m_h;
            from = std::clamp(from, 0, oldH - 1);
            std::memcpy(reinterpret_cast<QRgb *>(m_strip.scanLine(y)) + (m_w - keep),
                        reinterpret_cast<const QRgb *>(old.constScanLine(from)) + (oldW - keep),
                        size_t(keep) * sizeof(QRgb));
        }
        m_countdown = std::min(m_countdown, std::max(m_w - 3, 0));
    } else {
        m_countdown = 0;
    }
    compose();
}

void CGraph::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), m_display, r);
}

void CGraph::resizeEvent(QResizeEvent *event)
{
    followSize();
    QWidget::resizeEvent(event);
}

void CGraph::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        step();
    else
        QWidget::timerEvent(event);
}
