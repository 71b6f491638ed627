// The library against the simulated relay.
#include "ORNI415DLL.h"

#include <gtest/gtest.h>

#include "SimProcess.h"

#include <unistd.h>

namespace {

uint16_t reg(const uint8_t *b)
{
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

void readAndWrite(SimProcess &sim)
{
    uint8_t buf[2] = {};
    ASSERT_EQ(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf), 2);
    EXPECT_EQ(reg(buf), 42);
    // Alarm reset on the command register; only the low 16 bits travel.
    const int32_t value = 0x10000 + 55;
    EXPECT_EQ(MODBUS_Write06(1, 237, &value), 1);
    EXPECT_EQ(sim.command("get 237"), "OK 55");
    EXPECT_EQ(MODBUS_Read03(2, dll_nVerDevAdr, 1, buf, sizeof buf), ORNI_ERR_TIMEOUT) << "another slave is silent";
}

class SimLink : public ::testing::Test {
protected:
    void SetUp() override { DLL_SetIOTimeout(1000); }
    void TearDown() override
    {
        TCP_Close();
        COM_Close();
        DLL_SetIOTimeout(100);
    }
};

} // namespace

TEST_F(SimLink, ReadsAndWritesOverTcp)
{
    SimProcess sim({"--firmware", "42"});
    ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(sim.port())), 0);
    readAndWrite(sim);
}

TEST_F(SimLink, ReadsAndWritesOverASerialLine)
{
    const std::string link = testing::TempDir() + "orni-link-sim-" + std::to_string(getpid());
    SimProcess sim({"--firmware", "42", "--pty", link});
    const std::u16string wide(link.begin(), link.end());
    ASSERT_EQ(COM_Open(wide.c_str()), 0);
    ASSERT_EQ(COM_Setup(0, 3, 0, 0), 0);
    readAndWrite(sim);
}

TEST_F(SimLink, ExceptionOfTheRelayBecomesTheDeviceError)
{
    SimProcess sim;
    ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(sim.port())), 0);
    ASSERT_EQ(sim.command("exception 2"), "OK");
    uint8_t buf[2];
    EXPECT_EQ(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf), ORNI_ERR_EXCEPTION);
    EXPECT_EQ(MODBUS_GetDeviceError(), 2u);
    ASSERT_EQ(sim.command("exception off"), "OK");
    EXPECT_EQ(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf), 2);
    EXPECT_EQ(MODBUS_GetDeviceError(), 0u);
}
