// The link statistics of the process's frame log while the poll worker polls
// the simulated relay, through the real device-link library, as the relay is
// made silent, slow, refusing or drops the connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "Connection.h"
#include "Format.h"
#include "FrameLog.h"
#include "Monitor.h"
#include "ORNI415DLL.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "WaitFor.h"

namespace {

using namespace std::chrono_literals;

MonitorTiming fastTiming()
{
    MonitorTiming t;
    t.disconnectPause = 10ms;
    t.stalePollerPause = 10ms;
    t.workerStartWait = 5000ms;
    return t;
}

_tagSTRUCT_SETTINGS tcpSettings(int port, int timeoutMs)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    UseSimTcp(s, port);
    s.nIOTimeout = timeoutMs;
    return s;
}

LinkStatistics stats()
{
    return ProcessFrameLog().statistics();
}

struct FaultCase {
    const char *name;
    const char *inject;
    const char *heal;
    int timeoutMs;
    // True once the statistics show the fault.
    std::function<bool(const LinkStatistics &)> seen;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class LinkStatisticsUnderFaults : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(LinkStatisticsUnderFaults, ShowTheFaultAndTheRecovery)
{
    const FaultCase &c = GetParam();
    SimProcess sim({"--firmware", "31"});
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const _tagSTRUCT_SETTINGS s = tcpSettings(sim.port(), c.timeoutMs);
    MonitorState state;
    RecordingSink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), fastTiming());
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1);

    const uint64_t session = stats().session;
    ASSERT_GT(session, 0u) << "the connection began a session of the frame log";
    ASSERT_TRUE(WaitFor([] { return stats().sinceConnect.counts.replies >= 20; }, 20s));
    const LinkStatistics before = stats();
    EXPECT_EQ(before.sinceConnect.counts.timeouts, 0u);
    EXPECT_EQ(before.sinceConnect.counts.exceptionTotal(), 0u);
    EXPECT_GT(before.sinceConnect.rtt.samples, 0u);
    EXPECT_GE(before.sinceConnect.counts.requests, before.sinceConnect.counts.replies);

    ASSERT_EQ(sim.command(c.inject), "OK");
    EXPECT_TRUE(WaitFor([&] { return c.seen(stats()); }, 30s)) << "requests " << stats().sinceConnect.counts.requests;
    ASSERT_EQ(sim.command(c.heal), "OK");
    const uint64_t replies = stats().sinceConnect.counts.replies;
    EXPECT_TRUE(WaitFor([&] { return stats().sinceConnect.counts.replies > replies + 10; }, 30s));
    const LinkStatistics after = stats();
    EXPECT_EQ(after.session, session) << "a fault is no new connection";
    EXPECT_GT(after.lastMinute.counts.requests, 0u);
    monitor.connectCommand();
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkStatisticsUnderFaults,
    ::testing::Values(FaultCase{"Silent", "silent on", "silent off", 150,
                                [](const LinkStatistics &st) {
                                    return st.sinceConnect.counts.timeouts >= 3 && st.lastMinute.counts.timeouts >= 3;
                                }},
                      FaultCase{"Delay", "delay 80", "delay 0", 2000,
                                [](const LinkStatistics &st) {
                                    const std::optional<int64_t> suggested = SuggestedTimeoutMs(st.sinceConnect.rtt);
                                    return st.sinceConnect.rtt.maxUs >= 80000 && st.lastMinute.rtt.maxUs >= 80000 &&
                                           suggested && *suggested >= 240 && st.sinceConnect.counts.timeouts == 0;
                                }},
                      FaultCase{"Exception", "exception 2", "exception off", 300,
                                [](const LinkStatistics &st) {
                                    return st.sinceConnect.counts.exceptions[2] >= 3 &&
                                           st.lastMinute.counts.exceptions[2] >= 3 &&
                                           st.sinceConnect.counts.exceptionTotal() ==
                                               st.sinceConnect.counts.exceptions[2];
                                }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LinkStatisticsUnderDrop, LostConnectionIsTimedOutAndAnAnnouncedReconnectCountsInTheSameSession)
{
    SimProcess sim({"--firmware", "31"});
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const _tagSTRUCT_SETTINGS s = tcpSettings(sim.port(), 200);
    MonitorState state;
    RecordingSink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), fastTiming());
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1);
    const uint64_t session = stats().session;
    ASSERT_TRUE(WaitFor([] { return stats().sinceConnect.counts.replies >= 10; }, 20s));

    ASSERT_EQ(sim.command("drop"), "OK");
    ASSERT_TRUE(WaitFor([&] { return !sink.messageBoxes().empty(); }, 20s));
    EXPECT_EQ(sink.messageBoxes()[0].text, kConnectionLostText);
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
    const LinkStatistics lost = stats();
    EXPECT_GE(lost.sinceConnect.counts.timeouts, 1u) << "the request after the drop found no reply";

    // Reconnecting as a reconnection does keeps the connection's figures.
    ProcessFrameLog().expectReopen();
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1);
    ASSERT_TRUE(
        WaitFor([&] { return stats().sinceConnect.counts.replies > lost.sinceConnect.counts.replies + 10; }, 20s));
    const LinkStatistics back = stats();
    EXPECT_EQ(back.session, session);
    EXPECT_EQ(back.reconnects, 1u);
    EXPECT_GE(back.sinceConnect.counts.timeouts, lost.sinceConnect.counts.timeouts);

    // A connection of the operator's own starts afresh.
    monitor.connectCommand();
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1);
    EXPECT_EQ(stats().session, session + 1);
    EXPECT_EQ(stats().reconnects, 0u);
    monitor.connectCommand();
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}

TEST(LinkStatisticsUnderEcho, TwoWireAdapterThatHearsItselfIsRecognised)
{
    const std::string link = ::testing::TempDir() + "orni-echo-pty-" + std::to_string(getpid());
    SimProcess sim({"--pty", link});
    ASSERT_EQ(sim.command("freeze on"), "OK");
    _tagSTRUCT_SETTINGS s = tcpSettings(0, 300);
    const std::u16string port = Utf16FromUtf8(sim.ptyPath());
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    std::copy(port.begin(), port.end(), s.szPort);
    MonitorState state;
    RecordingSink sink;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), fastTiming());
    monitor.connectCommand();
    ASSERT_EQ(state.connected.load(), 1);
    ASSERT_TRUE(WaitFor([] { return stats().sinceConnect.counts.replies >= 10; }, 20s));
    EXPECT_EQ(stats().sinceConnect.counts.echoes, 0u);

    // Each reply that begins with the request just sent is an echo, never a CRC
    // fault. The library gives up on the echo at once, so a stalled simulator's
    // late answer can come in front of a later request's echo: bytes of an
    // earlier exchange, rightly a fault of that later one, and not counted here.
    std::vector<uint64_t> notSaidAsEcho;
    auto echoesSince = [&](uint64_t after) {
        std::vector<FrameEntry> frames;
        ProcessFrameLog().copySince(after, frames);
        int echoes = 0;
        notSaidAsEcho.clear();
        for (size_t i = 1; i < frames.size(); ++i) {
            const FrameEntry &request = frames[i - 1], &reply = frames[i];
            if (request.dir != FrameDir::Request || reply.dir != FrameDir::Reply)
                continue;
            const auto sent = request.kept(), got = reply.kept();
            const size_t n = std::min(sent.size(), got.size());
            if (n < 4 || !std::equal(sent.begin(), sent.begin() + long(n), got.begin()))
                continue;
            ++echoes;
            if (reply.kind != FrameKind::Echo)
                notSaidAsEcho.push_back(reply.seq);
        }
        return echoes;
    };
    const uint64_t echoOnAt = ProcessFrameLog().lastSeq();
    ASSERT_EQ(sim.command("echo on"), "OK");
    EXPECT_TRUE(WaitFor([&] { return echoesSince(echoOnAt) >= 3; }, 30s));
    EXPECT_TRUE(notSaidAsEcho.empty()) << "the first of " << notSaidAsEcho.size() << " is frame " << notSaidAsEcho[0];
    EXPECT_GE(stats().sinceConnect.counts.echoes, 3u);
    ASSERT_EQ(sim.command("echo off"), "OK");
    const uint64_t replies = stats().sinceConnect.counts.replies;
    EXPECT_TRUE(WaitFor([&] { return stats().sinceConnect.counts.replies > replies + 10; }, 30s));
    monitor.connectCommand();
    EXPECT_TRUE(monitor.waitPollingStopped(10s));
}
