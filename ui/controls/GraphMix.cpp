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
    view_.setClientSize(width(), height());
    for (Channel &ch : channels_)
        ch.layer = blankLayer(size());
    drawAxes();
    setMode(ZoomMode);
}

CGraphMix::Channel *CGraphMix::channel(int k)
{
    return k >= 1 && k <= kChannels ? &channels_[size_t(k - 1)] : nullptr;
}

void CGraphMix::setChannelColor(int k, const QColor &c)
{
    if (Channel *ch = channel(k); ch && ch->colour != c) {
        ch->colour = c;
        if (fedByRecords_)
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
    if (fedByRecords_)
        drawChannelsFromRecords();
    update();
}

void CGraphMix::setSmallest(const std::array<int32_t, kChannels> &values)
{
    for (int i = 0; i < kChannels; ++i)
        channels_[size_t(i)].smallest = values[size_t(i)];
    if (fedByRecords_)
        drawChannelsFromRecords();
    update();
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
    drawChannelsFromRecords();
    update();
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
    if (at.x() > view_.plotLeft && at.x() < view_.plotRight)
        plotLine(ch->layer, ch->dirty, ch->last, at, qPremultiply(colour.rgba()));
    ch->last = at;
}

void CGraphMix::drawChannelsFromRecords()
{
    clearLayers();
    if (records_.empty())
        return;
    // x depends on the time only: computed once for all channels.
    std::vector<int> xs(records_.size());
    for (size_t i = 0; i < records_.size(); ++i)
        xs[i] = view_.xOfTime(records_[i].time);
    for (int k = 0; k < kChannels; ++k)
        drawChannelFromRecords(channels_[size_t(k)], k, xs);
}

void CGraphMix::drawChannelFromRecords(Channel &ch, int index, const std::vector<int> &xs)
{
    if (!GraphMixView::hasScale(ch.largest, ch.smallest))
        return;
    const QRgb colour = qPremultiply(ch.colour.rgba());
    // yOfValue with its per-channel parts taken out of the loop; the 32-bit
    // division serves every ordinary value and gives the same quotient.
    const int64_t span = std::abs(int64_t(ch.smallest)) + int64_t(ch.largest);
    const int64_t h = view_.plotHeight();
    const int base = view_.plotBottom - int(h * std::abs(int64_t(ch.smallest)) / span);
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
    for (size_t i = 0; i < records_.size(); ++i) {
        const Record &r = records_[i];
        const int x = xs[i];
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

void CGraphMix::drawAxes()
{
    axes_ = QImage(size().expandedTo({1, 1}), QImage::Format_RGB32);
    axes_.fill(kBackground);
    QPainter p(&axes_);
    p.setFont(font());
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
    if (fedByRecords_)
        drawChannelsFromRecords();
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
    cursor_ = p;
    update();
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
    drawAxes();
    if (fedByRecords_)
        drawChannelsFromRecords();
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

void CGraphMix::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, axes_);
    for (const Channel &ch : channels_)
        if (ch.shown && !ch.dirty.isEmpty())
            p.drawImage(ch.dirty.topLeft(), ch.layer, ch.dirty);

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
    drawAxes();
    if (fedByRecords_)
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
