// A trip on the simulated relay, end to end: the monitor polls it, the
// capture listens to the monitor's hub, and the COMTRADE files it writes are
// read back by the tests' own reader.
#include "ComtradeReader.h"
#include "Monitor.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "TripCapture.h"
#include "TripFiles.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/orni_simtrip_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Every reading's time as the hub handed it out, and the events.
struct PassLog : ReadingListener {
    mutable std::mutex mutex;
    std::vector<int64_t> times;
    std::vector<RelayEvent> events;
    void onReading(const LiveReadingPtr &r) override
    {
        std::lock_guard lock(mutex);
        times.push_back(r->wallMs);
    }
    void onEvent(const RelayEvent &e) override
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    int64_t spanMs() const
    {
        std::lock_guard lock(mutex);
        return times.size() < 2 ? 0 : times.back() - times.front();
    }
    size_t countBetween(int64_t from, int64_t to) const
    {
        std::lock_guard lock(mutex);
        return size_t(std::count_if(times.begin(), times.end(), [&](int64_t t) { return t >= from && t <= to; }));
    }
    size_t count(EventKind k) const
    {
        std::lock_guard lock(mutex);
        return size_t(std::count_if(events.begin(), events.end(), [&](const RelayEvent &e) { return e.kind == k; }));
    }
    size_t readings() const
    {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

struct Reports {
    std::mutex mutex;
    std::vector<TripCaptureReport> list;
    size_t count()
    {
        std::lock_guard lock(mutex);
        return list.size();
    }
    TripCaptureReport at(size_t i)
    {
        std::lock_guard lock(mutex);
        return list.at(i);
    }
};

// The relay with a running motor, polled, its readings captured.
struct Rig {
    TempDir dir;
    SimProcess sim{"--firmware", "31", "--demo"};
    MonitorState state;
    NullDisplaySink sink;
    _tagSTRUCT_SETTINGS settings = [this] {
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        UseSimTcp(s, sim.port());
        s.nIOTimeout = 300;
        return s;
    }();
    MonitorTiming timing = [] {
        MonitorTiming t;
        t.disconnectPause = 10ms;
        t.stalePollerPause = 10ms;
        t.workerStartWait = 5000ms;
        return t;
    }();
    Monitor monitor{state, sink, settings, LibraryDeviceIo(), LibraryDeviceLink(), timing};
    Reports reports;
    PassLog log;
    std::unique_ptr<TripCapture> capture;

    explicit Rig(int afterSeconds = 2, bool autoReconnect = false)
    {
        monitor.setAutoReconnect(autoReconnect);
        TripCaptureOptions o;
        o.folder = (dir.path / "trips").string();
        o.ringSeconds = 5;
        o.afterSeconds = afterSeconds;
        o.onDone = [this](const TripCaptureReport &r) {
            std::lock_guard lock(reports.mutex);
            reports.list.push_back(r);
        };
        capture = std::make_unique<TripCapture>(o);
        capture->start();
        monitor.readings().subscribe(&log);
        monitor.readings().subscribe(capture.get());
        monitor.connectCommand();
    }
    ~Rig()
    {
        if (state.connected.load())
            monitor.connectCommand();
        monitor.readings().unsubscribe(capture.get());
        monitor.readings().unsubscribe(&log);
        capture->stop();
    }
};

TEST(SimTrip, CaptureHoldsTheRingBeforeTheTripAtThePollRate)
{
    Rig rig;
    ASSERT_EQ(rig.state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.monitor.readings().latest()->motorRunning(); }));
    // More than the ring's five seconds of passes.
    ASSERT_TRUE(WaitFor([&] { return rig.log.spanMs() > 6000; }));
    ASSERT_EQ(rig.sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(rig.sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.reports.count() == 1; }, 30s));
    const TripCaptureReport rep = rig.reports.at(0);
    ASSERT_TRUE(rep.ok) << rep.message;
    EXPECT_EQ(rig.log.count(EventKind::Trip), 1u);

    const CtRecord r = ReadComtrade(rep.cfgPath);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.station, "ОРНИ-415-07 адрес 1");
    EXPECT_EQ(r.nA, 49);
    EXPECT_EQ(r.nD, 35);
    ASSERT_GT(r.samples.size(), 10u);
    const double before = CtSecondsOfDay(r.triggerTime) - CtSecondsOfDay(r.firstTime);
    EXPECT_GE(before, 5.0);
    EXPECT_GE(std::llround(r.samples.back().stamp * r.timemult / 1000 - before * 1000), 2000);
    for (size_t i = 1; i < r.samples.size(); ++i)
        EXPECT_GE(r.samples[i].stamp, r.samples[i - 1].stamp);
    // Every pass the hub handed out over the capture's time is in it.
    const int64_t first = rep.triggerMs - int64_t(before * 1000 + 0.5);
    EXPECT_EQ(r.samples.size(), rig.log.countBetween(first, first + int64_t(r.samples.back().stamp)));
    // The demo motor's current, and the trip in the switching channels.
    EXPECT_GT(r.samples.front().analog[0], 1.0);
    EXPECT_EQ(r.samples.front().digital[32], 1);
    EXPECT_EQ(r.samples.back().digital[32], 0);
    EXPECT_EQ(r.samples.back().digital[0], 1);
    const auto list = ListTrips((rig.dir.path / "trips").string());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].hasReport);
}

TEST(SimTrip, AlarmWhileTheMotorStandsMakesNoCapture)
{
    Rig rig;
    ASSERT_EQ(rig.state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.monitor.readings().latest()->motorRunning(); }));
    ASSERT_EQ(rig.sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::MotorStopped) == 1; }));
    // Past the trip window, so the alarm cannot pair with the stop.
    const size_t at = rig.log.readings();
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(rig.log.mutex);
        return rig.log.times.back() - rig.log.times[at - 1] > EventDeriver::kTripWindowMs + 500;
    }));
    ASSERT_EQ(rig.sim.command("alarm 0 1250"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::Alarm) >= 1; }));
    // The capture has seen the alarm's pass and more.
    const size_t seen = rig.log.readings() + 3;
    ASSERT_TRUE(WaitFor([&] { return rig.capture->passesSeen() >= seen; }));
    EXPECT_EQ(rig.log.count(EventKind::Trip), 0u);
    EXPECT_FALSE(rig.capture->capturing());
    EXPECT_EQ(rig.reports.count(), 0u);
}

TEST(SimTrip, TwoTripsCloseTogetherMakeOneCapture)
{
    Rig rig(4);
    ASSERT_EQ(rig.state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.monitor.readings().latest()->motorRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return rig.log.spanMs() > 5500; }));
    ASSERT_EQ(rig.sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(rig.sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::Trip) == 1; }));
    ASSERT_EQ(rig.sim.command("clear 0"), "OK");
    ASSERT_EQ(rig.sim.command("motor start"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::MotorStarted) >= 1; }));
    ASSERT_EQ(rig.sim.command("alarm 4 300"), "OK");
    ASSERT_EQ(rig.sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::Trip) == 2; }));
    ASSERT_TRUE(WaitFor([&] { return rig.reports.count() == 1; }, 30s));
    ASSERT_TRUE(rig.reports.at(0).ok) << rig.reports.at(0).message;
    const std::string cfg = rig.reports.at(0).cfgPath;
    std::ifstream hdr(cfg.substr(0, cfg.size() - 4) + ".hdr");
    const std::string text((std::istreambuf_iterator<char>(hdr)), {});
    EXPECT_NE(text.find("Повторное срабатывание"), std::string::npos) << text;
    EXPECT_EQ(ListTrips((rig.dir.path / "trips").string()).size(), 1u);
}

} // namespace

namespace {

// The relay falls silent right after the trip: the capture goes on over the
// passes that read nothing (no values, not old ones) and ends on time.
TEST(SimTrip, SilenceAfterTheTripLeavesGapsNotOldValues)
{
    Rig rig(3);
    ASSERT_EQ(rig.state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.monitor.readings().latest()->motorRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return rig.log.spanMs() > 5500; }));
    ASSERT_EQ(rig.sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(rig.sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::Trip) == 1; }));
    ASSERT_EQ(rig.sim.command("silent on"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.reports.count() == 1; }, 30s));
    ASSERT_TRUE(rig.reports.at(0).ok) << rig.reports.at(0).message;
    const CtRecord r = ReadComtrade(rig.reports.at(0).cfgPath);
    ASSERT_EQ(r.error, "");
    ASSERT_FALSE(r.samples.empty());
    EXPECT_FALSE(std::isnan(r.samples.front().analog[0]));
    EXPECT_TRUE(std::isnan(r.samples.back().analog[0])) << "a pass that read nothing has no values";
    const double before = CtSecondsOfDay(r.triggerTime) - CtSecondsOfDay(r.firstTime);
    EXPECT_GE(before, 5.0);
    ASSERT_EQ(rig.sim.command("silent off"), "OK");
}

} // namespace

namespace {

// The relay trips while its dropped link is being opened again: the trip is
// seen on the first pass after the link is back, and the capture holds the
// passes from before the outage, the outage, and the trip.
TEST(SimTrip, TripDuringReconnectionIsCaptured)
{
    Rig rig(2, /*autoReconnect=*/true);
    ASSERT_EQ(rig.state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return rig.monitor.readings().latest()->motorRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return rig.log.spanMs() > 5500; }));
    ASSERT_EQ(rig.sim.command("drop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::LinkLost) == 1; }));
    ASSERT_EQ(rig.sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(rig.sim.command("motor stop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return rig.log.count(EventKind::LinkRestored) == 1; }, 30s));
    ASSERT_TRUE(WaitFor([&] { return rig.reports.count() == 1; }, 30s));
    EXPECT_EQ(rig.log.count(EventKind::Trip), 1u);
    ASSERT_TRUE(rig.reports.at(0).ok) << rig.reports.at(0).message;
    const CtRecord r = ReadComtrade(rig.reports.at(0).cfgPath);
    ASSERT_EQ(r.error, "");
    EXPECT_GE(CtSecondsOfDay(r.triggerTime) - CtSecondsOfDay(r.firstTime), 5.0);
    EXPECT_FALSE(std::isnan(r.samples.front().analog[0]));
    EXPECT_EQ(r.samples.front().digital[32], 1);
    EXPECT_EQ(r.samples.back().digital[32], 0);
    EXPECT_EQ(r.samples.back().digital[0], 1);
}

} // namespace
