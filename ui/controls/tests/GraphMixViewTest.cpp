#include "GraphMixView.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

struct QPointLike {
    int x, y;
};

// 640 x 330 client: plot 20..630 x 10..310, divisions 10 x 30 px.
GraphMixView makeView(double start = 0, double end = 86400)
{
    GraphMixView v;
    v.setClientSize(640, 330);
    v.start = start;
    v.end = end;
    v.updateSecPerDiv();
    return v;
}

TEST(ChartView, GeometryOfThePlot)
{
    const GraphMixView v = makeView();
    EXPECT_EQ(v.plotLeft, 20);
    EXPECT_EQ(v.plotRight, 630);
    EXPECT_EQ(v.plotTop, 10);
    EXPECT_EQ(v.plotBottom, 310);
    EXPECT_EQ(v.divWidth, 10);
    EXPECT_EQ(v.divHeight, 30);
    EXPECT_FLOAT_EQ(v.secPerDiv, 1440.0f);
    EXPECT_EQ(v.xOfTime(0), 20);
    EXPECT_EQ(v.xOfTime(43200), 320);
    EXPECT_EQ(v.xOfTime(86400), 620);
    EXPECT_DOUBLE_EQ(v.timeAtX(320), 43200);
}

struct NavCase {
    const char *name;
    double start, end;
    std::function<bool(GraphMixView &)> op;
    bool changed;
    double wantStart, wantEnd;
};

void PrintTo(const NavCase &c, std::ostream *os)
{
    *os << c.name;
}

const double kCut = 86400 - 86400 / 1.3;

const NavCase kNavCases[] = {
    {"WholeDayScrollLeftDoesNothing", 0, 86400, [](auto &v) { return v.scrollLeft(); }, false, 0, 86400},
    {"WholeDayScrollRightDoesNothing", 0, 86400, [](auto &v) { return v.scrollRight(); }, false, 0, 86400},
    {"WholeDayZoomOutDoesNothing", 0, 86400, [](auto &v) { return v.zoomOut(320); }, false, 0, 86400},
    {"ZoomInAtLeftEdgeKeepsStart", 0, 86400, [](auto &v) { return v.zoomIn(20); }, true, 0, 86400 - kCut},
    {"ZoomInLeftOfPlotCountsAsEdge", 0, 86400, [](auto &v) { return v.zoomIn(-50); }, true, 0, 86400 - kCut},
    {"ZoomInAtRightEdgeKeepsEnd", 0, 86400, [](auto &v) { return v.zoomIn(620); }, true, kCut, 86400},
    {"ZoomInAtMiddle", 0, 86400, [](auto &v) { return v.zoomIn(320); }, true, kCut / 2, 86400 - kCut / 2},
    {"ZoomInStopsAt78Seconds", 1000, 1078, [](auto &v) { return v.zoomIn(320); }, false, 1000, 1078},
    {"ZoomInJustAbove78", 1000, 1079, [](auto &v) { return v.zoomIn(20); }, true, 1000, 1079 - (79 - 79 / 1.3)},
    {"ZoomOutCappedAtDayEnd", 80000, 86000, [](auto &v) { return v.zoomOut(20); }, true, 80000, 86400},
    {"ZoomOutCappedAtMidnight", 100, 6100, [](auto &v) { return v.zoomOut(620); }, true, 0, 6100},
    // 1440 s view: 24 s per division, three divisions = 72 s.
    {"ScrollLeftByADivision", 3000, 4440, [](auto &v) { return v.scrollLeft(); }, true, 2976, 4416},
    {"ScrollLeftNearMidnightBySecond", 50, 1490, [](auto &v) { return v.scrollLeft(); }, true, 49, 1489},
    {"ScrollLeftNeverBeforeMidnight", 0.5, 1440.5, [](auto &v) { return v.scrollLeft(); }, true, 0, 1440},
    {"ScrollRightByADivision", 3000, 4440, [](auto &v) { return v.scrollRight(); }, true, 3024, 4464},
    {"ScrollRightNearDayEndBySecond", 84900, 86340, [](auto &v) { return v.scrollRight(); }, true, 84901, 86341},
    {"ScrollRightNeverPastDayEnd", 84959.5, 86399.5, [](auto &v) { return v.scrollRight(); }, true, 84960, 86400},
    {"WholeDay", 100, 200, [](auto &v) { return v.wholeDay(); }, true, 0, 86400},
    // Whole day: 144 s per pixel.
    {"SelectionToView", 0, 86400, [](auto &v) { return v.zoomToSelection(120, 220); }, true, 14400, 28800},
    {"SelectionReversed", 0, 86400, [](auto &v) { return v.zoomToSelection(220, 120); }, true, 14400, 28800},
    {"NarrowSelectionWidenedTo60", 0, 86400, [](auto &v) { return v.zoomToSelection(320, 320); }, true, 43170, 43230},
    {"NarrowSelectionAtDayEndWidensOnlyDown", 0, 86400, [](auto &v) { return v.zoomToSelection(700, 700); }, true,
     86370, 86400},
    {"NarrowSelectionAtMidnightStaysAfterIt", 0, 86400, [](auto &v) { return v.zoomToSelection(0, 20); }, true, 0, 30},
};

class ChartNavigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(ChartNavigation, MovesTheViewByTheRules)
{
    const NavCase &c = GetParam();
    GraphMixView v = makeView(c.start, c.end);
    EXPECT_EQ(c.op(v), c.changed);
    EXPECT_NEAR(v.start, c.wantStart, 1e-6);
    EXPECT_NEAR(v.end, c.wantEnd, 1e-6);
    EXPECT_FLOAT_EQ(v.secPerDiv, float(int(v.end) - int(v.start)) / 60.0f);
}

INSTANTIATE_TEST_SUITE_P(Rules, ChartNavigation, ::testing::ValuesIn(kNavCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(ChartView, RepeatedZoomEndsBetween60And78SecondsAndZoomOutReturnsToTheDay)
{
    GraphMixView v = makeView();
    int steps = 0;
    while (v.zoomIn(400) && ++steps < 1000) {}
    EXPECT_LE(v.end - v.start, 78);
    EXPECT_GT(v.end - v.start, 60);
    steps = 0;
    while (v.zoomOut(400) && ++steps < 1000) {}
    EXPECT_EQ(v.start, 0);
    EXPECT_EQ(v.end, 86400);
}

TEST(ChartView, TickLabelsInHoursOrMinutes)
{
    const struct {
        double start, end;
        int tick;
        const char *label;
    } cases[] = {
        {0, 86400, 0, "00:00час"},      {0, 86400, 10, "04:00час"},         {0, 86400, 60, "24:00час"},
        {28800, 32400, 0, "08:00час"},  {28800, 32400, 30, "08:30час"},     {28800, 30600, 0, "00:00мин"},
        {28800, 30600, 10, "05:00мин"}, {28830.7, 28950.2, 60, "02:30мин"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(makeView(c.start, c.end).tickLabel(c.tick), c.label) << c.start << ".." << c.end;
}

TEST(ChartView, CursorTimeAndValueReadOuts)
{
    const GraphMixView v = makeView();
    EXPECT_EQ(GraphMixView::timeText(v.timeAtX(5)), "00:00:00");
    EXPECT_EQ(GraphMixView::timeText(3725.5), "01:02:05");
    EXPECT_EQ(GraphMixView::timeText(v.timeAtX(320)), "12:00:00");

    // Smallest -50, largest 150, divisor 10; three divisions above the bottom.
    const int y3 = v.plotBottom - 3 * v.divHeight;
    EXPECT_DOUBLE_EQ(v.valueAtY(y3, 150, -50, 10), 1.0);
    EXPECT_EQ(GraphMixView::valueText(v.valueAtY(y3, 150, -50, 10)), "1.0");
    EXPECT_EQ(GraphMixView::valueText(v.valueAtY(v.plotBottom, 150, -50, 10)), "-5.00");
    EXPECT_EQ(GraphMixView::valueText(v.valueAtY(v.plotTop, 150, -50, 10)), "15.0");
    EXPECT_EQ(GraphMixView::valueText(0.456), "0.46");
    EXPECT_EQ(GraphMixView::valueText(1234.56), "1234.6");

    // Rounded as "%.2f" / "%.1f" round: exact halves go to the even digit.
    const std::pair<double, const char *> texts[] = {
        {0.125, "0.12"}, {0.375, "0.38"}, {2.25, "2.2"}, {2.75, "2.8"}, {-0.001, "-0.00"}, {-7.5, "-7.50"},
    };
    for (const auto &[value, text] : texts)
        EXPECT_EQ(GraphMixView::valueText(value), text) << value;

    // Worked in single precision: 105 over 10 divisions, one division up,
    // divisor 10 is 1.05f, just below 1.05.
    EXPECT_EQ(GraphMixView::valueText(v.valueAtY(v.plotBottom - v.divHeight, 105, 0, 10)), "1.0");
}

TEST(ChartView, ValuesToHeights)
{
    const GraphMixView v = makeView();
    EXPECT_EQ(v.yOfValue(0, 150, -50), 310 - 75);
    EXPECT_EQ(v.yOfValue(150, 150, -50), 10);
    EXPECT_EQ(v.yOfValue(-50, 150, -50), 310);
    EXPECT_EQ(v.yOfValue(2000000000, 2000000000, 0), 10) << "no overflow on large values";
    EXPECT_FALSE(GraphMixView::hasScale(0, 0));
    EXPECT_TRUE(GraphMixView::hasScale(0, -5));
}

TEST(ChartView, CentringPutsTheCursorOnTheTime)
{
    GraphMixView v = makeView(0, 3600);
    int x = 0, y = 0;
    ASSERT_TRUE(v.centreOn(43200, x, y));
    EXPECT_EQ(v.start, 41400);
    EXPECT_EQ(v.end, 45000);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 150);

    ASSERT_TRUE(v.centreOn(600, x, y));
    EXPECT_EQ(v.start, 0);
    EXPECT_EQ(v.end, 2400);
    EXPECT_EQ(x, 20 + 600 * 10 / 40);
    EXPECT_FALSE(v.centreOn(86401, x, y));
    EXPECT_FALSE(v.centreOn(-1, x, y));
}

TEST(ChartView, CursorStaysOnTheAxes)
{
    // 640 x 330: the time axis runs 20..620, the value axis 10..310.
    const struct {
        const char *name;
        QPointLike in, out;
    } cases[] = {
        {"inside", {300, 100}, {300, 100}},        {"past the end of the time axis", {625, 100}, {620, 100}},
        {"left of the plot", {5, 100}, {20, 100}}, {"below the plot", {300, 325}, {300, 310}},
        {"above the plot", {300, 2}, {300, 10}},   {"far off both ways", {5000, -70}, {620, 10}},
    };
    const GraphMixView v = makeView();
    for (const auto &c : cases) {
        int x = c.in.x, y = c.in.y;
        v.clampCursor(x, y);
        EXPECT_EQ(x, c.out.x) << c.name;
        EXPECT_EQ(y, c.out.y) << c.name;
        EXPECT_LE(v.timeAtX(x), 86400) << c.name;
    }
}

TEST(ChartView, CursorKeepsItsTimeAndHeightWhenTheChartIsResized)
{
    // Before: 1000 x 430, divisions 16 x 40 px, time axis 20..980, value
    // axis 10..410. After: 640 x 330 (axis 20..620, 10..310).
    const struct {
        const char *name;
        QPointLike before, after;
    } cases[] = {
        {"noon at half height", {500, 210}, {320, 160}},
        {"the end of the day", {980, 410}, {620, 310}},
        {"past the end of the axis", {995, 10}, {620, 10}},
        {"midnight at the top", {20, 10}, {20, 10}},
    };
    GraphMixView before;
    before.setClientSize(1000, 430);
    const GraphMixView after = makeView();
    for (const auto &c : cases) {
        int x = c.before.x, y = c.before.y;
        after.cursorFrom(before, x, y);
        EXPECT_EQ(x, c.after.x) << c.name;
        EXPECT_EQ(y, c.after.y) << c.name;
    }
    // Growing back puts it where it was.
    int x = 320, y = 160;
    before.cursorFrom(after, x, y);
    EXPECT_EQ(x, 500);
    EXPECT_EQ(y, 210);
}

TEST(ChartView, PointsBeforeTheViewStartSitOnTheLeftEdge)
{
    const GraphMixView v = makeView(3600, 7200);
    EXPECT_EQ(v.xOfTime(10), v.plotLeft);
    EXPECT_EQ(v.xOfTime(3600), v.plotLeft);
    EXPECT_EQ(v.xOfTime(5400), 320);
}

} // namespace

namespace {

// A stretch of the day is shown as it is, or widened about its middle to the
// least span, never past either end of the day.
TEST(ChartView, ShowSpanWidensShortStretchesWithinTheDay)
{
    const struct {
        double from, to, start, end;
        bool changed;
    } kCases[] = {
        {36000, 36600, 36000, 36600, true},
        {36000.5, 36030.5, 35976.5, 36054.5, true},
        {0, 10, 0, 78, true},
        {86395, 86400, 86322, 86400, true},
        {100, 50, 0, 86400, false},
    };
    for (const auto &c : kCases) {
        GraphMixView v = makeView();
        EXPECT_EQ(v.showSpan(c.from, c.to), c.changed) << c.from;
        EXPECT_DOUBLE_EQ(v.start, c.start) << c.from;
        EXPECT_DOUBLE_EQ(v.end, c.end) << c.from;
        if (c.changed) {
            EXPECT_LE(v.xOfTime(c.from), v.xOfTime(c.to));
        }
    }
}

} // namespace
