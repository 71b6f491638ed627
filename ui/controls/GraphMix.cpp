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

// A 1 px line straight into the image's pixels: far cheaper than a painter
// call when a full day is drawn. Pixels outside the image are skipped.
void plotLine(QImage &img, QRect *dirty, QPoint a, QPoint b, QRgb colour)
{
    // Both ends inside: QRect::normalized would drop the far row or column
    // of a line drawn up or left, and that end pixel would never be composed.
    if (dirty)
        *dirty |= QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                   QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())))
                 .intersected(img.rect());
    const int w = img.width(), h = img.height();
    uchar *const bits = img.bits();
    const qsizetype bpl = img.bytesPerLine();
    auto row = [&](int y) { return reinterpret_cast<QRgb *>(bits + bpl * y); };
    if (a.x() == b.x()) {
        if (a.x() < 0 || a.x() >= w)
            return;
        const int y0 = std::max(std::min(a.y(), b.y()), 0), y1 = std::min(std::max(a.y(), b.y()), h - 1);
        for (int y = y0; y <= y1; ++y)
            row(y)[a.x()] = colour;
        return;
    }
    auto put = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            row(y)[x] = colour;
    };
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
    view_.setClientSize(width(), height());
    for (Channel &ch : channels_)
        ch.layer = blankLayer(size());
    drawGrid();
    setMode(ZoomMode);
}

CGraphMix::Channel *CGraphMix::channel(int k)
{
    return k >= 1 && k <= kChannels ? &channels_[size_t(k - 1)] : nullptr;
}

void CGraphMix::invalidatePlot()
{
    plotStale_ = true;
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
    return k >= 1 && k <= kChannels ? channels_[size_t(k - 1)].colour : QColor();
}

bool CGraphMix::channelShown(int k) const
{
    return k >= 1 && k <= kChannels && channels_[size_t(k - 1)].shown;
}

void CGraphMix::setLargest(const std::array<int32_t, kChannels> &values)
{
    for (int i = 0; i < kChannels; ++i)
        channels_[size_t(i)].largest = values[size_t(i)];
    invalidatePlot();
}

void CGraphMix::setSmallest(const std::array<int32_t, kChannels> &values)
{
    for (int i = 0; i < kChannels; ++i)
        channels_[size_t(i)].smallest = values[size_t(i)];
    invalidatePlot();
}

void CGraphMix::setDivisors(const std::array<double, kChannels> &divisors)
{
    for (int i = 0; i < kChannels; ++i)
        channels_[size_t(i)].divisor = divisors[size_t(i)] != 0 ? divisors[size_t(i)] : 1;
    update();
}

void CGraphMix::setRecords(std::vector<Record> records)
{
    AssertGuiThread(this);
    records_ = std::move(records);
    fedByRecords_ = true;
    buildPyramids();
    rebuildPlot();
    update();
}

void CGraphMix::buildPyramids()
{
    const size_t n = records_.size();
    unlinkedBefore_.assign(n + 1, 0);
    timesAscend_ = true;
    for (size_t i = 0; i < n; ++i) {
        unlinkedBefore_[i + 1] = unlinkedBefore_[i] + (records_[i].linked ? 0 : 1);
        if (i > 0 && records_[i].time < records_[i - 1].time)
            timesAscend_ = false;
    }
    levelStart_.clear();
    size_t total = 0;
    for (size_t m = (n + 1) / 2; n > 1; m = (m + 1) / 2) {
        levelStart_.push_back(total);
        total += m;
        if (m == 1)
            break;
    }
    for (int k = 0; k < kChannels; ++k) {
        std::vector<int32_t> &pyr = channels_[size_t(k)].pyramid;
        pyr.resize(2 * total);
        if (levelStart_.empty())
            continue;
        int32_t *out = pyr.data();
        for (size_t i = 0; i < (n + 1) / 2; ++i) {
            const int32_t a = records_[2 * i].values[size_t(k)];
            const int32_t b = records_[std::min(2 * i + 1, n - 1)].values[size_t(k)];
            out[2 * i] = std::min(a, b);
            out[2 * i + 1] = std::max(a, b);
        }
        size_t below = (n + 1) / 2;
        for (size_t level = 1; level < levelStart_.size(); ++level) {
            const int32_t *in = pyr.data() + 2 * levelStart_[level - 1];
            int32_t *up = pyr.data() + 2 * levelStart_[level];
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

void CGraphMix::rangeLowHigh(const Channel &ch, size_t first, size_t end, int32_t &low, int32_t &high) const
{
    low = INT32_MAX;
    high = INT32_MIN;
    const size_t k = size_t(&ch - channels_.data());
    auto raw = [&](size_t i) {
        const int32_t v = records_[i].values[k];
        low = std::min(low, v);
        high = std::max(high, v);
    };
    if (end - first <= 32) {
        // A short range is read straight: cheaper than climbing.
        for (size_t i = first; i < end; ++i)
            raw(i);
        return;
    }
    // Bottom-up: an odd end of the range is read at its level, the even rest
    // goes up one level as half as many entries.
    if (first & 1)
        raw(first++);
    if (end & 1)
        raw(--end);
    first /= 2;
    end /= 2;
    for (size_t level = 0; first < end && level < levelStart_.size(); ++level, first /= 2, end /= 2) {
        const int32_t *pairs = ch.pyramid.data() + 2 * levelStart_[level];
        if (first & 1) {
            low = std::min(low, pairs[2 * first]);
            high = std::max(high, pairs[2 * first + 1]);
            ++first;
        }
        if (end & 1) {
            --end;
            low = std::min(low, pairs[2 * end]);
            high = std::max(high, pairs[2 * end + 1]);
        }
    }
}

void CGraphMix::clearLayers()
{
    for (Channel &ch : channels_) {
        if (ch.dirty.isEmpty())
            continue;
        const int x0 = ch.dirty.left(), n = ch.dirty.width();
        for (int y = ch.dirty.top(); y <= ch.dirty.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(ch.layer.scanLine(y)) + x0, n, QRgb(0));
        ch.dirty = QRect();
    }
    if (!fedByRecords_)
        invalidatePlot();
}

void CGraphMix::movePens(double t)
{
    const int x = view_.xOfTime(t);
    for (Channel &ch : channels_)
        ch.last = {x, view_.plotBottom};
}

void CGraphMix::drawPoint(int k, int32_t raw, double t, const QColor &colour)
{
    Channel *ch = channel(k);
    if (!ch || !GraphMixView::hasScale(ch->largest, ch->smallest))
        return;
    const QPoint at(view_.xOfTime(t), view_.yOfValue(raw, ch->largest, ch->smallest));
    if (at.x() > view_.plotLeft && at.x() < view_.plotRight) {
        plotLine(ch->layer, &ch->dirty, ch->last, at, qPremultiply(colour.rgba()));
        plotStale_ = true;
    }
    ch->last = at;
}

std::vector<CGraphMix::Column> CGraphMix::visibleColumns(size_t &bandStart) const
{
    // Times ascend, so x does too: the records inside the plot are one
    // stretch, and each column's records are found by search, not by a pass.
    const size_t n = records_.size();
    auto xAt = [&](size_t i) { return view_.xOfTime(records_[i].time); };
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
    const size_t vs = firstWhere(0, n, [&](size_t i) { return xAt(i) > view_.plotLeft; });
    const size_t ve = firstWhere(vs, n, [&](size_t i) { return xAt(i) >= view_.plotRight; });
    bandStart = vs;
    std::vector<Column> cols;
    cols.reserve(size_t(std::max(view_.plotRight - view_.plotLeft, 0)));
    for (size_t a = vs; a < ve;) {
        const int x = xAt(a);
        // Gallop to bracket the column's end, then search inside.
        size_t lo = a, step = 1, hi = ve;
        while (lo + step < ve) {
            if (xAt(lo + step) > x) {
                hi = lo + step;
                break;
            }
            lo += step;
            step *= 2;
        }
        const size_t b = firstWhere(lo + 1, hi, [&](size_t i) { return xAt(i) > x; });
        cols.push_back({x, a, b});
        a = b;
    }
    return cols;
}

void CGraphMix::drawChannelByColumns(Channel &ch, int index, QImage &img, QRect *dirty,
                                     const std::vector<Column> &cols, size_t bandStart)
{
    const QRgb colour = qPremultiply(ch.colour.rgba());
    const ValueToY yOf(view_, ch.largest, ch.smallest);
    const int bottom = view_.plotBottom;
    auto penAfter = [&](size_t i) {
        const Record &r = records_[i];
        const int x = view_.xOfTime(r.time);
        return i == 0 || !r.linked ? QPoint(x, bottom) : QPoint(x, yOf(r.values[size_t(index)]));
    };

    // The same picture as a line through every point: per column the segment
    // into its first point, then one vertical line over its lowest to highest
    // point. A column with a break in it is drawn record by record.
    QPoint last = bandStart > 0 ? penAfter(bandStart - 1) : QPoint();
    for (const Column &c : cols) {
        if (c.first != 0 && unlinkedBefore_[c.end] == unlinkedBefore_[c.first]) {
            const int firstY = yOf(records_[c.first].values[size_t(index)]);
            int32_t low = 0, high = 0;
            rangeLowHigh(ch, c.first, c.end, low, high);
            const int y1 = yOf(low), y2 = yOf(high);
            plotLine(img, dirty, last, QPoint(c.x, firstY), colour);
            if (y1 != y2)
                plotLine(img, dirty, QPoint(c.x, std::min(y1, y2)), QPoint(c.x, std::max(y1, y2)), colour);
            last = {c.x, yOf(records_[c.end - 1].values[size_t(index)])};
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
            const Record &r = records_[i];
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
    ch.last = penAfter(records_.size() - 1);
}

void CGraphMix::drawChannelRecordByRecord(Channel &ch, int index, QImage &img, QRect *dirty)
{
    const QRgb colour = qPremultiply(ch.colour.rgba());
    const ValueToY yOf(view_, ch.largest, ch.smallest);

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
    for (size_t i = 0; i < records_.size(); ++i) {
        const Record &r = records_[i];
        const int x = view_.xOfTime(r.time);
        if (i == 0 || !r.linked) {
            flush();
            last = {x, view_.plotBottom};
            continue;
        }
        const int y = yOf(r.values[size_t(index)]);
        if (x <= view_.plotLeft || x >= view_.plotRight) {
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
    if (plot_.size() != grid_.size() || plot_.format() != grid_.format())
        plot_ = QImage(grid_.size(), grid_.format());
    std::memcpy(plot_.bits(), grid_.constBits(), size_t(grid_.sizeInBytes()));
    {
        QPainter p(&plot_);
        drawLabels(p);
    }
    auto compose = [&](const Channel &ch) {
        if (ch.shown && !ch.dirty.isEmpty())
            QPainter(&plot_).drawImage(ch.dirty.topLeft(), ch.layer, ch.dirty);
    };
    if (!fedByRecords_) {
        for (const Channel &ch : channels_)
            compose(ch);
        plotStale_ = false;
        return;
    }

    clearLayers();
    if (!records_.empty()) {
        size_t bandStart = 0;
        std::vector<Column> cols;
        if (timesAscend_)
            cols = visibleColumns(bandStart);
        for (int k = 0; k < kChannels; ++k) {
            Channel &ch = channels_[size_t(k)];
            if (!ch.shown || !GraphMixView::hasScale(ch.largest, ch.smallest))
                continue;
            // Opaque lines go straight onto the plot; see-through ones are
            // drawn in their layer and laid over, as a line is seen through
            // only once.
            const bool direct = ch.colour.alpha() == 255;
            QImage &img = direct ? plot_ : ch.layer;
            QRect *dirty = direct ? nullptr : &ch.dirty;
            if (timesAscend_)
                drawChannelByColumns(ch, k, img, dirty, cols, bandStart);
            else
                drawChannelRecordByRecord(ch, k, img, dirty);
            if (!direct)
                compose(ch);
        }
    }
    plotStale_ = false;
}

void CGraphMix::drawGrid()
{
    grid_ = QImage(size().expandedTo({1, 1}), QImage::Format_RGB32);
    grid_.fill(kBackground);
    QPainter p(&grid_);
    const QPen solid(kAxis, 1);
    QPen dashed(kAxis, 1, Qt::DashLine);
    p.setPen(solid);
    const GraphMixView &v = view_;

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
    plotStale_ = true;
}

void CGraphMix::drawLabels(QPainter &p) const
{
    p.setFont(font());
    p.setPen(QPen(kAxis, 1));
    const GraphMixView &v = view_;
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
    plotStale_ = true;
    if (fedByRecords_)
        rebuildPlot();
    emit viewChanged();
    update();
}

void CGraphMix::setMode(int mode)
{
    mode_ = mode;
    cursor_ = {100, 100};
    selection_ = QRect();
    selecting_ = false;
    if (mode == ZoomMode || mode == AreaZoomMode)
        setCursor(ResourceCursor(170));
    else
        unsetCursor();
    update();
}

void CGraphMix::setCaption(const QString &caption)
{
    caption_ = caption;
    update();
}

void CGraphMix::setCursorPoint(const QPoint &p)
{
    const QRegion before = cursorArea();
    cursor_ = p;
    update(before | cursorArea());
}

QRegion CGraphMix::cursorArea() const
{
    if (mode_ != CursorMode)
        return {};
    const int w = view_.clientWidth, h = view_.clientHeight;
    const QPoint cursor = cursorPoint();
    const int cx = cursor.x(), cy = cursor.y();
    const QFontMetrics fm(font());
    // Texts may run past their boxes: the measured width, with a margin.
    const int rowHeight = std::max(20, fm.height()) + 4;
    const QString time = QString::fromStdString(GraphMixView::timeText(view_.timeAtX(cx)));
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
    if (view_.clientWidth <= 0 || view_.clientHeight <= 0)
        return cursor_;
    int x = cursor_.x(), y = cursor_.y();
    view_.clampCursor(x, y);
    return {x, y};
}

void CGraphMix::wholeDay()
{
    afterViewChange(view_.wholeDay());
}

void CGraphMix::scrollLeft()
{
    afterViewChange(view_.scrollLeft());
}

void CGraphMix::scrollRight()
{
    afterViewChange(view_.scrollRight());
}

void CGraphMix::zoomIn()
{
    afterViewChange(view_.zoomIn(cursorPoint().x()));
}

void CGraphMix::zoomOut()
{
    afterViewChange(view_.zoomOut(cursorPoint().x()));
}

void CGraphMix::zoomToSelection()
{
    if (selection_.isNull())
        return;
    afterViewChange(view_.zoomToSelection(selection_.left(), selection_.right()));
}

void CGraphMix::centreOn(int h, int m, int s)
{
    int x = 0, y = 0;
    if (!view_.centreOn(h * 3600 + m * 60 + s, x, y))
        return;
    setMode(CursorMode);
    cursor_ = {x, y};
    plotStale_ = true;
    if (fedByRecords_)
        rebuildPlot();
    emit viewChanged();
    update();
}

std::array<QString, CGraphMix::kChannels> CGraphMix::readOuts() const
{
    std::array<QString, kChannels> texts;
    for (int i = 0; i < kChannels; ++i) {
        const Channel &ch = channels_[size_t(i)];
        if (!ch.shown || !GraphMixView::hasScale(ch.largest, ch.smallest))
            continue;
        texts[size_t(i)] = QString::fromStdString(GraphMixView::valueText(
            view_.valueAtY(cursorPoint().y(), ch.largest, ch.smallest, ch.divisor)));
    }
    return texts;
}

void CGraphMix::paintCursor(QPainter &p)
{
    const int w = view_.clientWidth, h = view_.clientHeight;
    const QPoint cursor = cursorPoint();
    const int cx = cursor.x(), cy = cursor.y();
    p.setPen(QPen(kCursor, 1));
    p.drawLine(cx, 0, cx, h - 1);
    p.drawLine(0, cy, w - 1, cy);

    const QString time = QString::fromStdString(GraphMixView::timeText(view_.timeAtX(cx)));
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
        p.setPen(channels_[size_t(i)].colour);
        p.drawText(QRect(w - 1 - bw, top, bw, 20), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                   text);
    }
}

void CGraphMix::paintEvent(QPaintEvent *event)
{
    if (plotStale_)
        rebuildPlot();
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), plot_, r);

    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(QRect(5, 20, 10 * int(caption_.size()), 20), Qt::AlignCenter | Qt::TextSingleLine,
               caption_);

    if (mode_ == CursorMode)
        paintCursor(p);
    if (mode_ == AreaZoomMode && !selection_.isNull()) {
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(selection_.adjusted(0, 0, -1, -1));
    }
}

void CGraphMix::resizeEvent(QResizeEvent *event)
{
    const GraphMixView before = view_;
    view_.setClientSize(width(), height());
    // A cursor in view stays on its time and height; one placed before the
    // chart was shown keeps its point.
    if (isVisible()) {
        int x = cursor_.x(), y = cursor_.y();
        view_.cursorFrom(before, x, y);
        cursor_ = {x, y};
    }
    for (Channel &ch : channels_) {
        ch.layer = blankLayer(size());
        ch.dirty = QRect();
    }
    drawGrid();
    if (fedByRecords_)
        rebuildPlot();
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
    wheelRest_ += event->angleDelta().y();
    while (wheelRest_ >= 120 || wheelRest_ <= -120) {
        const bool forward = wheelRest_ > 0;
        wheelRest_ += forward ? -120 : 120;
        if (ctrlAlone) {
            cursor_ = event->position().toPoint();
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
        if (mode_ == CursorMode)
            setCursorPoint(event->position().toPoint());
        else if (mode_ == AreaZoomMode) {
            selecting_ = false;
            selection_ = QRect();
            update();
        }
    }
    QWidget::mousePressEvent(event);
}

void CGraphMix::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    setFocus(Qt::MouseFocusReason);
    if (!rect().contains(pos) && selecting_) {
        selecting_ = false;
        selection_ = QRect();
        update();
        return;
    }
    if (event->buttons() == Qt::LeftButton) {
        if (mode_ == CursorMode) {
            setCursorPoint(pos);
        } else if (mode_ == AreaZoomMode) {
            if (!selecting_) {
                selecting_ = true;
                anchor_ = pos;
            }
            selection_ = QRect(anchor_, pos).normalized();
            update();
        }
    }
}

void CGraphMix::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        if (mode_ == ZoomMode) {
            cursor_ = pos;
            zoomIn();
            update();
        } else if (mode_ == AreaZoomMode && selecting_) {
            zoomToSelection();
            selecting_ = false;
            selection_ = QRect();
            update();
        }
    } else if (event->button() == Qt::RightButton &&
               (mode_ == ZoomMode || mode_ == AreaZoomMode)) {
        cursor_ = pos;
        zoomOut();
        update();
    }
    QWidget::mouseReleaseEvent(event);
}

void CGraphMix::leaveEvent(QEvent *event)
{
    if (selecting_ && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        selecting_ = false;
        selection_ = QRect();
        update();
    }
    QWidget::leaveEvent(event);
}
