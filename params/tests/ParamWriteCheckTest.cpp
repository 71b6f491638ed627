// Writing chosen parameters and holding the relay to them: the read-back, its
// report, the marks it leaves, and the address and speed the panel follows.
#include "FakeRelay.h"
#include "ParamTexts.h"
#include "ParamWriteCheck.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct WriteCheckFixture : testing::Test {
    FakeRelay relay;
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    ParamList list{31};
    std::vector<MessageBoxRequest> boxes;
    std::vector<std::pair<int32_t, int32_t>> followed;

    void SetUp() override
    {
        settings.nDevAddr = 3;
        settings.nRetries = 1;
        ParamList defaults(31);
        defaults.forEach([&](const ParamItem &i) { relay.set(i.address(), uint16_t(i.registerValue())); });
    }

    CheckedWriteHooks hooks()
    {
        CheckedWriteHooks h;
        h.transfer.askOnFailure = [this](const MessageBoxRequest &box) {
            boxes.push_back(box);
            return MsgResult::Continue;
        };
        h.linkFollowed = [this](int32_t reg, int32_t value) { followed.emplace_back(reg, value); };
        return h;
    }
};

} // namespace

TEST_F(WriteCheckFixture, ReadBackReportsWhatTheRelayDidNotTake)
{
    // clang-format off
    const struct Case {
        const char *name;
        std::set<int> keeps, refusesWrite, refusesRead;
        std::vector<int32_t> written;
        std::vector<int32_t> failed;
        std::string report;           // empty: everything stuck
        std::set<int32_t> stillMarked;
    } cases[] = {
        {"every value sticks", {}, {}, {}, {151, 152, 194}, {}, "", {}},
        {"keeps an old value", {151}, {}, {}, {151, 152, 194}, {},
         "[151] tnt : Номинальный ток ТТ, А: записано 250, прочитано 100", {151}},
        {"keeps an old tenths value", {152}, {}, {}, {151, 152, 194}, {},
         "[152] ind : Номинальный ток двигателя, А: записано 12.3, прочитано 0.0", {152}},
        {"refuses a write", {}, {151}, {}, {152, 194}, {151}, "", {151}},
        {"refuses the read-back", {}, {}, {194}, {151, 152, 194}, {},
         "[194] C1c : Коррекция температуры  первого датчика: записано -9, прочитать не удалось", {194}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        relay.reset();
        list = ParamList(31);
        boxes.clear();
        SetUp();
        for (int reg : c.keeps)
            relay.keepOldValue(reg);
        for (int reg : c.refusesRead)
            relay.failReads(reg, ORNI_ERR_TIMEOUT);
        for (int reg : c.refusesWrite)
            relay.fail(reg, ORNI_ERR_TIMEOUT, 1); // the one attempt of the write
        ASSERT_TRUE(list.find(151)->commitEdit("250"));
        ASSERT_TRUE(list.find(152)->commitEdit("12.3"));
        ASSERT_TRUE(list.find(194)->commitEdit("-9"));

        const CheckedWrite w = WriteAndVerify(list, {151, 152, 194}, relay, settings, hooks());
        EXPECT_EQ(w.written, c.written);
        EXPECT_EQ(w.transfer.failed, c.failed);
        EXPECT_EQ(boxes.size(), c.failed.size());
        EXPECT_EQ(VerifyMismatchLines(list, w.mismatches), c.report);
        for (int32_t reg : {151, 152, 194})
            EXPECT_EQ(list.find(reg)->IsChanged(), c.stillMarked.count(reg) == 1) << reg;
        // The list keeps what was meant, whatever the relay holds.
        EXPECT_EQ(list.find(151)->valueText(), "250");
        EXPECT_EQ(list.find(152)->valueText(), "12.3");
        EXPECT_EQ(list.find(194)->valueText(), "-9");
    }
}

TEST_F(WriteCheckFixture, FinalBoxSaysSoInsteadOfTheSuccessText)
{
    relay.keepOldValue(151);
    ASSERT_TRUE(list.find(151)->commitEdit("250"));
    const CheckedWrite w = WriteAndVerify(list, {151}, relay, settings, hooks());
    const MessageBoxRequest box = VerifyFailedBox(list, w.mismatches);
    EXPECT_EQ(box.text, "Процесс записи параметров в устройство завершен, но при проверке значения в устройстве "
                        "отличаются от записанных:\r\n"
                        "[151] tnt : Номинальный ток ТТ, А: записано 250, прочитано 100");
    EXPECT_EQ(box.caption, ParamTexts::kEditorCaption);
    EXPECT_EQ(box.icon, MsgIcon::Warning);
    EXPECT_EQ(w.readBack.at(151), 100);
}

TEST_F(WriteCheckFixture, ValueThatStuckIsShownAsRead)
{
    list.find(198)->setFromRegister(-3);
    list.find(198)->SetChanged(true);
    const CheckedWrite w = WriteAndVerify(list, {198}, relay, settings, hooks());
    EXPECT_TRUE(w.mismatches.empty());
    EXPECT_EQ(list.find(198)->valueText(), "-3");
    EXPECT_FALSE(list.find(198)->IsChanged());
}

TEST_F(WriteCheckFixture, ReadBackComparesWholeValuesNotTheirLow16Bits)
{
    // What the relay keeps of a value beyond 16 bits is another value.
    list.find(151)->setFromRegister(65637);
    list.find(198)->setFromRegister(65533);
    const CheckedWrite w = WriteAndVerify(list, {151, 198}, relay, settings, hooks());
    EXPECT_EQ(VerifyMismatchLines(list, w.mismatches),
              "[151] tnt : Номинальный ток ТТ, А: записано 65637, прочитано 101\r\n"
              "[198] C2c : Коррекция температуры  второго датчика: записано 65533, прочитано -3");
    EXPECT_TRUE(list.find(151)->IsChanged());
    EXPECT_TRUE(list.find(198)->IsChanged());
}

TEST_F(WriteCheckFixture, VersionRowIsNeverWritten)
{
    list.find(kParamVersionReg)->setFromRegister(30);
    list.find(kParamVersionReg)->SetChanged(true);
    const CheckedWrite w = WriteAndVerify(list, {kParamVersionReg, 230}, relay, settings, hooks());
    EXPECT_EQ(w.written, std::vector<int32_t>{230});
    EXPECT_EQ(relay.attemptsAt('w', kParamVersionReg), 0);
}

TEST_F(WriteCheckFixture, AddressTheRelayDidNotTakeIsNotFollowed)
{
    const struct {
        const char *name;
        bool keeps;  // the relay acknowledges 212 and keeps its address
        bool silent; // and then answers nowhere
        int32_t addressAfter;
        const char *note; // empty: taken
    } cases[] = {
        {"taken", false, false, 9, ""},
        {"kept", true, false, 3, "ОРНИ не перешел на адрес 9 и отвечает по адресу 3."},
        {"gone quiet", false, true, 9, "ОРНИ не отвечает ни по новому адресу 9, ни по прежнему адресу 3."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        relay.reset();
        list = ParamList(31);
        boxes.clear();
        followed.clear();
        SetUp();
        relay.setAddress(3);
        relay.set(212, 3);
        if (c.keeps)
            relay.keepOldValue(212);
        if (c.silent)
            relay.setOnRead([this](const FakeRelay::Call &) { relay.setSilent(true); });
        ASSERT_TRUE(list.find(212)->commitEdit("9"));
        ASSERT_TRUE(list.find(230)->commitEdit("0"));
        const CheckedWrite w = WriteAndVerify(list, {212, 230}, relay, settings, hooks());
        EXPECT_EQ(settings.nDevAddr, c.addressAfter);
        EXPECT_EQ(w.addressNotTaken ? AddressCheckText(*w.addressNotTaken) : "", c.note);
        EXPECT_EQ(followed.empty(), c.keeps);
        if (!c.silent) {
            // The rest of the walk and the read-back go where the relay answers.
            EXPECT_EQ(relay.get(230), 0);
            EXPECT_EQ(w.readBack.count(212), 1u);
        }
        if (c.keeps) {
            EXPECT_EQ(VerifyMismatchLines(list, w.mismatches),
                      "[212] rSA : Коммуникационный адрес ОРНИ: записано 9, прочитано 3");
            EXPECT_NE(WriteReportBox(list, w.transfer, w.mismatches, w.addressNotTaken)
                          .text.find("ОРНИ не перешел на адрес 9 и отвечает по адресу 3."),
                      std::string::npos);
        }
    }
}

TEST_F(WriteCheckFixture, FinalReportSaysWhatWasWrittenWhatFailedAndWhy)
{
    const struct {
        const char *name;
        MsgResult answer;
        const char *text;
    } cases[] = {
        {"continue", MsgResult::Continue,
         "Процесс записи параметров в устройство завершен с ошибками, записано параметров: 2.\r\n"
         "Не записаны:\r\n"
         "[152] ind : Номинальный ток двигателя, А: ОРНИ ответил отказом: недопустимое значение (код 3)\r\n"
         "При проверке значения в устройстве отличаются от записанных:\r\n"
         "[151] tnt : Номинальный ток ТТ, А: записано 250, прочитано 100"},
        {"cancel", MsgResult::Cancel,
         "Запись параметров в устройство прервана, записано параметров: 1.\r\n"
         "Не записаны:\r\n"
         "[152] ind : Номинальный ток двигателя, А: ОРНИ ответил отказом: недопустимое значение (код 3)\r\n"
         "При проверке значения в устройстве отличаются от записанных:\r\n"
         "[151] tnt : Номинальный ток ТТ, А: записано 250, прочитано 100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        relay.reset();
        list = ParamList(31);
        SetUp();
        relay.keepOldValue(151);
        relay.refuseWrites(152, 3);
        ASSERT_TRUE(list.find(151)->commitEdit("250"));
        ASSERT_TRUE(list.find(152)->commitEdit("12.3"));
        ASSERT_TRUE(list.find(230)->commitEdit("0"));
        CheckedWriteHooks h = hooks();
        h.transfer.askOnFailure = [&](const MessageBoxRequest &) { return c.answer; };
        const CheckedWrite w = WriteAndVerify(list, {151, 152, 230}, relay, settings, h);
        EXPECT_EQ(relay.attemptsAt('w', 152), 1);
        const MessageBoxRequest box = WriteReportBox(list, w.transfer, w.mismatches, w.addressNotTaken);
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.icon, MsgIcon::Warning);
    }
    // Nothing went wrong: the plain completion text.
    TransferResult fine;
    fine.done = 3;
    EXPECT_EQ(WriteReportBox(list, fine).text, ParamTexts::kWriteDone);
    TransferResult cancelledAtFirst;
    cancelledAtFirst.cancelled = true;
    cancelledAtFirst.failed = {150};
    EXPECT_EQ(
        WriteReportBox(list, cancelledAtFirst)
            .text.rfind(
                "Запись параметров в устройство прервана, ни один параметр не записан.\r\nНе записаны:\r\n[150]", 0),
        0u);
}

TEST_F(WriteCheckFixture, CancelStopsWritingAndStillChecksWhatWasWritten)
{
    relay.fail(152, ORNI_ERR_TIMEOUT);
    CheckedWriteHooks h = hooks();
    h.transfer.askOnFailure = [](const MessageBoxRequest &) { return MsgResult::Cancel; };
    ASSERT_TRUE(list.find(151)->commitEdit("250"));
    ASSERT_TRUE(list.find(152)->commitEdit("12.3"));
    ASSERT_TRUE(list.find(194)->commitEdit("-9"));
    const CheckedWrite w = WriteAndVerify(list, {151, 152, 194}, relay, settings, h);
    EXPECT_TRUE(w.transfer.cancelled);
    EXPECT_EQ(w.written, (std::vector<int32_t>{151}));
    EXPECT_EQ(relay.attemptsAt('w', 194), 0);
    EXPECT_EQ(relay.attemptsAt('r', 151), 1);
    EXPECT_TRUE(list.find(194)->IsChanged());
}

TEST_F(WriteCheckFixture, WrittenAddressIsFollowedByTheRestOfTheWalkAndTheReadBack)
{
    ASSERT_TRUE(list.find(212)->commitEdit("9"));
    ASSERT_TRUE(list.find(213)->commitEdit("1"));
    ASSERT_TRUE(list.find(151)->commitEdit("250"));
    const CheckedWrite w = WriteAndVerify(list, {151, 212, 213}, relay, settings, hooks());
    EXPECT_TRUE(w.mismatches.empty());
    EXPECT_EQ(settings.nDevAddr, 9);
    EXPECT_EQ(settings.nBaudIdx, 1);
    EXPECT_EQ(followed, (std::vector<std::pair<int32_t, int32_t>>{{212, 9}, {213, 1}}));
    std::vector<std::pair<char, int>> slaveOf;
    for (const auto &c : relay.calls())
        slaveOf.emplace_back(c.kind, c.slave);
    // The relay is asked at its new address before the walk goes on there.
    const std::vector<std::pair<char, int>> expected = {{'w', 3}, {'w', 3}, {'r', 9}, {'w', 9},
                                                        {'r', 9}, {'r', 9}, {'r', 9}};
    EXPECT_EQ(slaveOf, expected);
}

TEST(FollowWrittenLink, OnlyAddressesAndSpeedsTheSettingsCanTakeAreFollowed)
{
    const struct {
        int32_t reg, value;
        bool changed;
        int32_t addr, baud;
    } cases[] = {
        {212, 7, true, 7, 0}, {212, 1, false, 1, 0}, {212, 0, false, 1, 0}, {212, 248, false, 1, 0},
        {213, 1, true, 1, 1}, {213, 2, false, 1, 0}, {151, 7, false, 1, 0},
    };
    for (const auto &c : cases) {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.nDevAddr = 1;
        s.nBaudIdx = 0;
        EXPECT_EQ(FollowWrittenLink(s, c.reg, c.value), c.changed) << c.reg << "=" << c.value;
        EXPECT_EQ(s.nDevAddr, c.addr);
        EXPECT_EQ(s.nBaudIdx, c.baud);
    }
}
