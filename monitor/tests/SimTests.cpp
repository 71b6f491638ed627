// End to end: the connect command and the poll worker against the simulated
// relay, through the real device-link library, over TCP and a pseudo-terminal.
#include <gtest/gtest.h>

#include "Connection.h"
#include "Format.h"
#include "Monitor.h"
#include "ORNI415DLL.h"
#include "SimProcess.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;

MonitorTiming simTiming()
{
    MonitorTiming t;
    t.disconnectPause = 10ms;
    t.stalePollerPause = 10ms;
    t.workerStartWait = 5000ms;
    return t;
}

void usePort(_tagSTRUCT_SETTINGS &s, const std::u16string &port)
{
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    std::copy(port.begin(), port.end(), s.szPort);
}

_tagSTRUCT_SETTINGS tcpSettings(int port)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    usePort(s, kModbusTcpPortName);
    s.nTcpPort = port;
    s.nIOTimeout = 300;
    return s;
}

// Registers of a quiet relay with known values.
void prepare(SimProcess &sim)
{
    for (const char *cmd : {"freeze on", "set 150 0", "set 152 50", "set 100 1250", "set 114 230", "set 123 1000",
                            "set 221 1"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
}

TEST(Sim, TcpConnectPollsDecodesAndLosesTheLink)
{
    SimProcess sim({"--firmware", "31"});
    prepare(sim);
    _tagSTRUCT_SETTINGS s = tcpSettings(sim.port());
    MonitorState state;
    RecordingSink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), simTiming());
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1) << (sink.messageBoxes().empty() ? "" : sink.messageBoxes()[0].text);
    EXPECT_EQ(state.firmwareVersion.load(), 31);

    ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "12.50 А"; }));
    ASSERT_TRUE(WaitFor([&] { return sink.visible(ctl::kButtonStart) == 1; }));
    // The connect command clears the display once the worker runs, so a pass
    // decoded across that clearing may leave text and snapshot apart until the
    // next pass; a slow machine may also see the voltages' block of a later pass.
    EXPECT_TRUE(WaitFor([&] { return state.snapshot.get(0) == 1250; })) << state.snapshot.get(0);
    EXPECT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseVoltage1) == "230 В"; }))
        << sink.lastText(ctl::kPhaseVoltage1);
    EXPECT_TRUE(WaitFor([&] { return sink.lastText(ctl::kTemperature1) == "К.З."; }))
        << sink.lastText(ctl::kTemperature1);
    EXPECT_TRUE(WaitFor([&] { return state.snapshot.get(23) == -80; })) << state.snapshot.get(23);

    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    ASSERT_TRUE(WaitFor([&] { return state.alarms.mask() & 1u; }));
    const AlarmListCopy list = state.alarms.copy();
    ASSERT_FALSE(list.rows.empty());
    EXPECT_EQ(list.rows[0].name, "Максимальный ток фазы");
    EXPECT_EQ(list.rows[0].value, "12.50 А");
    ASSERT_EQ(sim.command("clear 0"), "OK");
    ASSERT_TRUE(WaitFor([&] { return (state.alarms.mask() & 1u) == 0; }));

    ASSERT_TRUE(WaitFor([&] { return state.linkSpeed.load() > 0.0f; }, 5s));

    // The relay drops the connection: the failed send closes the link.
    ASSERT_EQ(sim.command("drop"), "OK");
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !sink.messageBoxes().empty(); }, 20s));
    EXPECT_EQ(sink.messageBoxes()[0].text, "Подключение потеряно!");
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
    EXPECT_EQ(state.connected.load(), 0);
}

TEST(Sim, UnsupportedFirmwareIsRefused)
{
    SimProcess sim({"--firmware", "56"});
    _tagSTRUCT_SETTINGS s = tcpSettings(sim.port());
    MonitorState state;
    RecordingSink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), simTiming());
    monitor.connectCommand();
    EXPECT_EQ(state.connected.load(), 0);
    ASSERT_EQ(sink.messageBoxes().size(), 1u);
    EXPECT_EQ(sink.messageBoxes()[0].text, kIdentifyFailedText);
    EXPECT_EQ(state.firmwareVersion.load(), 0);
    EXPECT_EQ(TCP_IsOpen(), 0);
}

TEST(Sim, SerialLinkOverPseudoTerminal)
{
    const std::string link = ::testing::TempDir() + "orni-monitor-pty-" + std::to_string(getpid());
    SimProcess sim({"--pty", link, "--addr", "3"});
    prepare(sim);
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    usePort(s, Utf16FromUtf8(sim.ptyPath()));
    s.nDevAddr = 3;
    s.nIOTimeout = 300;
    MonitorState state;
    RecordingSink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), simTiming());
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1) << (sink.messageBoxes().empty() ? "" : sink.messageBoxes()[0].text);
    ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "12.50 А"; }));

    // A silent relay on a serial line: no lost-link message, only linkOk drops.
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 0; }));
    for (int tick = 0; tick < 6; ++tick)
        monitor.oneSecondTick();
    EXPECT_EQ(state.alarms.mask(), 0x10000u);
    EXPECT_TRUE(sink.messageBoxes().empty());
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 1 && state.alarms.mask() == 0; }));

    monitor.connectCommand();
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_EQ(COM_IsOpen(), 0);
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}

} // namespace
