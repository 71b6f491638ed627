// Decoding of the measurement blocks: register values to snapshot entries,
// texts, bars, indicators and buttons.
#include <gtest/gtest.h>

#include <clocale>

#include "BlockDecoder.h"
#include "Format.h"
#include "MeasureTexts.h"

#include <optional>

namespace {

// Each test gets a fresh decoder bound to its own state and recording sink.
struct Decoding : ::testing::Test {
    MonitorState state;
    RecordingSink sink;
    BlockDecoder dec{state, sink};

    // Sets K through block 150 (tPt, tnt), rated current left at 0.
    void setScale(uint16_t tPt, uint16_t tnt)
    {
        // The rated current and the fourth register stay 0.
        const uint16_t r[4] = {tPt, tnt, 0, 0};
        dec.block150(r);
    }
};

// The per-phase, averaged and peak-average currents are multiplied by K. Entry 3, the
// zero-sequence current, is never multiplied.
TEST_F(Decoding, PhaseCurrentsScaleByTransformerFactor)
{
    struct Row {
        uint16_t tPt, tnt, reg;
        int entry;
        const char *text;
    } rows[] = {
        {0, 500, 1250, 1250, "12.50 А"},   // no external transformers: K = 1 whatever tnt
        {1, 100, 1250, 12500, "125.00 А"}, // K = 10
        {1, 101, 1250, 125000, "1250.00 А"}, {0, 0, 0, 0, "0.00 А"}, {0, 0, 65535, 65535, "655.35 А"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        setScale(row.tPt, row.tnt);
        // Block 100 puts the phase 1 current at offsets 0, 4 and 7 and the zero-sequence current
        // at offset 3. The latter shows with one decimal: 57 gives 5.7 А.
        uint16_t r[10] = {row.reg, 0, 0, 57, row.reg, 0, 0, row.reg, 0, 0};
        dec.block100(r);
        EXPECT_EQ(state.snapshot.get(0), row.entry);
        EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), row.text);
        EXPECT_EQ(sink.barPosition(ctl::kBarCurrent1), row.entry);
        EXPECT_EQ(state.snapshot.get(4), row.entry);
        EXPECT_EQ(sink.lastText(ctl::kAvgCurrent1), row.text);
        EXPECT_EQ(state.snapshot.get(7), row.entry);
        EXPECT_EQ(sink.lastText(ctl::kMaxAvgCurrent1), row.text);
        // The zero-sequence current is never scaled.
        EXPECT_EQ(state.snapshot.get(3), 57);
        EXPECT_EQ(sink.lastText(ctl::kZeroSeqCurrent), "5.7 А");
        EXPECT_EQ(sink.barPosition(ctl::kBarZeroSeqCurrent), 57);
    }
}

// With K = 10, the start current 300 becomes entry 3000, "30.00 А". The negative-sequence current
// 7 becomes 70, "0.70 А". Times and voltages are not scaled.
TEST_F(Decoding, Block110CurrentsTimesAndVoltages)
{
    setScale(1, 50); // K = 10
    const uint16_t r[10] = {300, 45, 12, 7, 230, 231, 232, 400, 401, 65535};
    dec.block110(r);
    EXPECT_EQ(state.snapshot.get(10), 3000);
    EXPECT_EQ(sink.lastText(ctl::kStartCurrent), "30.00 А");
    EXPECT_EQ(sink.lastText(ctl::kOverloadCurrent), "4.50 А");
    EXPECT_EQ(sink.lastText(ctl::kStartTime), "12 сек");
    EXPECT_EQ(state.snapshot.get(12), 12);
    EXPECT_EQ(state.snapshot.get(13), 70);
    EXPECT_EQ(sink.lastText(ctl::kNegSeqCurrent), "0.70 А");
    EXPECT_EQ(sink.barPosition(ctl::kBarNegSeqCurrent), 70);
    EXPECT_EQ(sink.lastText(ctl::kPhaseVoltage1), "230 В");
    EXPECT_EQ(sink.barPosition(ctl::kBarPhaseVoltage3), 232);
    EXPECT_EQ(sink.lastText(ctl::kLineVoltageAB), "400 В");
    EXPECT_EQ(sink.barPosition(ctl::kBarLineBC), 401);
    EXPECT_EQ(sink.lastText(ctl::kLineVoltageCA), "65535 В");
    EXPECT_EQ(state.snapshot.get(19), 65535);
}

// The windows follow the table. Values 991 to 1009 mean a short circuit with entry -80. Exactly
// 2000 means a break, with entry 200 for sensor 1 and 300 for sensor 2. Exactly 5000 means
// switched off, with entry 0. 65516 is read as signed, giving -20. An off flag overrides every
// value with "Н.Д." and 0.
TEST_F(Decoding, TemperatureSentinelWindows)
{
    struct Row {
        uint16_t v;
        bool off;
        int entry1, entry2;
        const char *text;
    } rows[] = {
        {25, false, 25, 25, "25 *C"},       {990, false, 990, 990, "990 *C"},
        {991, false, -80, -80, "К.З."},     {1000, false, -80, -80, "К.З."},
        {1009, false, -80, -80, "К.З."},    {1010, false, 1010, 1010, "1010 *C"},
        {2000, false, 200, 300, "Обрыв"},   {1990, false, 1990, 1990, "1990 *C"},
        {5000, false, 0, 0, "Откл."},       {5010, false, 5010, 5010, "5010 *C"},
        {65516, false, -20, -20, "-20 *C"}, {1000, true, 0, 0, "Н.Д."},
        {25, true, 0, 0, "Н.Д."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.v) + (row.off ? " off" : ""));
        state.offTemp1 = row.off;
        state.offTemp2 = row.off;
        // Offsets 3 and 4 of block 120 carry the two temperatures; both get the same value here.
        uint16_t r[10] = {0, 0, 0, row.v, row.v, 0, 0, 0, 0, 0};
        dec.block120(r);
        EXPECT_EQ(state.snapshot.get(23), row.entry1);
        EXPECT_EQ(state.snapshot.get(24), row.entry2);
        EXPECT_EQ(sink.lastText(ctl::kTemperature1), row.text);
        EXPECT_EQ(sink.lastText(ctl::kTemperature2), row.text);
    }
}

TEST_F(Decoding, Block120VoltagesInputsAndFrequency)
{
    // Offset 5 is the analog current in tenths of mA, 123 giving 12.3 мА. Offset 8 is the
    // frequency in tenths of Hz, 500 giving 50.0 Гц.
    const uint16_t r[10] = {225, 12, 3, 25, 26, 123, 45, 9999, 500, 600};
    dec.block120(r);
    EXPECT_EQ(sink.lastText(ctl::kPosSeqVoltage), "225 В");
    EXPECT_EQ(sink.lastText(ctl::kNegSeqVoltage), "12 В");
    EXPECT_EQ(sink.barPosition(ctl::kBarNegSeqVoltage), 12);
    EXPECT_EQ(sink.lastText(ctl::kZeroSeqVoltage), "3 В");
    EXPECT_EQ(sink.lastText(ctl::kAnalogCurrent), "12.3 мА");
    EXPECT_EQ(state.snapshot.get(25), 123);
    EXPECT_EQ(sink.lastText(ctl::kAnalogVoltage), "4.5 В");
    EXPECT_EQ(state.snapshot.get(26), 45);
    EXPECT_EQ(state.snapshot.get(27), 9999);
    EXPECT_EQ(sink.lastText(ctl::kFrequency), "50.0 Гц");
    EXPECT_EQ(state.snapshot.get(28), 500);
    EXPECT_EQ(sink.lastText(ctl::kTimeToOverloadTrip), "600 сек");

    // Off flags replace both analog texts with "Н.Д." and zero their entries, whatever the
    // registers hold.
    state.offAnCurrent = 1;
    state.offAnVoltage = 1;
    dec.block120(r);
    EXPECT_EQ(sink.lastText(ctl::kAnalogCurrent), "Н.Д.");
    EXPECT_EQ(sink.lastText(ctl::kAnalogVoltage), "Н.Д.");
    EXPECT_EQ(state.snapshot.get(25), 0);
    EXPECT_EQ(state.snapshot.get(26), 0);
}

// Each limit shows "Нет" just past its own bound: overload trip above 600, restart from 900, wait
// above 900. The restart bar goes to 0 at that point.
TEST_F(Decoding, TimeLimitsShowNoAtTheirOwnBounds)
{
    struct Row {
        int control;
        uint16_t v;
        const char *text;
        int bar; // -1: no bar
    } rows[] = {
        {ctl::kTimeToOverloadTrip, 600, "600 сек", -1}, {ctl::kTimeToOverloadTrip, 601, "Нет", -1},
        {ctl::kTimeToRestart, 899, "899 сек", 899},     {ctl::kTimeToRestart, 900, "Нет", 0},
        {ctl::kWaitAfterOverload, 900, "900 сек", -1},  {ctl::kWaitAfterOverload, 901, "Нет", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.control) + " " + std::to_string(row.v));
        if (row.control == ctl::kTimeToOverloadTrip) {
            uint16_t r[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, row.v};
            dec.block120(r);
            EXPECT_EQ(state.snapshot.get(29), row.v);
        } else {
            // Block 130 has the restart time at offset 0 and the wait after overload at offset 1.
            uint16_t r[5] = {row.control == ctl::kTimeToRestart ? row.v : uint16_t(0),
                             row.control == ctl::kWaitAfterOverload ? row.v : uint16_t(0), 0, 0, 0};
            dec.block130(r);
        }
        EXPECT_EQ(sink.lastText(row.control), row.text);
        if (row.bar >= 0) {
            EXPECT_EQ(sink.barPosition(ctl::kBarTimeToRestart), row.bar);
        }
    }
}

// The percent is h / 11000 capped at 1000, so 550000 gives 50 and 20000000 gives 1000. The chart
// still gets the uncapped h.
TEST_F(Decoding, HeatingPercentFromTheTwoWordValue)
{
    struct Row {
        uint32_t h;
        int percent;
    } rows[] = {{0, 0}, {550000, 50}, {1100000, 100}, {11000000, 1000}, {20000000, 1000}, {0xFFFFFFFF, 1000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.h);
        // The heating value sends its high word first, unlike the cos φ pair of block 141.
        const uint16_t r[5] = {0, 0, 57, uint16_t(row.h >> 16), uint16_t(row.h & 0xFFFF)};
        dec.block130(r);
        EXPECT_EQ(state.snapshot.get(33), row.percent);
        EXPECT_EQ(sink.lastText(ctl::kHeatingText), std::to_string(row.percent) + "%");
        EXPECT_EQ(sink.chartLevel(ctl::kHeatingChart), int64_t(row.h));
    }
    EXPECT_EQ(sink.lastText(ctl::kInsulation), "5.7 МОм");
    EXPECT_EQ(state.snapshot.get(32), 57);
}

// Phase 1 values; phases 2 and 3 carry no current.
struct PowerRow {
    // u is in volts and i in hundredths of an ampere, so 230 and 1000 give S = 2300.
    int u, i;       // entry 14 (V), entry 0 (0.01 A)
    uint32_t cword; // cos φ word pair, low word first
    int p, q, s;    // full-resolution results of phase 1
};

TEST_F(Decoding, PowersAndCosPhi)
{
    // Here S = 2300 and P = S × cword / 1000. Q = √(S² − P²) only while cword is 0 to 1000. For
    // -500, P shows 0 and Q = 2300 × √0.75 truncated to 1991. For 46341, cword² exceeds the int32
    // range, so Q is 0.
    const PowerRow rows[] = {
        {230, 1000, 800, 1840, 1380, 2300},
        {230, 1000, 1000, 2300, 0, 2300},
        {230, 1000, 1200, 2760, 0, 2760}, // above 1000: no reactive power
        {230, 1000, 0, 0, 2300, 2300},
        {230, 1000, uint32_t(-500), 0, 1991, 1991}, // negative active power shown as 0
        {230, 1000, 46341, 106584, 0, 106584},      // square would overflow: counts as above 1000
        {230, 1000, 100000, 230000, 0, 230000},
        {0, 1000, 800, 0, 0, 0},
    };
    for (const PowerRow &row : rows) {
        SCOPED_TRACE(std::to_string(row.u) + " " + std::to_string(row.i) + " " + std::to_string(int32_t(row.cword)));
        state.snapshot.clear();
        state.snapshot.set(14, row.u);
        state.snapshot.set(0, row.i);
        const uint16_t r[6] = {uint16_t(row.cword & 0xFFFF), uint16_t(row.cword >> 16), 0, 0, 0, 0};
        dec.block141(r);
        // Entries 40, 43 and 37 are phase 1's P, Q and S; entries 35, 36 and 34 are the totals.
        // Each holds the full figure divided by 100.
        EXPECT_EQ(state.snapshot.get(40), row.p / 100);
        EXPECT_EQ(state.snapshot.get(43), row.q / 100);
        EXPECT_EQ(state.snapshot.get(37), row.s / 100);
        EXPECT_EQ(state.snapshot.get(35), row.p / 100);
        EXPECT_EQ(state.snapshot.get(36), row.q / 100);
        EXPECT_EQ(state.snapshot.get(34), row.s / 100); // other phases idle: S equals S1
        // Entry 46 is the cos φ word divided by 10, so 800 becomes 80.
        EXPECT_EQ(state.snapshot.get(46), int32_t(row.cword) / 10);
    }
}

// Total S comes from total P and total Q: √(1000² + 1000²) = 1414, stored as 14 rather than the 20
// a sum of phases would give.
TEST_F(Decoding, TotalApparentPowerIsNotTheSumOfPhases)
{
    // Phase 1 resistive, phase 2 purely reactive.
    state.snapshot.set(14, 100);
    state.snapshot.set(0, 1000);
    state.snapshot.set(15, 100);
    state.snapshot.set(1, 1000);
    const uint16_t r[6] = {1000, 0, 0, 0, 0, 0};
    dec.block141(r);
    EXPECT_EQ(state.snapshot.get(35), 10); // P = 1000
    EXPECT_EQ(state.snapshot.get(36), 10); // Q = 1000
    EXPECT_EQ(state.snapshot.get(34), 14); // S = 1414, not 2000
    EXPECT_EQ(state.snapshot.get(37), 10);
    EXPECT_EQ(state.snapshot.get(38), 10);
}

// With S = 2300, P = 1840 and Q = 1380 on phase 1, each selection picks one figure to show. Phase
// 2 and 3 figures are 0, and 12 shows cos φ as 0.800. Selections -1 and 15 give an empty text.
TEST_F(Decoding, PowerSelectorsChooseTheShownFigure)
{
    struct Row {
        int selection;
        const char *text;
    } rows[] = {
        {0, "2.300 кВА"},  {1, "1.840 кВт"},   {2, "1.380 кВАр"}, {3, "2.300 кВА"}, {4, "0.000 кВА"}, {6, "1.840 кВт"},
        {9, "1.380 кВАр"}, {11, "0.000 кВАр"}, {12, "0.800"},     {14, "0.000"},    {-1, ""},         {15, ""},
    };
    state.snapshot.set(14, 230);
    state.snapshot.set(0, 1000);
    const uint16_t r[6] = {800, 0, 0, 0, 0, 0};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.selection);
        state.powerSelection[0] = row.selection;
        state.powerSelection[1] = 1;
        state.powerSelection[2] = -1;
        dec.block141(r);
        EXPECT_EQ(sink.lastText(ctl::kPowerText1), row.text);
        EXPECT_EQ(sink.lastText(ctl::kPowerText2), "1.840 кВт");
        EXPECT_EQ(sink.lastText(ctl::kPowerText3), "");
    }
}

// MeasureText rebuilds each measure row from the last texts the sink received and the snapshot.
// MeasureTextNumber then reads the leading number back, or nullopt for a word.
TEST_F(Decoding, MeasureTextsAreWhatThePanelShowsForEveryRow)
{
    const uint16_t b100[10] = {1250, 0, 0, 57, 0, 0, 0, 0, 0, 0};
    const uint16_t b110[10] = {0, 0, 3, 0, 230, 0, 0, 0, 0, 0};
    // Offset 8 holds 499, giving 49.9 Гц. Offset 9 holds 65535, which is past the overload-trip
    // limit and gives "Нет".
    const uint16_t b120[10] = {0, 0, 0, 5000, 1000, 0, 0, 7, 499, 65535};
    // Heating is 8 × 65536 + 25712 = 550000.
    const uint16_t b130[5] = {900, 901, 57, 8, 25712}; // heating 550000: 50 %
    const uint16_t b141[6] = {800, 0, 0, 0, 0, 0};
    dec.block100(b100);
    dec.block110(b110);
    dec.block120(b120);
    dec.block130(b130);
    // Row 0 is set to 1000 only after block 100, so the power figures use 10.00 A while the row 0
    // text keeps "12.50 А".
    state.snapshot.set(0, 1000); // 10.00 A for the power figures
    dec.block141(b141);
    const struct {
        int row;
        const char *text;
        std::optional<double> number;
    } rows[] = {
        {0, "12.50 А", 12.5},   {3, "5.7 А", 5.7},       {12, "3 сек", 3},         {14, "230 В", 230},
        {23, "Откл.", {}},      {24, "К.З.", {}},        {27, "7 часы", 7},        {28, "49.9 Гц", 49.9},
        {29, "Нет", {}},        {30, "Нет", {}},         {31, "Нет", {}},          {32, "5.7 МОм", 5.7},
        {33, "50%", 50},        {34, "2.300 кВА", 2.3},  {35, "1.840 кВт", 1.84},  {36, "1.380 кВАр", 1.38},
        {37, "2.300 кВА", 2.3}, {40, "1.840 кВт", 1.84}, {43, "1.380 кВАр", 1.38}, {45, "0.000 кВАр", 0},
        {46, "0.800", 0.8},     {48, "0.000", 0},
    };
    const std::map<int, std::string> texts = sink.lastTexts();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        const std::string text = MeasureText(r.row, texts, state.snapshot);
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(MeasureTextNumber(text), r.number);
    }
    // Rows 0 to 48 map to the first register of their block; 49 and -1 give 0.
    const std::pair<int, int> blocks[] = {{0, 100},  {9, 100},  {10, 110}, {19, 110}, {20, 120}, {29, 120},
                                          {30, 130}, {33, 130}, {34, 141}, {48, 141}, {49, 0},   {-1, 0}};
    for (const auto &[row, first] : blocks)
        EXPECT_EQ(MeasureBlockFirst(row), first) << row;
    // Rows 27 and 34 have no text control of their own.
    EXPECT_EQ(MeasureTextControl(27), -1);
    EXPECT_EQ(MeasureTextControl(34), -1);
    EXPECT_EQ(MeasureTextControl(33), ctl::kHeatingText);
    EXPECT_EQ(MeasureTextNumber("50%"), 50.0);
    EXPECT_EQ(MeasureTextNumber("-20 *C"), -20.0);
    for (const char *word : {"", "Н.Д.", "Обрыв", "err"})
        EXPECT_EQ(MeasureTextNumber(word), std::nullopt) << word;
}

TEST_F(Decoding, TextsUseAPointWhateverTheLocale)
{
    // A locale with a decimal comma, when installed, must not change the texts.
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8") && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    const uint16_t r[10] = {1250, 0, 0, 4, 0, 0, 0, 0, 0, 0};
    dec.block100(r);
    // The C locale is restored before the checks, so a failed check cannot leave later tests under
    // a decimal comma.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), "12.50 А");
    EXPECT_EQ(sink.lastText(ctl::kZeroSeqCurrent), "0.4 А");
}

// With K = 1 and rated current 105, each phase bar spans 0 to 1575 (15 times rated) and gets
// marker 1050 (10 times rated). The negative-sequence bar gets the same range with no markers.
TEST_F(Decoding, RatedCurrentSetsCurrentBarRangesAndMarkers)
{
    const uint16_t r[4] = {0, 0, 105, 30};
    dec.block150(r);
    for (int bar : {ctl::kBarCurrent1, ctl::kBarCurrent2, ctl::kBarCurrent3}) {
        EXPECT_EQ(sink.barRange(bar), std::make_pair(0, 1575));
        EXPECT_EQ(sink.barMarkers(bar), std::make_pair(1050, 0));
    }
    EXPECT_EQ(sink.barRange(ctl::kBarNegSeqCurrent), std::make_pair(0, 1575));
    EXPECT_EQ(sink.barMarkers(ctl::kBarNegSeqCurrent), std::make_pair(-1, -1));
    EXPECT_EQ(sink.lastText(ctl::kAvgTime), "30 сек");
    EXPECT_FALSE(dec.noRatedCurrent());

    sink.clear();
    const uint16_t zero[4] = {0, 0, 0, 10};
    // After the sink is cleared, rated current 0 sets no current bar range at all, while offset 3
    // still updates the averaging time.
    dec.block150(zero);
    EXPECT_TRUE(dec.noRatedCurrent());
    EXPECT_EQ(sink.barRange(ctl::kBarCurrent1), std::make_pair(-1, -1));
    EXPECT_EQ(sink.lastText(ctl::kAvgTime), "10 сек");
}

// K is 1 whenever tPt is 0. Otherwise it is 100 for tnt 101 and 10 for any other tnt, including 0.
TEST_F(Decoding, ScaleFactorFromTransformerSettings)
{
    struct Row {
        uint16_t tPt, tnt;
        int k;
    } rows[] = {{0, 0, 1}, {0, 500, 1}, {1, 100, 10}, {1, 101, 100}, {7, 0, 10}};
    for (const Row &row : rows) {
        setScale(row.tPt, row.tnt);
        EXPECT_EQ(dec.scale(), row.k) << row.tPt << " " << row.tnt;
    }
}

TEST_F(Decoding, LineVoltageMarkersFromLimits)
{
    // Offset 3 of block 177 gives the upper marker and offset 0 the lower one.
    const uint16_t r[4] = {320, 1, 2, 440};
    dec.block177(r);
    for (int bar : {ctl::kBarLineAB, ctl::kBarLineBC, ctl::kBarLineCA})
        EXPECT_EQ(sink.barMarkers(bar), std::make_pair(440, 320));
}

// In these rows, bits 0x10 and 0x20 pick the mode radio. Neither bit checks the signal relay, 0x10
// alone the time relay and 0x20 alone star-delta. Both together check none.
TEST_F(Decoding, StateBitsDriveIndicatorsAndModeRadios)
{
    struct Row {
        uint16_t reg240;
        int rmkup, motor, func, apv, radio0, radio1, radio2;
    } rows[] = {
        {0x26, 0, 1, 1, 0, 0, 0, 1}, {0x00, 0, 0, 0, 0, 1, 0, 0}, {0x48, 1, 0, 0, 1, 1, 0, 0},
        {0x10, 0, 0, 0, 0, 0, 1, 0}, {0x30, 0, 0, 0, 0, 0, 0, 0},
    };
    // A reader built by default serves here because the alarm word is 0 and no value register is
    // read.
    AlarmValueReader none;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reg240);
        const uint16_t r[3] = {row.reg240, 0, 0};
        ASSERT_TRUE(dec.block240(r, none));
        EXPECT_EQ(sink.indicator(ctl::kLedRmkup), row.rmkup);
        EXPECT_EQ(sink.indicator(ctl::kLedMotorRelay), row.motor);
        EXPECT_EQ(sink.indicator(ctl::kLedFunctionRelay), row.func);
        EXPECT_EQ(sink.indicator(ctl::kLedAutoRestart), row.apv);
        EXPECT_EQ(sink.checked(ctl::kRadioSignalRelay), row.radio0);
        EXPECT_EQ(sink.checked(ctl::kRadioTimeRelay), row.radio1);
        EXPECT_EQ(sink.checked(ctl::kRadioStarDelta), row.radio2);
    }
}

TEST_F(Decoding, RemoteControlRegisterShowsOrHidesMotorButtons)
{
    // Any non-zero value counts as remote, 7 as well as 1. Remote mode shows the start and stop
    // buttons and the remote indicator and hides the motor picture.
    for (uint16_t dUd : {uint16_t(1), uint16_t(0), uint16_t(7)}) {
        const int remote = dUd != 0;
        dec.block221(dUd);
        EXPECT_EQ(sink.visible(ctl::kButtonStart), remote);
        EXPECT_EQ(sink.visible(ctl::kButtonStop), remote);
        EXPECT_EQ(sink.visible(ctl::kMotorPicture), 1 - remote);
        EXPECT_EQ(sink.indicator(ctl::kLedRemote), remote);
    }
}

TEST(Format, FixedAndUtf)
{
    EXPECT_EQ(FormatFixed(0.4f, 1), "0.4");
    EXPECT_EQ(FormatFixed(12.5f, 2), "12.50");
    EXPECT_EQ(FormatFixed(-1.25f, 1), "-1.2"); // ties of the binary value round to even, as printf
    EXPECT_EQ(FormatFixed(299.2518f, 2), "299.25");
    EXPECT_EQ(Utf8FromUtf16(u"Нагрев °"), "Нагрев °");
    EXPECT_EQ(Utf16FromUtf8("МОм"), u"МОм");
    // A null UTF-16 pointer converts to an empty string.
    EXPECT_EQ(Utf8FromUtf16(nullptr), "");
}

} // namespace
