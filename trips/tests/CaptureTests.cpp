// The capture fed with hand-made readings and events, as the hub would hand
// them over: the ring, the trigger, extension by a second trip, the end of
// the program during a capture, and a folder that cannot be written.
#include "ComtradeReader.h"
#include "TripCapture.h"
#include "TripFiles.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        char tmpl[] = "/tmp/orni_capture_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LiveReadingPtr Reading(int64_t wallMs, double current, bool motor = true, uint32_t alarms = 0)
{
    auto r = std::make_shared<LiveReading>();
    r->wallMs = wallMs;
    r->address = 4;
    r->firmware = 31;
    r->connected = r->linkUp = true;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f А", current);
    for (int i = 0; i < 3; ++i)
        r->measureTexts[size_t(i)] = text;
    r->measureTexts[33] = "40%";
    r->measureTexts[29] = "Нет";
    r->stateKnown = true;
    r->stateWord = motor ? kStateMotorRelay : 0;
    r->alarmMask = alarms;
    return r;
}

RelayEvent Event(EventKind kind, int64_t wallMs, int n = 0)
{
    RelayEvent e;
    e.kind = kind;
    e.timeMs = wallMs;
    e.address = 4;
    e.n = n;
    e.code = "Ai^";
    e.name = "Максимальный ток фазы";
    e.value = "12.50 А";
    return e;
}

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

TripCaptureOptions Options(const fs::path &folder, Reports &reports)
{
    TripCaptureOptions o;
    o.folder = (folder / "trips").string();
    o.ringSeconds = 5;
    o.afterSeconds = 1;
    o.onDone = [&reports](const TripCaptureReport &r) {
        std::lock_guard lock(reports.mutex);
        reports.list.push_back(r);
    };
    return o;
}

constexpr int64_t kStepMs = 20;

// Readings every 20 ms over `fromMs`..`toMs` (both included).
int64_t Feed(TripCapture &c, int64_t fromMs, int64_t toMs, double current = 10.0)
{
    int64_t t = fromMs;
    for (; t <= toMs; t += kStepMs)
        c.onReading(Reading(t, current));
    return t - kStepMs;
}

TEST(Capture, RingBeforeTheTripAndTheSecondsAfter)
{
    TempDir dir;
    Reports reports;
    TripCapture c(Options(dir.path, reports));
    ASSERT_TRUE(c.start());
    const int64_t trip = NowMs();
    Feed(c, trip - 8000, trip);
    c.onEvent(Event(EventKind::Trip, trip));
    Feed(c, trip + kStepMs, trip + 1500, 0.0);
    ASSERT_TRUE(WaitFor([&] { return reports.count() == 1; }));
    const TripCaptureReport rep = reports.at(0);
    ASSERT_TRUE(rep.ok) << rep.message;

    const CtRecord r = ReadComtrade(rep.cfgPath);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.station, "ОРНИ-415-07 адрес 4");
    ASSERT_FALSE(r.samples.empty());
    // The ring's five seconds before the trip (the sample at or before its
    // start included), every pass, and the second after it.
    const double before = (CtSecondsOfDay(r.triggerTime) - CtSecondsOfDay(r.firstTime));
    EXPECT_GE(before, 5.0);
    EXPECT_LT(before, 5.0 + kStepMs / 1000.0);
    const double span = r.samples.back().stamp * r.timemult / 1e6;
    EXPECT_GE(span - before, 1.0);
    EXPECT_EQ(r.samples.size(), size_t(span * 1000 / kStepMs) + 1);
    for (size_t i = 1; i < r.samples.size(); ++i)
        EXPECT_EQ(r.samples[i].stamp - r.samples[i - 1].stamp, uint32_t(kStepMs));
    EXPECT_NEAR(r.samples.front().analog[0], 10.0, 0.005);
    EXPECT_NEAR(r.samples.back().analog[0], 0.0, 0.005);
    EXPECT_TRUE(std::isnan(r.samples.front().analog[29])); // "Нет" is no number
    EXPECT_EQ(r.samples.front().digital[32], 1);           // the motor relay
    c.stop();
    EXPECT_EQ(c.written(), 1u);
}

TEST(Capture, SecondTripWithinTheCaptureExtendsIt)
{
    TempDir dir;
    Reports reports;
    TripCapture c(Options(dir.path, reports));
    ASSERT_TRUE(c.start());
    const int64_t trip = NowMs();
    Feed(c, trip - 6000, trip);
    c.onEvent(Event(EventKind::Trip, trip));
    Feed(c, trip + kStepMs, trip + 600);
    c.onEvent(Event(EventKind::Trip, trip + 600));
    Feed(c, trip + 600 + kStepMs, trip + 2000);
    ASSERT_TRUE(WaitFor([&] { return reports.count() == 1; }));
    ASSERT_TRUE(reports.at(0).ok);
    const CtRecord r = ReadComtrade(reports.at(0).cfgPath);
    ASSERT_EQ(r.error, "");
    const double before = CtSecondsOfDay(r.triggerTime) - CtSecondsOfDay(r.firstTime);
    // One second after the second trip, 600 ms after the first.
    EXPECT_GE(std::llround(r.samples.back().stamp * r.timemult / 1000 - before * 1000), 1600);
    std::ifstream hdr(reports.at(0).cfgPath.substr(0, reports.at(0).cfgPath.size() - 4) + ".hdr");
    const std::string text((std::istreambuf_iterator<char>(hdr)), {});
    EXPECT_NE(text.find("Повторное срабатывание"), std::string::npos);
    c.stop();
    EXPECT_EQ(c.written(), 1u);
    EXPECT_EQ(ListTrips((dir.path / "trips").string()).size(), 1u);
}

TEST(Capture, AnAlarmAloneStartsOneOnlyWhenAsked)
{
    for (const bool anyAlarm : {false, true}) {
        SCOPED_TRACE(anyAlarm);
        TempDir dir;
        Reports reports;
        TripCaptureOptions o = Options(dir.path, reports);
        o.anyAlarm = anyAlarm;
        TripCapture c(o);
        ASSERT_TRUE(c.start());
        const int64_t at = NowMs();
        Feed(c, at - 5000, at);
        c.onEvent(Event(EventKind::Alarm, at));
        const int64_t last = Feed(c, at + kStepMs, at + 1500);
        const uint64_t fed = uint64_t((last - (at - 5000)) / kStepMs + 1);
        ASSERT_TRUE(WaitFor([&] { return c.passesSeen() == fed; }));
        if (anyAlarm)
            ASSERT_TRUE(WaitFor([&] { return reports.count() == 1; }));
        else
            EXPECT_FALSE(c.capturing());
        c.stop();
        EXPECT_EQ(c.written(), anyAlarm ? 1u : 0u);
    }
}

TEST(Capture, EndOfProgramWritesWhatItHas)
{
    TempDir dir;
    Reports reports;
    TripCaptureOptions o = Options(dir.path, reports);
    o.afterSeconds = 30;
    TripCapture c(o);
    ASSERT_TRUE(c.start());
    const int64_t trip = NowMs();
    Feed(c, trip - 5000, trip);
    c.onEvent(Event(EventKind::Trip, trip));
    ASSERT_TRUE(WaitFor([&] { return c.capturing(); }));
    c.stop();
    ASSERT_EQ(reports.count(), 1u);
    EXPECT_TRUE(reports.at(0).ok);
    const CtRecord r = ReadComtrade(reports.at(0).cfgPath);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.samples.size(), reports.at(0).samples);
}

TEST(Capture, FolderThatCannotBeWrittenIsReported)
{
    TempDir dir;
    Reports reports;
    std::ofstream(dir.path / "trips") << "a file where the folder should be";
    TripCapture c(Options(dir.path, reports));
    ASSERT_TRUE(c.start());
    const int64_t trip = NowMs();
    Feed(c, trip - 5000, trip);
    c.onEvent(Event(EventKind::Trip, trip));
    Feed(c, trip + kStepMs, trip + 1200);
    ASSERT_TRUE(WaitFor([&] { return reports.count() == 1; }));
    EXPECT_FALSE(reports.at(0).ok);
    EXPECT_NE(reports.at(0).message.find("Не удалось записать аварийную запись"), std::string::npos);
    c.stop();
    EXPECT_EQ(c.failed(), 1u);
}

} // namespace
