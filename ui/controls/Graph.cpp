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
    if (width() != w_ || height() != h_)
        rebuild();
}

int CGraph::levelOf(uint32_t a) const
{
    // Above 100 % the level rises past the top line; above 1000 % it would
    // leave the picture, which draws as a full column.
    const int64_t level = int64_t(h_) - int64_t(h_ - kTopLine) * int64_t(a) / int64_t(kFullScale);
    return int(std::max<int64_t>(level, -1));
}

unsigned CGraph::setValue(uint32_t value)
{
    AssertGuiThread(this);
    followSize();
    const uint32_t a = std::min(value, kValueLimit);
    empty_ = false;
    value_ = a;
    level_ = levelOf(a);
    return unsigned(uint64_t(a) * 100 / kFullScale);
}

void CGraph::reset()
{
    followSize();
    empty_ = true;
    level_ = h_;
}

void CGraph::start()
{
    timer_.start(kStepMs, this);
}

void CGraph::stop()
{
    timer_.stop();
}

QRgb CGraph::columnColour(int row) const
{
    // Red at the top, orange at the 100 % line, blue at the bottom.
    if (row < kTopLine)
        return qRgb(255, 103 * row / kTopLine, 0);
    const int span = std::max(h_ - kTopLine, 1);
    const int k = row - kTopLine;
    return qRgb(255 + (8 - 255) * k / span, 103 + (98 - 103) * k / span, 0 + 183 * k / span);
}

void CGraph::step()
{
    followSize();
    if (w_ < 1 || h_ < 1)
        return;
    for (int y = std::max(level_, 0); y < h_; ++y)
        reinterpret_cast<QRgb *>(strip_.scanLine(y))[w_ - 1] = columnColour(y);

    if (countdown_ > 0)
        --countdown_;
    if (countdown_ == 0) {
        countdown_ = std::max(w_ - 3, 1);
        if (w_ >= 3)
            for (int y = 0; y < h_; ++y)
                reinterpret_cast<QRgb *>(strip_.scanLine(y))[w_ - 3] = qRgb(255, 0, 0);
    }

    for (int y = 0; y < h_; ++y) {
        auto *line = reinterpret_cast<QRgb *>(strip_.scanLine(y));
        std::memmove(line, line + 1, size_t(w_) * sizeof(QRgb));
        line[w_] = kBackground.rgb();
    }
    compose();
    // The picture moves a pixel left: the screen moves what it shows, and
    // only the newest columns and the scale texts, which stay put, are drawn.
    scroll(-1, 0);
    update(QRect(w_ - 4, 0, 4, h_));
    update(labelArea_);
}

void CGraph::compose()
{
    display_ = strip_.copy(0, 0, std::max(w_, 1), std::max(h_, 1));
    labelArea_ = QRegion();
    QPainter p(&display_);
    p.setFont(font());
    auto line = [&](int y, const QColor &c, const QString &text) {
        const QRect box(QPoint(0, y - 15), QPoint(49, y - 1));
        const int flags = Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine;
        // The scale text sits on a plate of the background, so the trace
        // passing under it never hides it.
        QRect plate = p.boundingRect(box, flags, text).adjusted(0, 0, 2, 0);
        plate.setBottom(std::min(plate.bottom(), y - 2));
        p.fillRect(plate, kBackground);
        labelArea_ += plate.united(box).adjusted(-1, -1, 1, 1);
        p.setPen(QPen(c, 2));
        p.drawLine(0, y, w_, y);
        p.drawText(box, flags, text);
    };
    line(kTopLine, kLine100, QStringLiteral("100%"));
    line(y66_, kLine66, QStringLiteral("66%"));
}

void CGraph::rebuild()
{
    const QImage old = strip_;
    const int oldW = w_, oldH = h_;
    w_ = width();
    h_ = height();
    const int w = std::max(w_, 1), h = std::max(h_, 1);
    y66_ = (h_ - kTopLine) - (h_ - kTopLine) * 66 / 100 + kTopLine;
    level_ = empty_ ? h_ : levelOf(value_);
    strip_ = QImage(w + 1, h, QImage::Format_RGB32);
    strip_.fill(kBackground);

    // The strip is the only record of the past load: a new size keeps its
    // newest columns on the right, the rows above the 100 % line as they
    // were and the rows below stretched to the new height, so every level
    // keeps its per cent.
    const int keep = std::min(oldW, w_);
    if (!old.isNull() && keep > 0 && oldH > 0 && h_ > 0) {
        for (int y = 0; y < h_; ++y) {
            int from = y;
            if (y >= kTopLine && oldH > kTopLine && h_ > kTopLine)
                from = kTopLine + (y - kTopLine) * (oldH - kTopLine) / (h_ - kTopLine);
            else if (oldH <= kTopLine || h_ <= kTopLine)
                from = y * oldH / h_;
            from = std::clamp(from, 0, oldH - 1);
            std::memcpy(reinterpret_cast<QRgb *>(strip_.scanLine(y)) + (w_ - keep),
                        reinterpret_cast<const QRgb *>(old.constScanLine(from)) + (oldW - keep),
                        size_t(keep) * sizeof(QRgb));
        }
        countdown_ = std::min(countdown_, std::max(w_ - 3, 0));
    } else {
        countdown_ = 0;
    }
    compose();
}

void CGraph::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), display_, r);
}

void CGraph::resizeEvent(QResizeEvent *event)
{
    followSize();
    QWidget::resizeEvent(event);
}

void CGraph::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer_.timerId())
        step();
    else
        QWidget::timerEvent(event);
}
