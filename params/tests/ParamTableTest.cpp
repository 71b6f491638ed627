#include "ParamList.h"
#include "ParamTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(ParamTable, RowsCoverEveryRegisterOnceInOrder)
{
    const auto rows = ParamRows();
    ASSERT_EQ(rows.size(), size_t(kParamCount));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].reg, kParamFirstReg + int32_t(i));
        EXPECT_GE(rows[i].group, 1);
        EXPECT_LE(rows[i].group, kParamGroupCount);
        if (i > 0) {
            EXPECT_GE(rows[i].group, rows[i - 1].group) << "register " << rows[i].reg;
        }
    }
}

TEST(ParamTable, SelectedRowsHaveTheirLabelsKindsAndLimits)
{
    struct Case {
        int32_t reg;
        int group;
        const char *label;
        ParamKind kind;
        int32_t def, min, max;
    };
    const Case cases[] = {
        {150, 1, "tPt : Используемый ТТ", ParamKind::Integer, 0, 0, 1},
        {152, 2, "ind : Номинальный ток двигателя, А", ParamKind::Tenths, 0, 0, 6300},
        {155, 3, "i^S : Уставка срабатывания по максимальной токовой защите, кратность", ParamKind::Tenths, 40, 8, 90},
        {184, 10, "U*t : Время задержки отключения по перекосу линейного напряжения, c", ParamKind::Integer, 5, 1, 30},
        {187, 10, "Atn : Время АПВ после срабатывания защиты по минимальному току, с", ParamKind::Integer, 600, 0, 900},
        {188, 10, "Att : Время АПВ, с", ParamKind::Integer, 5, 0, 900},
        {190, 11, "APd : Разрешение работы двигателя после подачи питания  на ОРНИ", ParamKind::Integer, 1, 0, 2},
        {194, 12, "C1c : Коррекция температуры  первого датчика", ParamKind::Integer, 0, -9, 9},
        {207, 14, "tbU : Полное время работы устройства, часы", ParamKind::Integer, 0, 0, 23976},
        {208, 14, "tCO : Время наработки двигателя, часы", ParamKind::Integer, 0, 0, 23976},
        {210, 14, "PAS : Код доступа наладчика", ParamKind::Integer, 586, 0, 999},
        {218, 16, "Ftt : Переключение, с", ParamKind::Tenths, 4, 1, 20},
        {230, 20, "CCi : Контроль исправности внешнего МП", ParamKind::Integer, 1, 0, 1},
    };
    for (const Case &c : cases) {
        const ParamRow &r = ParamRows()[size_t(c.reg - kParamFirstReg)];
        SCOPED_TRACE(c.reg);
        EXPECT_EQ(r.group, c.group);
        EXPECT_STREQ(r.label, c.label);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.def, c.def);
        EXPECT_EQ(r.min, c.min);
        EXPECT_EQ(r.max, c.max);
    }
}

TEST(ParamTable, HelpTextsJoinLinesWithCrLfAndKeepTheirOwnWording)
{
    auto help = [](int32_t reg) {
        const char *h = ParamRows()[size_t(reg - kParamFirstReg)].help;
        return std::string(h ? h : "(none)");
    };
    EXPECT_EQ(help(150), "0-используются встроенные ТТ\r\n1-используются внешние ТТ");
    EXPECT_EQ(help(156), "(none)");
    EXPECT_EQ(help(157), "0-работа защиты запрещена\r\n"
                         "1-работа защиты разрешена, АПВ после срабатывания запрещено\r\n"
                         "2-работа защиты разрешена, АПВ после срабатывания разрешено");
    EXPECT_EQ(help(167), "0-работа защиты запрещена\r\n"
                         "1- работа защиты разрешена, АПВ после срабатывания запрещено\r\n"
                         "2- работа защиты разрешена, АПВ после срабатывания разрешено");
    EXPECT_EQ(help(220), "0 - работа защиты запрещена;\r\n"
                         "1 - работа защиты разрешена, АПВ после срабатывания запрещено;\r\n"
                         "2 - работа защиты разрешена, АПВ после срабатывания разрешено.");
    EXPECT_EQ(help(230), "0–отключено\r\n1–включено");
    EXPECT_TRUE(help(189).ends_with("\r\nДействие  значения параметра Arr распространяется на все виды аварий, "
                                    "кроме аварий по напряжению. Для запрещения АПВ при авариях по напряжению "
                                    "необходимо использовать параметры U^r , U=r, U*r."));
    for (const ParamRow &r : ParamRows())
        if (r.help) {
            EXPECT_FALSE(std::string(r.help).ends_with("\r\n")) << r.reg;
        }
}

TEST(ParamList, BuildsTwentyGroupsWithTwoSeparateMiscGroups)
{
    const ParamList list(31);
    ASSERT_EQ(list.groups().size(), 20u);
    EXPECT_EQ(list.groups()[0].name, "Трансформаторы");
    EXPECT_EQ(list.groups()[1].name, "Разное");
    EXPECT_EQ(list.groups()[13].name, "Разное");
    EXPECT_EQ(list.groups()[19].name, "Контроль исправности внешнего МП");
    EXPECT_EQ(list.groups()[1].items.size(), 2u);   // 152, 153
    EXPECT_EQ(list.groups()[13].items.size(), 10u); // 202..211
    EXPECT_EQ(list.groups()[13].items.front().address(), 202);
    EXPECT_TRUE(list.groups()[0].expanded);
    for (size_t g = 1; g < list.groups().size(); ++g)
        EXPECT_FALSE(list.groups()[g].expanded) << g;

    int32_t expected = kParamFirstReg;
    list.forEach([&](const ParamItem &item) { EXPECT_EQ(item.address(), expected++); });
    EXPECT_EQ(expected, kParamLastReg + 1);
    EXPECT_EQ(list.itemCount(), kParamCount);
    EXPECT_EQ(list.find(150)->name(), "[150] tPt : Используемый ТТ");
}

TEST(ParamList, VersionRegisterIsBoundToTheWorkingVersion)
{
    for (int32_t version : {10, 31, 55}) {
        const ParamList list(version);
        const ParamItem *item = list.find(kParamVersionReg);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->valueText(), std::to_string(version));
        EXPECT_EQ(item->min(), version);
        EXPECT_EQ(item->max(), version);
    }
}
