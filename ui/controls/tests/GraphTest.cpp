#include "Graph.h"

#include <QPaintEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct LevelCase {
    uint32_t value;
    int level; // chart 50 x 120: 90 px from the 100 % line to the bottom
    unsigned percent;
};

TEST(HeatingChart, LevelAndPercentOfTheThermalValue)
{
    const LevelCase cases[] = {
        {0, 120, 0},
        {550000, 75, 50},
        {1100000, 30, 100},          // on the 100 % line
        {11000000, 120 - 900, 1000}, // far above: the whole column
        {20000000, 120 - 900, 1000}, // limited to 11000000
    };
    CGraph g;
    g.resize(50, 120);
    for (const LevelCase &c : cases) {
        EXPECT_EQ(g.setValue(c.value), c.percent) << c.value;
        EXPECT_EQ(std::max(g.level(), -1), std::max(c.level, -1)) << c.value;
    }
    g.reset();
    EXPECT_EQ(g.level(), 120);
    EXPECT_EQ(g.line66(), 61); // 90 - 90 * 66 / 100 + 30
}

QColor at(const CGraph &g, int x, int y)
{
    return QColor(g.displayImage().pixel(x, y));
}

TEST(HeatingChart, StepAddsAColumnOnTheRightAndMovesLeft)
{
    CGraph g;
    g.resize(50, 120);
    const QColor background(232, 232, 206);
    g.setValue(1100000);
    g.step();
    // The new column lands at W - 2 after the move; from the level down it
    // runs from orange towards blue.
    EXPECT_EQ(at(g, 48, 20), background) << "above the level";
    EXPECT_EQ(at(g, 48, 40), QColor(228, 103, 20));
    EXPECT_EQ(at(g, 48, 119), QColor(11, 99, 180));
    EXPECT_EQ(at(g, 47, 40), background);
    // The first step draws a red marker line at W - 3, now at W - 4.
    EXPECT_EQ(at(g, 46, 5), QColor(255, 0, 0));

    g.setValue(2200000); // 200 %: the column reaches the top, red there
    g.step();
    EXPECT_EQ(at(g, 48, 0), QColor(255, 0, 0));
    EXPECT_EQ(at(g, 48, 10), QColor(255, 34, 0));
    EXPECT_EQ(at(g, 47, 40), QColor(228, 103, 20)) << "previous column moved left";

    g.reset();
    g.step();
    EXPECT_EQ(at(g, 48, 100), background) << "an empty level adds an empty column";
}

TEST(HeatingChart, LevelLinesAreDrawnFromTheStart)
{
    CGraph g;
    g.resize(50, 120);
    g.step();
    EXPECT_EQ(at(g, 49, 30), QColor(152, 0, 3));
    EXPECT_EQ(at(g, 49, 61), QColor(18, 0, 191));
}

struct ResizeCase {
    const char *name;
    QSize size;
};

TEST(HeatingChart, ResizeKeepsTheTraceAtItsPerCent)
{
    const QColor background(232, 232, 206);
    const ResizeCase cases[] = {
        {"wider", {80, 120}},
        {"narrower", {30, 120}},
        {"taller", {50, 200}},
        {"shorter", {50, 80}},
    };
    for (const ResizeCase &c : cases) {
        CGraph g;
        g.resize(50, 120);
        g.setValue(1100000); // 100 %: from the top line down
        for (int i = 0; i < 10; ++i)
            g.step();
        g.resize(c.size);
        g.setValue(1100000); // the next poll's value, as the window sends it
        const int w = c.size.width(), h = c.size.height();
        EXPECT_EQ(g.level(), CGraph::kTopLine) << c.name;
        EXPECT_EQ(g.displayImage().size(), c.size) << c.name;
        // The ten newest columns are still on the right, from the 100 % line down.
        // (Rows clear of the scale texts, which a narrow chart runs under.)
        const int between = (h + g.line66()) / 2;
        for (int x : {w - 2, w - 11}) {
            EXPECT_EQ(at(g, x, 5), background) << c.name << " x " << x;
            EXPECT_NE(at(g, x, between), background) << c.name << " x " << x;
            EXPECT_NE(at(g, x, h - 1), background) << c.name << " x " << x;
        }
        EXPECT_EQ(at(g, w - 14, h - 1), background) << c.name << " older than the trace";
    }
}

TEST(HeatingChart, ScaleTextsStayReadableOverTheTrace)
{
    // The same chart with and without a full trace under the scale texts:
    // each text and the space around its letters look the same.
    CGraph full, empty;
    for (CGraph *g : {&full, &empty})
        g->resize(200, 120);
    full.setValue(2200000);
    empty.reset();
    for (int i = 0; i < 200; ++i) {
        full.step();
        empty.step();
    }
    const QColor background(232, 232, 206);
    for (int lineY : {int(CGraph::kTopLine), empty.line66()}) {
        QRect letters;
        for (int y = lineY - 15; y <= lineY - 2; ++y)
            for (int x = 0; x < 50; ++x)
                if (at(empty, x, y) != background)
                    letters |= QRect(x, y, 1, 1);
        ASSERT_FALSE(letters.isEmpty()) << "no scale text above line " << lineY;
        EXPECT_NE(at(full, 100, lineY - 3), background) << "the trace passes under line " << lineY;
        EXPECT_EQ(full.displayImage().copy(letters), empty.displayImage().copy(letters)) << "text above line " << lineY;
    }
}

// A step moves what the screen shows and draws only the newest columns and
// the scale texts; the screen still shows the whole picture.
TEST(HeatingChart, StepRepaintsOnlyTheNewColumnsAndTheScale)
{
    struct Watched : CGraph {
        QRegion painted;
        void paintEvent(QPaintEvent *event) override
        {
            painted += event->region();
            CGraph::paintEvent(event);
        }
    } g;
    g.resize(200, 120);
    g.setValue(1500000);
    g.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&g));
    for (int i = 0; i < 30; ++i)
        g.step();
    QCoreApplication::processEvents();
    g.painted = QRegion();
    for (int i = 0; i < 5; ++i) {
        g.setValue(i % 2 ? 300000 : 2000000);
        g.step();
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(g.painted.contains(QPoint(100, 100))) << "the middle of the strip was drawn again";
    EXPECT_TRUE(g.painted.contains(QPoint(197, 100)));
    const QImage shown = g.screen()->grabWindow(g.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shown == g.displayImage().convertToFormat(QImage::Format_RGB32)) << "screen and picture differ";
}

TEST(HeatingChart, TimerRunsOnlyBetweenStartAndStop)
{
    CGraph g;
    EXPECT_FALSE(g.isRunning());
    g.start();
    EXPECT_TRUE(g.isRunning());
    g.stop();
    EXPECT_FALSE(g.isRunning());
}

} // namespace
