// The parameter list against the simulated relay over Modbus TCP.
#include "ORNI415DLL.h"
#include "ParamDevice.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ParamSimFixture : testing::Test {
    SimProcess sim{"--firmware", "31", "--addr", "4"};
    _tagSTRUCT_SETTINGS settings = DefaultSettings();

    void SetUp() override
    {
        ASSERT_EQ(sim.command("freeze on"), "OK");
        DLL_SetIOTimeout(2000);
        const std::u16string host(sim.host().begin(), sim.host().end());
        ASSERT_EQ(TCP_Open(host.c_str(), uint32_t(sim.port())), 0);
        settings.nDevAddr = 4;
        settings.nRetries = 2;
    }
    void TearDown() override { TCP_Close(); }
};

} // namespace

TEST_F(ParamSimFixture, WrittenValuesReadBackFromTheRelay)
{
    ASSERT_EQ(sim.command("set 194 65527"), "OK"); // -9
    ParamList list(31);
    const TransferResult read = ReadAllParams(list, LibraryDeviceIo(), settings, {});
    EXPECT_TRUE(read.failed.empty());
    EXPECT_EQ(list.find(194)->valueText(), "-9");
    EXPECT_EQ(list.find(218)->valueText(), "0.4");
    EXPECT_EQ(list.find(217)->valueText(), "31");

    ASSERT_TRUE(list.find(151)->commitEdit("250"));
    ASSERT_TRUE(list.find(152)->commitEdit("12.3"));
    ASSERT_TRUE(list.find(198)->commitEdit("-3"));
    const TransferResult written = WriteAllParams(list, LibraryDeviceIo(), settings, true, {});
    EXPECT_TRUE(written.failed.empty());
    EXPECT_FALSE(list.anyChanged());
    EXPECT_EQ(sim.command("get 151"), "OK 250");
    EXPECT_EQ(sim.command("get 152"), "OK 123");
    EXPECT_EQ(sim.command("get 198"), "OK 65533");

    ParamList again(31);
    ReadAllParams(again, LibraryDeviceIo(), settings, {});
    EXPECT_EQ(again.find(152)->valueText(), "12.3");
    EXPECT_EQ(again.find(198)->valueText(), "-3");
}

TEST_F(ParamSimFixture, SilentRelayFailsEveryRegisterAndNamesIt)
{
    DLL_SetIOTimeout(100);
    settings.nRetries = 1;
    ASSERT_EQ(sim.command("silent on"), "OK");
    ParamList list(31);
    int asked = 0;
    TransferHooks hooks;
    hooks.askOnFailure = [&](const MessageBoxRequest &box) {
        ++asked;
        EXPECT_EQ(box.text, "Ошибка сохранения параметра 'адрес:150'\r\n\"[150] tPt : Используемый ТТ\"\r\n"
                            "Причина: ОРНИ не ответил.");
        return MsgResult::Cancel;
    };
    list.find(150)->SetChanged(true);
    const TransferResult r = WriteAllParams(list, LibraryDeviceIo(), settings, false, hooks);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(list.find(150)->IsChanged());
}

TEST_F(ParamSimFixture, RefusedWriteIsSentOnceAndTheRelaysReasonIsGiven)
{
    const struct {
        const char *refuse;
        const char *reason;
    } cases[] = {
        {"refuse 152 3", "ОРНИ ответил отказом: недопустимое значение (код 3)"},
        {"refuse 152 2", "ОРНИ ответил отказом: нет такого регистра (код 2)"},
        {"refuse 152", "ОРНИ ответил отказом: отказ устройства (код 4)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refuse);
        ASSERT_EQ(sim.command(c.refuse), "OK");
        ASSERT_EQ(sim.command("writes clear"), "OK");
        ParamList list(31);
        ASSERT_TRUE(list.find(152)->commitEdit("10.5"));
        const TransferResult r = WriteAllParams(list, LibraryDeviceIo(), settings, true, {});
        EXPECT_EQ(r.failed, std::vector<int32_t>{152});
        EXPECT_EQ(r.reasons.at(152), c.reason);
        EXPECT_EQ(sim.command("writes"), "OK 152=105") << "an exception is an answer: not sent again";
    }
}
