/*
 * Tests that UpdateQueue coalesces display operations pushed between drains. A later value for the
 * same control and kind replaces the earlier one in its original slot, while ordered kinds such as
 * alarm row edits are all kept in push order. push returns true only when the queue was empty, so
 * a caller asks for one drain per batch. takeAll hands back everything in order and leaves the
 * queue empty. A bar's range and markers follow their own merge rule, checked case by case in the
 * last test.
 */
#include "UpdateQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The brace lists fill DisplayOp in field order: text sets only the string, op sets only the
// integer a, and everything else is left zero or empty.
DisplayOp text(int control, const std::string &s) { return {DisplayOp::Text, control, 0, 0, 0, s, {}}; }
DisplayOp op(DisplayOp::Kind kind, int control, int a = 0) { return {kind, control, a, 0, 0, {}, {}}; }

// "kind:control:a:s" for each op, so whole sequences compare at once.
std::vector<std::string> describe(const std::vector<DisplayOp> &ops)
{
    std::vector<std::string> out;
    for (const DisplayOp &o : ops)
        out.push_back(std::to_string(int(o.kind)) + ":" + std::to_string(o.control) + ":" + std::to_string(o.a) +
                      ":" + o.s);
    return out;
}

} // namespace

TEST(UpdateQueue, LatestValueStaysInPlaceAndOrderedOperationsKeepTheirOrder)
{
    UpdateQueue q;
    EXPECT_TRUE(q.push(text(1061, "1.00 А")));        // first push asks for a drain
    EXPECT_FALSE(q.push(op(DisplayOp::AlarmInsertTop, 3)));
    EXPECT_FALSE(q.push(op(DisplayOp::BarPosition, 1035, 10)));
    EXPECT_FALSE(q.push(text(1061, "2.00 А")));       // replaces the first, where it was
    EXPECT_FALSE(q.push(op(DisplayOp::AlarmInsertTop, 3)));  // ordered: kept twice
    EXPECT_FALSE(q.push(op(DisplayOp::BarPosition, 1036, 20)));
    // Value 30 overwrites the value 10 in the third slot, so 1035's BarPosition drains before the
    // second AlarmInsertTop, and 1036 keeps the slot it was pushed into.
    EXPECT_FALSE(q.push(op(DisplayOp::BarPosition, 1035, 30)));
    EXPECT_FALSE(q.push(op(DisplayOp::Visible, 1035, 1)));  // another property of the same control
    EXPECT_FALSE(q.push(op(DisplayOp::AlarmDeleteRows, 3)));
    EXPECT_FALSE(q.push(text(1062, "x")));

    const std::vector<std::string> expected = {
        describe({text(1061, "2.00 А")})[0],
        describe({op(DisplayOp::AlarmInsertTop, 3)})[0],
        describe({op(DisplayOp::BarPosition, 1035, 30)})[0],
        describe({op(DisplayOp::AlarmInsertTop, 3)})[0],
        describe({op(DisplayOp::BarPosition, 1036, 20)})[0],
        describe({op(DisplayOp::Visible, 1035, 1)})[0],
        describe({op(DisplayOp::AlarmDeleteRows, 3)})[0],
        describe({text(1062, "x")})[0],
    };
    // takeAll returns the surviving operations in slot order and clears the queue.
    EXPECT_EQ(describe(q.takeAll()), expected);
    EXPECT_TRUE(q.empty());
}

TEST(UpdateQueue, AfterADrainTheNextPushAsksAgainAndNothingOldIsReplaced)
{
    UpdateQueue q;
    EXPECT_TRUE(q.push(text(1081, "a")));
    EXPECT_EQ(q.takeAll().size(), 1u);
    // "a" was already drained, so "b" lands in an empty queue and asks for a drain again; "c" then
    // replaces only "b".
    EXPECT_TRUE(q.push(text(1081, "b")));
    EXPECT_FALSE(q.push(text(1081, "c")));
    const auto ops = q.takeAll();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].s, "c");
    EXPECT_TRUE(q.takeAll().empty());
}

TEST(UpdateQueue, EveryOrderedKindIsKeptAndEveryValueKindCoalesces)
{
    // This relies on enum order: every kind from Text through ChartLevel coalesces, and every kind
    // after it up to Close is kept.
    for (int k = DisplayOp::Text; k <= DisplayOp::Close; ++k) {
        const auto kind = DisplayOp::Kind(k);
        SCOPED_TRACE(k);
        UpdateQueue q;
        q.push(op(kind, 7, 1));
        q.push(op(kind, 7, 2));
        const auto ops = q.takeAll();
        if (k <= DisplayOp::ChartLevel) {
            ASSERT_EQ(ops.size(), 1u);
            EXPECT_EQ(ops[0].a, 2);
        } else {
            ASSERT_EQ(ops.size(), 2u);
            EXPECT_EQ(ops[0].a, 1);
            EXPECT_EQ(ops[1].a, 2);
        }
    }
}

TEST(UpdateQueue, RangeAndMarkersOfABarKeepTheirOrder)
{
    using K = DisplayOp::Kind;
    const K R = DisplayOp::BarRange, M = DisplayOp::BarMarkers;
    struct Case {
        const char *name;
        std::vector<std::pair<K, int>> pushed;
        std::vector<std::pair<K, int>> drained;
    };
    // In the bounded case, each new markers op replaces the older range and markers pair: R2,M2
    // replaces R1,M1, and then R3,M3 replaces R2,M2. R4 trails after the markers, so one bar never
    // drains more than a range, markers and a range.
    const Case cases[] = {
        {"ranges merge", {{R, 1}, {R, 2}}, {{R, 2}}},
        {"markers after range stay after it", {{R, 1}, {M, 1}}, {{R, 1}, {M, 1}}},
        {"range after markers is kept after them", {{R, 1}, {M, 1}, {R, 2}}, {{R, 1}, {M, 1}, {R, 2}}},
        {"new markers take the range before them", {{R, 1}, {M, 1}, {R, 2}, {M, 2}}, {{R, 2}, {M, 2}}},
        {"every pass of a worker stays bounded", {{R, 1}, {M, 1}, {R, 2}, {M, 2}, {R, 3}, {M, 3}, {R, 4}},
         {{R, 3}, {M, 3}, {R, 4}}},
        {"markers alone merge", {{M, 1}, {M, 2}}, {{M, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UpdateQueue q;
        for (auto [kind, a] : c.pushed)
            q.push(op(kind, 1035, a));
        q.push(op(DisplayOp::BarRange, 1036, 9));  // another bar is its own sequence
        std::vector<std::pair<K, int>> drained;
        // Only control 1035 is collected, so the BarRange pushed for 1036 stays out of every
        // comparison.
        for (const DisplayOp &o : q.takeAll())
            if (o.control == 1035)
                drained.emplace_back(o.kind, o.a);
        EXPECT_EQ(drained, c.drained);
    }
}
