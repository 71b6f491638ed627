#include "GraphMix.h"

#include "GuiThread.h"
#include "Resources.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QColor kBackground(255, 255, 240);
const QColor kAxis(0, 0, 0);
const QColor kCursor(0, 0, 255);

// A 1 px line straight into the layer's pixels: far cheaper than a painter
// call when a full day is drawn. Pixels outside the layer are skipped.
void plotLine(QImage &img, QRect &dirty, QPoint a, QPoint b, QRgb colour)
{
    dirty |= QRect(a, b).normalized().intersected(img.rect());
    const int w = img.width(), h = img.height();
    auto put = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            reinterpret_cast<QRgb *>(img.scanLine(y))[x] = colour;
    };
    if (a.x() == b.x()) {
        if (a.x() < 0 || a.x() >= w)
            return;
        const int y0 = std::max(std::min(a.y(), b.y()), 0), y1 = std::min(std::max(a.y(), b.y()), h - 1);
        for (int y = y0; y <= y1; ++y)
            reinterpret_cast<QRgb *>(img.scanLine(y))[a.x()] = colour;
        return;
    }
    // Bresenham over the longer axis.
    int x0 = a.x(), y0 = a.y();
    const int x1 = b.x(), y1 = b.y();
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int guard = 0; guard < 4000000; ++guard) {
        put(x0, y0);
        if (x0 == x1 && y0 == y1)
            break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

QImage blankLayer(const QSize &size)
{
    QImage img(size.expandedTo({1, 1}), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

} // namespace

CGraphMix::CGraphMix(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    m_view.setClientSize(width(), height());
    for (Channel &ch : m_channels)
        ch.layer = blankLayer(size());
    drawAxes();
    setMode(ZoomMode);
}

CGraphMix::Channel *CGraphMix::channel(int k)
{
    return k >= 1 && k <= kChannels ? &m_channels[size_t(k - 1)] : nullptr;
}

void CGraphMix::setChannelColor(int k, const QColor &c)
{
    if (Channel *ch = channel(k); ch && ch->colour != c) {
        ch->colour = c;
        if (m_fedByRecords)
            drawChannelsFromRecords();
        update();
    }
}

void CGraphMix::setChannelShown(int k, bool shown)
{
    if (Channel *ch = channel(k); ch && ch->shown != shown) {
        ch->shown = shown;
        update();
    }
}

QColor CGraphMix::channelColor(int k) const
{
    return k >= 1 && k <= kChannels ? m_channels[size_t(k - 1)].colour : QColor();
}

bool CGraphMix::channelShown(int k) const
{
    return k >= 1 && k <= kChannels && m_channels[size_t(k - 1)].shown;
}

void CGraphMix::setLargest(const std::array<int32_t, kChannels> &values)
{
    for (int i = 0; i < kChannels; ++i)
        m_channels[size_t(i)].largest = values[size_t(i)];
    if (m_fedByRecords)
        drawChannelsFromRecords();
    update();
}

void CGraphMix::setSmallest(const std::array<int32_t, kChannels> &values)
{
    for (int i = 0; i < kChannels; ++i)
        m_channels[size_t(i)].smallest = values[size_t(i)];
    if (m_fedByRecords)
        drawChannelsFromRecords();
    update();
}

void CGraphMix::setDivisors(const std::array<double, kChannels> &divisors)
{
    for (int i = 0; i < kChannels; ++i)
        m_channels[size_t(i)].divisor = divisors[size_t(i)] != 0 ? divisors[size_t(i)] : 1;
    update();
}

void CGraphMix::setRecords(std::vector<Record> records)
{
    AssertGuiThread(this);
    m_records = std::move(records);
    m_fedByRecords = true;
    drawChannelsFromRecords();
    update();
}

void CGraphMix::clearLayers()
{
    for (Channel &ch : m_channels) {
        if (ch.dirty.isEmpty())
            continue;
        const int x0 = ch.dirty.left(), n = ch.dirty.width();
        for (int y = ch.dirty.top(); y <= ch.dirty.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(ch.layer.scanLine(y)) + x0, n, QRgb(0));
        ch.dirty = QRect();
    }
}

void CGraphMix::movePens(double t)
{
    const int x = m_view.xOfTime(t);
    for (Channel &ch : m_channels)
        ch.last = {x, m_view.plotBottom};
}

void CGraphMix::drawPoint(int k, int32_t raw, double t, const QColor &colour)
{
    Channel *ch = channel(k);
    if (!ch || !GraphMixView::hasScale(ch->largest, ch->smallest))
        return;
    const QPoint at(m_view.xOfTime(t), m_view.yOfValue(raw, ch->largest, ch->smallest));
    if (at.x() > m_view.plotLeft && at.x() < m_view.plotRight)
        plotLine(ch->layer, ch->dirty, ch->last, at, qPremultiply(colour.rgba()));
    ch->last = at;
}

void CGraphMix::drawChannelsFromRecords()
{
    clearLayers();
    if (m_records.empty())
        return;
    // x depends on the time only: computed once for all channels.
    std::vector<int> xs(m_records.size());
    for (size_t i = 0; i < m_records.size(); ++i)
        xs[i] = m_view.xOfTime(m_records[i].time);
    for (int k = 0; k < kChannels; ++k)
        drawChannelFromRecords(m_channels[size_t(k)], k, xs);
}

void CGraphMix::drawChannelFromRecords(Channel &ch, int index, const std::vector<int> &xs)
{
    if (!GraphMixView::hasScale(ch.largest, ch.smallest))
        return;
    const QRgb colour = qPremultiply(ch.colour.rgba());
    // yOfValue with its per-channel parts taken out of the loop; the 32-bit
    // division serves every ordinary value and gives the same quotient.
    const int64_t span = std::abs(int64_t(ch.smallest)) + int64_t(ch.largest);
    const int64_t h = m_view.plotHeight();
    const int base = m_view.plotBottom - int(h * std::abs(int64_t(ch.smallest)) / span);
    const bool narrow = span <= INT32_MAX;
    auto yOf = [&](int32_t raw) {
        const int64_t num = h * raw;
        if (narrow && num >= INT32_MIN && num <= INT32_MAX)
            return std::clamp(base - int32_t(num) / int32_t(span), -1000000, 1000000);
        return int(std::clamp<int64_t>(base - num / span, -1000000, 1000000));
    };

    // The same picture as a line through every point, in a few lines per
    // pixel column: the segment into the column's first point, then one
    // vertical line over the column's lowest to highest point.
    QPoint last;
    bool inColumn = false;
    int colX = 0, firstY = 0, minY = 0, maxY = 0, endY = 0;
    QPoint from;
    auto flush = [&] {
        if (!inColumn)
            return;
        plotLine(ch.layer, ch.dirty, from, QPoint(colX, firstY), colour);
        if (minY != maxY)
            plotLine(ch.layer, ch.dirty, QPoint(colX, minY), QPoint(colX, maxY), colour);
        last = {colX, endY};
        inColumn = false;
    };
    for (size_t i = 0; i < m_records.size(); ++i) {
        const Record &r = m_records[i];
        const int x = xs[i];
        if (i == 0 || !r.linked) {
            flush();
            last = {x, m_view.plotBottom};
            continue;
        }
        const int y = yOf(r.values[size_t(index)]);
        if (x <= m_view.plotLeft || x >= m_view.plotRight) {
            flush();
            last = {x, y};
            continue;
        }
        if (inColumn && x == colX) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            endY = y;
            continue;
        }
        flush();
        inColumn = true;
        from = last;
        colX = x;
        firstY = minY = maxY = endY = y;
    }
    flush();
    ch.last = last;
}

void CGraphMix::drawAxes()
{
    m_axes = QImage(size().expandedTo({1, 1}), QImage::Format_RGB32);
    m_axes.fill(kBackground);
    QPainter p(&m_axes);
    p.setFont(font());
    const QPen solid(kAxis, 1);
    QPen dashed(kAxis, 1, Qt::DashLine);
    p.setPen(solid);
    const GraphMixView &v = m_view;

    // Value axis: long ticks and dashed grid at the middle and the top.
    p.drawLine(v.plotLeft, v.plotTop, v.plotLeft, v.plotBottom);
    for (int k = 1; k <= GraphMixView::kYDivisions; ++k) {
        const int y = v.plotBottom - k * v.divHeight;
        if (k == 5 || k == 10) {
            p.drawLine(v.plotLeft - 15, y, v.plotLeft, y);
            p.setPen(dashed);
            p.drawLine(v.plotLeft, y, v.plotRight, y);
            p.setPen(solid);
        } else {
            p.drawLine(v.plotLeft - 5, y, v.plotLeft, y);
        }
    }

    // Time axis with a label every ten divisions.
    p.drawLine(v.plotLeft, v.plotBottom, v.plotRight, v.plotBottom);
    for (int i = 0; i <= GraphMixView::kXDivisions; ++i) {
        const int x = v.plotLeft + i * v.divWidth;
        if (i % 10 != 0) {
            p.drawLine(x, v.plotBottom, x, v.plotBottom - 5);
            continue;
        }
        p.drawLine(x, v.plotBottom, x, v.plotBottom - 10);
        const QString label = QString::fromStdString(v.tickLabel(i));
        const int half = int(label.size()) / 2 * 10;
        int left = x - half, right = x + half;
        if (left < 0) {
            left = 0;
            right = int(label.size()) / 2 * 20;
        } else if (right > v.clientWidth) {
            right = v.clientWidth;
            left = right - 2 * half;
        }
        p.drawText(QRect(QPoint(left, v.plotBottom + 2), QPoint(right - 1, v.clientHeight - 1)),
                   Qt::AlignCenter | Qt::TextSingleLine, label);
    }
}

void CGraphMix::afterViewChange(bool changed)
{
    if (!changed)
        return;
    drawAxes();
    if (m_fedByRecords)
        drawChannelsFromRecords();
    emit viewChanged();
    update();
}

void CGraphMix::setMode(int mode)
{
    m_mode = mode;
    m_cursor = {100, 100};
    m_selection = QRect();
    m_selecting = false;
    if (mode == ZoomMode || mode == AreaZoomMode)
        setCursor(ResourceCursor(170));
    else
        unsetCursor();
    update();
}

void CGraphMix::setCaption(const QString &caption)
{
    m_caption = caption;
    update();
}

void CGraphMix::setCursorPoint(const QPoint &p)
{
    m_cursor = p;
    update();
}

QPoint CGraphMix::cursorPoint() const
{
    // Off the axes the read-outs would name times and values the chart does
    // not show (past midnight, below its scale). A chart not laid out yet
    // keeps the point as given.
    if (m_view.clientWidth <= 0 || m_view.clientHeight <= 0)
        return m_cursor;
    int x = m_cursor.x(), y = m_cursor.y();
    m_view.clampCursor(x, y);
    return {x, y};
}

void CGraphMix::wholeDay()
{
    afterViewChange(m_view.wholeDay());
}

void CGraphMix::scrollLeft()
{
    afterViewChange(m_view.scrollLeft());
}

void CGraphMix::scrollRight()
{
    afterViewChange(m_view.scrollRight());
}

void CGraphMix::zoomIn()
{
    afterViewChange(m_view.zoomIn(cursorPoint().x()));
}

void CGraphMix::zoomOut()
{
    afterViewChange(m_view.zoomOut(cursorPoint().x()));
}

void CGraphMix::zoomToSelection()
{
    if (m_selection.isNull())
        return;
    afterViewChange(m_view.zoomToSelection(m_selection.left(), m_selection.right()));
}

void CGraphMix::centreOn(int h, int m, int s)
{
    int x = 0, y = 0;
    if (!m_view.centreOn(h * 3600 + m * 60 + s, x, y))
        return;
    setMode(CursorMode);
    m_cursor = {x, y};
    drawAxes();
    if (m_fedByRecords)
        drawChannelsFromRecords();
    emit viewChanged();
    update();
}

std::array<QString, CGraphMix::kChannels> CGraphMix::readOuts() const
{
    std::array<QString, kChannels> texts;
    for (int i = 0; i < kChannels; ++i) {
        const Channel &ch = m_channels[size_t(i)];
        if (!ch.shown || !GraphMixView::hasScale(ch.largest, ch.smallest))
            continue;
        texts[size_t(i)] = QString::fromStdString(GraphMixView::valueText(
            m_view.valueAtY(cursorPoint().y(), ch.largest, ch.smallest, ch.divisor)));
    }
    return texts;
}

void CGraphMix::paintCursor(QPainter &p)
{
    const int w = m_view.clientWidth, h = m_view.clientHeight;
    const QPoint cursor = cursorPoint();
    const int cx = cursor.x(), cy = cursor.y();
    p.setPen(QPen(kCursor, 1));
    p.drawLine(cx, 0, cx, h - 1);
    p.drawLine(0, cy, w - 1, cy);

    const QString time = QString::fromStdString(GraphMixView::timeText(m_view.timeAtX(cx)));
    const int tw = 10 * int(time.size());
    QRect box(cx + 3, 0, tw, 20);
    if (box.left() + tw > w)
        box = QRect(cx - 3 - tw, 0, tw, 20);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, time);

    const auto texts = readOuts();
    const bool below = cy < 120;
    int n = 0;
    for (int step = 0; step < kChannels; ++step) {
        const int i = below ? step : kChannels - 1 - step;
        const QString &text = texts[size_t(i)];
        if (text.isEmpty())
            continue;
        ++n;
        const int bw = 10 * int(text.size());
        const int top = below ? cy + 3 + 20 * n - 20 : cy - 20 * n;
        p.setPen(m_channels[size_t(i)].colour);
        p.drawText(QRect(w - 1 - bw, top, bw, 20), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   text);
    }
}

void CGraphMix::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, m_axes);
    for (const Channel &ch : m_channels)
        if (ch.shown && !ch.dirty.isEmpty())
            p.drawImage(ch.dirty.topLeft(), ch.layer, ch.dirty);

    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(QRect(5, 20, 10 * int(m_caption.size()), 20), Qt::AlignCenter | Qt::TextSingleLine,
               m_caption);

    if (m_mode == CursorMode)
        paintCursor(p);
    if (m_mode == AreaZoomMode && !m_selection.isNull()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(m_selection.adjusted(0, 0, -1, -1));
    }
}

void CGraphMix::resizeEvent(QResizeEvent *event)
{
    const GraphMixView before = m_view;
    m_view.setClientSize(width(), height());
    // A cursor in view stays on its time and height; one placed before the
    // chart was shown keeps its point.
    if (isVisible()) {
        int x = m_cursor.x(), y = m_cursor.y();
        m_view.cursorFrom(before, x, y);
        m_cursor = {x, y};
    }
    for (Channel &ch : m_channels) {
        ch.layer = blankLayer(size());
        ch.dirty = QRect();
    }
    drawAxes();
    if (m_fedByRecords)
        drawChannelsFromRecords();
    else
        emit viewChanged();  // the layers were emptied: the feeder redraws
    QWidget::resizeEvent(event);
}

void CGraphMix::wheelEvent(QWheelEvent *event)
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrlAlone = mods == Qt::ControlModifier;
    if (!ctrlAlone && mods != Qt::NoModifier) {
        event->ignore();
        return;
    }
    // Fine-grained wheels (touchpads) act once per whole notch.
    m_wheelRest += event->angleDelta().y();
    while (m_wheelRest >= 120 || m_wheelRest <= -120) {
        const bool forward = m_wheelRest > 0;
        m_wheelRest += forward ? -120 : 120;
        if (ctrlAlone) {
            m_cursor = event->position().toPoint();
            forward ? zoomIn() : zoomOut();
            update();
        } else {
            forward ? scrollLeft() : scrollRight();
        }
    }
    event->accept();
}

void CGraphMix::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_mode == CursorMode)
            setCursorPoint(event->position().toPoint());
        else if (m_mode == AreaZoomMode) {
            m_selecting = false;
            m_selection = QRect();
            update();
        }
    }
    QWidget::mousePressEvent(event);
}

void CGraphMix::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    setFocus(Qt::MouseFocusReason);
    if (!rect().contains(pos) && m_selecting) {
        m_selecting = false;
        m_selection = QRect();
        update();
        return;
    }
    if (event->buttons() == Qt::LeftButton) {
        if (m_mode == CursorMode) {
            setCursorPoint(pos);
        } else if (m_mode == AreaZoomMode) {
            if (!m_selecting) {
                m_selecting = true;
                m_anchor = pos;
            }
            m_selection = QRect(m_anchor, pos).normalized();
            update();
        }
    }
}

void CGraphMix::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (m_mode == ZoomMode) {
            m_cursor = pos;
            zoomIn();
            update();
        } else if (m_mode == AreaZoomMode && m_selecting) {
            zoomToSelection();
            m_selecting = false;
            m_selection = QRect();
            update();
        }
    } else if (event->button() == Qt::RightButton &&
               (m_mode == ZoomMode || m_mode == AreaZoomMode)) {
        m_cursor = pos;
        zoomOut();
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void CGraphMix::leaveEvent(QEvent *event)
{
    if (m_selecting && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        m_selecting = false;
        m_selection = QRect();
        update();
    }
    QWidget::leaveEvent(event);
}
