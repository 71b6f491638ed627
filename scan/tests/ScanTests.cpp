// The scan on pseudo-terminals with the simulated relay (paced as a line at
// its speed, deaf to other line settings), over TCP to the relay as a
// gateway, and against a scripted far end that garbles its answers.
#include "FakeSysTree.h"
#include "LineScan.h"
#include "ORNI415DLL.h"
#include "RtuProbe.h"
#include "ScriptedPeer.h"
#include "SimProcess.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr LineSetting k9600N2{9600, ScanParity::None, 2};

std::string Text(const std::vector<LineSetting> &list)
{
    std::string s;
    for (const LineSetting &l : list)
        s += (s.empty() ? "" : ", ") + LineSettingText(l);
    return s;
}

// Collects what the scan reports, from its thread.
class Seen : public ScanObserver {
public:
    void progress(const ScanProgress &p) override
    {
        std::lock_guard lk(m_mutex);
        if (p.setting && (m_settings.empty() || !(m_settings.back() == *p.setting)))
            m_settings.push_back(*p.setting);
        m_lastAddress = p.address;
        ++m_steps;
    }
    void found(const FoundDevice &d) override
    {
        std::lock_guard lk(m_mutex);
        m_found.push_back(d);
    }
    std::vector<LineSetting> settings()
    {
        std::lock_guard lk(m_mutex);
        return m_settings;
    }
    int steps()
    {
        std::lock_guard lk(m_mutex);
        return m_steps;
    }
    std::vector<FoundDevice> found()
    {
        std::lock_guard lk(m_mutex);
        return m_found;
    }

private:
    std::mutex m_mutex;
    std::vector<LineSetting> m_settings;
    std::vector<FoundDevice> m_found;
    int m_lastAddress = 0;
    int m_steps = 0;
};

ScanRequest SerialScan(const std::string &port, int first, int last, std::vector<LineSetting> settings)
{
    ScanRequest r;
    r.serialPort = port;
    r.firstAddress = first;
    r.lastAddress = last;
    r.settings = std::move(settings);
    r.latency = 0us;
    return r;
}

std::string Describe(const std::vector<FoundDevice> &found)
{
    std::string s;
    for (const FoundDevice &d : found) {
        s += std::to_string(d.address) + (d.line ? " " + LineSettingText(*d.line) : std::string()) + " fw " +
             (d.firmware ? std::to_string(*d.firmware) : "-") + " " + DeviceKindName(d.kind) + "; ";
    }
    return s;
}

TEST(ScanOrder, CurrentSettingFirstThenSpeedOutermostAndStopBitsInnermost)
{
    struct Case {
        const char *name;
        std::optional<LineSetting> current;
        ScanLists lists;
        const char *tried;
    };
    const ScanLists defaults;
    const Case cases[] = {
        {"Defaults", k9600N2, defaults,
         "9600 8N2, 9600 8N1, 9600 8E1, 9600 8E2, 9600 8O1, 9600 8O2, 19200 8N1, 19200 8N2, 19200 8E1, 19200 8E2, "
         "19200 8O1, 19200 8O2"},
        {"CurrentAtTheEnd",
         LineSetting{19200, ScanParity::Odd, 2},
         {{19200}, {ScanParity::Even, ScanParity::Odd}, {2}},
         "19200 8O2, 19200 8E2"},
        {"ListsInTheirOwnOrder",
         std::nullopt,
         {{19200, 9600}, {ScanParity::Even, ScanParity::None}, {2, 1}},
         "19200 8E2, 19200 8E1, 19200 8N2, 19200 8N1, 9600 8E2, 9600 8E1, 9600 8N2, 9600 8N1"},
        {"CurrentNotAmongThem",
         LineSetting{9600, ScanParity::None, 1, 7},
         {{9600}, {ScanParity::None}, {1, 2}},
         "9600 8N1, 9600 8N2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Text(SweepOrder(c.current, c.lists)), c.tried) << c.name;
}

TEST(ScanTiming, WaitPerAddressIsTheWireTimeAndTheBudget)
{
    // 9600 8N1: a character is 10 bits, 1.0417 ms; 8 of them and 3.5 of silence, then the budget.
    const LineTiming t = TimingFor({9600, ScanParity::None, 1}, 20ms, 0us);
    EXPECT_NEAR(double(t.firstByte.count()), 8333 + 3646 + 20000, 2);
    // 19200 8E2 (12 bits) behind an adapter that holds bytes 16 ms.
    const LineTiming u = TimingFor({19200, ScanParity::Even, 2}, 20ms, 16ms);
    EXPECT_NEAR(double(u.firstByte.count()), 5000 + 2188 + 20000 + 16000, 2);
    EXPECT_NEAR(double(u.gap.count()), 2188 + 16000 + 625, 2);
}

TEST(ScanTiming, AdapterLatencyIsItsLatencyTimer)
{
    FakeTree machine;
    const FakeTree::Usb usb{"pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A1"};
    machine.usbPort("ttyUSB0", usb, 0, "ftdi_sio", "usb-FTDI_A1-if00-port0");
    machine.file("sys/devices/" + usb.device + "/1-2:1.0/ttyUSB0/latency_timer", "16\n");
    machine.platformPort("ttyS0", "serial8250", "4");
    EXPECT_EQ(AdapterLatency("ttyUSB0", machine.path()), 16ms);
    EXPECT_EQ(AdapterLatency("/dev/serial/by-id/usb-FTDI_A1-if00-port0", machine.path()), 16ms);
    EXPECT_EQ(AdapterLatency("ttyS0", machine.path()), 0us);
    EXPECT_EQ(AdapterLatency("/tmp/some-pty", machine.path()), 0us);
}

TEST(ScanSerial, TriesSettingsInOrderAndStopsAfterTheFirstThatAnswers)
{
    SimProcess sim({"--pty", "/tmp/orni-scan-order-" + std::to_string(::getpid()), "--line-pace", "--baud", "19200",
                    "--parity", "even", "--stop", "1", "--addr", "3,6"});
    Seen seen;
    ScanStop stop;
    const std::vector<LineSetting> order = SweepOrder(k9600N2, ScanLists{});
    ScanRequest req = SerialScan(sim.ptyPath(), 1, 8, order);
    req.answerBudget = 40ms; // room for a loaded machine
    const ScanOutcome out = RunScan(req, seen, stop);
    EXPECT_EQ(out.end, ScanEnd::Finished);
    EXPECT_EQ(Text(seen.settings()), Text(std::vector<LineSetting>(order.begin(), order.begin() + 9)));
    EXPECT_EQ(Describe(out.found), "3 19200 8E1 fw 31 orni415-07; 6 19200 8E1 fw 31 orni415-07; ");
    EXPECT_EQ(Describe(seen.found()), Describe(out.found));

    // With --all every setting is tried, and only the right one answers.
    Seen all;
    ScanRequest every = req;
    every.all = true;
    const ScanOutcome swept = RunScan(every, all, stop);
    EXPECT_EQ(Text(all.settings()), Text(order));
    EXPECT_EQ(Describe(swept.found), Describe(out.found));
}

TEST(ScanSerial, FindsDevicesAtTheEndsOfTheRangeAndNoneOutside)
{
    struct Case {
        std::string relays;
        int first, last;
        const char *found;
    };
    const Case cases[] = {
        {"1,247", 1, 247, "1 19200 8N1 fw 31 orni415-07; 247 19200 8N1 fw 31 orni415-07; "},
        {"2,3,9,10", 3, 9, "3 19200 8N1 fw 31 orni415-07; 9 19200 8N1 fw 31 orni415-07; "},
    };
    for (const Case &c : cases) {
        SimProcess sim({"--pty", "/tmp/orni-scan-ends-" + std::to_string(::getpid()), "--line-pace", "--baud", "19200",
                        "--parity", "none", "--stop", "1", "--addr", c.relays});
        Seen seen;
        ScanStop stop;
        ScanRequest req = SerialScan(sim.ptyPath(), c.first, c.last, {{19200, ScanParity::None, 1}});
        EXPECT_EQ(Describe(RunScan(req, seen, stop).found), c.found) << c.relays;
    }
}

TEST(ScanSerial, AnyWellFormedReplyIsADeviceAndItsFirmwareSaysWhich)
{
    struct Case {
        std::vector<std::string> relay;
        const char *found;
    };
    const Case cases[] = {
        {{"--exception", "2"}, "4 9600 8N2 fw - other; "},
        {{"--firmware", "99"}, "4 9600 8N2 fw 99 other; "},
        {{"--firmware", "10"}, "4 9600 8N2 fw 10 orni415-07; "},
        {{"--firmware", "55"}, "4 9600 8N2 fw 55 orni415-07; "},
        {{"--firmware", "56"}, "4 9600 8N2 fw 56 other; "},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--pty", "/tmp/orni-scan-kind-" + std::to_string(::getpid()), "--line-pace",
                                         "--addr", "4"};
        args.insert(args.end(), c.relay.begin(), c.relay.end());
        SimProcess sim(args);
        Seen seen;
        ScanStop stop;
        EXPECT_EQ(Describe(RunScan(SerialScan(sim.ptyPath(), 3, 5, {k9600N2}), seen, stop).found), c.found)
            << c.relay[0] << " " << c.relay[1];
    }
}

TEST(ScanSerial, GarbledAnswerIsAskedAgainWithALongerWait)
{
    using peer::Bytes;
    struct Case {
        const char *name;
        std::vector<Bytes> answers; // to address 2, in turn; nothing once they run out
        const char *found;
        size_t asked; // requests to address 2
    };
    const Bytes good = peer::rtu({0x02, 0x03, 0x02, 0x00, 0x1F});
    Bytes badCrc = good;
    badCrc.back() ^= 0xFF;
    const Bytes partial(good.begin(), good.begin() + 3);
    const Case cases[] = {
        {"BadCrcThenGood", {badCrc, good}, "2 9600 8N1 fw 31 orni415-07; ", 2},
        {"PartialThenGood", {partial, good}, "2 9600 8N1 fw 31 orni415-07; ", 2},
        {"StaysGarbled", {badCrc, partial}, "2 9600 8N1 fw - other; ", 2},
        {"NoiseThenSilence", {Bytes{0x55, 0x00}}, "", 2},
        {"GoodAtOnce", {good}, "2 9600 8N1 fw 31 orni415-07; ", 1},
    };
    for (const Case &c : cases) {
        std::mutex m;
        size_t asked = 0;
        auto relay = peer::ScriptedPeer::pty([&](const Bytes &req, peer::ScriptedPeer &p) {
            if (req[0] != 2)
                return;
            std::lock_guard lk(m);
            if (asked < c.answers.size())
                p.send(c.answers[asked]);
            ++asked;
        });
        Seen seen;
        ScanStop stop;
        ScanRequest req = SerialScan(relay->path(), 1, 3, {{9600, ScanParity::None, 1}});
        req.answerBudget = 30ms;
        EXPECT_EQ(Describe(RunScan(req, seen, stop).found), c.found) << c.name;
        ASSERT_TRUE(relay->waitForRequests(3 + c.asked - 1)) << c.name;
        std::lock_guard lk(m);
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(ScanSerial, AnswerLaterThanTheWaitStillCountsForItsAddress)
{
    // Address 2 answers 150 ms late, past its wait (8.3 + 3.6 + 100 ms at 9600
    // 8N1) and well inside the next one (or the wait after the range), so
    // that a loaded machine does not move it across either edge.
    struct Case {
        const char *name;
        int last;
    };
    for (const Case c : {Case{"WhileTheNextIsAsked", 4}, Case{"AfterTheLastAddress", 2}}) {
        const peer::Bytes reply = peer::rtu({0x02, 0x03, 0x02, 0x00, 0x1F});
        auto relay = peer::ScriptedPeer::pty([&](const peer::Bytes &req, peer::ScriptedPeer &p) {
            if (req[0] != 2)
                return;
            p.pause(150);
            p.send(reply);
        });
        Seen seen;
        ScanStop stop;
        ScanRequest req = SerialScan(relay->path(), 1, c.last, {{9600, ScanParity::None, 1}});
        req.answerBudget = 100ms;
        EXPECT_EQ(Describe(RunScan(req, seen, stop).found), "2 9600 8N1 fw 31 orni415-07; ") << c.name;
    }
}

TEST(ScanTcp, GatewayExceptionsMeanNoDevice)
{
    SimProcess sim({"--gateway", "--addr", "3,5", "--firmware", "40"});
    Seen seen;
    ScanStop stop;
    ScanRequest req;
    req.ipAddr = 0x7F000001;
    req.tcpPort = sim.port();
    req.firstAddress = 1;
    req.lastAddress = 12;
    req.tcpTimeout = 3000ms; // every unit is answered: the wait never runs out
    const ScanOutcome out = RunScan(req, seen, stop);
    EXPECT_EQ(out.end, ScanEnd::Finished);
    EXPECT_EQ(Describe(out.found), "3 fw 40 orni415-07; 5 fw 40 orni415-07; ");
}

TEST(ScanTcp, ConnectionThatFailsIsTold)
{
    Seen seen;
    ScanStop stop;
    ScanRequest req;
    req.ipAddr = 0x7F000001;
    req.tcpPort = 1; // nobody listens there
    const ScanOutcome out = RunScan(req, seen, stop);
    EXPECT_EQ(out.end, ScanEnd::OpenFailed);
    EXPECT_EQ(out.openError, ECONNREFUSED);
}

TEST(ScanSerial, StopEndsAtOnceWithThePortFreeForTheLink)
{
    SimProcess sim({"--pty", "/tmp/orni-scan-stop-" + std::to_string(::getpid()), "--line-pace", "--addr", "200"});
    Seen seen;
    ScanStop stop;
    ScanRequest req = SerialScan(sim.ptyPath(), 1, 247, {k9600N2});
    req.answerBudget = 200ms; // long waits: the stop must not sit them out
    std::optional<ScanOutcome> out;
    std::atomic<bool> ended{false};
    std::thread scan([&] {
        out = RunScan(req, seen, stop);
        ended = true;
    });
    ASSERT_TRUE(WaitFor([&] { return seen.steps() >= 3; }));
    const auto asked = std::chrono::steady_clock::now();
    stop.request();
    ASSERT_TRUE(WaitFor([&] { return ended.load(); }, 5s));
    const auto took = std::chrono::steady_clock::now() - asked;
    scan.join();
    EXPECT_EQ(out->end, ScanEnd::Stopped);
    EXPECT_LT(seen.steps(), 10);
    std::printf("stop took %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());

    // The port is closed: the link opens it and talks to the relay at once.
    const std::u16string port(sim.ptyPath().begin(), sim.ptyPath().end());
    ASSERT_EQ(COM_Open(port.c_str()), ORNI_OK);
    ASSERT_EQ(COM_Setup(0, 3, 0, 2), ORNI_OK);
    DLL_SetIOTimeout(2000);
    uint8_t buf[2] = {};
    EXPECT_EQ(MODBUS_Read03(200, 217, 1, buf, sizeof buf), 2);
    EXPECT_EQ(buf[0] * 256 + buf[1], 31);
    COM_Close();
}

TEST(ScanSerial, PortThatWillNotOpenIsTold)
{
    Seen seen;
    ScanStop stop;
    const ScanOutcome out = RunScan(SerialScan("/tmp/no-such-port-of-the-scan", 1, 2, {k9600N2}), seen, stop);
    EXPECT_EQ(out.end, ScanEnd::OpenFailed);
    EXPECT_EQ(out.openError, ENOENT);
}

} // namespace
