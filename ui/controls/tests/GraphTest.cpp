#include "Graph.h"

#include <gtest/gtest.h>

namespace {

struct LevelCase {
    uint32_t value;
    int level;          // chart 50 x 120: 90 px from the 100 % line to the bottom
    unsigned percent;
};

TEST(HeatingChart, LevelAndPercentOfTheThermalValue)
{
    const LevelCase cases[] = {
        {0, 120, 0},
        {550000, 75, 50},
        {1100000, 30, 100},                // on the 100 % line
        {11000000, 120 - 900, 1000},       // far above: the whole column
        {20000000, 120 - 900, 1000},       // limited to 11000000
    };
    CGraph g;
    g.resize(50, 120);
    for (const LevelCase &c : cases) {
        EXPECT_EQ(g.setValue(c.value), c.percent) << c.value;
        EXPECT_EQ(std::max(g.level(), -1), std::max(c.level, -1)) << c.value;
    }
    g.reset();
    EXPECT_EQ(g.level(), 120);
    EXPECT_EQ(g.line66(), 61);  // 90 - 90 * 66 / 100 + 30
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

    g.setValue(2200000);  // 200 %: the column reaches the top, red there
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
