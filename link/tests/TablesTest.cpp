// The exported vocabulary, read through the shared library as the panel does.
#include "ORNI415DLL.h"

#include <gtest/gtest.h>
#include <string>

namespace {
std::u16string s(const char16_t *p)
{
    return p ? std::u16string(p) : std::u16string(u"<null>");
}
} // namespace

TEST(DescriptorTables, HaveTheirRowCountsAndConstants)
{
    EXPECT_EQ(sizeof dll_nMeasureInfo / sizeof dll_nMeasureInfo[0], 49u);
    EXPECT_EQ(sizeof dll_nErrInfo / sizeof dll_nErrInfo[0], 32u);
    EXPECT_EQ(dll_nVerDll, 31u);
    EXPECT_EQ(dll_nVerMajor, 55u);
    EXPECT_EQ(dll_nVerMinor, 10u);
    EXPECT_EQ(dll_nVerDevAdr, 217u);
}

TEST(DescriptorTables, MeasurementRows)
{
    struct Row {
        int row;
        int div;
        const char16_t *code, *unit, *text;
    };
    const Row rows[] = {
        {0, 10, u"iF1", u"\u0410", u"Действующее значение фазного тока Ф1"},
        {11, 10, u"iPE", u"А", u"Ток перегрузки (средний по фазам)"},
        {12, 1, u"tPU", u"\u0441", u"Время пуска"},
        {23, 1, u"dt1", u"*\u0421", u"Температура датчика 1"},
        {27, 1, u"Str", u"часы", u"Счетчик времени работы оборудования"},
        {32, 10, u"rid", u"МОм", u"Сопротивление изоляции"},
        {33, 1, u"", u"%", u"Нагрев"},
        {36, 100, u"", u"кВАр", u"Реактивная мощность"},
        {48, 100, u"", u"", u"Фаза 3 Косинус Фи"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.row);
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[r.row];
        EXPECT_EQ(m.nDiv, r.div);
        EXPECT_EQ(s(m.szCode), r.code);
        EXPECT_EQ(s(m.szUnit), r.unit);
        EXPECT_EQ(s(m.szText), r.text);
    }
}

TEST(DescriptorTables, MeasurementColumnsFollowTheirRules)
{
    for (int i = 0; i < 49; ++i) {
        SCOPED_TRACE(i);
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[i];
        EXPECT_TRUE(m.nDiv == 1 || m.nDiv == 10 || m.nDiv == 100);
        ASSERT_NE(m.szCode, nullptr);
        ASSERT_NE(m.szUnit, nullptr);
        ASSERT_NE(m.szText, nullptr);
        EXPECT_EQ(s(m.szCode).empty(), i >= 33) << "codes end where the powers begin";
        if (i < 33) {
            EXPECT_EQ(s(m.szCode).size(), 3u);
        }
        EXPECT_EQ(s(m.szUnit).empty(), i >= 46);
        EXPECT_FALSE(s(m.szText).empty());
    }
}

TEST(DescriptorTables, AlarmRows)
{
    struct Row {
        int row, reg, div;
        const char16_t *unit, *code, *text;
    };
    const Row rows[] = {
        {0, 300, 100, u"А", u"Ai^", u"Максимальный ток фазы"},
        {1, 301, 0, u"", u"Adt", u"Тепловая перегрузка"},
        {3, 303, 0, u"%", u"AiO", u"По превышению кратности"},
        {8, 308, 0, u"*С", u"At1", u"Температура датчика 1"},
        {10, 310, 0, u"", u"AU\u0427", u"Чередование фаз"},
        {15, 315, 10, u"МОм", u"Ari", u"Изоляция обмоток"},
        {16, 0, 0, u"", u"Adu", u"Дистанционное управление"},
        {19, 0, 0, u"", u"ES1", u"К.З. датчика 1"},
        {25, 325, 10, u"мА", u"AAi", u"Аналоговый ток 0-20 мА"},
        {26, 326, 10, u"В", u"AAU", u"Аналоговое напряжение 0-10 В"},
        {29, 0, 0, u"", u"---", u"---"},
        {31, 0, 0, u"", u"ind", u"Пуска не будет"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.row);
        const _tagSTRUCT_ERR_INFO &e = dll_nErrInfo[r.row];
        EXPECT_EQ(e.nReg, r.reg);
        EXPECT_EQ(e.nDiv, r.div);
        EXPECT_EQ(s(e.szUnit), r.unit);
        EXPECT_EQ(s(e.szCode), r.code);
        EXPECT_EQ(s(e.szText), r.text);
    }
}

TEST(DescriptorTables, OnlyTheValuedAlarmsNameARegister)
{
    for (int i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        const bool valued = i <= 15 || i == 25 || i == 26;
        EXPECT_EQ(dll_nErrInfo[i].nReg, valued ? 300 + i : 0);
        EXPECT_EQ(s(dll_nErrInfo[i].szCode).size(), 3u);
    }
}
