// The simulated relay seen from outside: a Modbus client over TCP and over a
// pseudo-terminal, and its command line.

#include "SimProcess.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Ctx = std::unique_ptr<modbus_t, void (*)(modbus_t *)>;

void closeCtx(modbus_t *c)
{
    modbus_close(c);
    modbus_free(c);
}

Ctx tcpClient(const SimProcess &sim, int slave = 1)
{
    Ctx c(modbus_new_tcp("127.0.0.1", sim.port()), closeCtx);
    EXPECT_TRUE(c);
    modbus_set_slave(c.get(), slave);
    modbus_set_response_timeout(c.get(), 2, 0);
    EXPECT_EQ(modbus_connect(c.get()), 0) << modbus_strerror(errno);
    return c;
}

// Reads one register; -1 on failure with errno kept.
int readOne(modbus_t *c, int reg)
{
    uint16_t v = 0;
    return modbus_read_registers(c, reg, 1, &v) == 1 ? v : -1;
}

// Polls a condition for up to 10 s; the relay ticks ten times a second.
template <class F> bool eventually(F f)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class SimTcp : public ::testing::Test {
protected:
    SimProcess sim{"--freeze"};
    Ctx mb = tcpClient(sim);
};

TEST_F(SimTcp, EveryBlockThePanelReadsIsAnswered)
{
    struct Block {
        int first, count;
    } blocks[] = {{217, 1}, {100, 10}, {110, 10}, {120, 10}, {130, 5},  {141, 6},  {150, 4},
                  {177, 4}, {187, 2},  {221, 1},  {240, 3},  {300, 16}, {325, 2},  {150, 81},
                  {98, 2},  {147, 1},  {243, 20}, {237, 1}};
    for (const auto &b : blocks) {
        std::vector<uint16_t> v(static_cast<size_t>(b.count));
        EXPECT_EQ(modbus_read_registers(mb.get(), b.first, b.count, v.data()), b.count)
            << "block " << b.first << " x" << b.count << ": " << modbus_strerror(errno);
    }
}

TEST_F(SimTcp, AddressesOutsideTheMapGiveIllegalDataAddress)
{
    struct Block {
        int first, count;
    } blocks[] = {{0, 1}, {97, 2}, {135, 1}, {133, 3}, {148, 1}, {231, 1}, {236, 2},
                  {238, 1}, {263, 1}, {316, 1}, {324, 1}, {327, 1}, {65535, 1}};
    for (const auto &b : blocks) {
        std::vector<uint16_t> v(static_cast<size_t>(b.count));
        errno = 0;
        EXPECT_EQ(modbus_read_registers(mb.get(), b.first, b.count, v.data()), -1) << b.first;
        EXPECT_EQ(errno, EMBXILADD) << "block " << b.first << " x" << b.count;
    }
}

TEST_F(SimTcp, SettingsStartAtTheirFactoryValues)
{
    struct Row {
        int reg, value;
    } rows[] = {{150, 0},  {151, 100}, {152, 0},   {153, 60},  {155, 40},  {156, 100}, {175, 10},
                {177, 320}, {180, 415}, {187, 600}, {188, 5},   {194, 0},   {207, 0},   {210, 586},
                {212, 1},  {217, 31},  {218, 4},   {221, 0},   {222, 100}, {230, 1}};
    for (const auto &r : rows)
        EXPECT_EQ(readOne(mb.get(), r.reg), r.value) << "register " << r.reg;
}

TEST_F(SimTcp, SettingWritesAreCheckedAgainstTheirRanges)
{
    struct Row {
        int reg, value;
        int error; // 0: accepted and read back
    } rows[] = {
        {151, 20, 0},      {151, 800, 0},          {151, 19, EMBXILVAL}, {151, 801, EMBXILVAL},
        {152, 6300, 0},    {152, 6301, EMBXILVAL}, {194, 0xFFF7, 0},     {194, 0xFFF6, EMBXILVAL},
        {207, 23976, 0},   {207, 23977, EMBXILVAL}, {217, 31, 0},        {217, 32, EMBXILVAL},
        {100, 1, EMBXILADD}, {240, 0, EMBXILADD}, {300, 1, EMBXILADD},   {231, 0, EMBXILADD},
    };
    for (const auto &r : rows) {
        errno = 0;
        int rc = modbus_write_register(mb.get(), r.reg, static_cast<uint16_t>(r.value));
        if (r.error == 0) {
            EXPECT_EQ(rc, 1) << "register " << r.reg << ": " << modbus_strerror(errno);
            EXPECT_EQ(readOne(mb.get(), r.reg), r.value) << "register " << r.reg;
        } else {
            EXPECT_EQ(rc, -1) << "register " << r.reg << " value " << r.value;
            EXPECT_EQ(errno, r.error) << "register " << r.reg << " value " << r.value;
        }
    }
}

TEST_F(SimTcp, FirmwareVersionFollowsTheFlagAndTheConsole)
{
    SimProcess other({"--firmware", "55", "--freeze"});
    auto c = tcpClient(other);
    EXPECT_EQ(readOne(c.get(), 217), 55);
    EXPECT_EQ(other.command("set 217 9"), "OK");
    EXPECT_EQ(readOne(c.get(), 217), 9);
    EXPECT_EQ(modbus_write_register(c.get(), 217, 9), 1); // its own version stays writable
}

} // namespace
