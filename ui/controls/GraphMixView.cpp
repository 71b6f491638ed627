#include "GraphMixView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

void GraphMixView::setClientSize(int width, int height)
{
    clientWidth = std::max(width, 0);
    clientHeight = std::max(height, 0);
    plotLeft = 20;
    plotTop = 10;
    plotRight = std::max(clientWidth - 10, plotLeft);
    plotBottom = std::max(clientHeight - 20, plotTop);
    // A division of at least a pixel keeps the mapping finite on tiny areas.
    divWidth = std::max((plotRight - plotLeft) / kXDivisions, 1);
    divHeight = std::max((plotBottom - plotTop) / kYDivisions, 1);
    updateSecPerDiv();
}

void GraphMixView::updateSecPerDiv()
{
    secPerDiv = float(wholeEnd() - wholeStart()) / float(kXDivisions);
}

double GraphMixView::timeAtX(int x) const
{
    return double(x - plotLeft) / divWidth * double(secPerDiv) + wholeStart();
}

int GraphMixView::clampX(int x) const
{
    return std::clamp(x, plotLeft, plotRight);
}

void GraphMixView::clampCursor(int &x, int &y) const
{
    x = std::clamp(x, plotLeft, std::max(axisRight(), plotLeft));
    y = std::clamp(y, std::min(plotBottom - plotHeight(), plotBottom), plotBottom);
}

void GraphMixView::cursorFrom(const GraphMixView &before, int &x, int &y) const
{
    if (before.clientWidth > 0 && before.clientHeight > 0) {
        before.clampCursor(x, y);
        x = xOfTime(std::max(before.timeAtX(x), 0.0));
        const int64_t above = int64_t(before.plotBottom) - y;
        y = int(plotBottom - above * plotHeight() / std::max(before.plotHeight(), 1));
    }
    clampCursor(x, y);
}

int GraphMixView::yOfValue(int64_t raw, int32_t largest, int32_t smallest) const
{
    const int64_t span = std::abs(int64_t(smallest)) + int64_t(largest);
    if (span == 0)
        return plotBottom;
    const int64_t h = plotHeight();
    const int64_t zero = h * std::abs(int64_t(smallest)) / span;
    const int64_t y = plotBottom - zero - h * raw / span;
    return int(std::clamp<int64_t>(y, -1000000, 1000000));
}

double GraphMixView::valueAtY(int y, int32_t largest, int32_t smallest, double divisor) const
{
    // Single precision, as the read-out is formatted from a float.
    const float d = float(plotBottom - y) / float(divHeight);
    const float lo = float(std::abs(int64_t(smallest)));
    const float span = float(std::abs(int64_t(smallest)) + int64_t(largest));
    const float v = d * span / float(kYDivisions) - lo;
    return divisor != 0 ? double(v / float(divisor)) : double(v);
}

std::string GraphMixView::tickLabel(int i) const
{
    const float t = float(wholeEnd() - wholeStart()) * float(i) / float(kXDivisions) + float(wholeStart());
    const int hours = int(t / 3600.0f);
    const int minutes = int((t - float(hours) * 3600.0f) / 60.0f);
    const int seconds = int(t - float(hours) * 3600.0f - float(minutes) * 60.0f);
    char buf[32];
    if (labelsInHours())
        std::snprintf(buf, sizeof buf, "%.2d:%.2d\xD1\x87\xD0\xB0\xD1\x81", hours, minutes); // час
    else
        std::snprintf(buf, sizeof buf, "%.2d:%.2d\xD0\xBC\xD0\xB8\xD0\xBD", minutes, seconds); // мин
    return buf;
}

std::string GraphMixView::timeText(double t)
{
    if (t < 0)
        return "00:00:00";
    const int whole = int(t);
    const int h = whole / 3600, m = whole % 3600 / 60, s = whole % 60;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", h, m, s);
    return buf;
}

std::string GraphMixView::valueText(double v)
{
    // to_chars rounds exactly as printf does, but never takes the user's
    // decimal comma.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, v < 1 ? 2 : 1);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
}

bool GraphMixView::wholeDay()
{
    const bool changed = start != 0 || end != kDay;
    start = 0;
    end = kDay;
    updateSecPerDiv();
    return changed;
}

bool GraphMixView::scrollLeft()
{
    if (start <= 0)
        return false;
    // A start within the last second moves only to 0: the view never begins
    // before midnight.
    const double step = start > 3 * double(secPerDiv) ? double(secPerDiv) : std::min(1.0, start);
    start -= step;
    end -= step;
    updateSecPerDiv();
    return true;
}

bool GraphMixView::scrollRight()
{
    if (end >= kDay)
        return false;
    const double step = end < kDay - 3 * double(secPerDiv) ? double(secPerDiv) : std::min(1.0, kDay - end);
    start += step;
    end += step;
    updateSecPerDiv();
    return true;
}

int GraphMixView::zoomPercent(int cursorX) const
{
    const int p = (clampX(cursorX) - plotLeft) * 100 / (kXDivisions * divWidth);
    // The plot may be a few pixels wider than its 60 divisions.
    return std::clamp(p, 0, 100);
}

bool GraphMixView::zoomIn(int cursorX)
{
    const double span = end - start;
    if (span <= kMinZoomSpan)
        return false;
    const int p = zoomPercent(cursorX);
    const double cut = span - span / kZoomStep;
    end -= (100 - p) * cut / 100;
    start += p * cut / 100;
    updateSecPerDiv();
    return true;
}

bool GraphMixView::zoomOut(int cursorX)
{
    const double span = end - start;
    if (span >= kDay)
        return false;
    const int p = zoomPercent(cursorX);
    const double growth = span * kZoomStep - span;
    end = std::min(end + (100 - p) * growth / 100, double(kDay));
    start = std::max(start - p * growth / 100, 0.0);
    updateSecPerDiv();
    return true;
}

bool GraphMixView::zoomToSelection(int leftX, int rightX)
{
    if (leftX > rightX)
        std::swap(leftX, rightX);
    leftX = clampX(leftX);
    rightX = clampX(rightX);
    // The plot may run a few pixels past its 60 divisions: keep both ends in the day.
    int from = std::clamp(int(double(leftX - plotLeft) / divWidth * double(secPerDiv) + start), 0, kDay);
    int to = std::clamp(int(double(rightX - plotLeft) / divWidth * double(secPerDiv) + start), 0, kDay);
    if (to - from < kMinSelection) {
        const int half = (kMinSelection - (to - from)) / 2;
        from = std::max(from - half, 0);
        if (to + half <= kDay)
            to += half;
    }
    if (to <= from)
        return false;
    start = from;
    end = to;
    updateSecPerDiv();
    return true;
}

bool GraphMixView::showSpan(double from, double to)
{
    from = std::clamp(from, 0.0, double(kDay));
    to = std::clamp(to, 0.0, double(kDay));
    if (!(to >= from))
        return false;
    if (to - from < kMinZoomSpan) {
        const double middle = (from + to) / 2;
        from = std::max(0.0, middle - kMinZoomSpan / 2);
        to = std::min(double(kDay), from + kMinZoomSpan);
        from = std::max(0.0, to - kMinZoomSpan);
    }
    start = from;
    end = to;
    updateSecPerDiv();
    return true;
}

bool GraphMixView::centreOn(int t, int &cursorX, int &cursorY)
{
    if (t < 0 || t > kDay)
        return false;
    const double half = (end - start) / 2;
    start = std::max(t - half, 0.0);
    end = std::min(t + half, double(kDay));
    updateSecPerDiv();
    cursorX = secPerDiv > 0 ? int((t - start) * divWidth / double(secPerDiv) + plotLeft) : plotLeft;
    cursorY = plotHeight() / 2;
    return true;
}
