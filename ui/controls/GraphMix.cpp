#include "GraphMix.h"

#include "GuiThread.h"
#include "Resources.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>

namespace {

const QColor kBackground(255, 255, 240);
const QColor kAxis(0, 0, 0);
const QColor kCursor(0, 0, 255);

// An image's pixels, looked up once per drawing rather than once per line.
struct Raster {
    explicit Raster(QImage &img) : bits(img.bits()), bpl(img.bytesPerLine()), w(img.width()), h(img.height()) {}
    QRgb *row(int y) const { return reinterpret_cast<QRgb *>(bits + bpl * y); }
    QRect rect() const { return {0, 0, w, h}; }
    uchar *bits;
    qsizetype bpl;
    int w, h;
};

// A 1 px line straight into the image's pixels: far cheaper than a painter
// call when a full day is drawn. Pixels outside the image are skipped.
void plotLine(const Raster &img, QRect *dirty, QPoint a, QPoint b, QRgb colour)
{
    // Both ends inside: QRect::normalized would drop the far row or column
    // of a line drawn up or left, and that end pixel would never be composed.
    if (dirty)
        *dirty |= QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                        QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())))
                      .intersected(img.rect());
    const int w = img.w, h = img.h;
    if (a.x() == b.x()) {
        if (a.x() < 0 || a.x() >= w)
            return;
        const int y0 = std::max(std::min(a.y(), b.y()), 0), y1 = std::min(std::max(a.y(), b.y()), h - 1);
        for (int y = y0; y <= y1; ++y)
            img.row(y)[a.x()] = colour;
        return;
    }
    // Bresenham over the longer axis.
    auto walk = [&](auto put) {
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
    };
    // Nearly every line of a chart lies inside: its pixels need no test.
    if (std::min(a.x(), b.x()) >= 0 && std::max(a.x(), b.x()) < w && std::min(a.y(), b.y()) >= 0 &&
        std::max(a.y(), b.y()) < h)
        walk([&](int x, int y) { img.row(y)[x] = colour; });
    else
        walk([&](int x, int y) {
            if (x >= 0 && y >= 0 && x < w && y < h)
                img.row(y)[x] = colour;
        });
}

// y of a raw value on one channel's scale: GraphMixView::yOfValue with its
// per-channel parts taken out of the loop; the 32-bit division serves every
// ordinary value and gives the same quotient.
struct ValueToY {
    ValueToY(const GraphMixView &v, int32_t largest, int32_t smallest)
        : span(std::abs(int64_t(smallest)) + int64_t(largest)), h(v.plotHeight()), bottom(v.plotBottom)
    {
        base = span != 0 ? v.plotBottom - int(h * std::abs(int64_t(smallest)) / span) : v.plotBottom;
        narrow = span <= INT32_MAX && span >= -INT32_MAX;
    }
    int operator()(int32_t raw) const
    {
        if (span == 0)
            return bottom;
        const int64_t num = h * raw;
        if (narrow && num >= INT32_MIN && num <= INT32_MAX)
            return std::clamp(base - int32_t(num) / int32_t(span), -1000000, 1000000);
        return int(std::clamp<int64_t>(base - num / span, -1000000, 1000000));
    }
    int64_t span, h;
    int bottom, base = 0;
    bool narrow = true;
};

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
    drawGrid();
    setMode(ZoomMode);
}

CGraphMix::Channel *CGraphMix::channel(int k)
{
    return k >= 1 && k <= kChannels ? &m_channels[size_t(k - 1)] : nullptr;
}

void CGraphMix::invalidatePlot()
{
    m_plotStale = true;
    update();
}

void CGraphMix::setChannelColor(int k, const QColor &c)
{
    if (Channel *ch = channel(k); ch && ch->colour != c) {
        ch->colour = c;
        invalidatePlot();
    }
}

void CGraphMix::setChannelShown(int k, bool shown)
{
    if (Channel *ch = channel(k); ch && ch->shown != shown) {
        ch->shown = shown;
        invalidatePlot();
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
    invalidatePlot();
}

void CGraphMix::setSmallest(const std::array<int32_t, kChannels> &values)
{
    for (int i = 0; i < kChannels; ++i)
        m_channels[size_t(i)].smallest = values[size_t(i)];
    invalidatePlot();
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
    buildPyramids();
    rebuildPlot();
    update();
}

void CGraphMix::buildPyramids()
{
    // One pass over the records fills the leaves of every channel, notes the
    // unlinked records and whether times ascend; the levels above are small.
    const size_t n = m_records.size();
    const size_t leaves = (n + kLeaf - 1) / kLeaf;
    m_unlinked.clear();
    m_timesAscend = true;
    m_levelStart.clear();
    size_t total = 0;
    for (size_t m = leaves; m > 0; m = (m + 1) / 2) {
        m_levelStart.push_back(total);
        total += m;
        if (m == 1)
            break;
    }
    std::array<int32_t *, kChannels> out{};
    for (size_t k = 0; k < kChannels; ++k) {
        m_channels[k].pyramid.resize(2 * total);
        out[k] = m_channels[k].pyramid.data();
    }
    const Record *const r = m_records.data();
    double lastTime = n > 0 ? r[0].time : 0;
    for (size_t leaf = 0; leaf < leaves; ++leaf) {
        const size_t from = leaf * kLeaf, to = std::min(from + kLeaf, n);
        std::array<int32_t, kChannels> low = r[from].values, high = r[from].values;
        for (size_t i = from; i < to; ++i) {
            if (!r[i].linked)
                m_unlinked.push_back(i);
            if (r[i].time < lastTime)
                m_timesAscend = false;
            lastTime = r[i].time;
            for (size_t k = 0; k < kChannels; ++k) {
                low[k] = std::min(low[k], r[i].values[k]);
                high[k] = std::max(high[k], r[i].values[k]);
            }
        }
        for (size_t k = 0; k < kChannels; ++k) {
            out[k][2 * leaf] = low[k];
            out[k][2 * leaf + 1] = high[k];
        }
    }
    for (size_t k = 0; k < kChannels; ++k) {
        int32_t *const pyr = out[k];
        size_t below = leaves;
        for (size_t level = 1; level < m_levelStart.size(); ++level) {
            const int32_t *in = pyr + 2 * m_levelStart[level - 1];
            int32_t *up = pyr + 2 * m_levelStart[level];
            const size_t m = (below + 1) / 2;
            for (size_t i = 0; i < m; ++i) {
                const size_t j = std::min(2 * i + 1, below - 1);
                up[2 * i] = std::min(in[4 * i], in[2 * j]);
                up[2 * i + 1] = std::max(in[4 * i + 1], in[2 * j + 1]);
            }
            below = m;
        }
    }
}

void CGraphMix::rangeLowHigh(size_t first, size_t end, ColumnRange &out) const
{
    out.low.fill(INT32_MAX);
    out.high.fill(INT32_MIN);
    // All channels in one pass: a record read once serves the five.
    auto raw = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const std::array<int32_t, kChannels> &v = m_records[i].values;
            for (size_t k = 0; k < kChannels; ++k) {
                out.low[k] = std::min(out.low[k], v[k]);
                out.high[k] = std::max(out.high[k], v[k]);
            }
        }
    };
    auto take = [&](size_t level, size_t at) {
        for (size_t k = 0; k < kChannels; ++k) {
            const int32_t *pair = m_channels[k].pyramid.data() + 2 * (m_levelStart[level] + at);
            out.low[k] = std::min(out.low[k], pair[0]);
            out.high[k] = std::max(out.high[k], pair[1]);
        }
    };
    // Whole leaves [a, b) come from the pyramid, the records on either side
    // of them are read straight.
    size_t a = (first + kLeaf - 1) / kLeaf, b = end / kLeaf;
    if (a >= b) {
        raw(first, end);
        return;
    }
    raw(first, a * kLeaf);
    raw(b * kLeaf, end);
    // Bottom-up: an odd end of the range is read at its level, the even rest
    // goes up one level as half as many entries.
    for (size_t level = 0; a < b && level < m_levelStart.size(); ++level, a /= 2, b /= 2) {
        if (a & 1)
            take(level, a++);
        if (b & 1)
            take(level, --b);
    }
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
    if (!m_fedByRecords)
        invalidatePlot();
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
    if (at.x() > m_view.plotLeft && at.x() < m_view.plotRight) {
        plotLine(Raster(ch->layer), &ch->dirty, ch->last, at, qPremultiply(colour.rgba()));
        m_plotStale = true;
    }
    ch->last = at;
}

std::vector<CGraphMix::Column> CGraphMix::visibleColumns(size_t &bandStart) const
{
    // Times ascend, so x does too: the records inside the plot are one
    // stretch, and each column's records are found by search, not by a pass.
    const size_t n = m_records.size();
    auto xAt = [&](size_t i) { return m_view.xOfTime(m_records[i].time); };
    auto firstWhere = [&](size_t from, size_t to, auto pred) {
        while (from < to) {
            const size_t mid = from + (to - from) / 2;
            if (pred(mid))
                to = mid;
            else
                from = mid + 1;
        }
        return from;
    };
    const size_t vs = firstWhere(0, n, [&](size_t i) { return xAt(i) > m_view.plotLeft; });
    const size_t ve = firstWhere(vs, n, [&](size_t i) { return xAt(i) >= m_view.plotRight; });
    bandStart = vs;
    std::vector<Column> cols;
    cols.reserve(size_t(std::max(m_view.plotRight - m_view.plotLeft, 0)));
    size_t nextUnlinked = 0;
    size_t guess = 0; // records in the column before: most columns hold as many
    for (size_t a = vs; a < ve;) {
        const int x = xAt(a);
        // Gallop to bracket the column's end, then search inside; a guess
        // that holds saves the gallop.
        size_t lo = a, step = 1, hi = ve;
        if (guess > 1 && a + guess - 1 < ve) {
            if (xAt(a + guess - 1) > x)
                hi = a + guess - 1;
            else
                lo = a + guess - 1;
        }
        while (lo + step < hi) {
            if (xAt(lo + step) > x) {
                hi = lo + step;
                break;
            }
            lo += step;
            step *= 2;
        }
        const size_t b = firstWhere(lo + 1, hi, [&](size_t i) { return xAt(i) > x; });
        // Unlinked records and the first record break the line.
        while (nextUnlinked < m_unlinked.size() && m_unlinked[nextUnlinked] < a)
            ++nextUnlinked;
        const bool plain = a != 0 && (nextUnlinked == m_unlinked.size() || m_unlinked[nextUnlinked] >= b);
        cols.push_back({x, a, b, plain});
        guess = b - a;
        a = b;
    }
    return cols;
}

void CGraphMix::drawChannelByColumns(Channel &ch, int index, QImage &image, QRect *dirty,
                                     const std::vector<Column> &cols, const std::vector<ColumnRange> &ranges,
                                     size_t bandStart)
{
    const Raster img(image);
    const QRgb colour = qPremultiply(ch.colour.rgba());
    const ValueToY yOf(m_view, ch.largest, ch.smallest);
    const int bottom = m_view.plotBottom;
    auto penAfter = [&](size_t i) {
        const Record &r = m_records[i];
        const int x = m_view.xOfTime(r.time);
        return i == 0 || !r.linked ? QPoint(x, bottom) : QPoint(x, yOf(r.values[size_t(index)]));
    };

    // The same picture as a line through every point: per column the segment
    // into its first point, then one vertical line over its lowest to highest
    // point. A column with a break in it is drawn record by record.
    QPoint last = bandStart > 0 ? penAfter(bandStart - 1) : QPoint();
    for (size_t ci = 0; ci < cols.size(); ++ci) {
        const Column &c = cols[ci];
        if (c.plain) {
            const int firstY = yOf(m_records[c.first].values[size_t(index)]);
            const int y1 = yOf(ranges[ci].low[size_t(index)]), y2 = yOf(ranges[ci].high[size_t(index)]);
            plotLine(img, dirty, last, QPoint(c.x, firstY), colour);
            if (y1 != y2)
                plotLine(img, dirty, QPoint(c.x, std::min(y1, y2)), QPoint(c.x, std::max(y1, y2)), colour);
            last = {c.x, yOf(m_records[c.end - 1].values[size_t(index)])};
            continue;
        }
        bool inColumn = false;
        QPoint from;
        int firstY = 0, minY = 0, maxY = 0;
        auto flush = [&] {
            if (!inColumn)
                return;
            plotLine(img, dirty, from, QPoint(c.x, firstY), colour);
            if (minY != maxY)
                plotLine(img, dirty, QPoint(c.x, minY), QPoint(c.x, maxY), colour);
            inColumn = false;
        };
        for (size_t i = c.first; i < c.end; ++i) {
            const Record &r = m_records[i];
            if (i == 0 || !r.linked) {
                flush();
                last = {c.x, bottom};
                continue;
            }
            const int y = yOf(r.values[size_t(index)]);
            if (inColumn) {
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            } else {
                inColumn = true;
                from = last;
                firstY = minY = maxY = y;
            }
            last = {c.x, y};
        }
        flush();
    }
    ch.last = penAfter(m_records.size() - 1);
}

void CGraphMix::drawChannelRecordByRecord(Channel &ch, int index, QImage &image, QRect *dirty)
{
    const Raster img(image);
    const QRgb colour = qPremultiply(ch.colour.rgba());
    const ValueToY yOf(m_view, ch.largest, ch.smallest);

    QPoint last;
    bool inColumn = false;
    int colX = 0, firstY = 0, minY = 0, maxY = 0, endY = 0;
    QPoint from;
    auto flush = [&] {
        if (!inColumn)
            return;
        plotLine(img, dirty, from, QPoint(colX, firstY), colour);
        if (minY != maxY)
            plotLine(img, dirty, QPoint(colX, minY), QPoint(colX, maxY), colour);
        last = {colX, endY};
        inColumn = false;
    };
    for (size_t i = 0; i < m_records.size(); ++i) {
        const Record &r = m_records[i];
        const int x = m_view.xOfTime(r.time);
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

void CGraphMix::rebuildPlot()
{
    if (m_plot.size() != m_grid.size() || m_plot.format() != m_grid.format())
        m_plot = QImage(m_grid.size(), m_grid.format());
    std::memcpy(m_plot.bits(), m_grid.constBits(), size_t(m_grid.sizeInBytes()));
    {
        QPainter p(&m_plot);
        drawLabels(p);
    }
    auto compose = [&](const Channel &ch) {
        if (ch.shown && !ch.dirty.isEmpty())
            QPainter(&m_plot).drawImage(ch.dirty.topLeft(), ch.layer, ch.dirty);
    };
    if (!m_fedByRecords) {
        for (const Channel &ch : m_channels)
            compose(ch);
        m_plotStale = false;
        return;
    }

    clearLayers();
    if (!m_records.empty()) {
        size_t bandStart = 0;
        std::vector<Column> cols;
        std::vector<ColumnRange> ranges;
        if (m_timesAscend) {
            cols = visibleColumns(bandStart);
            ranges.resize(cols.size());
            for (size_t ci = 0; ci < cols.size(); ++ci)
                if (cols[ci].plain)
                    rangeLowHigh(cols[ci].first, cols[ci].end, ranges[ci]);
        }
        for (int k = 0; k < kChannels; ++k) {
            Channel &ch = m_channels[size_t(k)];
            if (!ch.shown || !GraphMixView::hasScale(ch.largest, ch.smallest))
                continue;
            // Opaque lines go straight onto the plot; see-through ones are
            // drawn in their layer and laid over, as a line is seen through
            // only once.
            const bool direct = ch.colour.alpha() == 255;
            QImage &img = direct ? m_plot : ch.layer;
            QRect *dirty = direct ? nullptr : &ch.dirty;
            if (m_timesAscend)
                drawChannelByColumns(ch, k, img, dirty, cols, ranges, bandStart);
            else
                drawChannelRecordByRecord(ch, k, img, dirty);
            if (!direct)
                compose(ch);
        }
    }
    m_plotStale = false;
}

void CGraphMix::drawGrid()
{
    m_grid = QImage(size().expandedTo({1, 1}), QImage::Format_RGB32);
    m_grid.fill(kBackground);
    QPainter p(&m_grid);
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

    // Time axis with a long tick every ten divisions.
    p.drawLine(v.plotLeft, v.plotBottom, v.plotRight, v.plotBottom);
    for (int i = 0; i <= GraphMixView::kXDivisions; ++i) {
        const int x = v.plotLeft + i * v.divWidth;
        p.drawLine(x, v.plotBottom, x, v.plotBottom - (i % 10 != 0 ? 5 : 10));
    }
    m_plotStale = true;
}

void CGraphMix::drawLabels(QPainter &p) const
{
    p.setFont(font());
    p.setPen(QPen(kAxis, 1));
    const GraphMixView &v = m_view;
    for (int i = 0; i <= GraphMixView::kXDivisions; i += 10) {
        const int x = v.plotLeft + i * v.divWidth;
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
    m_plotStale = true;
    if (m_fedByRecords)
        rebuildPlot();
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
    const QRegion before = cursorArea();
    m_cursor = p;
    update(before | cursorArea());
}

QRegion CGraphMix::cursorArea() const
{
    if (m_mode != CursorMode)
        return {};
    const int w = m_view.clientWidth, h = m_view.clientHeight;
    const QPoint cursor = cursorPoint();
    const int cx = cursor.x(), cy = cursor.y();
    const QFontMetrics fm(font());
    // Texts may run past their boxes: the measured width, with a margin.
    const int rowHeight = std::max(20, fm.height()) + 4;
    const QString time = QString::fromStdString(GraphMixView::timeText(m_view.timeAtX(cx)));
    const int tw = std::max(10 * int(time.size()), fm.horizontalAdvance(time)) + 8;
    QRegion area(cx, 0, 1, h);
    area += QRect(0, cy, w, 1);
    area += QRect(cx - 3 - tw, 0, 2 * tw + 7, rowHeight);
    int widest = 0, n = 0;
    for (const QString &text : readOuts()) {
        if (text.isEmpty())
            continue;
        ++n;
        widest = std::max({widest, 10 * int(text.size()), fm.horizontalAdvance(text)});
    }
    if (n > 0) {
        const int top = cy < 120 ? cy + 1 : cy - 20 * n - 2;
        area += QRect(w - widest - 6, top - 2, widest + 6, 20 * n + rowHeight);
    }
    return area;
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
    m_plotStale = true;
    if (m_fedByRecords)
        rebuildPlot();
    emit viewChanged();
    update();
}

void CGraphMix::showSpan(double from, double to)
{
    if (!m_view.showSpan(from, to))
        return;
    m_plotStale = true;
    if (m_fedByRecords)
        rebuildPlot();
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
        texts[size_t(i)] = QString::fromStdString(
            GraphMixView::valueText(m_view.valueAtY(cursorPoint().y(), ch.largest, ch.smallest, ch.divisor)));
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
        p.drawText(QRect(w - 1 - bw, top, bw, 20), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
}

void CGraphMix::paintEvent(QPaintEvent *event)
{
    if (m_plotStale)
        rebuildPlot();
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), m_plot, r);

    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(QRect(5, 20, 10 * int(m_caption.size()), 20), Qt::AlignCenter | Qt::TextSingleLine, m_caption);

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
    drawGrid();
    if (m_fedByRecords)
        rebuildPlot();
    else
        emit viewChanged(); // the layers were emptied: the feeder redraws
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
    } else if (event->button() == Qt::RightButton && (m_mode == ZoomMode || m_mode == AreaZoomMode)) {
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
