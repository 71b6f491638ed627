// The connect command, the poll worker and the link watchdog over a fake
// relay and a fake link.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>

#include "Connection.h"
#include "FakeLink.h"
#include "FakeRelay.h"
#include "ManualClock.h"
#include "Monitor.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;

MonitorTiming fastTiming()
{
    MonitorTiming t;
    t.identifyPause = 1ms;
    t.disconnectPause = 1ms;
    t.stalePollerPause = 1ms;
    t.workerStartWait = 5000ms; // generous: the worker comes up at once unless the machine is loaded
    t.passSleep = 1ms;
    t.stopWait = 10000ms;
    return t;
}

struct Worker : ::testing::Test {
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    MonitorState state;
    RecordingSink sink;
    FakeRelay relay;
    FakeLink link;
    ManualClock clock; // the watchdog's: its seconds pass only when a test says so
    std::unique_ptr<Monitor> monitor;

    MonitorTiming timing() const
    {
        MonitorTiming t = fastTiming();
        t.clock = clock.fn();
        return t;
    }
    void SetUp() override
    {
        std::char_traits<char16_t>::copy(settings.szPort, kModbusTcpPortName, std::size(kModbusTcpPortName));
        relay.set(217, 31);
        relay.set(152, 50); // a rated current, so no "Пуска не будет" row
        monitor = std::make_unique<Monitor>(state, sink, settings, relay, link, timing());
    }
    void TearDown() override
    {
        monitor->stopPolling();
        EXPECT_TRUE(monitor->waitPollingStopped(10s));
        monitor.reset();
    }
    void connect()
    {
        monitor->connectCommand();
        ASSERT_EQ(state.connected.load(), 1);
        ASSERT_EQ(state.pollingActive.load(), 1);
    }
    void waitPasses(uint64_t n)
    {
        const uint64_t start = monitor->passCount();
        ASSERT_TRUE(WaitFor([&] { return monitor->passCount() >= start + n; }));
    }
    std::vector<int> blockReads() const
    {
        std::vector<int> out;
        for (const auto &r : relay.reads())
            if (r.reg != 217)
                out.push_back(r.reg);
        return out;
    }
};

TEST_F(Worker, ConnectShowsConnectedStateAndPollsInItsCadence)
{
    connect();
    EXPECT_EQ(link.calls(), (std::vector<std::string>{"timeout 500", "tcpOpen 127.0.0.1:502"}));
    EXPECT_EQ(sink.lastText(ctl::kButtonConnect), "Отключиться");
    EXPECT_EQ(sink.lastText(ctl::kStatusText), "Подключен");
    EXPECT_EQ(sink.visible(ctl::kButtonReset), 1);
    EXPECT_EQ(sink.enabled(ctl::kButtonSettings), 0);
    EXPECT_EQ(sink.enabled(ctl::kButtonJournal), 1);
    EXPECT_EQ(sink.picture(ctl::kActivityPicture), pic::kIdle);
    EXPECT_EQ(state.firmwareVersion.load(), 31);
    EXPECT_EQ(state.linkWatchdog.load(), 5);
    EXPECT_TRUE(sink.messageBoxes().empty());

    waitPasses(14);
    monitor->stopPolling();
    ASSERT_TRUE(monitor->waitPollingStopped(10s));

    std::vector<int> expected;
    for (int pass = 1; pass <= 13; ++pass) {
        for (int b : {100, 110, 120, 141})
            expected.push_back(b);
        if (pass % 3 == 1)
            for (int b : {130, 240})
                expected.push_back(b);
        if (pass % 12 == 1)
            for (int b : {150, 177, 187, 221})
                expected.push_back(b);
    }
    const auto reads = blockReads();
    ASSERT_GE(reads.size(), expected.size());
    EXPECT_EQ(std::vector<int>(reads.begin(), reads.begin() + long(expected.size())), expected);
    for (const auto &r : relay.reads())
        EXPECT_EQ(r.slave, 1);
}

TEST_F(Worker, DecodedValuesReachSnapshotAndDisplay)
{
    relay.set(100, 1250);
    relay.set(114, 230);
    relay.setLowHigh(141, 800);
    relay.set(150, 1); // K = 10 from the first very slow step on
    relay.set(151, 50);
    relay.set(221, 1);
    state.powerSelection[0] = 6;
    connect();
    ASSERT_TRUE(WaitFor([&] { return state.snapshot.get(0) == 12500; }));
    ASSERT_TRUE(WaitFor([&] { return sink.visible(ctl::kButtonStart) == 1; }));
    waitPasses(2);
    EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), "125.00 А");
    EXPECT_EQ(state.snapshot.get(40), 230 * 125 * 8 / 10 / 100);
    EXPECT_EQ(sink.lastText(ctl::kPowerText1), "23.000 кВт");
    EXPECT_EQ(state.linkOk.load(), 1);
}

TEST_F(Worker, DisconnectReturnsToIdle)
{
    connect();
    waitPasses(1);
    monitor->connectCommand();
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_EQ(state.pollingActive.load(), 0);
    EXPECT_EQ(link.calls().back(), "tcpClose");
    EXPECT_EQ(sink.lastText(ctl::kButtonConnect), "Подключиться");
    EXPECT_EQ(sink.lastText(ctl::kStatusText), "Отключен");
    EXPECT_EQ(sink.visible(ctl::kButtonStart), 0);
    EXPECT_EQ(sink.visible(ctl::kButtonStop), 0);
    EXPECT_EQ(sink.visible(ctl::kButtonReset), 0);
    EXPECT_EQ(sink.visible(ctl::kMotorPicture), 1);
    EXPECT_EQ(sink.enabled(ctl::kButtonSettings), 1);
    EXPECT_EQ(sink.enabled(ctl::kButtonJournal), 0);
    EXPECT_EQ(sink.windowTitle(), "Панель Управления ОРНИ-415-07");
    EXPECT_TRUE(monitor->waitPollingStopped(10s));
    EXPECT_TRUE(sink.messageBoxes().empty());
    // Reset look of the display.
    EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), "0.0 А");
    EXPECT_EQ(sink.lastText(ctl::kTimeToRestart), "Откл.");
    EXPECT_EQ(sink.lastText(ctl::kTemperature1), "0 *C");
    EXPECT_EQ(sink.barRange(ctl::kBarNegSeqCurrent), std::make_pair(0, 6300));
    EXPECT_EQ(sink.barMarkers(ctl::kBarLineAB), std::make_pair(380, 100));
}

TEST_F(Worker, FailedConnectStepsShowTheirMessageAndEndIdle)
{
    struct Row {
        const char *name;
        int tcpRc;
        bool silent;
        uint16_t version;
        const char *text;
    } rows[] = {
        {"refused", -4, false, 31, "Modbus TCP/IP - Невозможно подключиться к узлу IP:127.0.0.1"},
        {"silent", 0, true, 31, kIdentifyFailedText},
        {"unsupported", 0, false, 56, kIdentifyFailedText},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sink.clear();
        link.tcpOpenResult = row.tcpRc;
        relay.setSilent(row.silent);
        relay.set(217, row.version);
        monitor->connectCommand();
        const auto boxes = sink.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, row.text);
        EXPECT_EQ(boxes[0].caption, "Ошибка");
        EXPECT_EQ(boxes[0].icon, MsgIcon::Error);
        EXPECT_EQ(state.connected.load(), 0);
        EXPECT_EQ(state.pollingActive.load(), 0);
        EXPECT_EQ(link.calls().back(), "tcpClose");
        EXPECT_EQ(sink.lastText(ctl::kStatusText), "Отключен");
        EXPECT_EQ(sink.picture(ctl::kActivityPicture), pic::kIdle);
    }
}

// Opening the link and identifying can take seconds: the status says a
// connection is being tried from the start until its outcome.
TEST_F(Worker, StatusTellsThatAConnectionIsTriedUntilItsOutcome)
{
    struct Row {
        const char *name;
        bool silent;
        std::vector<std::string> statuses;
    } rows[] = {
        {"answering", false, {"Подключение...", "Подключен"}},
        {"silent", true, {"Подключение...", "Отключен"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        sink.clear();
        relay.setSilent(row.silent);
        monitor->connectCommand();
        std::vector<std::string> statuses;
        bool boxBeforeTheTry = false;
        for (const auto &c : sink.calls()) {
            if (c.op == "text" && c.control == ctl::kStatusText)
                statuses.push_back(c.s);
            boxBeforeTheTry |= c.op == "messageBox" && statuses.empty();
        }
        EXPECT_EQ(statuses, row.statuses);
        EXPECT_FALSE(boxBeforeTheTry);
        if (state.connected.load())
            monitor->connectCommand();
    }
}

TEST_F(Worker, RefusedPasswordChangesNothing)
{
    settings.bPassword = 1;
    settings.nAskPassword = 0x10;
    sink.setPasswordAnswer(false);
    monitor->connectCommand();
    EXPECT_TRUE(link.calls().empty());
    EXPECT_TRUE(sink.messageBoxes().empty());
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_FALSE(sink.hasText(ctl::kStatusText)) << "no connection is tried";

    // Disconnecting never asks.
    sink.setPasswordAnswer(true);
    connect();
    sink.setPasswordAnswer(false);
    monitor->connectCommand();
    EXPECT_EQ(state.connected.load(), 0);
    size_t asked = 0;
    for (const auto &c : sink.calls())
        asked += c.op == "password";
    EXPECT_EQ(asked, 2u);
}

TEST_F(Worker, LinkClosedUnderTheWorkerIsReportedLost)
{
    connect();
    waitPasses(1);
    link.tcpOpenFlag = false; // the library closed the socket after a failed send
    ASSERT_TRUE(WaitFor([&] { return !sink.messageBoxes().empty(); }));
    const auto box = sink.messageBoxes()[0];
    EXPECT_EQ(box.text, "Подключение потеряно!");
    EXPECT_EQ(box.caption, "ВНИМАНИЕ");
    EXPECT_EQ(box.icon, MsgIcon::Error);
    EXPECT_TRUE(box.ownedByWindow);
    EXPECT_TRUE(monitor->waitPollingStopped(10s));
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_EQ(state.pollingActive.load(), 0);
    EXPECT_EQ(sink.lastText(ctl::kStatusText), "Отключен");
}

TEST_F(Worker, SilentRelayTripsTheWatchdogOnTheSixthSecondOnce)
{
    relay.set(240, 0x01);
    relay.set(241, 1u << 3);
    connect();
    ASSERT_TRUE(WaitFor([&] { return state.alarms.mask() == (1u << 3); }));
    relay.setSilent(true);
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 0; }));
    // The worker keeps the watchdog: each second of silence counts, ticked or not.
    for (int second = 1; second <= 5; ++second) {
        clock.advance(1s);
        ASSERT_TRUE(WaitFor([&] { return state.linkWatchdog.load() == 5 - second; })) << second;
        waitPasses(2);
        EXPECT_EQ(state.alarms.mask(), 1u << 3) << second;
        monitor->oneSecondTick();
    }
    EXPECT_EQ(sink.picture(ctl::kActivityPicture), pic::kNoAnswer);
    EXPECT_EQ(sink.lastText(ctl::kConnectionClock), "00 : 00 : 05");
    clock.advance(1s);
    ASSERT_TRUE(WaitFor([&] { return state.alarms.mask() == 0x10000u; }));
    AlarmListCopy list = state.alarms.copy();
    EXPECT_EQ(list.mask, 0x10000u);
    ASSERT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(list.rows[0].code, 16);
    EXPECT_EQ(list.rows[0].value, "");
    EXPECT_EQ(sink.indicator(ctl::kLedAlarm), 1);
    ASSERT_EQ(sink.alarmRows().size(), 1u);
    EXPECT_EQ(sink.alarmRows()[0].columns[kColName], "Дистанционное управление");
    EXPECT_EQ(sink.alarmRows()[0].columns[kColCode], "Adu");
    EXPECT_EQ(sink.alarmRows()[0].columns[kColValue], "");
    EXPECT_EQ(state.snapshot.get(3), 0);
    for (int second = 0; second < 3; ++second) {
        clock.advance(1s);
        waitPasses(2);
        monitor->oneSecondTick();
    }
    EXPECT_EQ(sink.alarmRows().size(), 1u);
    EXPECT_TRUE(sink.messageBoxes().empty());
    EXPECT_EQ(state.connected.load(), 1);

    // The relay answers again with no alarm: the next block 240 removes the row.
    relay.set(240, 0);
    relay.setSilent(false);
    ASSERT_TRUE(WaitFor([&] { return state.alarms.mask() == 0; }));
    EXPECT_TRUE(sink.alarmRows().empty());
    monitor->oneSecondTick();
    EXPECT_EQ(sink.picture(ctl::kActivityPicture), pic::kAnswering);
    EXPECT_EQ(state.linkWatchdog.load(), 5);
}

TEST_F(Worker, FailedBlockIsSkippedAloneAndOnlyBlockReadsMoveLinkOk)
{
    // linkOk as the second pass begins, i.e. as the first pass left it.
    struct Row {
        const char *name;
        int failing;
        int linkOkAfterFirstPass;
    } rows[] = {
        {"block 187 failed, 221 answered", 187, 0}, // the one-register read does not set it
        {"block 187 answered, 221 failed", 221, 1}, // nor clear it
        {"block 110 failed", 110, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        relay.fail(row.failing, ORNI_ERR_EXCEPTION);
        std::atomic<int> blocks100{0};
        std::atomic<int> seen{-1};
        relay.setOnRead([&](const FakeRelay::Call &r) {
            if (r.reg == 100 && ++blocks100 == 2)
                seen = state.linkOk.load();
        });
        relay.clearLog();
        connect();
        waitPasses(2);
        monitor->connectCommand();
        ASSERT_TRUE(monitor->waitPollingStopped(10s));
        relay.setOnRead(nullptr);
        relay.heal(row.failing);
        EXPECT_EQ(seen.load(), row.linkOkAfterFirstPass);
        // No retry, no pause, no stop: the first pass reads every block once, in order.
        const std::vector<int> firstPass{100, 110, 120, 141, 130, 240, 150, 177, 187, 221};
        const auto reads = blockReads();
        ASSERT_GE(reads.size(), firstPass.size() + 4);
        EXPECT_EQ(std::vector<int>(reads.begin(), reads.begin() + 10), firstPass);
        EXPECT_EQ(std::vector<int>(reads.begin() + 10, reads.begin() + 14), (std::vector<int>{100, 110, 120, 141}));
        EXPECT_TRUE(sink.messageBoxes().empty());
    }
}

TEST_F(Worker, FailedBlockKeepsWhatTheDisplayAndSnapshotHeld)
{
    relay.set(100, 1250);
    connect();
    ASSERT_TRUE(WaitFor([&] { return state.snapshot.get(0) != 0; }));
    waitPasses(1);
    const int32_t held = state.snapshot.get(0);
    const std::string text = sink.lastText(ctl::kPhaseCurrent1);
    relay.fail(100, ORNI_ERR_EXCEPTION);
    relay.set(100, 2000);
    waitPasses(3);
    EXPECT_EQ(state.snapshot.get(0), held);
    EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), text);
    EXPECT_EQ(state.connected.load(), 1);
    relay.heal(100);
    ASSERT_TRUE(WaitFor([&] { return state.snapshot.get(0) == held * 2000 / 1250; }));
}

TEST_F(Worker, ConnectionClockCountsFromZeroAndWrapsAfterADay)
{
    monitor->oneSecondTick(); // not connected: nothing
    EXPECT_FALSE(sink.hasText(ctl::kConnectionClock));
    connect();
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 1; }));
    monitor->oneSecondTick();
    EXPECT_EQ(sink.lastText(ctl::kConnectionClock), "00 : 00 : 01");
    EXPECT_EQ(sink.picture(ctl::kActivityPicture), pic::kAnswering);
    EXPECT_EQ(sink.windowTitle().rfind("Панель Управления ОРНИ-415-07  -  Прошивка[31]  -  Скорость[", 0), 0u);
    state.connectionSeconds = 86399;
    monitor->oneSecondTick();
    EXPECT_EQ(sink.lastText(ctl::kConnectionClock), "00 : 00 : 00");
    state.connectionSeconds = 3600 * 13 + 60 * 7 + 8;
    monitor->oneSecondTick();
    EXPECT_EQ(sink.lastText(ctl::kConnectionClock), "13 : 07 : 09");
}

TEST_F(Worker, StopInTheMiddleOfAPassEndsAfterTheCurrentBlock)
{
    std::atomic<bool> armed{false};
    relay.setOnRead([&](const FakeRelay::Call &r) {
        if (r.reg == 120 && armed.exchange(false)) {
            relay.set(120, 226); // answered and decoded after the stop request
            state.pollingActive = 0;
        }
    });
    connect();
    waitPasses(1);
    armed = true;
    ASSERT_TRUE(monitor->waitPollingStopped(10s));
    const auto reads = blockReads();
    EXPECT_EQ(reads.back(), 120);
    EXPECT_EQ(sink.lastText(ctl::kPosSeqVoltage), "226 В");
    monitor->connectCommand(); // disconnect
    EXPECT_EQ(blockReads().size(), reads.size());
}

TEST_F(Worker, DisconnectDuringAlarmValueReadsEndsAfterTheReadUnderWay)
{
    relay.set(240, 0x01);
    relay.set(241, 0x000F); // alarms 0..3, values in registers 300..303
    std::thread disconnecter;
    std::atomic<bool> started{false};
    relay.setOnRead([&](const FakeRelay::Call &r) {
        if (r.reg == 300 && !started.load()) {
            disconnecter = std::thread([&] { monitor->connectCommand(); });
            started.store(true);
            // The stop must be visible while this read is still under way.
            WaitFor([&] { return state.pollingActive.load() == 0; });
        }
    });
    connect();
    ASSERT_TRUE(WaitFor([&] { return started.load(); }));
    disconnecter.join();
    ASSERT_TRUE(monitor->waitPollingStopped(10s));
    const auto reads = blockReads();
    EXPECT_EQ(reads.back(), 300);
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_TRUE(sink.alarmRows().empty());
    EXPECT_EQ(state.alarms.mask(), 0u);
}

TEST_F(Worker, AddressTypedWhileConnectedIsUsedFromTheNextPass)
{
    connect();
    waitPasses(1);
    state.deviceAddress = 300; // low 8 bits go on the wire
    waitPasses(2);
    EXPECT_EQ(relay.reads().back().slave, 44);
}

TEST_F(Worker, ReconnectKeepsOnlyTheNewWorkerPolling)
{
    connect();
    waitPasses(1);
    monitor->connectCommand();
    connect();
    waitPasses(3);
    EXPECT_EQ(state.pollingActive.load(), 1);
    EXPECT_TRUE(monitor->waitPollingStopped(0ms) == false);
}

TEST_F(Worker, RecorderAlwaysSeesMaskMatchingRows)
{
    relay.set(240, 0x01);
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::thread reader([&] {
        DayRecord rec;
        while (!done.load()) {
            FillRecordSample(state, rec);
            const AlarmListCopy c = state.alarms.copy();
            uint32_t fromRows = 0;
            for (const auto &row : c.rows)
                fromRows |= 1u << row.code;
            if (fromRows != c.mask)
                ++mismatches;
        }
    });
    connect();
    for (int i = 0; i < 20; ++i) {
        relay.setLowHigh(241, (i % 2) ? 0x00050003u : (1u << 7));
        const uint64_t start = monitor->passCount();
        WaitFor([&] { return monitor->passCount() >= start + 4; });
        if (i == 10)
            monitor->oneSecondTick();
    }
    done = true;
    reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// A window whose message boxes are answered only when the window thread
// services them, as the real window does.
class GuiLikeSink : public RecordingSink {
public:
    MsgResult messageBox(const MessageBoxRequest &request) override
    {
        RecordingSink::messageBox(request);
        std::unique_lock l(m);
        waiting = true;
        cv.notify_all();
        cv.wait_for(l, 30s, [&] { return answered; });
        return MsgResult::Ok;
    }
    void serviceWhileWaiting() override
    {
        std::lock_guard l(m);
        if (waiting)
            answered = true;
        cv.notify_all();
    }
    bool boxPending()
    {
        std::lock_guard l(m);
        return waiting && !answered;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false, answered = false;
};

TEST(WorkerStop, WaitingForTheWorkerAnswersItsPendingBox)
{
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    std::char_traits<char16_t>::copy(settings.szPort, kModbusTcpPortName, std::size(kModbusTcpPortName));
    MonitorState state;
    GuiLikeSink sink;
    FakeRelay relay;
    relay.set(217, 31);
    FakeLink link;
    Monitor monitor(state, sink, settings, relay, link, fastTiming());
    monitor.connectCommand();
    ASSERT_EQ(state.pollingActive.load(), 1);
    link.tcpOpenFlag = false;
    ASSERT_TRUE(WaitFor([&] { return sink.boxPending(); }));
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}

// A window that takes its time over resetting its chart: a worker already
// running ends its first pass meanwhile.
struct SlowWindowSink : RecordingSink {
    std::function<void()> onChartReset;
    void resetChart(int control) override
    {
        if (onChartReset)
            onChartReset();
        RecordingSink::resetChart(control);
    }
};

TEST(WorkerStart, TheFirstPassIsNotWipedByTheConnectThatStartedIt)
{
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    std::char_traits<char16_t>::copy(settings.szPort, kModbusTcpPortName, std::size(kModbusTcpPortName));
    MonitorState state;
    SlowWindowSink sink;
    FakeRelay relay;
    relay.set(217, 31);
    relay.set(152, 50);
    relay.set(132, 57); // insulation, read on every third pass only
    FakeLink link;
    Monitor monitor(state, sink, settings, relay, link, fastTiming());
    // A worker already polling while the window is set up is let end a pass.
    sink.onChartReset = [&] {
        if (state.pollingActive.load()) {
            EXPECT_TRUE(WaitFor([&] { return monitor.passCount() >= 1; }));
        }
    };
    monitor.connectCommand();
    sink.onChartReset = nullptr;
    ASSERT_EQ(state.pollingActive.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return monitor.passCount() >= 1; }));
    // The decoded value is the last word: no reset of the display comes after it.
    bool decoded = false;
    for (const RecordingSink::Call &c : sink.calls()) {
        if (c.op != "text" || c.control != ctl::kInsulation)
            continue;
        if (c.s == "5.7 МОм")
            decoded = true;
        else
            EXPECT_FALSE(decoded) << "reset to \"" << c.s << "\" after the first pass";
    }
    EXPECT_TRUE(decoded);
    EXPECT_EQ(state.snapshot.get(32), 57);
    monitor.stopPolling();
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}

// ---- automatic reconnection ---------------------------------------------------------

struct Reconnecting : Worker {
    void SetUp() override
    {
        std::char_traits<char16_t>::copy(settings.szPort, kModbusTcpPortName, std::size(kModbusTcpPortName));
        relay.set(217, 31);
        relay.set(152, 50);
        relay.set(100, 1250);
        MonitorTiming t = timing();
        t.reconnect = ReconnectPolicy{20ms, 160ms};
        makeMonitor(t);
    }
    void makeMonitor(MonitorTiming t)
    {
        monitor = std::make_unique<Monitor>(state, sink, settings, relay, link, t);
        monitor->setAutoReconnect(true);
    }
    bool hasEvent(const std::string &text) const
    {
        for (const std::string &e : sink.linkEvents())
            if (e == text)
                return true;
        return false;
    }
    size_t countCalls(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &c : link.calls())
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    uint8_t recordedLinkState() const
    {
        DayRecord r{};
        FillRecordSample(state, r);
        return r.linkState;
    }
};

TEST_F(Reconnecting, SilentRelayIsOpenedAgainWithoutRowOrBoxAndTheOutageKept)
{
    connect();
    ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "12.50 А"; }));
    EXPECT_EQ(recordedLinkState(), 1);

    relay.setSilent(true);
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 0; }));
    // The watchdog finds the silence some seconds after the last answer; here
    // the ticks come when that answer is over a second and a half old.
    ASSERT_TRUE(WaitFor([&] { return SteadyMilliseconds() - state.lastGoodReadMs.load() >= 1500; }));
    clock.advance(5s);
    waitPasses(2);
    EXPECT_EQ(state.linkDown.load(), 0) << "not before the sixth second";
    clock.advance(1s);
    // The loss is told last of all it does: the greying and the cleared record values come before.
    ASSERT_TRUE(WaitFor([&] { return !sink.losses().empty(); }));
    EXPECT_EQ(state.linkDown.load(), 1);
    EXPECT_TRUE(sink.messageBoxes().empty());
    EXPECT_EQ(state.alarms.mask() & 0x10000u, 0u) << "the alarm list keeps its own rows only";
    EXPECT_EQ(sink.stale(), 1);
    EXPECT_EQ(sink.lastText(ctl::kPhaseCurrent1), "12.50 А") << "values stay on screen";
    EXPECT_EQ(state.snapshot.get(0), 0) << "records carry no stale values";
    EXPECT_EQ(recordedLinkState(), 0);
    EXPECT_EQ(state.connected.load(), 1);
    EXPECT_EQ(sink.lastText(ctl::kButtonConnect), "Отключиться");
    ASSERT_TRUE(WaitFor([&] { return countCalls("tcpOpen") >= 3; })) << "attempts follow one another";
    ASSERT_EQ(sink.losses().size(), 1u);
    EXPECT_EQ(sink.losses()[0].cause, OutageCause::Silence);
    EXPECT_EQ(sink.losses()[0].firmwareBefore, 31);
    const int32_t clockAtLoss = state.connectionSeconds.load();
    const std::string clockShown = sink.lastText(ctl::kConnectionClock);
    monitor->oneSecondTick();
    monitor->oneSecondTick();
    EXPECT_EQ(state.connectionSeconds.load(), clockAtLoss) << "the connection's time stands still meanwhile";
    EXPECT_EQ(sink.lastText(ctl::kConnectionClock), clockShown);
    // When it began and how long it lasts, where the last outage is told afterwards.
    const std::string tip = sink.toolTip(ctl::kLinkStateGroup);
    EXPECT_EQ(tip, OngoingOutageTipText(*monitor->currentOutage())) << tip;
    EXPECT_EQ(tip.rfind("Обрыв связи с ", 0), 0u) << tip;
    EXPECT_EQ(sink.lastText(ctl::kStatusText), "Нет связи");
    const std::string lines = sink.lastText(ctl::kOutageText);
    EXPECT_EQ(lines.rfind("Нет связи — ", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nПоследние данные: "), std::string::npos) << lines;
    EXPECT_EQ(sink.visible(ctl::kOutageText), 1);
    EXPECT_EQ(sink.picture(ctl::kActivityPicture), pic::kNoAnswer);
    ASSERT_TRUE(monitor->currentOutage().has_value());
    EXPECT_EQ(monitor->currentOutage()->cause, OutageCause::Silence);

    // Another relay, or new firmware, answers.
    relay.set(217, 40);
    relay.setSilent(false);
    ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 0; }));
    EXPECT_EQ(sink.lastText(ctl::kStatusText), "Подключен");
    EXPECT_EQ(sink.stale(), 0);
    EXPECT_EQ(sink.visible(ctl::kOutageText), 0);
    EXPECT_EQ(state.firmwareVersion.load(), 40);
    ASSERT_EQ(sink.restorations().size(), 1u);
    EXPECT_EQ(sink.restorations()[0].firmwareBefore, 31);
    EXPECT_EQ(sink.restorations()[0].firmwareAfter, 40);
    const std::vector<LinkOutage> kept = monitor->outages();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].restored);
    EXPECT_EQ(kept[0].cause, OutageCause::Silence);
    EXPECT_GE(kept[0].attempts, 2); // the first tcpOpen was the connection itself
    EXPECT_FALSE(monitor->currentOutage().has_value());
    EXPECT_EQ(sink.toolTip(ctl::kLinkStateGroup), OutageTipText(kept[0]));
    // The link was away from the last answer on, not only since the watchdog found it.
    EXPECT_GE(kept[0].silentBefore, 1500ms);
    EXPECT_TRUE(hasEvent("Связь восстановлена через " + DurationText(kept[0].silentBefore + kept[0].length) + "; " +
                         FirmwareChangedText(31, 40)))
        << (sink.linkEvents().empty() ? "" : sink.linkEvents().back());
    relay.set(100, 1300);
    ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "13.00 А"; }));
    EXPECT_EQ(recordedLinkState(), 1);
    EXPECT_EQ(state.pollingActive.load(), 1);
    EXPECT_EQ(relay.mostReadsAtOnce(), 1) << "one poller, also across the outage";
    EXPECT_TRUE(sink.messageBoxes().empty());
}

TEST_F(Reconnecting, TheWindowsRecordChangesWhileTheWorkerReconnects)
{
    // The window edits its settings record (an address typed, a written
    // address followed) while the worker opens the lost link again: the
    // worker reads its own copy, and a change reaches it as a command.
    connect();
    relay.setSilent(true);
    ASSERT_TRUE(WaitFor([&] { return state.linkOk.load() == 0; }));
    clock.advance(6s);
    ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 1; }));
    const size_t before = countCalls("tcpOpen");
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; countCalls("tcpOpen") < before + 3 && std::chrono::steady_clock::now() < deadline; ++i) {
        settings.nDevAddr = 1 + i % 2;
        settings.nIOTimeout = 300 + i % 2;
        monitor->updateLinkSettings(settings);
    }
    EXPECT_GE(countCalls("tcpOpen"), before + 3);
    settings.nDevAddr = 1;
    monitor->updateLinkSettings(settings);
    relay.setSilent(false);
    ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 0; }));
    EXPECT_EQ(state.deviceAddress.load(), 1);
}

TEST_F(Reconnecting, ClosedConnectionOrFailedPortIsTakenUpAtOnce)
{
    struct Row {
        const char *name;
        const char16_t *port;
        OutageCause cause;
    };
    const Row rows[] = {
        {"TCP hang-up", kModbusTcpPortName, OutageCause::LinkClosed},
        {"adapter unplugged", u"ttyS9", OutageCause::PortFailed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        monitor.reset();
        sink.clear();
        std::fill(std::begin(settings.szPort), std::end(settings.szPort), u'\0');
        std::char_traits<char16_t>::copy(settings.szPort, row.port, std::char_traits<char16_t>::length(row.port));
        MonitorTiming t = timing();
        t.reconnect = ReconnectPolicy{20ms, 160ms};
        makeMonitor(t);
        connect();
        waitPasses(1);
        const bool tcp = row.cause == OutageCause::LinkClosed;
        if (tcp) {
            link.tcpOpenFlag = false; // the library closed the socket after a failed send
            link.tcpOpenResult = -4;  // and the relay is not there yet
        } else {
            relay.setFailCode(-100); // the port's reads fail
            link.comOpenResult = -1;
            link.setFailureReason(
                "Устройство /dev/ttyS9 не найдено: адаптер не подключен или имя порта указано неверно.");
        }
        // No watchdog tick is needed: the loss is seen by the worker itself.
        ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 1; }));
        const std::string failed = tcp ? "Modbus TCP/IP - Невозможно подключиться к узлу IP:127.0.0.1"
                                       : "COM - Невозможно открыть порт\r\nУстройство /dev/ttyS9 не найдено: адаптер "
                                         "не подключен или имя порта указано неверно.";
        ASSERT_TRUE(WaitFor([&] { return hasEvent(failed); }));
        EXPECT_TRUE(sink.messageBoxes().empty());

        relay.setFailCode(0);
        link.tcpOpenResult = 0;
        link.comOpenResult = 0;
        ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 0; }));
        const std::vector<LinkOutage> kept = monitor->outages();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].cause, row.cause);
        if (!tcp) {
            EXPECT_GE(countCalls("comOpen ttyS9"), 3u);
            EXPECT_GE(countCalls("comSetup 0 3 0 2"), 2u) << "the line set up again";
        }
        waitPasses(1);
        EXPECT_EQ(relay.mostReadsAtOnce(), 1);
        monitor->connectCommand();
        EXPECT_TRUE(monitor->waitPollingStopped(10s));
    }
}

TEST_F(Reconnecting, DisconnectStopsTheAttemptsAtOnceAndKeepsTheOutage)
{
    monitor.reset();
    MonitorTiming t = timing();
    t.reconnect = ReconnectPolicy{3600s, 3600s}; // the wait would outlast the test by far
    makeMonitor(t);
    connect();
    waitPasses(1);
    link.tcpOpenFlag = false;
    ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 1; }));
    // At once, while the worker may still be closing the link: the wait is told, not "подключение".
    monitor->oneSecondTick();
    const std::string lines = sink.lastText(ctl::kOutageText);
    const std::string first = lines.substr(0, lines.find('\n'));
    const std::string prefix = "Нет связи — повтор через ";
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    const int seconds = std::atoi(first.c_str() + prefix.size());
    EXPECT_EQ(first, prefix + std::to_string(seconds) + " с");
    // Rounded up; a loaded machine may take a few seconds to get here.
    EXPECT_LE(seconds, 3600);
    EXPECT_GE(seconds, 3590);
    const size_t opens = countCalls("tcpOpen");

    monitor->connectCommand();
    EXPECT_TRUE(monitor->waitPollingStopped(10s));
    EXPECT_EQ(state.connected.load(), 0);
    EXPECT_EQ(state.linkDown.load(), 0);
    EXPECT_EQ(sink.stale(), 0);
    EXPECT_EQ(sink.lastText(ctl::kStatusText), "Отключен");
    EXPECT_EQ(countCalls("tcpOpen"), opens) << "no attempt after the disconnect";
    const std::vector<LinkOutage> kept = monitor->outages();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept[0].restored);
    EXPECT_EQ(kept[0].attempts, 0);
    EXPECT_TRUE(sink.messageBoxes().empty());
}

TEST_F(Reconnecting, PersistentStartWaitsForARelayThatIsNotThereYet)
{
    link.tcpOpenResult = -4;
    monitor->connectPersistently();
    EXPECT_EQ(state.connected.load(), 1);
    EXPECT_TRUE(sink.messageBoxes().empty());
    EXPECT_TRUE(hasEvent("Modbus TCP/IP - Невозможно подключиться к узлу IP:127.0.0.1"));
    ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 1; }));
    EXPECT_EQ(recordedLinkState(), 0);
    ASSERT_TRUE(WaitFor([&] { return countCalls("tcpOpen") >= 3; }));
    monitor->connectPersistently(); // already connected: nothing changes
    EXPECT_EQ(state.connected.load(), 1);

    link.tcpOpenResult = 0;
    ASSERT_TRUE(WaitFor([&] { return state.linkDown.load() == 0; }));
    ASSERT_EQ(sink.restorations().size(), 1u);
    EXPECT_EQ(sink.restorations()[0].cause, OutageCause::NotOpened);
    for (const std::string &e : sink.linkEvents())
        EXPECT_EQ(e.find("прошивки"), std::string::npos) << "no version known before: nothing changed";
    ASSERT_TRUE(WaitFor([&] { return sink.lastText(ctl::kPhaseCurrent1) == "12.50 А"; }));
    EXPECT_EQ(recordedLinkState(), 1);
}

TEST_F(Reconnecting, WithoutTheSettingALostLinkEndsTheConnectionAsBefore)
{
    monitor->setAutoReconnect(false);
    link.tcpOpenResult = -4;
    monitor->connectPersistently();
    EXPECT_EQ(state.connected.load(), 0);
    ASSERT_EQ(sink.messageBoxes().size(), 1u);
    EXPECT_EQ(sink.messageBoxes()[0].text, "Modbus TCP/IP - Невозможно подключиться к узлу IP:127.0.0.1");

    // Set while connected, it waits for the next connection.
    link.tcpOpenResult = 0;
    connect();
    monitor->setAutoReconnect(true);
    link.tcpOpenFlag = false;
    ASSERT_TRUE(WaitFor([&] { return sink.messageBoxes().size() == 2; }));
    EXPECT_EQ(sink.messageBoxes()[1].text, "Подключение потеряно!");
    EXPECT_TRUE(monitor->outages().empty());
}

} // namespace
