// The alarm word of block 240: rows, value texts, masks and indicators.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "BlockDecoder.h"
#include "ORNI415DLL.h"

namespace {

// The fixture shares one decoder, state and recording sink across each test. The reader logs every
// register it is asked for in valueReads. It answers from values, or with nullopt while failReads
// is set, and its stop callback always answers false.
struct Alarms : ::testing::Test {
    MonitorState state;
    RecordingSink sink;
    BlockDecoder dec{state, sink};
    std::map<int, uint16_t> values; // alarm value registers
    std::vector<int> valueReads;
    bool failReads = false;
    // values[reg] on a key never set inserts a zero entry, so an unset value register reads as 0
    // rather than failing.
    AlarmValueReader reader{[this](int reg) -> std::optional<uint16_t> {
                                valueReads.push_back(reg);
                                if (failReads)
                                    return std::nullopt;
                                return values[reg];
                            },
                            [] { return false; }};

    // Feeds block 150 as {tPt, tnt, rated current, 0}. The default rated current of 50 keeps the
    // decoder out of its no-rated-current case, which would add an extra row 31 to every alarm
    // list.
    void setScale(uint16_t tPt, uint16_t tnt, uint16_t rated = 50)
    {
        const uint16_t r[4] = {tPt, tnt, rated, 0};
        dec.block150(r);
    }
    // Block 240 is the state register followed by the alarm word, low half first. For example,
    // word 1u << 17 = 0x20000 gives r[1] = 0 and r[2] = 2.
    bool decode(uint16_t reg240, uint32_t word)
    {
        const uint16_t r[3] = {reg240, uint16_t(word & 0xFFFF), uint16_t(word >> 16)};
        return dec.block240(r, reader);
    }
};

// Each row raises one alarm alone and checks the row the sink shows, the mask, which register was
// read and the copy kept in state.
TEST_F(Alarms, NewAlarmRowShowsItsValue)
{
    struct Row {
        int alarm;
        uint16_t tPt, tnt; // scale factor settings
        uint16_t value;
        const char *name, *code, *text;
    } rows[] = {
        {0, 1, 50, 1250, "Максимальный ток фазы", "Ai^", "125.00 А"},
        {0, 0, 0, 1250, "Максимальный ток фазы", "Ai^", "12.50 А"},
        {1, 1, 50, 87, "Тепловая перегрузка", "Adt", "87 "},        // whole number, empty unit
        {3, 1, 50, 120, "По превышению кратности", "AiO", "120 %"}, // not a current: not scaled
        {15, 1, 101, 57, "Изоляция обмоток", "Ari", "5.70 МОм"},
        {17, 1, 50, 0, "Остановка двигателя без пуска", "EAd", "Нет"},
        {11, 1, 101, 3, "Ток при отключенном реле", "ACo", "3.00 А"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.alarm);
        setScale(row.tPt, row.tnt);
        // In these rows the value register of alarm n is 300 + n, so valueReads must name exactly
        // that register.
        values[300 + row.alarm] = row.value;
        valueReads.clear();
        // State bit 0x01 marks the alarm state; without it the decoder ignores the alarm word (see
        // AlarmStateClearedEmptiesTheListAtOnce).
        ASSERT_TRUE(decode(0x01, 1u << row.alarm));
        const auto shown = sink.alarmRows();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].itemData, row.alarm);
        EXPECT_EQ(shown[0].columns[kColName], row.name);
        EXPECT_EQ(shown[0].columns[kColCode], row.code);
        EXPECT_EQ(shown[0].columns[kColValue], row.text);
        EXPECT_TRUE(std::regex_match(shown[0].columns[kColTime], std::regex("\\d\\d:\\d\\d:\\d\\d")));
        EXPECT_EQ(state.alarms.mask(), 1u << row.alarm);
        // Alarm 17 shows "Нет" without any read, so only the other rows expect one read each.
        if (row.alarm == 17) {
            EXPECT_TRUE(valueReads.empty()); // no value register: no read
        } else {
            EXPECT_EQ(valueReads, std::vector<int>{300 + row.alarm});
        }
        const AlarmListCopy copy = state.alarms.copy();
        ASSERT_EQ(copy.rows.size(), 1u);
        EXPECT_EQ(copy.rows[0].value, row.text);
        // Clearing the alarm state empties the list, so the next row's alarm is new again and gets
        // a fresh read and row.
        ASSERT_TRUE(decode(0x00, 0)); // gone: list emptied for the next row
    }
}

// The longest texts must contain each extreme by name and also outlast every text the decoder
// really produces. The extremes include 65535 at scale 100 on a current alarm, which gives
// 65535.00 А.
TEST_F(Alarms, LongestValueTextsCoverEveryValueARowCanShow)
{
    const std::vector<std::string> longest = LongestAlarmValueTexts();
    for (const char *text : {"6553.50 МОм", "65535.00 А", "65535 %", "Нет", "err"})
        EXPECT_NE(std::find(longest.begin(), longest.end(), text), longest.end()) << text;
    // The unit is the text after the last space. For a text without a space, rfind gives npos and
    // npos + 1 wraps to 0, so the whole text counts as its unit.
    auto unitOf = [](const std::string &t) { return t.substr(t.rfind(' ') + 1); };
    // Through the decoder, every alarm at each scale factor and a spread of values.
    const std::pair<uint16_t, uint16_t> scales[] = {{0, 0}, {1, 50}, {1, 101}};
    for (int n = 0; n < 32; ++n) {
        // Table entries with register 0 have no value to read and are left out.
        if (dll_nErrInfo[n].nReg == 0)
            continue;
        for (auto [tPt, tnt] : scales) {
            setScale(tPt, tnt);
            for (uint16_t v : {uint16_t(0), uint16_t(57), uint16_t(9999), uint16_t(65535)}) {
                values[dll_nErrInfo[n].nReg] = v;
                ASSERT_TRUE(decode(0x01, 1u << n));
                const std::string shown = sink.alarmRows().at(0).columns[kColValue];
                // A shown text is covered when some listed text with a space has the same unit and
                // at least as many bytes.
                const bool covered = std::any_of(longest.begin(), longest.end(), [&](const std::string &t) {
                    return t.find(' ') != std::string::npos && unitOf(t) == unitOf(shown) && t.size() >= shown.size();
                });
                EXPECT_TRUE(covered) << "alarm " << n << " value " << v << ": " << shown;
                // Clearing after each value forces the next decode to treat the alarm as new, so
                // the value register is read again.
                ASSERT_TRUE(decode(0x00, 0));
            }
        }
    }
}

// The read fails on the first pass, giving "err". The second pass sees the same alarm still
// active, so it keeps the row and reads nothing.
TEST_F(Alarms, FailedValueReadShowsErrAndIsNotRetried)
{
    failReads = true;
    ASSERT_TRUE(decode(0x01, 1u << 2));
    ASSERT_TRUE(decode(0x01, 1u << 2));
    EXPECT_EQ(valueReads.size(), 1u);
    ASSERT_EQ(sink.alarmRows().size(), 1u);
    EXPECT_EQ(sink.alarmRows()[0].columns[kColValue], "err");
    EXPECT_EQ(state.alarms.mask(), 1u << 2);
}

// Bits of one word are inserted in ascending order, each on top, so the higher bit ends first:
// bits 2 and 4 show as 4, then 2.
TEST_F(Alarms, AlarmsOfOnePassAreInsertedInBitOrderNewestOnTop)
{
    ASSERT_TRUE(decode(0x01, (1u << 2) | (1u << 4)));
    auto rows = sink.alarmRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].itemData, 4);
    EXPECT_EQ(rows[1].itemData, 2);
    EXPECT_EQ(state.alarms.copy().rows[0].code, 4);

    // Alarm 2 goes, alarm 9 comes: 9 on top, 4 stays.
    ASSERT_TRUE(decode(0x01, (1u << 4) | (1u << 9)));
    rows = sink.alarmRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].itemData, 9);
    EXPECT_EQ(rows[1].itemData, 4);
    EXPECT_EQ(state.alarms.mask(), (1u << 4) | (1u << 9));
}

TEST_F(Alarms, ContinuingAlarmKeepsItsRow)
{
    ASSERT_TRUE(decode(0x01, 1u << 6));
    const size_t calls = sink.calls().size();
    ASSERT_TRUE(decode(0x01, 1u << 6));
    // rfind(prefix, 0) only matches at position 0. Any sink call starting with "alarm" after the
    // first pass would mean the continuing alarm's row was redrawn.
    for (size_t i = calls; i < sink.calls().size(); ++i)
        EXPECT_EQ(sink.calls()[i].op.rfind("alarm", 0), std::string::npos) << sink.calls()[i].op;
    EXPECT_EQ(valueReads.size(), 1u);
}

// Each row sets exactly one channel-off flag and raises a bit belonging to that channel. The bit
// then adds no row and no mask bit. The alarm indicator stays dark and the external input
// indicator lights instead, although state bit 0x80 is clear.
TEST_F(Alarms, ChannelOffFlagsMaskTheirAlarms)
{
    struct Row {
        int flag; // 0 temp1, 1 temp2, 2 analog current, 3 analog voltage
        uint32_t word;
    } rows[] = {{0, 1u << 19}, {0, 1u << 8}, {0, 1u << 20}, {1, 1u << 9}, {1, 1u << 22}, {2, 1u << 25}, {3, 1u << 26}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.word);
        state.offTemp1 = row.flag == 0;
        state.offTemp2 = row.flag == 1;
        state.offAnCurrent = row.flag == 2;
        state.offAnVoltage = row.flag == 3;
        ASSERT_TRUE(decode(0x01, row.word));
        EXPECT_TRUE(sink.alarmRows().empty());
        EXPECT_EQ(state.alarms.mask(), 0u);
        EXPECT_EQ(sink.indicator(ctl::kLedAlarm), 0);
        EXPECT_EQ(sink.indicator(ctl::kLedExternalInput), 1);
    }
    // Without the flag the same bit is an ordinary alarm.
    state.offTemp1 = 0;
    ASSERT_TRUE(decode(0x01, 1u << 19));
    EXPECT_EQ(sink.indicator(ctl::kLedAlarm), 1);
    EXPECT_EQ(sink.indicator(ctl::kLedExternalInput), 0);
    EXPECT_EQ(state.alarms.mask(), 1u << 19);
}

TEST_F(Alarms, ExternalInputBitLightsItsIndicator)
{
    // The external input indicator follows bit 0x80 of the state register even with no alarm word.
    ASSERT_TRUE(decode(0x80, 0));
    EXPECT_EQ(sink.indicator(ctl::kLedExternalInput), 1);
    ASSERT_TRUE(decode(0x00, 0));
    EXPECT_EQ(sink.indicator(ctl::kLedExternalInput), 0);
}

TEST_F(Alarms, AlarmStateClearedEmptiesTheListAtOnce)
{
    ASSERT_TRUE(decode(0x01, (1u << 0) | (1u << 13) | (1u << 24)));
    EXPECT_EQ(sink.alarmRows().size(), 3u);
    EXPECT_EQ(sink.indicator(ctl::kLedAlarm), 1);
    // The final sink call is the auto-restart bar range, so clearing the list also refreshes that
    // bar.
    ASSERT_TRUE(decode(0x00, (1u << 0) | (1u << 13))); // word ignored without the alarm state
    EXPECT_TRUE(sink.alarmRows().empty());
    EXPECT_EQ(state.alarms.mask(), 0u);
    EXPECT_EQ(sink.indicator(ctl::kLedAlarm), 0);
    EXPECT_EQ(sink.calls().back().op, "barRange");
}

// With rated current 0 the decoder shows row 31 and sets mask bit 31, even with no alarm state.
// The alarm indicator stays dark.
TEST_F(Alarms, NoRatedCurrentListsWillNotStartWithoutAlarmIndicator)
{
    const uint16_t r150[4] = {0, 0, 0, 0};
    dec.block150(r150);
    ASSERT_TRUE(decode(0x00, 0));
    const auto rows = sink.alarmRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].itemData, 31);
    EXPECT_EQ(rows[0].columns[kColName], "Пуска не будет");
    EXPECT_EQ(rows[0].columns[kColCode], "ind");
    EXPECT_EQ(rows[0].columns[kColValue], "Нет");
    EXPECT_EQ(sink.indicator(ctl::kLedAlarm), 0);
    EXPECT_EQ(state.alarms.mask(), 1u << 31);
}

TEST_F(Alarms, AutoRestartBarRangeFollowsMinimumCurrentAlarm)
{
    // Block 187 holds two delays; the bar maximum takes the first while bit 5 is active and the
    // second after bit 3.
    const uint16_t r187[2] = {120, 300};
    // Before block 187 the delays are 0: an empty range.
    ASSERT_TRUE(decode(0x00, 0));
    EXPECT_EQ(sink.barRange(ctl::kBarTimeToRestart), std::make_pair(0, 0));
    dec.block187(r187);
    ASSERT_TRUE(decode(0x01, 1u << 5));
    EXPECT_EQ(sink.barRange(ctl::kBarTimeToRestart), std::make_pair(0, 120));
    ASSERT_TRUE(decode(0x01, 1u << 3));
    EXPECT_EQ(sink.barRange(ctl::kBarTimeToRestart), std::make_pair(0, 300));
    ASSERT_TRUE(decode(0x00, 0));
    // Clearing the alarms leaves the range at its last value, 300, instead of going back to 0.
    EXPECT_EQ(sink.barRange(ctl::kBarTimeToRestart), std::make_pair(0, 300));
}

// The read callback requests a stop during the first value read. decode then returns false, with
// no row and no mask bit for either alarm, including the one not yet read.
TEST_F(Alarms, StopDuringValueReadAddsNoRowAndReturns)
{
    bool stop = false;
    reader.stopRequested = [&] { return stop; };
    reader.read = [&](int) -> std::optional<uint16_t> {
        stop = true;
        return uint16_t(5);
    };
    EXPECT_FALSE(decode(0x01, (1u << 0) | (1u << 2)));
    EXPECT_TRUE(sink.alarmRows().empty());
    EXPECT_EQ(state.alarms.mask(), 0u);
}

} // namespace
