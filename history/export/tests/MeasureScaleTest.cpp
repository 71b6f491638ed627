#include "MeasureScale.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

TEST(MeasureScale, DivisorsShowAmperesKilowattsAndDescriptorUnits)
{
    struct Case {
        int row;
        int divisor;
    } cases[] = {
        {0, 100}, {1, 100}, {2, 100},  {3, 10}, // iF0 is recorded in 0.1 A
        {4, 100}, {9, 100}, {10, 100}, {11, 100}, {12, 1},  {13, 100}, {14, 1},  {25, 10},  {27, 1},
        {28, 10}, {32, 10}, {33, 1},   {34, 10},  {36, 10}, {37, 10},  {45, 10}, {46, 100}, {48, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MeasureDivisor(c.row), c.divisor) << "row " << c.row;
}

TEST(MeasureScale, ValuesAreComputedInSinglePrecision)
{
    EXPECT_EQ(MeasureValue(28, 500), 50.0f);
    EXPECT_EQ(MeasureValue(12, 17), 17.0f);
    EXPECT_EQ(MeasureValue(0, 570), 570.0f / 100.0f);
    EXPECT_EQ(MeasureValue(35, -57), -57.0f / 10.0f);
}

TEST(MeasureScale, CellGetsTheShortestDecimalOfTheSinglePrecisionValue)
{
    struct Case {
        int row;
        int32_t raw;
        double cell;
    } cases[] = {
        {28, 57, 5.7}, // not 5.699999809265137
        {0, 570, 5.7},
        {34, 57, 5.7},
        {46, 87, 0.87},
        {3, -5, -0.5},
        {28, 500, 50.0},
        {12, 65535, 65535.0},
        {27, 123456789, 123456790.0}, // the float is 123456792; its shortest decimal is 1.2345679e8
        {0, 123456789, 1234567.9},
        {33, 0, 0.0},
        {28, INT32_MAX, 214748370.0},
        {28, INT32_MIN, -214748370.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MeasureCellValue(c.row, c.raw), c.cell) << "row " << c.row << " raw " << c.raw;
        EXPECT_EQ(ShortestDouble(MeasureValue(c.row, c.raw)), c.cell) << "row " << c.row << " raw " << c.raw;
    }
}

// The quick path for ordinary magnitudes must agree with the exact round trip,
// in particular around the point where it hands over.
TEST(MeasureScale, QuickCellValueAgreesWithTheRoundTrip)
{
    for (int row : {12, 28, 0}) {
        for (int32_t raw = -70000; raw <= 70000; ++raw)
            ASSERT_EQ(MeasureCellValue(row, raw), ShortestDouble(MeasureValue(row, raw))) << row << " " << raw;
        for (int32_t raw = 900000; raw <= 1100000; raw += 3) {
            ASSERT_EQ(MeasureCellValue(row, raw), ShortestDouble(MeasureValue(row, raw))) << row << " " << raw;
            ASSERT_EQ(MeasureCellValue(row, -raw), ShortestDouble(MeasureValue(row, -raw))) << row << " " << -raw;
        }
    }
}

TEST(MeasureScale, ShortestDoubleKeepsInfinityAndSign)
{
    EXPECT_EQ(ShortestDouble(std::numeric_limits<float>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(ShortestDouble(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(ShortestDouble(-0.3f), -0.3);
    EXPECT_EQ(ShortestDouble(1e-7f), 1e-7);
}

TEST(MeasureScale, ColumnNamesJoinTextAndUnit)
{
    EXPECT_EQ(MeasureColumnName(28), u"Частота сети, Гц");
    EXPECT_EQ(MeasureColumnName(0), u"Действующее значение фазного тока Ф1, А");
    EXPECT_EQ(MeasureColumnName(48), u"Фаза 3 Косинус Фи, "); // no unit
    EXPECT_EQ(MeasureColumnName(49), u"");
}

// Scripts read the degree as the degree sign and a Latin C; the panel's own
// column names keep the relay's spelling.
TEST(MeasureScale, ScriptUnitsSpellTheDegreeOneWay)
{
    const struct {
        int row;
        std::u16string unit, column, panelColumn;
    } cases[] = {
        {23, u"°C", u"Температура датчика 1, °C", u"Температура датчика 1, *С"},
        {24, u"°C", u"Температура датчика 2, °C", u"Температура датчика 2, *С"},
        {28, u"Гц", u"Частота сети, Гц", u"Частота сети, Гц"},
        {48, u"", u"Фаза 3 Косинус Фи", u"Фаза 3 Косинус Фи, "}, // the workbooks keep their form
        {49, u"", u"", u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(MeasureScriptUnit(c.row), c.unit);
        EXPECT_EQ(MeasureScriptColumnName(c.row), c.column);
        EXPECT_EQ(MeasureColumnName(c.row), c.panelColumn);
    }
}

TEST(MeasureScale, Utf8OfCyrillicAndSurrogates)
{
    EXPECT_EQ(Utf16ToUtf8(u"Гц, *С"), "Гц, *С");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
