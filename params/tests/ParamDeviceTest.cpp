#include "FakeRelay.h"
#include "ParamDevice.h"
#include "ParamTexts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct ParamDeviceFixture : testing::Test {
    FakeRelay dev;
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    ParamList list{31};
    std::vector<int> progress;
    std::vector<MessageBoxRequest> boxes;
    std::vector<MsgResult> answers; // given in turn; Continue once they run out

    TransferHooks hooks()
    {
        TransferHooks h;
        h.progress = [this](int p) { progress.push_back(p); };
        h.askOnFailure = [this](const MessageBoxRequest &box) {
            boxes.push_back(box);
            if (answers.empty())
                return MsgResult::Continue;
            const MsgResult a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        return h;
    }

    void SetUp() override
    {
        settings.nDevAddr = 7;
        settings.nRetries = 2;
        for (int r = kParamFirstReg; r <= kParamLastReg; ++r)
            dev.set(r, uint16_t(r));
    }
};

} // namespace

TEST_F(ParamDeviceFixture, ReadAllSetsEveryItemAndClearsMarks)
{
    dev.set(194, 0xFFF7);
    dev.set(218, 7);
    ASSERT_TRUE(list.find(151)->commitEdit("200"));
    const TransferResult r = ReadAllParams(list, dev, settings, hooks());
    EXPECT_FALSE(r.cancelled);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(list.anyChanged());
    EXPECT_EQ(list.find(151)->valueText(), "151");
    EXPECT_EQ(list.find(194)->valueText(), "-9");
    EXPECT_EQ(list.find(218)->valueText(), "0.7");
    const auto calls = dev.calls();
    ASSERT_EQ(calls.size(), size_t(kParamCount));
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, 'r');
        EXPECT_EQ(calls[i].slave, 7);
        EXPECT_EQ(calls[i].reg, kParamFirstReg + int(i));
        EXPECT_EQ(calls[i].count, 1); // one register per transaction
    }
    std::vector<int> expected{0};
    for (int g = 0; g < 20; ++g)
        expected.push_back(g * 5);
    expected.push_back(0);
    EXPECT_EQ(progress, expected);
}

TEST_F(ParamDeviceFixture, AttemptsFollowTheRetryCountWithAtLeastOne)
{
    const struct {
        int retries;
        int failures;
        int attempts;
        bool asked;
    } cases[] = {{0, 1, 1, true}, {1, 0, 1, false}, {3, 2, 3, false}, {3, 3, 3, true}, {-4, 1, 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.retries);
        settings.nRetries = c.retries;
        dev.clearLog();
        dev.fail(160, ORNI_ERR_TIMEOUT, c.failures);
        int16_t value = 0;
        const bool ok = ReadParamRegister(dev, settings, 160, value);
        EXPECT_EQ(ok, !c.asked);
        EXPECT_EQ(dev.attemptsAt('r', 160), c.attempts);
        dev.clearLog();
        dev.fail(160, ORNI_ERR_TIMEOUT, c.failures);
        EXPECT_EQ(WriteParamRegister(dev, settings, 160, 5), !c.asked);
        EXPECT_EQ(dev.attemptsAt('w', 160), c.attempts);
    }
}

TEST_F(ParamDeviceFixture, ReadFailureTryAgainThenContinueKeepsTheValueAndClearsTheMark)
{
    dev.fail(153, ORNI_ERR_TIMEOUT);
    ASSERT_TRUE(list.find(153)->commitEdit("77"));
    answers = {MsgResult::TryAgain, MsgResult::TryAgain, MsgResult::TryAgain, MsgResult::Continue};
    const TransferResult r = ReadAllParams(list, dev, settings, hooks());
    EXPECT_EQ(dev.attemptsAt('r', 153), 4 * 2);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "Ошибка загрузки параметра 'адрес:153'\r\n"
                             "\"[153] tSi : Время, за которое измеряется среднее значение тока, с\"\r\n"
                             "Причина: ОРНИ не ответил.");
    EXPECT_EQ(boxes[0].caption, "Внимание");
    EXPECT_EQ(boxes[0].buttons, MsgButtons::CancelTryContinue);
    EXPECT_EQ(boxes[0].defaultButton, MsgResult::TryAgain);
    EXPECT_TRUE(boxes[0].topmost);
    EXPECT_EQ(list.find(153)->valueText(), "77");
    EXPECT_FALSE(list.find(153)->IsChanged());
    EXPECT_EQ(r.failed, std::vector<int32_t>{153});
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(list.find(230)->valueText(), "230");
}

TEST_F(ParamDeviceFixture, ReadCancelStopsAtTheFailedRegister)
{
    dev.fail(160, ORNI_ERR_TIMEOUT);
    answers = {MsgResult::Cancel};
    const TransferResult r = ReadAllParams(list, dev, settings, hooks());
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(list.find(159)->valueText(), "15.9");
    EXPECT_EQ(list.find(161)->valueText(), "2");
    EXPECT_EQ(dev.calls().back().reg, 160);
    EXPECT_EQ(progress.back(), 0);
}

TEST_F(ParamDeviceFixture, EveryAnswerToAFailureRepeatsSkipsOrStops)
{
    // The first answer to a register that always fails; a repeat is answered
    // Continue the second time. No answer at all (no box could be shown)
    // must not let the walk go on as if the user had chosen to.
    const struct {
        const char *name;
        MsgResult answer;
        size_t boxes;
        bool cancelled;
    } cases[] = {
        {"try again", MsgResult::TryAgain, 2, false}, {"retry", MsgResult::Retry, 2, false},
        {"continue", MsgResult::Continue, 1, false},  {"ok", MsgResult::Ok, 1, false},
        {"cancel", MsgResult::Cancel, 1, true},       {"no box shown", MsgResult::None, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dev.clearLog();
        dev.fail(160, ORNI_ERR_TIMEOUT);
        boxes.clear();
        answers = {c.answer};
        const TransferResult r = ReadAllParams(list, dev, settings, hooks());
        EXPECT_EQ(boxes.size(), c.boxes);
        EXPECT_EQ(r.cancelled, c.cancelled);
        EXPECT_EQ(r.failed, std::vector<int32_t>{160});
        EXPECT_EQ(dev.attemptsAt('r', 160), int(2 * c.boxes));
        EXPECT_EQ(dev.calls().back().reg, c.cancelled ? 160 : kParamLastReg);
    }
}

TEST_F(ParamDeviceFixture, WriteAllSendsEveryWritableRegisterInListOrder)
{
    list.find(218)->setFromRegister(12);
    list.find(194)->setFromRegister(-9);
    list.find(217)->SetChanged(true); // as a file of another version leaves it
    const TransferResult r = WriteAllParams(list, dev, settings, false, hooks());
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(r.done, kParamCount - 1);
    std::map<int, int32_t> sent;
    for (const FakeRelay::Call &c : dev.calls()) {
        EXPECT_EQ(c.kind, 'w');
        EXPECT_EQ(c.slave, 7);
        EXPECT_TRUE(sent.empty() || c.reg > sent.rbegin()->first) << c.reg;
        sent[c.reg] = c.value;
    }
    // Every row but the firmware version, which the relay takes no writes for.
    EXPECT_EQ(sent.size(), size_t(kParamCount - 1));
    EXPECT_EQ(sent.count(kParamVersionReg), 0u);
    EXPECT_EQ(sent[218], 12);
    EXPECT_EQ(sent[194], -9);
    EXPECT_EQ(sent[211], 0);
    EXPECT_EQ(sent[155], 40);
    EXPECT_EQ(WriteAllParams(list, dev, settings, true, hooks()).done, 0);
}

TEST_F(ParamDeviceFixture, WriteOnlyChangedSendsTheMarkedItemsOrNothing)
{
    EXPECT_TRUE(WriteAllParams(list, dev, settings, true, hooks()).failed.empty());
    EXPECT_TRUE(dev.calls().empty());

    ASSERT_TRUE(list.find(230)->commitEdit("0"));
    ASSERT_TRUE(list.find(152)->commitEdit("12.3"));
    WriteAllParams(list, dev, settings, true, hooks());
    const auto calls = dev.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].reg, 152);
    EXPECT_EQ(calls[0].value, 123);
    EXPECT_EQ(calls[1].reg, 230);
    EXPECT_FALSE(list.anyChanged());
}

TEST_F(ParamDeviceFixture, WriteCancelLeavesWrittenItemsUnmarkedAndTheRestAsTheyWere)
{
    for (int reg : {151, 170, 200, 220})
        list.find(reg)->SetChanged(true);
    dev.fail(200, ORNI_ERR_TIMEOUT);
    answers = {MsgResult::Cancel};
    const TransferResult r = WriteAllParams(list, dev, settings, true, hooks());
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(list.find(151)->IsChanged());
    EXPECT_FALSE(list.find(170)->IsChanged());
    EXPECT_TRUE(list.find(200)->IsChanged());
    EXPECT_TRUE(list.find(220)->IsChanged());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Ошибка сохранения параметра 'адрес:200'\r\n"
                             "\"[200] CCr : Реакция на неисправность датчиков температуры\"\r\n"
                             "Причина: ОРНИ не ответил.");
    EXPECT_EQ(dev.attemptsAt('w', 220), 0);
}

TEST_F(ParamDeviceFixture, WriteContinueKeepsTheMarkAndNamesEveryFailedRegister)
{
    dev.fail(160, ORNI_ERR_TIMEOUT);
    dev.fail(216, ORNI_ERR_TIMEOUT);
    TransferHooks h; // no one to ask: go on, as the command line does
    const TransferResult r = WriteAllParams(list, dev, settings, false, h);
    EXPECT_EQ(r.failed, (std::vector<int32_t>{160, 216}));
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(dev.attemptsAt('w', 230), 1);
}

TEST_F(ParamDeviceFixture, AddressAndRetriesAreTakenFromTheSettingsAtEveryCall)
{
    dev.fail(150, ORNI_ERR_TIMEOUT, 2);
    settings.nRetries = 1;
    TransferHooks h = hooks();
    h.askOnFailure = [&](const MessageBoxRequest &) {
        settings.nDevAddr = 9;
        settings.nRetries = 5;
        return MsgResult::TryAgain;
    };
    ReadAllParams(list, dev, settings, h);
    EXPECT_EQ(dev.calls()[0].slave, 7);
    EXPECT_EQ(dev.calls()[1].slave, 9);
    EXPECT_EQ(dev.attemptsAt('r', 150), 3);
    EXPECT_EQ(dev.calls().back().slave, 9);
}

TEST_F(ParamDeviceFixture, RestartWritesTheCommandOnceWhateverTheResult)
{
    dev.fail(237, ORNI_ERR_TIMEOUT);
    RestartDevice(dev, settings);
    ASSERT_EQ(dev.calls().size(), 1u);
    EXPECT_EQ(dev.calls()[0].reg, 237);
    EXPECT_EQ(dev.calls()[0].value, 88);
    EXPECT_EQ(dev.calls()[0].slave, 7);
}

TEST_F(ParamDeviceFixture, OnlyAMissingOrDamagedReplyIsAskedForAgain)
{
    // settings.nRetries is 2: a repeatable failure costs two transactions.
    const struct {
        const char *name;
        int code;
        int attempts;
        const char *reason;
    } cases[] = {
        {"no reply", ORNI_ERR_TIMEOUT, 2, "ОРНИ не ответил"},
        {"damaged reply", ORNI_ERR_CRC, 2, "ответ ОРНИ искажен (ошибка контрольной суммы)"},
        {"exception", ORNI_ERR_EXCEPTION, 1, "ОРНИ ответил отказом (код отказа не известен)"},
        {"no link", ORNI_ERR_NO_LINK, 1, "нет связи с ОРНИ"},
        {"reply of another write", ORNI_ERR_ECHO, 1, "ответ ОРНИ не повторяет запрос"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dev.clearLog();
        dev.fail(160, c.code);
        const RegisterOutcome w = WriteParamRegisterOutcome(dev, settings, 160, 5);
        EXPECT_EQ(w.rc, c.code);
        EXPECT_EQ(dev.attemptsAt('w', 160), c.attempts);
        EXPECT_EQ(FailureReason(w), c.reason);
        int16_t value = 0;
        EXPECT_EQ(ReadParamRegisterOutcome(dev, settings, 160, value).rc, c.code);
        EXPECT_EQ(dev.attemptsAt('r', 160), c.attempts);
        dev.heal(160);
    }
}

TEST_F(ParamDeviceFixture, RefusedWriteIsSentOnceAndItsBoxSaysWhy)
{
    const struct {
        uint32_t code;
        const char *reason;
    } cases[] = {
        {2, "ОРНИ ответил отказом: нет такого регистра (код 2)"},
        {3, "ОРНИ ответил отказом: недопустимое значение (код 3)"},
        {4, "ОРНИ ответил отказом: отказ устройства (код 4)"},
        {11, "ОРНИ ответил отказом (код 11)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        dev.clearLog();
        boxes.clear();
        dev.refuseWrites(152, c.code);
        ASSERT_TRUE(list.find(152)->commitEdit("10.5"));
        const TransferResult r = WriteAllParams(list, dev, settings, true, hooks());
        EXPECT_EQ(dev.attemptsAt('w', 152), 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Ошибка сохранения параметра 'адрес:152'\r\n\"" + list.find(152)->name() +
                                     "\"\r\nПричина: " + c.reason + ".");
        EXPECT_EQ(r.reasons.at(152), c.reason);
        EXPECT_TRUE(list.find(152)->IsChanged());
        dev.heal(152);
    }
}
