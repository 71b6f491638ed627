// The rows shown before a write: what each holds now and will hold, and the
// rows that change how the relay is reached, its access codes, or reset it.
#include "ParamReview.h"
#include "ParamTexts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>

namespace {

// The relay as last read: every register at its default.
ParamValues DefaultRelay()
{
    return ValuesOf(ParamList(31));
}

} // namespace

TEST(ParamReviewRows, EachRowTellsRegisterLabelBothValuesUnitRangeAndRisk)
{
    const struct Case {
        const char *name;
        int32_t reg;
        const char *typed;            // the edit made in the list
        std::optional<int32_t> relay; // register value as last read; nothing: not read
        const char *label, *deviceText, *newText, *unit, *range;
        bool differs;
        WriteRisk risk;
        const char *riskText; // empty without a risk
    } cases[] = {
        {"plain integer", 151, "250", 100, "tnt : Номинальный ток ТТ, А", "100", "250", "А", "20 - 800", true,
         WriteRisk::None, ""},
        {"plain tenths", 152, "12.3", 0, "ind : Номинальный ток двигателя, А", "0.0", "12.3", "А", "0.0 - 630.0", true,
         WriteRisk::None, ""},
        {"negative", 194, "-9", 0, "C1c : Коррекция температуры  первого датчика", "0", "-9", "", "-9 - 9", true,
         WriteRisk::None, ""},
        {"not read yet", 153, "90", std::nullopt, "tSi : Время, за которое измеряется среднее значение тока, с", "—",
         "90", "с", "10 - 600", true, WriteRisk::None, ""},
        {"address", 212, "7", 1, "rSA : Коммуникационный адрес ОРНИ", "1", "7", "", "1 - 247", true, WriteRisk::Address,
         "после записи ОРНИ будет отвечать по адресу 7 — панель переключится на этот адрес"},
        {"address the relay holds", 212, "7", 7, "rSA : Коммуникационный адрес ОРНИ", "7", "7", "", "1 - 247", false,
         WriteRisk::None, ""},
        {"address not read", 212, "1", std::nullopt, "rSA : Коммуникационный адрес ОРНИ", "—", "1", "", "1 - 247", true,
         WriteRisk::Address, "после записи ОРНИ будет отвечать по адресу 1 — панель переключится на этот адрес"},
        {"speed", 213, "1", 0, "rSS : Скорость передачи", "0", "1", "", "0 - 1", true, WriteRisk::Speed,
         "после записи и повторного включения питания ОРНИ будет работать на скорости 19200 бит/с — панель будет "
         "подключаться на этой скорости"},
        {"serial link forbidden", 216, "0", 2, "rPP : Разрешение связи ОРНИ по последовательному каналу", "2", "0", "",
         "0 - 2", true, WriteRisk::SerialLink,
         "после записи связь ОРНИ по последовательному каналу будет запрещена — связь с панелью прервется"},
        {"factory reset", 211, "1", 0, "PPP : Восстановление заводских параметров", "0", "1", "", "0 - 1", true,
         WriteRisk::FactoryReset,
         "после записи и выхода из режима установки параметров ОРНИ восстановит заводские параметры, в том числе "
         "адрес и скорость передачи — связь с панелью может прерваться"},
        {"factory reset read as set", 211, "1", 1, "PPP : Восстановление заводских параметров", "1", "1", "", "0 - 1",
         false, WriteRisk::FactoryReset,
         "после записи и выхода из режима установки параметров ОРНИ восстановит заводские параметры, в том числе "
         "адрес и скорость передачи — связь с панелью может прерваться"},
        {"no factory reset", 211, "0", 1, "PPP : Восстановление заводских параметров", "1", "0", "", "0 - 1", true,
         WriteRisk::None, ""},
        {"user code", 209, "5", 0, "LOC : Код доступа пользователя", "0", "5", "", "0 - 9", true, WriteRisk::AccessCode,
         "после записи клавиатура ОРНИ будет заблокирована кодом пользователя 5"},
        {"engineer code", 210, "42", 586, "PAS : Код доступа наладчика", "586", "42", "", "0 - 999", true,
         WriteRisk::AccessCode,
         "после записи код доступа наладчика станет 042 — без него настройка с клавиатуры ОРНИ будет недоступна"},
        {"engineer code opened", 210, "0", 586, "PAS : Код доступа наладчика", "586", "0", "", "0 - 999", true,
         WriteRisk::AccessCode, "после записи доступ на уровень наладчика будет разрешен без кода"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ParamList list(31);
        ASSERT_TRUE(list.find(c.reg)->commitEdit(c.typed));
        ParamValues relay = DefaultRelay();
        if (c.relay)
            relay[c.reg] = *c.relay;
        else
            relay.erase(c.reg);
        const std::vector<ReviewRow> rows = ReviewRows(list, {c.reg}, relay);
        ASSERT_EQ(rows.size(), 1u);
        const ReviewRow &r = rows[0];
        EXPECT_EQ(r.reg, c.reg);
        EXPECT_EQ(r.label, c.label);
        EXPECT_EQ(r.deviceText, c.deviceText);
        EXPECT_EQ(r.newText, c.newText);
        EXPECT_EQ(r.unit, c.unit);
        EXPECT_EQ(r.range, c.range);
        EXPECT_EQ(r.differs, c.differs);
        EXPECT_EQ(r.risk, c.risk);
        EXPECT_EQ(r.riskText, c.riskText);
    }
}

TEST(ParamReviewRows, VersionRowStatesTheWorkingVersionAsItsRange)
{
    ParamList list(40);
    const std::vector<ReviewRow> rows = ReviewRows(list, {kParamVersionReg}, {});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].range, "40 - 40");
    EXPECT_EQ(rows[0].newText, "40");
}

TEST(ParamReviewRows, WriteAllSendsEveryRowOrOnlyTheMarkedInListOrder)
{
    ParamList list(31);
    ASSERT_TRUE(list.find(212)->commitEdit("7"));
    ASSERT_TRUE(list.find(151)->commitEdit("250"));
    EXPECT_EQ(RegistersToWrite(list, true), (std::vector<int32_t>{151, 212}));
    // The firmware version is shown and saved but never written.
    list.find(kParamVersionReg)->SetChanged(true);
    EXPECT_EQ(RegistersToWrite(list, true), (std::vector<int32_t>{151, 212}));
    const std::vector<int32_t> all = RegistersToWrite(list, false);
    ASSERT_EQ(all.size(), size_t(kParamCount - 1));
    EXPECT_EQ(std::count(all.begin(), all.end(), kParamVersionReg), 0);
    EXPECT_EQ(all.front(), kParamFirstReg);
    EXPECT_EQ(all.back(), kParamLastReg);
}

TEST(ParamReviewRows, DifferingRowsAreThoseTheRelayDoesNotHoldAlready)
{
    ParamList list(31);
    ParamValues relay = ValuesOf(list);
    list.find(196)->setFromRegister(-5);
    relay[196] = -5;
    // Whole values: the relay's -5 is not 65531, whatever the low 16 bits say.
    list.find(194)->setFromRegister(65531);
    relay[194] = -5;
    list.find(218)->setFromRegister(7);
    relay.erase(230); // not read
    // A file of another version differs in 217, which is never written.
    list.find(kParamVersionReg)->setFromRegister(30);
    EXPECT_EQ(DifferingRegisters(list, relay), (std::vector<int32_t>{194, 218, 230}));
}

TEST(ParamReviewRows, MarkedRowAsksItsOwnQuestionWithNoAsTheDefault)
{
    ParamList list(31);
    ASSERT_TRUE(list.find(212)->commitEdit("7"));
    const ReviewRow row = ReviewRows(list, {212}, DefaultRelay()).at(0);
    const MessageBoxRequest box = RiskQuestionBox(row);
    EXPECT_EQ(box.text, "\"[212] rSA : Коммуникационный адрес ОРНИ\" = 7:\r\n"
                        "после записи ОРНИ будет отвечать по адресу 7 — панель переключится на этот адрес.\r\n\r\n"
                        "Продолжить запись?");
    EXPECT_EQ(box.caption, ParamTexts::kWarningCaptionUpper);
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);
    EXPECT_EQ(box.defaultButton, MsgResult::No);
    EXPECT_EQ(box.icon, MsgIcon::Warning);
}
