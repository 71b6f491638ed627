// Readings of successive passes in, numbered events out: alarms appearing and
// clearing, the motor, trips within their window, and the link's story.
#include <gtest/gtest.h>

#include "ReadingHub.h"
#include "RelayEvent.h"

#include <string>
#include <vector>

namespace {

struct Pass {
    int64_t atMs;
    bool linkUp;
    bool motor;
    std::vector<int> alarms; // codes, newest first
};

LiveReading reading(const Pass &p)
{
    LiveReading r;
    r.wallMs = p.atMs;
    r.address = 3;
    r.connected = true;
    r.linkUp = p.linkUp;
    r.stateKnown = true;
    r.stateWord = p.motor ? kStateMotorRelay : 0;
    for (int code : p.alarms)
        r.alarms.push_back(AlarmRow{code, "Авария " + std::to_string(code), "A" + std::to_string(code), "1.00 А", ""});
    return r;
}

std::string kinds(const std::vector<RelayEvent> &events)
{
    std::string s;
    for (const RelayEvent &e : events) {
        if (!s.empty())
            s += ' ';
        s += EventKindName(e.kind);
        if (e.n >= 0)
            s += "(" + std::to_string(e.n) + ")";
    }
    return s;
}

struct Case {
    const char *what;
    std::vector<Pass> passes;
    const char *events; // every event after the connection's own, in order
};

TEST(EventDeriver, PassesInEventsOut)
{
    const std::vector<Case> cases = {
        {"alarms shown at connect are news", {{1000, true, true, {4}}}, "alarm(4)"},
        {"an alarm that clears",
         {{1000, true, true, {}}, {2000, true, true, {5}}, {3000, true, true, {}}},
         "alarm(5) alarm-cleared(5)"},
        {"two alarms of one pass, oldest first",
         {{1000, true, true, {}}, {2000, true, true, {7, 6}}},
         "alarm(6) alarm(7)"},
        {"the motor's first state is learnt, not told",
         {{1000, true, false, {}}, {2000, true, true, {}}, {3000, true, false, {}}},
         "motor-started motor-stopped"},
        {"alarm then stop within 2 s is a trip",
         {{1000, true, true, {}}, {2000, true, true, {9}}, {3900, true, false, {9}}},
         "alarm(9) motor-stopped trip(9)"},
        {"stop then alarm within 2 s is a trip",
         {{1000, true, true, {}}, {2000, true, false, {}}, {3500, true, false, {9}}},
         "motor-stopped alarm(9) trip(9)"},
        {"a stop 2.5 s after the alarm is no trip",
         {{1000, true, true, {}}, {2000, true, true, {9}}, {4500, true, false, {9}}},
         "alarm(9) motor-stopped"},
        {"an alarm while stopped is no trip",
         {{1000, true, false, {}}, {2000, true, false, {9}}, {2500, true, false, {9, 2}}},
         "alarm(9) alarm(2)"},
        {"one trip for one alarm and stop",
         {{1000, true, true, {}}, {2000, true, false, {9}}, {2200, true, false, {9}}},
         "alarm(9) motor-stopped trip(9)"},
        {"passes without the relay say nothing",
         {{1000, true, true, {}}, {2000, false, false, {}}, {3000, true, true, {}}},
         ""},
        {"the panel's own link-lost row is no alarm", {{1000, true, true, {16}}}, ""},
    };
    for (const Case &c : cases) {
        EventDeriver d;
        LinkEvent connected;
        connected.kind = EventKind::Connected;
        connected.timeMs = 500;
        connected.address = 3;
        std::vector<RelayEvent> all = d.onLink(connected);
        std::vector<RelayEvent> after;
        for (const Pass &p : c.passes)
            for (RelayEvent &e : d.onReading(reading(p)))
                after.push_back(std::move(e));
        EXPECT_EQ(kinds(after), c.events) << c.what;
        all.insert(all.end(), after.begin(), after.end());
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].seq, i + 1) << c.what;
            EXPECT_EQ(all[i].address, 3) << c.what;
        }
    }
}

TEST(EventDeriver, OutageIsCountedFromTheLastGoodRead)
{
    EventDeriver d;
    LinkEvent lost{EventKind::LinkLost, 16000, 1, 10000, 0, 0, {}};
    LinkEvent back{EventKind::LinkRestored, 22000, 1, 10000, 0, 0, {}};
    const RelayEvent l = d.onLink(lost).at(0);
    const RelayEvent r = d.onLink(back).at(0);
    EXPECT_EQ(l.lastGoodMs, 10000);
    EXPECT_EQ(r.startMs, 10000);
    EXPECT_EQ(r.lengthMs, 12000);
    EXPECT_EQ(EventText(r), "ОРНИ адрес 1: связь восстановлена через 12 с");
}

TEST(EventDeriver, TextsNameTheRelayAndTheAlarm)
{
    RelayEvent e;
    e.kind = EventKind::Alarm;
    e.address = 1;
    e.name = "Максимальный ток фазы";
    e.value = "12.50 А";
    EXPECT_EQ(EventText(e), "ОРНИ адрес 1: Максимальный ток фазы 12.50 А");
    e.value = "Нет";
    EXPECT_EQ(EventText(e), "ОРНИ адрес 1: Максимальный ток фазы");
    for (EventKind k : {EventKind::Alarm, EventKind::Trip, EventKind::LinkLost, EventKind::ParamsWritten}) {
        EventKind back{};
        ASSERT_TRUE(EventKindFromName(EventKindName(k), back));
        EXPECT_EQ(back, k);
    }
}

struct Collector : ReadingListener {
    std::vector<uint64_t> readings;
    std::vector<RelayEvent> events;
    void onReading(const LiveReadingPtr &r) override { readings.push_back(r->seq); }
    void onEvent(const RelayEvent &e) override { events.push_back(e); }
};

TEST(ReadingHub, NumbersReadingsAndEventsInOneStream)
{
    ReadingHub hub;
    EXPECT_FALSE(hub.latest()->connected); // the blank form before any pass
    Collector c;
    hub.subscribe(&c);
    hub.publishLink({EventKind::Connected, 1, 2, 0, 0, 0, {}});
    hub.publish(reading({1000, true, true, {4}}));
    RelayEvent written;
    written.kind = EventKind::ParamsWritten;
    hub.publishEvent(written);
    hub.unsubscribe(&c);
    hub.publish(reading({2000, true, true, {}}));
    EXPECT_EQ(c.readings, (std::vector<uint64_t>{1}));
    ASSERT_EQ(c.events.size(), 3u);
    EXPECT_EQ(c.events[2].seq, 3u);
    EXPECT_EQ(hub.latest()->seq, 2u);
}

} // namespace
