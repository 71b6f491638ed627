// The rules by which the display queue hands the poll worker's updates to the
// GUI thread: what coalesces, what keeps its order, and when a drain is asked for.
#include "DisplayQueue.h"

#include "DisplaySink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using K = DisplayKind;

// Pushes with one number n in whichever field the kind carries.
bool push(DisplayQueue &q, K kind, int control, int n)
{
    const std::string s = std::to_string(n);
    if (Coalesces(kind))
        return q.push(kind, control, n, 0, uint32_t(n), s);
    return q.pushOrdered(kind, control, n, s);
}

bool text(DisplayQueue &q, int control, const std::string &s)
{
    return q.push(K::Text, control, 0, 0, 0, s);
}

// "kind:control:number" for each update of one drain, so whole sequences compare at once.
std::string describe(const DisplayUpdate &u)
{
    std::string number;
    if (u.kind == K::Text || u.kind == K::Title)
        number = std::string(u.s);
    else if (u.kind == K::ChartLevel)
        number = std::to_string(u.level);
    else
        number = std::to_string(u.a);
    return std::to_string(int(u.kind)) + ":" + std::to_string(u.control) + ":" + number;
}

std::vector<std::string> drain(DisplayQueue &q)
{
    std::vector<std::string> out;
    q.drain([&](const DisplayUpdate &u) { out.push_back(describe(u)); });
    return out;
}

std::string d(K kind, int control, int n)
{
    return describe(DisplayUpdate{kind, control, n, 0, uint32_t(n), std::to_string(n), {}});
}

std::string d(K kind, int control, const std::string &s)
{
    return describe(DisplayUpdate{kind, control, 0, 0, 0, s, {}});
}

} // namespace

TEST(DisplayQueue, LatestValueStaysInPlaceAndOrderedOperationsKeepTheirOrder)
{
    DisplayQueue q;
    EXPECT_TRUE(text(q, 1061, "1.00 А")); // first push asks for a drain
    EXPECT_FALSE(push(q, K::AlarmInsertTop, 3, 0));
    EXPECT_FALSE(push(q, K::BarPosition, 1035, 10));
    EXPECT_FALSE(text(q, 1061, "2.00 А"));          // replaces the first, where it was
    EXPECT_FALSE(push(q, K::AlarmInsertTop, 3, 0)); // ordered: kept twice
    EXPECT_FALSE(push(q, K::BarPosition, 1036, 20));
    EXPECT_FALSE(push(q, K::BarPosition, 1035, 30));
    EXPECT_FALSE(push(q, K::Visible, 1035, 1)); // another property of the same control
    EXPECT_FALSE(push(q, K::AlarmDeleteRows, 3, 0));
    EXPECT_FALSE(text(q, 1062, "x"));

    const std::vector<std::string> expected = {
        d(K::Text, 1061, "2.00 А"),  d(K::AlarmInsertTop, 3, 0),  d(K::BarPosition, 1035, 30),
        d(K::AlarmInsertTop, 3, 0),  d(K::BarPosition, 1036, 20), d(K::Visible, 1035, 1),
        d(K::AlarmDeleteRows, 3, 0), d(K::Text, 1062, "x"),
    };
    EXPECT_EQ(drain(q), expected);
    EXPECT_TRUE(drain(q).empty());
}

TEST(DisplayQueue, EveryOrderedKindIsKeptAndEveryValueKindCoalesces)
{
    for (int k = int(K::Text); k <= int(K::Close); ++k) {
        const auto kind = K(k);
        SCOPED_TRACE(k);
        DisplayQueue q;
        push(q, kind, 1061, 1);
        push(q, kind, 1061, 2);
        const int control = kind == K::Title ? 0 : 1061;
        if (Coalesces(kind))
            EXPECT_EQ(drain(q), std::vector<std::string>({d(kind, control, 2)}));
        else
            EXPECT_EQ(drain(q), std::vector<std::string>({d(kind, 1061, 1), d(kind, 1061, 2)}));
    }
}

TEST(DisplayQueue, RangeAndMarkersOfABarKeepTheirOrder)
{
    const K R = K::BarRange, M = K::BarMarkers;
    struct Case {
        const char *name;
        std::vector<std::pair<K, int>> pushed;
        std::vector<std::pair<K, int>> drained;
    };
    const Case cases[] = {
        {"ranges merge", {{R, 1}, {R, 2}}, {{R, 2}}},
        {"markers after range stay after it", {{R, 1}, {M, 1}}, {{R, 1}, {M, 1}}},
        {"range after markers is kept after them", {{R, 1}, {M, 1}, {R, 2}}, {{R, 1}, {M, 1}, {R, 2}}},
        {"new markers take the range before them", {{R, 1}, {M, 1}, {R, 2}, {M, 2}}, {{R, 2}, {M, 2}}},
        {"every pass of a worker stays bounded",
         {{R, 1}, {M, 1}, {R, 2}, {M, 2}, {R, 3}, {M, 3}, {R, 4}},
         {{R, 3}, {M, 3}, {R, 4}}},
        {"markers alone merge", {{M, 1}, {M, 2}}, {{M, 2}}},
        {"a range after markers alone follows them", {{M, 1}, {R, 1}}, {{M, 1}, {R, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayQueue q;
        for (auto [kind, a] : c.pushed)
            push(q, kind, 1035, a);
        push(q, K::BarRange, 1036, 9); // another bar is its own sequence
        std::vector<std::pair<K, int>> drained;
        q.drain([&](const DisplayUpdate &u) {
            if (u.control == 1035)
                drained.emplace_back(u.kind, u.a);
        });
        EXPECT_EQ(drained, c.drained);
    }
}

// What each push and each drain of a script gives: a push says whether the
// GUI thread must be woken; a drain lists what it applied.
TEST(DisplayQueue, DrainsFollowBurstsAndSilence)
{
    struct Step {
        enum { Push, Drain } what;
        K kind = K::Text;
        int control = 0, n = 0;
        bool wakes = false;               // Push
        std::vector<std::string> applied; // Drain
    };
    auto P = [](K kind, int control, int n, bool wakes) { return Step{Step::Push, kind, control, n, wakes, {}}; };
    auto D = [](std::vector<std::string> applied) {
        return Step{Step::Drain, K::Text, 0, 0, false, std::move(applied)};
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    std::vector<Step> burst = {P(K::Text, 1061, 1, true)};
    for (int n = 2; n <= 500; ++n)
        burst.push_back(P(K::Text, 1061, n, false));
    burst.push_back(D({d(K::Text, 1061, 500)}));
    burst.push_back(D({}));                       // silence: the timer stops here
    burst.push_back(P(K::Text, 1061, 501, true)); // and the next update asks again
    burst.push_back(D({d(K::Text, 1061, 501)}));

    const Case cases[] = {
        {"only the first update after a quiet spell wakes the GUI thread",
         {P(K::Text, 1061, 1, true), P(K::Text, 1062, 1, false), P(K::AlarmClear, 0, 0, false),
          D({d(K::Text, 1061, 1), d(K::Text, 1062, 1), d(K::AlarmClear, 0, 0)}),
          // the timer still runs: updates between ticks wake nobody
          P(K::Text, 1061, 2, false), P(K::Text, 1061, 3, false), D({d(K::Text, 1061, 3)}), D({}),
          P(K::Indicator, 1059, 1, true)}},
        {"a burst then silence shows the burst's last value, then goes idle", burst},
        {"an alarm row in a burst keeps its place among the values",
         {P(K::Text, 1061, 1, true), P(K::AlarmInsertTop, 5, 0, false), P(K::Text, 1061, 2, false),
          P(K::AlarmSetText, 5, 2, false), P(K::Text, 1062, 7, false),
          D({d(K::Text, 1061, 2), d(K::AlarmInsertTop, 5, 0), d(K::AlarmSetText, 5, 2), d(K::Text, 1062, 7)})}},
        {"an alarm row after a drain is the next drain's",
         {P(K::Text, 1061, 1, true), D({d(K::Text, 1061, 1)}), P(K::AlarmDeleteRows, 5, 0, false),
          D({d(K::AlarmDeleteRows, 5, 0)}), D({}), P(K::AlarmClear, 0, 0, true)}},
        {"a control outside the form is dropped and wakes nobody",
         {P(K::Text, 7, 1, false), D({}), P(K::Text, 1061, 1, true)}},
        {"the title is one value whatever control it names",
         {P(K::Title, 0, 1, true), P(K::Title, 1061, 2, false), D({d(K::Title, 0, 2)})}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayQueue q;
        int index = 0;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(index++);
            if (s.what == Step::Push)
                EXPECT_EQ(push(q, s.kind, s.control, s.n), s.wakes);
            else
                EXPECT_EQ(drain(q), s.applied);
        }
    }
}

// The close procedure that a Close update runs drains again; that drain must
// neither lose nor reorder what is being applied.
TEST(DisplayQueue, DrainFromInsideADrainWaitsForTheRunningOne)
{
    DisplayQueue q;
    text(q, 1061, "before");
    q.pushOrdered(K::Close, 0);
    text(q, 1062, "after");
    std::vector<std::string> seen;
    bool nested = true;
    EXPECT_TRUE(q.drain([&](const DisplayUpdate &u) {
        seen.push_back(describe(u));
        if (u.kind == K::Close) {
            text(q, 1081, "during");
            nested = q.drain([&](const DisplayUpdate &v) { seen.push_back("nested " + describe(v)); });
        }
    }));
    EXPECT_FALSE(nested);
    EXPECT_EQ(seen, std::vector<std::string>({d(K::Text, 1061, "before"), d(K::Close, 0, 0), d(K::Text, 1062, "after"),
                                              d(K::Text, 1081, "during")}));
    EXPECT_TRUE(drain(q).empty());
}

// A worker pushing flat out while the GUI thread drains: nothing is lost,
// the latest value wins, list operations arrive complete and in order, and
// only a push after an empty drain asks for a wake-up.
TEST(DisplayQueue, WorkerAndDrainsRunningTogetherLoseNothing)
{
    constexpr int kPushes = 20000;
    DisplayQueue q;
    std::atomic<int> wakes{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int n = 0; n < kPushes; ++n) {
            wakes += text(q, ctl::kPhaseCurrent1, std::to_string(n)) ? 1 : 0;
            if (n % 100 == 0)
                wakes += q.pushOrdered(K::AlarmSetText, 5, kColValue, std::to_string(n)) ? 1 : 0;
        }
        done = true;
    });
    std::string last;
    std::vector<int> rows;
    int emptyDrains = 0;
    auto drainOnce = [&] {
        const bool any = q.drain([&](const DisplayUpdate &u) {
            if (u.kind == K::Text)
                last = std::string(u.s);
            else
                rows.push_back(std::stoi(std::string(u.s)));
        });
        emptyDrains += any ? 0 : 1;
    };
    while (!done.load())
        drainOnce();
    worker.join();
    drainOnce();
    EXPECT_EQ(last, std::to_string(kPushes - 1));
    ASSERT_EQ(rows.size(), size_t(kPushes / 100));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], int(i) * 100);
    EXPECT_GE(wakes.load(), 1);
    EXPECT_LE(wakes.load(), emptyDrains + 1);
}

// ---- steady state allocates nothing ---------------------------------------------------

namespace {
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
} // namespace

void *operator new(size_t size)
{
    if (t_counting)
        ++t_allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}

TEST(DisplayQueue, PassesOfAWorkerAndTheirDrainsAllocateNothingOnceWarm)
{
    // One pass: every value the worker writes, a range and markers, a row.
    const std::string texts[] = {"12.50 А", "230 В", "Нет", "0.000 кВА",
                                 "Панель Управления ОРНИ-415-07  -  "
                                 "Прошивка[31]  -  Скорость[1234.56]"};
    const std::string rowName = "Максимальный ток фазы";
    DisplayQueue q;
    size_t applied = 0;
    auto pass = [&] {
        for (int c = ctl::kPhaseCurrent1; c <= ctl::kPowerText3; ++c)
            q.push(K::Text, c, 0, 0, 0, texts[size_t(c) % 4]);
        for (int c = ctl::kBarCurrent1; c <= ctl::kBarPhaseVoltage3; ++c) {
            q.push(K::BarPosition, c, c);
            q.push(K::BarRange, c, 0, 6300);
            q.push(K::BarMarkers, c, 380, 100);
        }
        q.push(K::Indicator, ctl::kLedAlarm, 1);
        q.push(K::ChartLevel, ctl::kHeatingChart, 0, 0, 123456);
        q.push(K::Title, 0, 0, 0, 0, texts[4]);
        q.pushOrdered(K::AlarmInsertTop, 0, 0, rowName, "Ai^");
        q.pushOrdered(K::AlarmSetText, 0, kColValue, "12.50 А");
        q.pushOrdered(K::AlarmDeleteRows, 0);
    };
    auto cycle = [&] {
        for (int i = 0; i < 20; ++i)
            pass();
        q.drain([&](const DisplayUpdate &) { ++applied; });
    };
    cycle(); // warms the strings and vectors up
    cycle();
    t_allocations = 0;
    t_counting = true;
    for (int i = 0; i < 10; ++i)
        cycle();
    t_counting = false;
    EXPECT_EQ(t_allocations, 0u);
    EXPECT_GT(applied, 0u);
}
