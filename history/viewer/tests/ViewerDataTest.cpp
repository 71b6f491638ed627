#include "ViewerData.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

DayRecord At(int h, int m, int s, uint32_t alarms = 0)
{
    DayRecord r;
    r.linkState = 1;
    r.hour = uint16_t(h);
    r.minute = uint16_t(m);
    r.second = uint16_t(s);
    r.alarmMask = alarms;
    return r;
}

TEST(ChannelValue, TimerRowsCountAsZeroWhileTheirTimerIsNotRunning)
{
    struct Case {
        int row;
        int32_t raw, shown;
    } cases[] = {
        {29, 600, 600}, {29, 601, 0},     {30, 900, 900},      {30, 901, 0}, {31, 899, 899},
        {31, 900, 0},   {28, 5000, 5000}, {0, 123456, 123456}, {32, -5, -5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChannelValue(c.row, c.raw), c.shown) << "row " << c.row << " raw " << c.raw;
}

TEST(ChannelGroup, RowsOfOneGroupShareItAndOthersHaveNone)
{
    struct Case {
        int a, b;
        bool same;
    } cases[] = {
        {0, 2, true},   {0, 4, false},   {4, 6, true},   {7, 9, true},    {14, 16, true},
        {17, 19, true}, {16, 17, false}, {37, 39, true}, {40, 42, true},  {43, 45, true},
        {46, 48, true}, {45, 46, false}, {3, 3, false},  {28, 28, false},
    };
    for (const Case &c : cases) {
        const bool same = ChannelGroup(c.a) >= 0 && ChannelGroup(c.a) == ChannelGroup(c.b);
        EXPECT_EQ(same, c.same) << c.a << " and " << c.b;
    }
    for (int row : {3, 10, 11, 12, 13, 20, 28, 29, 33, 34, 36})
        EXPECT_EQ(ChannelGroup(row), -1) << row;
}

TEST(ChannelRanges, GroupedChannelsShareTheUpperEndAndKeepTheirOwnMaximaAndMinima)
{
    std::vector<DayRecord> day(3);
    day[0].values[0] = 500; // phase current 1
    day[1].values[0] = -20;
    day[2].values[1] = 900; // phase current 2
    day[0].values[28] = -7; // all-negative channel
    day[1].values[28] = -3;
    day[0].values[30] = 901; // a timer not running
    day[1].values[30] = 40;

    const ChannelRanges r = ComputeChannelRanges(day, {0, 1, 28, 30, kNoRow});
    EXPECT_EQ(r.ownLargest, (std::array<int32_t, 5>{500, 900, 0, 40, 0}));
    EXPECT_EQ(r.largest, (std::array<int32_t, 5>{900, 900, 0, 40, 0}));
    EXPECT_EQ(r.smallest, (std::array<int32_t, 5>{-20, 0, -7, 0, 0}));
}

TEST(ChannelRanges, AnEmptyDayGivesZeroRanges)
{
    const ChannelRanges r = ComputeChannelRanges({}, {0, 1, 2, 3, 4});
    EXPECT_EQ(r.largest, (std::array<int32_t, 5>{}));
    EXPECT_EQ(r.smallest, (std::array<int32_t, 5>{}));
}

TEST(MaxText, LargestValueInTheRowsUnit)
{
    struct Case {
        int row;
        int32_t largest;
        const char *text;
    } cases[] = {
        {kNoRow, 0, "0"}, {0, 1234, "12.34"},           {0, 0, "0"},      {28, 500, "50"}, {12, 17, "17"},
        {37, 15, "1.5"},  {14, 1234567, "1.23457e+06"}, {46, 87, "0.87"}, {33, 3, "3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MaxText(c.row, c.largest), c.text) << "row " << c.row;
}

TEST(AlarmHistory, EachAppearanceGivesOneRowAtItsRecordsTime)
{
    const std::vector<DayRecord> day = {
        At(8, 0, 0, 0b001), // alarm 0 appears
        At(8, 0, 1, 0b001), // stays
        At(8, 0, 2, 0b101), // alarm 2 appears
        At(8, 0, 3, 0b100), // alarm 0 gone
        At(8, 0, 4, 0b101), // alarm 0 again
        At(8, 0, 5, 0x80000000u),
    };
    const auto rows = BuildAlarmHistory(day);
    ASSERT_EQ(rows.size(), 4u);
    const int expected[][4] = {{0, 8, 0, 0}, {2, 8, 0, 2}, {0, 8, 0, 4}, {31, 8, 0, 5}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].alarm, expected[i][0]) << i;
        EXPECT_EQ(TimeOfDayText(rows[i].hour, rows[i].minute, rows[i].second),
                  TimeOfDayText(expected[i][1], expected[i][2], expected[i][3]))
            << i;
    }
}

TEST(AlarmHistory, AnAlarmActiveAllDayGivesOneRowAtTheFirstRecord)
{
    std::vector<DayRecord> day;
    for (int s = 10; s < 20; ++s)
        day.push_back(At(23, 59, s, 1u << 5));
    const auto rows = BuildAlarmHistory(day);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].alarm, 5);
    EXPECT_EQ(rows[0].second, 10);
}

TEST(HistoryTime, ReadsOnlyTimesOfTheDay)
{
    struct Case {
        const char *text;
        bool ok;
        int h, m, s;
    } cases[] = {
        {"08:15:30", true, 8, 15, 30}, {"0:0:0", true, 0, 0, 0},     {"23:59:59", true, 23, 59, 59},
        {"24:00:00", false, 0, 0, 0},  {"12:60:00", false, 0, 0, 0}, {"12:00:60", false, 0, 0, 0},
        {"-1:00:00", false, 0, 0, 0},  {"12:30", false, 0, 0, 0},    {"", false, 0, 0, 0},
        {"ab:cd:ef", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int h = -9, m = -9, s = -9;
        EXPECT_EQ(ParseHistoryTime(c.text, h, m, s), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(h, c.h) << c.text;
            EXPECT_EQ(m, c.m) << c.text;
            EXPECT_EQ(s, c.s) << c.text;
        }
    }
}

TEST(ListTexts, DateAndTimeAreZeroPadded)
{
    EXPECT_EQ(DayDateText({5, 3, 2024}), "05.03.2024");
    EXPECT_EQ(TimeOfDayText(0, 0, 0), "00:00:00");
    EXPECT_EQ(TimeOfDayText(9, 5, 7), "09:05:07");
}

} // namespace

TEST(ListTexts, ChannelItemsLeaveOutEmptyParts)
{
    EXPECT_EQ(ChannelItemText("Частота сети", "FFF", "Гц"), "Частота сети, FFF, Гц");
    EXPECT_EQ(ChannelItemText("Нагрев", "", "%"), "Нагрев, %");
    EXPECT_EQ(ChannelItemText("Фаза 1 Косинус Фи", "", ""), "Фаза 1 Косинус Фи");
}
