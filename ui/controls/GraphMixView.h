// Where things are on the history chart, apart from any painting: the plot
// inside the client area, the time of day to x and back, raw values to y and
// back, the tick labels, and the navigation rules (scroll, zoom, zoom to a
// selection, centring). Plain C++ so it is tested as a table of cases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

struct GraphMixView {
    static constexpr int kDay = 86400;
    static constexpr int kXDivisions = 60;
    static constexpr int kYDivisions = 10;
    static constexpr double kZoomStep = 1.3;
    static constexpr double kMinZoomSpan = 78; // zoom in stops at this span
    static constexpr int kMinSelection = 60;   // narrower selections widen to this

    int clientWidth = 0, clientHeight = 0;
    int plotLeft = 20, plotTop = 10, plotRight = 20, plotBottom = 10;
    int divWidth = 1, divHeight = 1;
    double start = 0, end = kDay; // the view, seconds of the day
    float secPerDiv = 1440.0f;    // (whole end - whole start) / 60

    // Plot = client moved in 20 px left, 10 top, 10 right, 20 bottom.
    void setClientSize(int width, int height);
    void updateSecPerDiv();
    int wholeStart() const { return int(start); }
    int wholeEnd() const { return int(end); }
    int plotHeight() const { return kYDivisions * divHeight; }

    // x of a point at time t (earlier than the view start counts as the start).
    // Inline: the chart asks it a dozen times per pixel column.
    int xOfTime(double t) const
    {
        if (t < start)
            t = wholeStart();
        if (secPerDiv <= 0.0f)
            return plotLeft;
        const double x = (t - wholeStart()) / double(secPerDiv) * divWidth + plotLeft;
        return int(std::clamp(x, -1e9, 1e9));
    }
    // Time under x; negative left of the plot.
    double timeAtX(int x) const;
    int clampX(int x) const;
    // End of the time axis: 60 division widths right of the plot's left.
    int axisRight() const { return plotLeft + kXDivisions * divWidth; }

    // The cursor kept on the axes: x on the time axis, y on the value axis.
    void clampCursor(int &x, int &y) const;
    // Moves a cursor placed on `before` to where it stands on this view: the
    // same time of day and the same height on the value axis, then clamped.
    void cursorFrom(const GraphMixView &before, int &x, int &y) const;

    // A channel with both range ends 0 has no scale: nothing drawn, no read-out.
    static bool hasScale(int32_t largest, int32_t smallest) { return largest != 0 || smallest != 0; }
    int yOfValue(int64_t raw, int32_t largest, int32_t smallest) const;
    // The value at y in display units (raw / divisor).
    double valueAtY(int y, int32_t largest, int32_t smallest, double divisor) const;

    // Label of time tick i (0..60): "HH:MMчас" for spans of an hour or more,
    // else "MM:SSмин". UTF-8.
    std::string tickLabel(int i) const;
    bool labelsInHours() const { return wholeEnd() - wholeStart() >= 3600; }
    // "HH:MM:SS" of the cursor time; "00:00:00" when negative.
    static std::string timeText(double t);
    // "%.2f" below 1, else "%.1f"; always with a point.
    static std::string valueText(double v);

    // Navigation; each returns true when the view changed.
    bool wholeDay();
    bool scrollLeft();
    bool scrollRight();
    bool zoomIn(int cursorX);
    bool zoomOut(int cursorX);
    bool zoomToSelection(int leftX, int rightX);
    // Centres the view on t (0..86400) and gives the cursor position there.
    bool centreOn(int t, int &cursorX, int &cursorY);
    // Shows [from, to] within the day, widened about its middle to kMinZoomSpan.
    bool showSpan(double from, double to);

private:
    int zoomPercent(int cursorX) const;
};
