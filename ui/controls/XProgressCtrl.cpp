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
    if (upper == upper_)
        return;
    lower_ = lower;
    upper_ = upper;
    redrawFactor_ = redrawFactor;
    rangeSet_ = true;
    scale_ = emptyRange() ? 0.0f : float(redrawFactor) * float(width()) / float(upper - lower);
    redraw();
    update();
}

void CXProgressCtrl::setPos(int position)
{
    AssertGuiThread(this);
    if (position == pos_)
        return;
    pos_ = position;
    // Values arrive several times a second: only the columns that changed
    // are drawn again.
    const QImage before = image_;
    redraw();
    update(changedColumns(before, image_));
}

void CXProgressCtrl::setMarkers(int high, int low)
{
    AssertGuiThread(this);
    if (high == high_ && low == low_)
        return;
    high_ = high;
    low_ = low;
    markerScale_ = scale_;
    markerWidth_ = rangeSet_ ? width() : 0;
    highX_ = int(float(high) * markerScale_);
    lowX_ = int(float(low) * markerScale_);
    redraw();
    update();
}

void CXProgressCtrl::setBackgroundColor(const QColor &c)
{
    back_ = c;
    redraw();
    update();
}

void CXProgressCtrl::setNormalColor(const QColor &c)
{
    normal_ = c;
    redraw();
    update();
}

void CXProgressCtrl::setZoneColors(const QColor &low, const QColor &high)
{
    lowZone_ = low;
    highZone_ = high;
    redraw();
    update();
}

void CXProgressCtrl::setMarkerColors(const QColor &low, const QColor &high)
{
    lowLine_ = low;
    highLine_ = high;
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
    if (!rangeSet_ || emptyRange() || width() <= 0)
        return;
    scale_ = float(redrawFactor_) * float(width()) / float(upper_ - lower_);
    if (markerWidth_ > 0 && markerWidth_ != width()) {
        markerScale_ = markerScale_ * float(width()) / float(markerWidth_);
        highX_ = int(float(high_) * markerScale_);
        lowX_ = int(float(low_) * markerScale_);
    }
    markerWidth_ = width();
}

void CXProgressCtrl::redraw()
{
    followWidth();
    const QSize sz = size().expandedTo({1, 1});
    if (image_.size() != sz)
        image_ = QImage(sz, QImage::Format_RGB32);
    image_.fill(back_);

    if (!emptyRange()) {
        const int fillEnd = int(float(pos_) * scale_);
        const bool hasH = high_ != 0, hasL = low_ != 0;
        if (hasH && !hasL && pos_ > high_) {
            fillGradient(image_, 0, highX_, normal_);
            fillGradient(image_, highX_ + 1, fillEnd, highZone_);
        } else {
            QColor fill = normal_;
            if (hasL && pos_ <= low_)
                fill = lowZone_;
            else if (hasH && hasL && pos_ > high_)
                fill = highZone_;
            fillGradient(image_, 0, fillEnd, fill);
        }
        QPainter p(&image_);
        if (hasL) {
            p.setPen(lowLine_);
            p.drawLine(lowX_, 0, lowX_, image_.height() - 1);
        }
        if (hasH) {
            p.setPen(highLine_);
            p.drawLine(highX_, 0, highX_, image_.height() - 1);
        }
    }
    QPainter p(&image_);
    DrawSunkenEdge(p, image_.rect());
}

void CXProgressCtrl::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect r = event->rect();
    p.drawImage(r.topLeft(), image_, r);
}

void CXProgressCtrl::resizeEvent(QResizeEvent *event)
{
    redraw();
    QWidget::resizeEvent(event);
}
