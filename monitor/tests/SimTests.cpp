// End to end: the connect command and the poll worker against the simulated
// relay, through the real device-link library, over TCP and a pseudo-terminal.
#include <gtest/gtest.h>

#include "Connection.h"
#include "Format.h"
#include "FrameLog.h"
#include "ManualClock.h"
#include "Monitor.h"
#include "ORNI415DLL.h"
#include "SimProcess.h"
#include "WaitFor.h"

#include <algorithm>
#include <dirent.h>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>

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
    for (const char *cmd :
         {"freeze on", "set 150 0", "set 152 50", "set 100 1250", "set 114 230", "set 123 1000", "set 221 1"})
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
    ManualClock clock;
    MonitorTiming timing = simTiming();
    timing.clock = clock.fn();
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1) << (sink.messageBoxes().empty() ? "" : sink.messageBoxes()[0].text);
    ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "12.50 А"; }));

    // A silent relay on a serial line: no lost-link message, only linkOk drops
    // and, six seconds on, the worker's watchdog shows the link row.
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 0; }));
    clock.advance(6s);
    EXPECT_TRUE(WaitFor([&] { return state.alarms.mask() == 0x10000u; }));
    EXPECT_TRUE(sink.messageBoxes().empty());
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 1 && state.alarms.mask() == 0; }));

    monitor.connectCommand();
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_EQ(COM_IsOpen(), 0);
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}

// ---- automatic reconnection against the simulated relay -----------------------------

// Entries of a /proc/self folder: threads ("task") or open files ("fd").
size_t countEntries(const char *folder)
{
    size_t n = 0;
    if (DIR *d = ::opendir(folder)) {
        while (const dirent *e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

// The window's one-second timer and, once a read failed, the watchdog's
// seconds, run faster so that the link watchdog trips soon (but not within a
// single read's time-out, which is what a closed link is told by).
class Ticker {
public:
    Ticker(Monitor &m, const MonitorState &state, ManualClock clock)
        : m_thread([this, &m, &state, clock]() mutable {
              while (!m_stop.load()) {
                  if (state.linkOk.load() == 0)
                      clock.advance(1s);
                  m.oneSecondTick();
                  std::this_thread::sleep_for(50ms);
              }
          })
    {
    }
    ~Ticker()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Fault {
    const char *name;
    bool pty;
    bool staysAway; // false: the relay takes a new connection at once
    OutageCause cause;
    std::function<void(std::optional<SimProcess> &)> breakLink;   // the relay goes away
    std::function<void(std::optional<SimProcess> &)> restoreLink; // and comes back
};

TEST(SimReconnect, EveryFaultEndsWithThePanelPollingAgainByItself)
{
    const std::string link = ::testing::TempDir() + "orni-reconnect-pty-" + std::to_string(getpid());
    int tcpPort = 0;
    auto start = [&](std::optional<SimProcess> &sim, bool pty) {
        if (pty)
            sim.emplace(std::vector<std::string>{"--pty", link, "--firmware", "31"});
        else
            sim.emplace(std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(tcpPort), "--firmware", "31"});
        prepare(*sim);
    };
    auto say = [](std::optional<SimProcess> &sim, const char *cmd) { ASSERT_EQ(sim->command(cmd), "OK") << cmd; };
    const Fault faults[] = {
        {"tcp drop", false, false, OutageCause::LinkClosed, [&](auto &sim) { say(sim, "drop"); }, [](auto &) {}},
        {"tcp silent on", false, true, OutageCause::Silence, [&](auto &sim) { say(sim, "silent on"); },
         [&](auto &sim) { say(sim, "silent off"); }},
        {"tcp simulator killed and restarted", false, true, OutageCause::LinkClosed,
         [](auto &sim) { sim->terminate(SIGKILL); },
         [&](auto &sim) {
             sim.reset();
             start(sim, false);
         }},
        {"pty silent on", true, true, OutageCause::Silence, [&](auto &sim) { say(sim, "silent on"); },
         [&](auto &sim) { say(sim, "silent off"); }},
        {"pty removed and re-created", true, true, OutageCause::PortFailed,
         [&](auto &sim) {
             sim->terminate(SIGKILL);
             ::unlink(link.c_str());
         },
         [&](auto &sim) {
             sim.reset();
             start(sim, true);
         }},
    };
    for (const Fault &fault : faults) {
        SCOPED_TRACE(fault.name);
        std::optional<SimProcess> sim;
        tcpPort = 0;
        start(sim, fault.pty);
        tcpPort = sim->port();
        _tagSTRUCT_SETTINGS s = fault.pty ? DefaultSettings() : tcpSettings(sim->port());
        if (fault.pty) {
            usePort(s, Utf16FromUtf8(sim->ptyPath()));
            s.nIOTimeout = 300;
        }
        s.nRetries = 1; // an identification of a silent relay: five reads
        ManualClock clock;
        MonitorTiming timing = simTiming();
        timing.reconnect = ReconnectPolicy{100ms, 800ms};
        timing.clock = clock.fn();
        MonitorState state;
        RecordingSink sink;
        Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
        monitor.setAutoReconnect(true);
        monitor.connectCommand();
        ASSERT_EQ(state.connected.load(), 1) << (sink.messageBoxes().empty() ? "" : sink.messageBoxes()[0].text);
        ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "12.50 А"; }));
        Ticker ticker(monitor, state, clock);
        const size_t threads = countEntries("/proc/self/task"), files = countEntries("/proc/self/fd");
        const uint64_t session = ProcessFrameLog().statistics().session;

        fault.breakLink(sim);
        ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 1 || !monitor.outages().empty(); }, 30s));
        // A relay that stays away is tried and missed a time or two first.
        if (fault.staysAway) {
            ASSERT_TRUE(
                WaitFor([&] { return monitor.currentOutage() && monitor.currentOutage()->attempts >= 2; }, 30s));
            EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), "12.50 А") << "values stay while the link is down";
        }
        fault.restoreLink(sim);
        const auto back = std::chrono::steady_clock::now();
        const int attemptsBefore = monitor.currentOutage() ? monitor.currentOutage()->attempts : 0;
        const int stepNow = int(timing.reconnect.delayBefore(attemptsBefore).count());
        ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 0; }, 30s));
        const uint64_t passes = monitor.passCount();
        ASSERT_TRUE(WaitFor([&] { return monitor.passCount() > passes; }, 30s));
        const auto polling = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   back);

        const std::vector<LinkOutage> kept = monitor.outages();
        ASSERT_EQ(kept.size(), 1u);
        // The link statistics go on in the same connection and keep the outage.
        const LinkStatistics st = ProcessFrameLog().statistics();
        EXPECT_EQ(st.session, session);
        EXPECT_EQ(st.reconnects, 1u);
        EXPECT_EQ(st.outages, 1u);
        ASSERT_TRUE(st.lastOutage.has_value());
        // Counted from the last good read, as the tip and the journal count it.
        EXPECT_EQ(st.lastOutage->lengthUs / 1000, (kept[0].silentBefore + kept[0].length).count());
        std::vector<FrameEntry> frames;
        ProcessFrameLog().copySince(0, frames);
        EXPECT_EQ(
            std::count_if(frames.begin(), frames.end(),
                          [&](const FrameEntry &e) { return e.session == session && e.kind == FrameKind::Outage; }),
            1)
            << "the outage stands in the frame list";
        EXPECT_EQ(kept[0].cause, fault.cause);
        EXPECT_TRUE(kept[0].restored);
        // The attempt under way when the relay came back may still fail; the next one finds it.
        EXPECT_LE(kept[0].attempts - attemptsBefore, 2);
        EXPECT_TRUE(sink.messageBoxes().empty());
        EXPECT_EQ(state.pollingActive.load(), 1);
        EXPECT_TRUE(WaitFor(
            [&] { return countEntries("/proc/self/task") == threads && countEntries("/proc/self/fd") == files; }, 5s))
            << "threads " << threads << " -> " << countEntries("/proc/self/task") << ", open files " << files << " -> "
            << countEntries("/proc/self/fd");
        std::cout << "[ figures  ] " << fault.name << ": outage " << kept[0].length.count() << " ms, "
                  << kept[0].attempts << " attempts; polling again " << polling.count()
                  << " ms after the relay was back (back-off step then " << stepNow << " ms)" << std::endl;

        monitor.connectCommand();
        EXPECT_TRUE(monitor.waitPollingStopped(10s));
        EXPECT_EQ(COM_IsOpen() + TCP_IsOpen(), 0);
    }
}

} // namespace

namespace {

// Keeps what the hub hands over; the worker calls it, the test reads it.
struct HubLog : ReadingListener {
    mutable std::mutex mutex;
    std::vector<RelayEvent> events;
    uint64_t readings = 0;
    bool lastLinkUp = false;
    std::string lastFrequencyText;
    void onReading(const LiveReadingPtr &r) override
    {
        std::lock_guard lock(mutex);
        ++readings;
        lastLinkUp = r->linkUp;
        lastFrequencyText = r->measureTexts[28];
    }
    void onEvent(const RelayEvent &e) override
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    bool has(EventKind k) const
    {
        std::lock_guard lock(mutex);
        return std::any_of(events.begin(), events.end(), [&](const RelayEvent &e) { return e.kind == k; });
    }
};

TEST(Sim, ReadingsAndEventsOfATrip)
{
    SimProcess sim({"--firmware", "31", "--demo"});
    _tagSTRUCT_SETTINGS s = tcpSettings(sim.port());
    MonitorState state;
    NullDisplaySink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), simTiming());
    HubLog log;
    monitor.readings().subscribe(&log);
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(log.mutex);
        return log.lastLinkUp && !log.lastFrequencyText.empty();
    }));
    EXPECT_TRUE(log.has(EventKind::Connected));
    // Wait until the running motor has been seen, so that its stop is a change.
    ASSERT_TRUE(WaitFor([&] { return monitor.readings().latest()->motorRunning(); }));
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(sim.command("motor stop"), "OK");
    EXPECT_TRUE(WaitFor([&] { return log.has(EventKind::Trip); }));
    EXPECT_TRUE(log.has(EventKind::Alarm));
    EXPECT_TRUE(log.has(EventKind::MotorStopped));
    monitor.connectCommand(); // disconnect
    EXPECT_TRUE(log.has(EventKind::Disconnected));
    EXPECT_FALSE(monitor.readings().latest()->connected);
    monitor.readings().unsubscribe(&log);
}

} // namespace
