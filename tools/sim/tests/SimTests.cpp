// The simulated relay seen from outside: a Modbus client over TCP and over a
// pseudo-terminal, and its command line.

#include "SimProcess.h"
#include "WaitFor.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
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

// Waits until the relay's live model has taken n more steps of its clock:
// what a frozen relay must not change has had the time to change.
bool PassTicks(SimProcess &sim, uint64_t n)
{
    auto ticks = [&sim]() -> uint64_t {
        const std::string answer = sim.command("ticks");
        return answer.rfind("OK ", 0) == 0 ? std::stoull(answer.substr(3)) : 0;
    };
    const uint64_t until = ticks() + n;
    return WaitFor([&] { return ticks() >= until; });
}

// Polls a condition for up to 10 s; the relay ticks ten times a second.
class SimTcp : public ::testing::Test {
protected:
    SimProcess sim{"--freeze"};
    Ctx mb = tcpClient(sim);
};

TEST_F(SimTcp, EveryBlockThePanelReadsIsAnswered)
{
    struct Block {
        int first, count;
    } blocks[] = {{217, 1}, {100, 10}, {110, 10}, {120, 10}, {130, 5},  {141, 6}, {150, 4}, {177, 4},  {187, 2},
                  {221, 1}, {240, 3},  {300, 16}, {325, 2},  {150, 81}, {98, 2},  {147, 1}, {243, 20}, {237, 1}};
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
    } blocks[] = {{0, 1},   {97, 2},  {135, 1}, {133, 3}, {148, 1}, {231, 1},  {236, 2},
                  {238, 1}, {263, 1}, {316, 1}, {324, 1}, {327, 1}, {65535, 1}};
    for (const auto &b : blocks) {
        std::vector<uint16_t> v(static_cast<size_t>(b.count));
        errno = 0;
        EXPECT_EQ(modbus_read_registers(mb.get(), b.first, b.count, v.data()), -1) << b.first;
        EXPECT_EQ(errno, EMBXILADD) << "block " << b.first << " x" << b.count;
    }
}

TEST_F(SimTcp, FunctionsOtherThanReadAndWriteSingleAreRefused)
{
    uint16_t v[2] = {0, 0};
    errno = 0;
    EXPECT_EQ(modbus_read_input_registers(mb.get(), 217, 1, v), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    errno = 0;
    EXPECT_EQ(modbus_write_registers(mb.get(), 151, 2, v), -1);
    EXPECT_EQ(errno, EMBXILFUN);
    EXPECT_EQ(readOne(mb.get(), 151), 100);
}

TEST_F(SimTcp, SettingsStartAtTheirFactoryValues)
{
    struct Row {
        int reg, value;
    } rows[] = {{150, 0},   {151, 100}, {152, 0},   {153, 60}, {155, 40},  {156, 100}, {175, 10},
                {177, 320}, {180, 415}, {187, 600}, {188, 5},  {194, 0},   {207, 0},   {210, 586},
                {212, 1},   {217, 31},  {218, 4},   {221, 0},  {222, 100}, {230, 1}};
    for (const auto &r : rows)
        EXPECT_EQ(readOne(mb.get(), r.reg), r.value) << "register " << r.reg;
}

TEST_F(SimTcp, SettingWritesAreCheckedAgainstTheirRanges)
{
    struct Row {
        int reg, value;
        int error; // 0: accepted and read back
    } rows[] = {
        {151, 20, 0},        {151, 800, 0},           {151, 19, EMBXILVAL}, {151, 801, EMBXILVAL},
        {152, 6300, 0},      {152, 6301, EMBXILVAL},  {194, 0xFFF7, 0},     {194, 0xFFF6, EMBXILVAL},
        {207, 23976, 0},     {207, 23977, EMBXILVAL}, {217, 31, 0},         {217, 32, EMBXILVAL},
        {100, 1, EMBXILADD}, {240, 0, EMBXILADD},     {300, 1, EMBXILADD},  {231, 0, EMBXILADD},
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

TEST_F(SimTcp, FrozenValuesSurviveSettingWritesAndTime)
{
    ASSERT_EQ(sim.command("set 123 1000"), "OK");
    ASSERT_EQ(sim.command("set 240 38"), "OK");
    ASSERT_EQ(modbus_write_register(mb.get(), 151, 200), 1);
    ASSERT_TRUE(PassTicks(sim, 3));
    EXPECT_EQ(readOne(mb.get(), 123), 1000);
    EXPECT_EQ(readOne(mb.get(), 240), 38);
    EXPECT_EQ(sim.command("get 123"), "OK 1000");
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

namespace {

// A relay that can run a motor and take remote commands.
class SimMotor : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(sim.command("set 152 105"), "OK");
        ASSERT_EQ(sim.command("set 221 1"), "OK");
    }
    int state() { return readOne(mb.get(), 240); }
    uint32_t alarmWord()
    {
        uint16_t w[2] = {0, 0};
        EXPECT_EQ(modbus_read_registers(mb.get(), 241, 2, w), 2);
        return w[0] | (static_cast<uint32_t>(w[1]) << 16);
    }
    SimProcess sim{"--freeze"};
    Ctx mb = tcpClient(sim);
};

TEST_F(SimMotor, CommandRegisterStartsStopsAndResets)
{
    EXPECT_EQ(state() & 0x02, 0);
    ASSERT_EQ(modbus_write_register(mb.get(), 237, 2), 1);
    EXPECT_EQ(state() & 0x02, 0x02) << "motor relay on after start";
    EXPECT_GT(readOne(mb.get(), 100), 0) << "a running motor draws current";
    ASSERT_EQ(modbus_write_register(mb.get(), 237, 0), 1);
    EXPECT_EQ(state() & 0x02, 0) << "motor relay off after stop";
    EXPECT_EQ(readOne(mb.get(), 100), 0);

    ASSERT_EQ(sim.command("alarm 12 301"), "OK");
    EXPECT_EQ(state() & 0x01, 0x01);
    ASSERT_EQ(modbus_write_register(mb.get(), 237, 55), 1);
    EXPECT_EQ(state() & 0x01, 0);
    EXPECT_EQ(alarmWord(), 0u);
}

TEST_F(SimMotor, CommandRegisterRefusesUnknownValues)
{
    for (int v : {1, 3, 54, 56, 87, 89, 0xFFFF}) {
        errno = 0;
        EXPECT_EQ(modbus_write_register(mb.get(), 237, static_cast<uint16_t>(v)), -1) << v;
        EXPECT_EQ(errno, EMBXILVAL) << v;
    }
}

TEST_F(SimMotor, RemoteStartNeedsRemoteControlAndARatedCurrent)
{
    ASSERT_EQ(sim.command("set 221 0"), "OK");
    ASSERT_EQ(modbus_write_register(mb.get(), 237, 2), 1) << "the relay takes the command";
    EXPECT_EQ(state() & 0x02, 0) << "but does not start without remote control";

    ASSERT_EQ(sim.command("set 221 1"), "OK");
    ASSERT_EQ(sim.command("set 152 0"), "OK");
    ASSERT_EQ(modbus_write_register(mb.get(), 237, 2), 1);
    EXPECT_EQ(state() & 0x02, 0) << "no start while the rated current is 0";
    EXPECT_EQ(sim.command("motor start").rfind("ERR ", 0), 0u);
}

TEST_F(SimMotor, AlarmTripsTheMotorAndFillsValueWordAndJournal)
{
    ASSERT_EQ(sim.command("motor start"), "OK");
    int slotBefore = readOne(mb.get(), 147);
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    EXPECT_EQ(alarmWord(), 1u);
    EXPECT_EQ(readOne(mb.get(), 300), 1250);
    EXPECT_EQ(state() & 0x03, 0x01) << "alarm state on, motor relay off";

    int slot = readOne(mb.get(), 147);
    EXPECT_EQ(slot, (slotBefore + 1) % 5);
    uint16_t entry[4];
    ASSERT_EQ(modbus_read_registers(mb.get(), 243 + 4 * slot, 4, entry), 4);
    EXPECT_EQ(entry[0], 0);
    EXPECT_EQ(entry[1], 1250);
    uint16_t now[2];
    ASSERT_EQ(modbus_read_registers(mb.get(), 98, 2, now), 2);
    EXPECT_EQ(entry[2], now[0]);
    EXPECT_EQ(entry[3], now[1]) << "the entry carries the power-on time of the alarm";

    ASSERT_EQ(sim.command("alarm 17"), "OK"); // no value register: journal value 10000
    slot = readOne(mb.get(), 147);
    EXPECT_EQ(readOne(mb.get(), 243 + 4 * slot + 1), 10000);
    ASSERT_EQ(sim.command("alarm 31"), "OK");
    EXPECT_EQ(alarmWord(), (1u << 0) | (1u << 17) | (1u << 31));
    ASSERT_EQ(sim.command("clear 0"), "OK");
    EXPECT_EQ(alarmWord(), (1u << 17) | (1u << 31));
    ASSERT_EQ(sim.command("clear all"), "OK");
    EXPECT_EQ(alarmWord(), 0u);
}

TEST(SimJournal, HoldsAFewPastAlarmsWithTimesBeforeNow)
{
    SimProcess sim{"--freeze"};
    auto mb = tcpClient(sim);
    uint16_t now[2];
    ASSERT_EQ(modbus_read_registers(mb.get(), 98, 2, now), 2);
    const uint32_t n = (static_cast<uint32_t>(now[0]) << 16) | now[1];
    uint16_t slots[20];
    ASSERT_EQ(modbus_read_registers(mb.get(), 243, 20, slots), 20);
    int filled = 0;
    for (int s = 0; s < 5; ++s) {
        if (slots[4 * s] >= 32)
            continue;
        ++filled;
        uint32_t t = (static_cast<uint32_t>(slots[4 * s + 2]) << 16) | slots[4 * s + 3];
        EXPECT_LE(t, n) << "slot " << s;
    }
    EXPECT_GE(filled, 2);
    EXPECT_LT(filled, 5) << "some slots are still empty";
    EXPECT_LT(readOne(mb.get(), 147), 5);
}

TEST(SimConsole, BadCommandsAreRefusedWithAReason)
{
    SimProcess sim{"--freeze"};
    // clang-format off
    const char *bad[] = {"",          "bogus",        "set",         "set 100",    "set 65536 1",
                         "set 100 x", "set 100 65536", "get",        "get -1",     "alarm 32",
                         "alarm 1 x", "clear 40",     "silent maybe", "silent after x", "exception 0", "exception 12",
                         "motor run", "freeze",       "delay 20000", "load -1",    "drop now",
                         "echo",      "echo maybe"};
    // clang-format on
    for (const char *line : bad)
        EXPECT_EQ(sim.command(line).rfind("ERR ", 0), 0u) << "'" << line << "'";
    EXPECT_EQ(sim.command("set 0x64 -1"), "OK");
    EXPECT_EQ(sim.command("get 100"), "OK 65535");
}

TEST(SimFaults, SilenceExceptionsDelayAndDroppedConnections)
{
    SimProcess sim{"--freeze"};
    auto mb = tcpClient(sim);
    modbus_set_response_timeout(mb.get(), 0, 300000);

    ASSERT_EQ(sim.command("silent on"), "OK");
    errno = 0;
    EXPECT_EQ(readOne(mb.get(), 217), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(sim.command("silent off"), "OK");
    modbus_flush(mb.get());
    EXPECT_EQ(readOne(mb.get(), 217), 31);

    // A relay that answers the identification and then nothing.
    ASSERT_EQ(sim.command("silent after 1"), "OK");
    EXPECT_EQ(readOne(mb.get(), 217), 31);
    EXPECT_EQ(readOne(mb.get(), 100), -1);
    EXPECT_EQ(readOne(mb.get(), 217), -1) << "stays silent";
    ASSERT_EQ(sim.command("silent off"), "OK");
    modbus_flush(mb.get());
    EXPECT_EQ(readOne(mb.get(), 217), 31);

    ASSERT_EQ(sim.command("exception 4"), "OK");
    errno = 0;
    EXPECT_EQ(readOne(mb.get(), 217), -1);
    EXPECT_EQ(errno, EMBXSFAIL);
    EXPECT_EQ(modbus_write_register(mb.get(), 151, 200), -1);
    ASSERT_EQ(sim.command("exception off"), "OK");
    EXPECT_EQ(readOne(mb.get(), 151), 100) << "the refused write changed nothing";

    ASSERT_EQ(sim.command("delay 1000"), "OK");
    errno = 0;
    EXPECT_EQ(readOne(mb.get(), 217), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    ASSERT_EQ(sim.command("delay 0"), "OK");

    ASSERT_EQ(sim.command("drop"), "OK");
    modbus_set_response_timeout(mb.get(), 2, 0);
    EXPECT_EQ(readOne(mb.get(), 217), -1) << "the connection is gone";
    auto again = tcpClient(sim);
    EXPECT_EQ(readOne(again.get(), 217), 31) << "new connections are served";
}

TEST(SimFaults, FlagsStartTheRelaySilentOrFailing)
{
    SimProcess silent{"--silent"};
    auto a = tcpClient(silent);
    modbus_set_response_timeout(a.get(), 0, 300000);
    EXPECT_EQ(readOne(a.get(), 217), -1);

    SimProcess failing{"--exception", "6"};
    auto b = tcpClient(failing);
    errno = 0;
    EXPECT_EQ(readOne(b.get(), 217), -1);
    EXPECT_EQ(errno, EMBXSBUSY);
}

TEST(SimTcpClients, SeveralClientsAreServedAndOtherAddressesIgnored)
{
    SimProcess sim{"--addr", "7", "--freeze"};
    auto a = tcpClient(sim, 7);
    auto b = tcpClient(sim, 7);
    auto wrong = tcpClient(sim, 8);
    modbus_set_response_timeout(wrong.get(), 0, 300000);
    EXPECT_EQ(readOne(a.get(), 217), 31);
    EXPECT_EQ(readOne(b.get(), 217), 31);
    EXPECT_EQ(readOne(wrong.get(), 217), -1);
    EXPECT_EQ(readOne(a.get(), 212), 7) << "the address setting shows the address in use";
}

TEST(SimLiveModel, DemoMotorValuesMoveUnlessFrozen)
{
    SimProcess sim{"--demo"};
    auto mb = tcpClient(sim);
    EXPECT_EQ(readOne(mb.get(), 240) & 0x02, 0x02) << "the demo motor runs";
    uint16_t first[35];
    ASSERT_EQ(modbus_read_registers(mb.get(), 100, 35, first), 35);
    EXPECT_NEAR(first[114 - 100], 230, 5) << "phase voltage";
    EXPECT_NEAR(first[117 - 100], 400, 10) << "line voltage";
    EXPECT_NEAR(first[128 - 100], 500, 3) << "mains frequency in 0.1 Hz";
    EXPECT_GT(first[100 - 100], 0) << "phase current";
    uint32_t heat = (static_cast<uint32_t>(first[133 - 100]) << 16) | first[134 - 100];
    EXPECT_GT(heat, 0u);
    uint16_t cosLo = 0;
    ASSERT_EQ(modbus_read_registers(mb.get(), 141, 1, &cosLo), 1);
    EXPECT_NEAR(cosLo, 860, 20) << "cos phi in thousandths";

    EXPECT_TRUE(WaitFor([&] {
        uint16_t now[35];
        return modbus_read_registers(mb.get(), 100, 35, now) == 35 &&
               std::vector<uint16_t>(now, now + 35) != std::vector<uint16_t>(first, first + 35);
    })) << "values change while live";

    ASSERT_EQ(sim.command("freeze on"), "OK");
    uint16_t a[35], b[35];
    ASSERT_EQ(modbus_read_registers(mb.get(), 100, 35, a), 35);
    ASSERT_TRUE(PassTicks(sim, 3));
    ASSERT_EQ(modbus_read_registers(mb.get(), 100, 35, b), 35);
    EXPECT_EQ(std::vector<uint16_t>(a, a + 35), std::vector<uint16_t>(b, b + 35));
}

TEST(SimLiveModel, HeatingRisesWhileRunningAndFallsWhenStopped)
{
    SimProcess sim{"--demo"};
    auto mb = tcpClient(sim);
    auto heat = [&] {
        uint16_t h[2] = {0, 0};
        modbus_read_registers(mb.get(), 133, 2, h);
        return (static_cast<uint32_t>(h[0]) << 16) | h[1];
    };
    uint32_t start = heat();
    EXPECT_TRUE(WaitFor([&] { return heat() > start; }));
    ASSERT_EQ(sim.command("motor stop"), "OK");
    uint32_t top = heat();
    EXPECT_TRUE(WaitFor([&] { return heat() < top; }));
}

// RTU over a pseudo-terminal, as the panel sees a serial relay.
class SimPty : public ::testing::Test {
protected:
    static std::string link()
    {
        return "/tmp/orni415-sim-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    Ctx rtu(const std::string &path, int slave)
    {
        Ctx c(modbus_new_rtu(path.c_str(), 19200, 'E', 8, 1), closeCtx);
        EXPECT_TRUE(c);
        modbus_set_slave(c.get(), slave);
        modbus_set_response_timeout(c.get(), 0, 500000);
        EXPECT_EQ(modbus_connect(c.get()), 0) << modbus_strerror(errno);
        return c;
    }
};

TEST_F(SimPty, ServesRtuRequestsOnTheLink)
{
    const std::string path = link();
    std::string ptyPath;
    {
        SimProcess sim(
            {"--pty", path, "--addr", "3", "--baud", "19200", "--parity", "even", "--stop", "1", "--freeze"});
        ptyPath = sim.ptyPath();
        EXPECT_EQ(ptyPath, path);
        auto mb = rtu(path, 3);
        EXPECT_EQ(readOne(mb.get(), 217), 31);
        uint16_t block[10];
        EXPECT_EQ(modbus_read_registers(mb.get(), 100, 10, block), 10);
        EXPECT_EQ(modbus_write_register(mb.get(), 153, 120), 1);
        EXPECT_EQ(readOne(mb.get(), 153), 120);
        errno = 0;
        EXPECT_EQ(readOne(mb.get(), 135), -1);
        EXPECT_EQ(errno, EMBXILADD);

        // A request for another relay is not answered and does not upset the next one.
        modbus_set_slave(mb.get(), 4);
        EXPECT_EQ(readOne(mb.get(), 217), -1);
        modbus_set_slave(mb.get(), 3);
        modbus_flush(mb.get());
        EXPECT_EQ(readOne(mb.get(), 217), 31);

        // A broadcast write is carried out without an answer.
        modbus_set_slave(mb.get(), 0);
        modbus_write_register(mb.get(), 153, 90);
        modbus_set_slave(mb.get(), 3);
        EXPECT_TRUE(WaitFor([&] { return readOne(mb.get(), 153) == 90; }));
    }
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the link is removed on exit";
}

TEST_F(SimPty, RefusesToReplaceARealFile)
{
    const std::string path = link();
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_THROW(SimProcess({"--pty", path}), std::runtime_error);
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the file is left alone";
    ::unlink(path.c_str());
}

TEST_F(SimPty, TcpAndRtuServeTogether)
{
    const std::string path = link();
    SimProcess sim({"--pty", path, "--tcp", "127.0.0.1:0", "--freeze"});
    EXPECT_GT(sim.port(), 0);
    EXPECT_EQ(sim.ptyPath(), path);
    auto tcp = tcpClient(sim);
    auto serial = rtu(path, 1);
    EXPECT_EQ(modbus_write_register(tcp.get(), 151, 300), 1);
    EXPECT_EQ(readOne(serial.get(), 151), 300) << "one relay behind both links";
}

TEST_F(SimPty, EchoSendsEachRequestBackBeforeTheAnswer)
{
    const std::string path = link();
    SimProcess sim({"--pty", path, "--freeze"});
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    // Register 217 of relay 1, and the bytes that come back for it.
    const std::vector<uint8_t> request = {0x01, 0x03, 0x00, 0xD9, 0x00, 0x01, 0x55, 0xF1};
    auto exchange = [&](size_t want) {
        EXPECT_EQ(::write(fd, request.data(), request.size()), ssize_t(request.size()));
        std::vector<uint8_t> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                uint8_t buf[64];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
            }
        }
        return got;
    };
    ASSERT_EQ(sim.command("echo on"), "OK");
    const std::vector<uint8_t> echoed = exchange(8 + 7);
    ASSERT_EQ(echoed.size(), 15u);
    EXPECT_EQ(std::vector<uint8_t>(echoed.begin(), echoed.begin() + 8), request) << "the request first";
    EXPECT_EQ(echoed[8], 0x01);
    EXPECT_EQ(echoed[9], 0x03);
    EXPECT_EQ(echoed[12], 31) << "then the answer";
    ASSERT_EQ(sim.command("echo off"), "OK");
    const std::vector<uint8_t> plain = exchange(7);
    ASSERT_EQ(plain.size(), 7u);
    EXPECT_EQ(plain[0], 0x01);
    EXPECT_EQ(plain[4], 31);
    ::close(fd);
}

// A serial line made of two linked pseudo-terminals (socat), for --rtu.
class SerialPair {
public:
    explicit SerialPair(const std::string &base) : m_a(base + "-a"), m_b(base + "-b")
    {
        std::string ea = "pty,raw,echo=0,link=" + m_a, eb = "pty,raw,echo=0,link=" + m_b;
        std::string prog = ORNI_SOCAT;
        char *argv[] = {prog.data(), ea.data(), eb.data(), nullptr};
        if (::posix_spawn(&m_pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~SerialPair()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const
    {
        struct stat st {};
        return m_pid > 0 && WaitFor([&] { return ::stat(m_a.c_str(), &st) == 0 && ::stat(m_b.c_str(), &st) == 0; });
    }
    const std::string &a() const { return m_a; }
    const std::string &b() const { return m_b; }

private:
    std::string m_a, m_b;
    pid_t m_pid = -1;
};

TEST_F(SimPty, ServesRtuOnASerialDevice)
{
    SerialPair line(link());
    ASSERT_TRUE(line.ready());
    SimProcess sim({"--rtu", line.a(), "--addr", "2", "--freeze"});
    EXPECT_EQ(sim.readyLine(), "READY rtu " + line.a());
    auto mb = rtu(line.b(), 2);
    EXPECT_EQ(readOne(mb.get(), 217), 31);
    EXPECT_EQ(modbus_write_register(mb.get(), 237, 55), 1);
}

TEST(SimRestart, RelayAnswersAtItsNewAddressOnceWrittenAndAfterARestart)
{
    SimProcess sim{"--freeze"};
    auto mb = tcpClient(sim);
    ASSERT_EQ(modbus_write_register(mb.get(), 212, 9), 1) << "the write is answered from the old address";
    modbus_set_response_timeout(mb.get(), 0, 300000);
    EXPECT_EQ(readOne(mb.get(), 217), -1) << "the old address is no longer answered";
    modbus_set_slave(mb.get(), 9);
    modbus_flush(mb.get());
    EXPECT_EQ(readOne(mb.get(), 217), 31);
    ASSERT_EQ(modbus_write_register(mb.get(), 237, 88), 1);
    EXPECT_EQ(readOne(mb.get(), 217), -1) << "rebooting";
    EXPECT_TRUE(WaitFor([&] {
        modbus_flush(mb.get());
        return readOne(mb.get(), 217) == 31;
    }));
}

TEST(SimWriteFaults, KeptAndRefusedSettingsAndTheLogOfWrites)
{
    SimProcess sim{"--freeze"};
    auto mb = tcpClient(sim);
    ASSERT_EQ(sim.command("keep 151"), "OK");
    ASSERT_EQ(sim.command("refuse 153"), "OK");
    ASSERT_EQ(sim.command("refuse 154 3"), "OK");
    EXPECT_EQ(modbus_write_register(mb.get(), 151, 250), 1) << "acknowledged";
    EXPECT_EQ(readOne(mb.get(), 151), 100) << "and the old value kept";
    errno = 0;
    EXPECT_EQ(modbus_write_register(mb.get(), 153, 90), -1);
    EXPECT_EQ(errno, EMBXSFAIL);
    errno = 0;
    EXPECT_EQ(modbus_write_register(mb.get(), 154, 1), -1);
    EXPECT_EQ(errno, EMBXILVAL);
    EXPECT_EQ(modbus_write_register(mb.get(), 152, 105), 1);
    EXPECT_EQ(readOne(mb.get(), 152), 105);
    EXPECT_EQ(sim.command("writes"), "OK 151=250 153=90 154=1 152=105");

    ASSERT_EQ(sim.command("writes clear"), "OK");
    ASSERT_EQ(sim.command("keep off"), "OK");
    EXPECT_EQ(modbus_write_register(mb.get(), 151, 250), 1);
    EXPECT_EQ(readOne(mb.get(), 151), 250);
    EXPECT_EQ(sim.command("writes"), "OK 151=250");

    for (const char *bad : {"keep", "keep 149", "keep 231", "refuse 150 12", "refuse x", "writes all"})
        EXPECT_EQ(sim.command(bad).rfind("ERR usage", 0), 0u) << bad;
}

// Running the program itself: flags, signals, end of input.
int runSim(std::vector<std::string> args)
{
    std::string cmd = "'" + SimProcess::path() + "'";
    for (const auto &a : args)
        cmd += " '" + a + "'";
    cmd += " </dev/null >/dev/null 2>&1";
    int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SimProgram, BadFlagsPrintUsageAndExitWithTwo)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},        {"--tcp"},         {"--tcp", "127.0.0.1:x"}, {"--tcp", "127.0.0.1:70000"},
        {"--baud", "4800"}, {"--data", "9"},   {"--parity", "mark"},     {"--stop", "3"},
        {"--addr", "0"},    {"--addr", "248"}, {"--firmware", "-1"},     {"--exception", "12"},
    };
    for (const auto &args : bad)
        EXPECT_EQ(runSim(args), 2) << args[0];
}

TEST(SimProgram, EndsCleanlyOnSigtermAndOnEndOfInput)
{
    SimProcess a{};
    int st = a.terminate(SIGTERM);
    ASSERT_NE(st, -1) << "ended within the bound";
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);

    SimProcess b{};
    b.closeInput();
    st = b.waitExit();
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);

    SimProcess c{};
    EXPECT_EQ(c.command("quit"), "OK");
    st = c.waitExit();
    ASSERT_NE(st, -1);
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(SimProgram, BusyPortIsReportedNotReady)
{
    SimProcess first{};
    EXPECT_THROW(SimProcess({"--tcp", "127.0.0.1:" + std::to_string(first.port())}), std::runtime_error);
}

} // namespace

namespace {

// A client of the pty at a line setting of its own.
Ctx RtuAt(const std::string &path, int baud, char parity, int stop, int slave)
{
    Ctx c(modbus_new_rtu(path.c_str(), baud, parity, 8, stop), closeCtx);
    EXPECT_TRUE(c);
    modbus_set_slave(c.get(), slave);
    modbus_set_response_timeout(c.get(), 0, 300000);
    EXPECT_EQ(modbus_connect(c.get()), 0) << modbus_strerror(errno);
    return c;
}

} // namespace

TEST_F(SimPty, LinePaceAnswersSeveralAddressesAtWireTimeAndOnlyAtItsLineSetting)
{
    SimProcess sim({"--pty", link(), "--line-pace", "--addr", "3,5", "--baud", "19200", "--parity", "even", "--stop",
                    "1", "--freeze"});
    // Request (8), silence (3.5) and reply (7) characters of 11 bits at 19200 baud.
    const auto wire = std::chrono::duration<double, std::micro>((8 + 3.5 + 7) * 11 * 1e6 / 19200);
    for (int slave : {3, 5}) {
        auto mb = RtuAt(link(), 19200, 'E', 1, slave);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(readOne(mb.get(), 217), 31) << slave;
        EXPECT_GE(std::chrono::steady_clock::now() - start, wire) << "no reply before its wire time";
    }
    EXPECT_EQ(sim.command("answered"), "OK 2");
    // Another speed, parity or stop bits: the request is noise to the relay.
    struct Other {
        int baud;
        char parity;
        int stop;
    };
    for (const Other o : {Other{9600, 'E', 1}, Other{19200, 'N', 1}, Other{19200, 'O', 1}, Other{19200, 'E', 2}}) {
        auto mb = RtuAt(link(), o.baud, o.parity, o.stop, 3);
        EXPECT_EQ(readOne(mb.get(), 217), -1) << o.baud << o.parity << o.stop;
    }
    EXPECT_EQ(sim.command("answered"), "OK 2");
    auto again = RtuAt(link(), 19200, 'E', 1, 3);
    EXPECT_EQ(readOne(again.get(), 217), 31);
}

TEST(SimGateway, UnitsNobodyAnswersGetTheGatewayException)
{
    SimProcess sim({"--gateway", "--addr", "3,7", "--freeze"});
    for (int unit : {3, 7}) {
        auto mb = tcpClient(sim, unit);
        EXPECT_EQ(readOne(mb.get(), 217), 31) << unit;
    }
    auto absent = tcpClient(sim, 4);
    errno = 0;
    EXPECT_EQ(readOne(absent.get(), 217), -1);
    EXPECT_EQ(errno, EMBXGTAR);
}
