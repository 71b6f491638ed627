// The frame log on frames made by hand: classification, the ring, the
// statistics since connect and over the last minute, round-trip figures.
#include <gtest/gtest.h>

#include "FrameLog.h"
#include "ORNI415DLL.h"

#include <cmath>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t crc16(const Bytes &b)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

Bytes rtu(Bytes b)
{
    const uint16_t crc = crc16(b);
    b.push_back(uint8_t(crc));
    b.push_back(uint8_t(crc >> 8));
    return b;
}

const Bytes kRead100 = rtu({1, 3, 0, 100, 0, 10});
const Bytes kTcpRead100 = {0, 7, 0, 0, 0, 6, 1, 3, 0, 100, 0, 10};

Bytes answer10()
{
    Bytes b = {1, 3, 20};
    for (int i = 0; i < 20; ++i)
        b.push_back(uint8_t(i));
    return rtu(b);
}

constexpr uint64_t ms = 1000;
constexpr uint64_t s = 1000000;

// Records a request at t and its reply rtt later.
void transaction(FrameLog &log, uint64_t t, uint64_t rtt, const Bytes &reply, int32_t result,
                 const Bytes &request = kRead100)
{
    log.record(FrameDir::Request, request, t, 0);
    log.record(FrameDir::Reply, reply, t + rtt, result);
}

struct ClassCase {
    const char *name;
    Bytes request;
    Bytes reply;
    int32_t result;
    FrameKind kind;
    uint8_t exceptionCode;
};

void PrintTo(const ClassCase &c, std::ostream *os)
{
    *os << c.name;
}

class Classification : public ::testing::TestWithParam<ClassCase> {};

} // namespace

TEST_P(Classification, ReplySaysWhatBecameOfTheRequest)
{
    const ClassCase &c = GetParam();
    uint8_t code = 0;
    EXPECT_EQ(int(ClassifyReply(c.request, c.reply, c.result, &code)), int(c.kind));
    EXPECT_EQ(code, c.exceptionCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Classification,
    ::testing::Values(
        ClassCase{"Answer", kRead100, answer10(), 20, FrameKind::Answer, 0},
        ClassCase{"WriteAnswerEqualsItsRequest", rtu({1, 6, 0, 237, 0, 1}), rtu({1, 6, 0, 237, 0, 1}), 1,
                  FrameKind::Answer, 0},
        ClassCase{"RtuException", kRead100, rtu({1, 0x83, 2}), ORNI_ERR_EXCEPTION, FrameKind::Exception, 2},
        ClassCase{
            "TcpException", kTcpRead100, {0, 7, 0, 0, 0, 3, 1, 0x83, 4}, ORNI_ERR_EXCEPTION, FrameKind::Exception, 4},
        ClassCase{"NothingCame", kRead100, {}, ORNI_ERR_TIMEOUT, FrameKind::Timeout, 0},
        ClassCase{"PartOfAFrame", kRead100, {1, 3, 20, 0, 1}, ORNI_ERR_TIMEOUT, FrameKind::Short, 0},
        ClassCase{"WrongCrc", kRead100, {1, 3, 2, 0, 1, 0, 0}, ORNI_ERR_CRC, FrameKind::Crc, 0},
        ClassCase{"OtherSlave", kRead100, {2, 3, 20}, ORNI_ERR_FOREIGN, FrameKind::Foreign, 0},
        ClassCase{"EchoFailsItsCrc", kRead100, Bytes(kRead100.begin(), kRead100.begin() + 5), ORNI_ERR_CRC,
                  FrameKind::Echo, 0},
        ClassCase{"EchoThenReply", kRead100,
                  [] {
                      Bytes b = kRead100;
                      const Bytes a = answer10();
                      b.insert(b.end(), a.begin(), a.end());
                      return b;
                  }(),
                  ORNI_ERR_CRC, FrameKind::Echo, 0},
        ClassCase{"EchoAloneTimesOut", rtu({1, 6, 0, 237, 0, 1}), rtu({1, 6, 0, 237, 0, 1}), ORNI_ERR_TIMEOUT,
                  FrameKind::Echo, 0},
        ClassCase{"ThreeBytesAreNoEcho", kRead100, {1, 3, 0}, ORNI_ERR_TIMEOUT, FrameKind::Short, 0},
        // A TCP reply starts with the request's header: part of one is short, not an echo.
        ClassCase{"PartOfATcpReply", kTcpRead100, {0, 7, 0, 0, 0, 23, 1, 3}, ORNI_ERR_TIMEOUT, FrameKind::Short, 0},
        ClassCase{"TcpHeaderAlone", kTcpRead100, {0, 7, 0, 0, 0, 6}, ORNI_ERR_TIMEOUT, FrameKind::Short, 0},
        ClassCase{"TcpRequestReturned", kTcpRead100, kTcpRead100, ORNI_ERR_FOREIGN, FrameKind::Foreign, 0},
        ClassCase{"WriteRepeatsAnotherValue", rtu({1, 6, 0, 200, 0x12, 0x34}), rtu({1, 6, 0, 200, 0x12, 0x35}),
                  ORNI_ERR_ECHO, FrameKind::WriteMismatch, 0},
        ClassCase{"MoreThanTheBuffer", kRead100, answer10(), ORNI_ERR_TOO_LONG, FrameKind::TooLong, 0},
        ClassCase{"ReceiveBufferFull", kRead100, {}, ORNI_ERR_OVERFLOW, FrameKind::Overflow, 0},
        ClassCase{"PortFailed", kRead100, {}, ORNI_ERR_NO_LINK, FrameKind::PortFault, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FrameRequest, FieldsOfBothFramings)
{
    const FrameRequestInfo r = ParseRequestFrame(kRead100);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.slave, 1);
    EXPECT_EQ(r.function, 3);
    EXPECT_EQ(r.first, 100);
    EXPECT_EQ(r.word, 10);
    const FrameRequestInfo t = ParseRequestFrame(Bytes{0, 9, 0, 0, 0, 6, 7, 6, 0, 237, 0x12, 0x34});
    EXPECT_TRUE(t.valid);
    EXPECT_EQ(t.slave, 7);
    EXPECT_EQ(t.function, 6);
    EXPECT_EQ(t.first, 237);
    EXPECT_EQ(t.word, 0x1234);
    EXPECT_FALSE(ParseRequestFrame(Bytes{1, 3, 0}).valid);
}

TEST(RttHistogram, EveryValueLiesInItsBucketWithinAFewPerCent)
{
    for (uint64_t v :
         {uint64_t(0), uint64_t(1), uint64_t(127), uint64_t(128), uint64_t(129), uint64_t(255), uint64_t(256),
          uint64_t(1000), uint64_t(4095), uint64_t(123456), uint64_t(99999999), (uint64_t(1) << 36) - 1}) {
        const size_t b = RttHistogram::bucketOf(v);
        ASSERT_LT(b, RttHistogram::kBuckets) << v;
        EXPECT_LE(RttHistogram::bucketLow(b), v) << v;
        if (b + 1 < RttHistogram::kBuckets) {
            EXPECT_GT(RttHistogram::bucketLow(b + 1), v) << v;
            EXPECT_LE(double(RttHistogram::bucketLow(b + 1) - RttHistogram::bucketLow(b)),
                      std::max(1.0, double(v) * 0.016))
                << v;
        }
    }
    EXPECT_EQ(RttHistogram::bucketOf(uint64_t(1) << 50), RttHistogram::kBuckets - 1)
        << "longer waits count as the last";
}

namespace {

struct QuantileCase {
    const char *name;
    std::function<std::vector<uint64_t>()> samples;
    double q;
    uint64_t exact; // the sample of rank ceil(q * n)
};

void PrintTo(const QuantileCase &c, std::ostream *os)
{
    *os << c.name;
}

class Quantiles : public ::testing::TestWithParam<QuantileCase> {};

std::vector<uint64_t> range(uint64_t from, uint64_t to, uint64_t step)
{
    std::vector<uint64_t> v;
    for (uint64_t x = from; x <= to; x += step)
        v.push_back(x);
    return v;
}

} // namespace

TEST_P(Quantiles, AreTheSampleOfTheirRankWithinItsBucket)
{
    RttHistogram h;
    for (uint64_t v : GetParam().samples())
        h.add(v);
    const int64_t got = h.quantileUs(GetParam().q);
    const double exact = double(GetParam().exact);
    EXPECT_NEAR(double(got), exact, std::max(1.0, exact * 0.016));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Quantiles,
    ::testing::Values(QuantileCase{"OneSample", [] { return std::vector<uint64_t>{4200}; }, 0.5, 4200},
                      QuantileCase{"MedianOfOneToAThousandMs", [] { return range(1000, 1000000, 1000); }, 0.5, 500000},
                      QuantileCase{"P99OfOneToAThousandMs", [] { return range(1000, 1000000, 1000); }, 0.99, 990000},
                      QuantileCase{"P99WithOneSlowReplyInAHundred",
                                   [] {
                                       std::vector<uint64_t> v(99, 2000);
                                       v.push_back(400000);
                                       return v;
                                   },
                                   0.99, 2000},
                      QuantileCase{"P99WithTwoSlowRepliesInAHundred",
                                   [] {
                                       std::vector<uint64_t> v(98, 2000);
                                       v.push_back(400000);
                                       v.push_back(400000);
                                       return v;
                                   },
                                   0.99, 400000},
                      QuantileCase{"SmallExactValues", [] { return range(0, 100, 1); }, 0.5, 50}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SuggestedTimeout, ThreeTimesP99RoundedUpToTenNeverBelowFifty)
{
    struct Row {
        int64_t p99Us;
        std::optional<int64_t> ms;
    };
    for (const Row &r : {Row{-1, std::nullopt}, Row{300, 50}, Row{16666, 50}, Row{17000, 60}, Row{20000, 60},
                         Row{33400, 110}, Row{100000, 300}}) {
        RttFigures f;
        f.p99Us = r.p99Us;
        EXPECT_EQ(SuggestedTimeoutMs(f), r.ms) << r.p99Us;
    }
}

TEST(FrameLog, CountsEachKindSinceConnectWithRoundTripFigures)
{
    FrameLog log;
    log.linkOpened();
    uint64_t t = 10 * s;
    for (uint64_t rtt : {2 * ms, 4 * ms, 6 * ms}) {
        transaction(log, t, rtt, answer10(), 20);
        t += 10 * ms;
    }
    transaction(log, t += 10 * ms, 300 * ms, {}, ORNI_ERR_TIMEOUT);
    transaction(log, t += 400 * ms, 3 * ms, rtu({1, 0x83, 2}), ORNI_ERR_EXCEPTION);
    transaction(log, t += 10 * ms, 3 * ms, rtu({1, 0x83, 2}), ORNI_ERR_EXCEPTION);
    transaction(log, t += 10 * ms, 3 * ms, rtu({1, 0x83, 4}), ORNI_ERR_EXCEPTION);
    transaction(log, t += 10 * ms, 5 * ms, {1, 3, 2, 0, 1, 0, 0}, ORNI_ERR_CRC);
    transaction(log, t += 10 * ms, 5 * ms, {2, 3, 20}, ORNI_ERR_FOREIGN);
    transaction(log, t += 10 * ms, 300 * ms, {1, 3}, ORNI_ERR_TIMEOUT);
    transaction(log, t += 400 * ms, 1 * ms, Bytes(kRead100.begin(), kRead100.begin() + 5), ORNI_ERR_CRC);

    const LinkStatistics st = log.statistics(t + 1 * s);
    const LinkCounts &c = st.sinceConnect.counts;
    EXPECT_EQ(st.session, 1u);
    EXPECT_EQ(c.requests, 11u);
    EXPECT_EQ(c.replies, 3u);
    EXPECT_EQ(c.timeouts, 1u);
    EXPECT_EQ(c.exceptions[2], 2u);
    EXPECT_EQ(c.exceptions[4], 1u);
    EXPECT_EQ(c.exceptionTotal(), 3u);
    EXPECT_EQ(c.crcErrors, 1u);
    EXPECT_EQ(c.foreign, 1u);
    EXPECT_EQ(c.shortFrames, 1u);
    EXPECT_EQ(c.echoes, 1u);
    // Answers and exceptions came whole: 2, 4, 6, 3, 3, 3 ms.
    EXPECT_EQ(st.sinceConnect.rtt.samples, 6u);
    EXPECT_NEAR(double(st.sinceConnect.rtt.medianUs), 3000.0, 50.0);
    EXPECT_EQ(st.sinceConnect.rtt.maxUs, int64_t(6 * ms));
    EXPECT_NEAR(double(st.sinceConnect.rtt.p99Us), 6000.0, 100.0);
    EXPECT_EQ(SuggestedTimeoutMs(st.sinceConnect.rtt), 50);
}

TEST(FrameLog, LastMinuteForgetsWhatIsOlderWhileSinceConnectKeepsIt)
{
    FrameLog log;
    log.linkOpened();
    transaction(log, 100 * s, 40 * ms, answer10(), 20);
    transaction(log, 101 * s, 300 * ms, {}, ORNI_ERR_TIMEOUT);

    LinkStatistics st = log.statistics(130 * s);
    EXPECT_EQ(st.lastMinute.counts.requests, 2u);
    EXPECT_EQ(st.lastMinute.counts.timeouts, 1u);
    EXPECT_EQ(st.lastMinute.rtt.maxUs, int64_t(40 * ms));

    st = log.statistics(160 * s + 500 * ms);
    EXPECT_EQ(st.lastMinute.counts.requests, 1u) << "the second 100 is out of the minute before 160.5 s, 101 is in";
    EXPECT_EQ(st.lastMinute.counts.timeouts, 1u);
    EXPECT_EQ(st.lastMinute.rtt.samples, 0u);
    EXPECT_EQ(st.lastMinute.rtt.maxUs, -1);

    transaction(log, 170 * s, 2 * ms, answer10(), 20);
    st = log.statistics(171 * s);
    EXPECT_EQ(st.sinceConnect.counts.requests, 3u);
    EXPECT_EQ(st.sinceConnect.counts.timeouts, 1u);
    EXPECT_EQ(st.sinceConnect.rtt.maxUs, int64_t(40 * ms));
    EXPECT_EQ(st.lastMinute.counts.requests, 1u);
    EXPECT_EQ(st.lastMinute.counts.replies, 1u);
    EXPECT_EQ(st.lastMinute.counts.timeouts, 0u);
    EXPECT_EQ(st.lastMinute.rtt.samples, 1u);
    EXPECT_EQ(st.lastMinute.rtt.maxUs, int64_t(2 * ms));

    st = log.statistics(300 * s);
    EXPECT_EQ(st.lastMinute.counts.requests, 0u);
    EXPECT_EQ(st.lastMinute.rtt.samples, 0u);
    EXPECT_EQ(st.lastMinute.rtt.medianUs, -1);
    EXPECT_EQ(st.sinceConnect.counts.requests, 3u);

    // Frames after a long quiet spell count in the minute again.
    transaction(log, 301 * s, 3 * ms, rtu({1, 0x83, 2}), ORNI_ERR_EXCEPTION);
    st = log.statistics(302 * s);
    EXPECT_EQ(st.lastMinute.counts.requests, 1u);
    EXPECT_EQ(st.lastMinute.counts.exceptions[2], 1u);
}

TEST(FrameLog, NewConnectionStartsAfreshAndAnnouncedReopenCountsAsReconnect)
{
    FrameLog log;
    EXPECT_EQ(log.statistics(0).session, 0u);
    log.linkOpened();
    transaction(log, 1 * s, 2 * ms, answer10(), 20);
    log.expectReopen();
    log.linkOpened();
    transaction(log, 2 * s, 2 * ms, {}, ORNI_ERR_TIMEOUT);
    log.noteOutage({123, 4 * s});
    LinkStatistics st = log.statistics(3 * s);
    EXPECT_EQ(st.session, 1u);
    EXPECT_EQ(st.reconnects, 1u);
    EXPECT_EQ(st.sinceConnect.counts.requests, 2u);
    EXPECT_EQ(st.outages, 1u);
    ASSERT_TRUE(st.lastOutage.has_value());
    EXPECT_EQ(st.lastOutage->lengthUs, int64_t(4 * s));

    log.linkOpened();
    st = log.statistics(4 * s);
    EXPECT_EQ(st.session, 2u);
    EXPECT_EQ(st.reconnects, 0u);
    EXPECT_EQ(st.outages, 0u);
    EXPECT_EQ(st.sinceConnect.counts.requests, 0u);
    EXPECT_EQ(st.sinceConnect.rtt.samples, 0u);
    EXPECT_EQ(st.lastMinute.counts.requests, 2u) << "the minute is the line's, whatever the connection";
}

// The connection's time runs while the link is open, stops when it is
// closed for good, and a new connection starts its own.
TEST(FrameLog, ConnectionTimeStopsWhenTheLinkIsClosed)
{
    FrameLog log;
    log.linkOpened();
    const uint64_t opened = MonotonicMicroseconds();
    EXPECT_GE(log.statistics(opened + 5 * s).sessionSpanUs, 5 * s);
    log.linkClosed(opened + 7 * s);
    const uint64_t closedSpan = log.statistics(opened + 20 * s).sessionSpanUs;
    EXPECT_GE(closedSpan, 7 * s);
    EXPECT_LT(closedSpan, 8 * s);
    EXPECT_EQ(log.statistics(opened + 60 * s).sessionSpanUs, closedSpan);
    log.linkClosed(opened + 30 * s);
    EXPECT_EQ(log.statistics(opened + 60 * s).sessionSpanUs, closedSpan) << "a second close moves nothing";

    log.linkOpened();
    const uint64_t reopened = MonotonicMicroseconds();
    EXPECT_EQ(log.statistics(reopened + 3 * s).session, 2u);
    EXPECT_GE(log.statistics(reopened + 3 * s).sessionSpanUs, 3 * s);
    EXPECT_LT(log.statistics(reopened + 3 * s).sessionSpanUs, 4 * s);
}

TEST(FrameLog, RingKeepsTheLatestFramesAndPairsRepliesWithTheirRequests)
{
    FrameLog log(5);
    log.linkOpened();
    for (int i = 0; i < 6; ++i)
        transaction(log, uint64_t(i) * 100 * ms, 7 * ms, answer10(), 20);
    EXPECT_EQ(log.lastSeq(), 12u);

    std::vector<FrameEntry> got;
    log.copySince(0, got);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got.front().seq, 8u);
    EXPECT_EQ(got.back().seq, 12u);

    const FrameEntry &reply = got.back();
    EXPECT_EQ(reply.dir, FrameDir::Reply);
    EXPECT_EQ(reply.kind, FrameKind::Answer);
    EXPECT_EQ(reply.rttUs, int64_t(7 * ms));
    EXPECT_EQ(reply.gapUs, int64_t(7 * ms));
    EXPECT_TRUE(reply.request.valid);
    EXPECT_EQ(reply.request.first, 100);
    EXPECT_EQ(reply.request.word, 10);
    EXPECT_EQ(Bytes(reply.kept().begin(), reply.kept().end()), answer10());
    EXPECT_EQ(reply.session, 1u);
    const FrameEntry &request = got[got.size() - 2];
    EXPECT_EQ(request.dir, FrameDir::Request);
    EXPECT_EQ(request.gapUs, int64_t(93 * ms));
    EXPECT_EQ(Bytes(request.kept().begin(), request.kept().end()), kRead100);

    got.clear();
    log.copySince(10, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.front().seq, 11u);
    got.clear();
    log.copySince(7, got, 3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.back().seq, 10u);
    got.clear();
    log.copySince(12, got);
    EXPECT_TRUE(got.empty());
}

// Ordinary traffic pushes faults out of the frame ring within seconds; the
// fault ring keeps the latest of them, each with its request, and the outages.
TEST(FrameLog, FaultsAndOutagesOutliveTheTrafficThatFollows)
{
    FrameLog log(8, 2); // two faults kept, four places
    log.linkOpened();
    const Bytes exception = rtu({1, 0x83, 2});
    uint64_t t = 0;
    auto ordinary = [&](int n) {
        for (int i = 0; i < n; ++i, t += 10 * ms)
            transaction(log, t, 2 * ms, answer10(), 20);
    };
    ordinary(3);                                                // seqs 1..6
    transaction(log, t, 2 * ms, exception, ORNI_ERR_EXCEPTION); // 7, 8
    t += 10 * ms;
    ordinary(2);                                         // 9..12
    transaction(log, t, 500 * ms, {}, ORNI_ERR_TIMEOUT); // 13, 14
    t += 600 * ms;
    log.noteOutage({1'700'000'000'000'000, 37 * int64_t(s)});               // 15
    log.record(FrameDir::Reply, rtu({1, 3, 2, 0, 0}), t, ORNI_ERR_FOREIGN); // 16: a reply without its request
    ordinary(50);
    EXPECT_EQ(log.lastSeq(), 116u);

    std::vector<FrameEntry> frames;
    log.copySince(0, frames);
    for (const FrameEntry &e : frames)
        EXPECT_FALSE(e.isFault()) << "the frame ring holds only the latest traffic: " << e.seq;

    std::vector<FrameEntry> faults;
    log.copyFaultsSince(0, faults);
    std::vector<uint64_t> seqs;
    for (const FrameEntry &e : faults)
        seqs.push_back(e.seq);
    // The exception's pair is the oldest and went when the ring was full.
    EXPECT_EQ(seqs, (std::vector<uint64_t>{13, 14, 15, 16}));
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(faults[0].kind, FrameKind::Request);
    EXPECT_EQ(faults[1].kind, FrameKind::Timeout);
    EXPECT_EQ(faults[1].request.first, 100);
    EXPECT_EQ(faults[2].kind, FrameKind::Outage);
    EXPECT_EQ(faults[2].outageLengthUs, 37 * int64_t(s));
    EXPECT_EQ(faults[3].kind, FrameKind::Foreign);
    EXPECT_EQ(log.lastFaultSeq(), 16u);

    faults.clear();
    log.copyFaultsSince(14, faults);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0].seq, 15u);
    faults.clear();
    log.copyFaultsSince(0, faults, 1);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].seq, 13u);
    faults.clear();
    log.copyFaultsSince(16, faults);
    EXPECT_TRUE(faults.empty());

    // The first fault is kept too while the ring has room.
    FrameLog roomy(8, 3);
    roomy.linkOpened();
    transaction(roomy, 0, 2 * ms, exception, ORNI_ERR_EXCEPTION);
    for (int i = 0; i < 20; ++i)
        transaction(roomy, uint64_t(i + 1) * 10 * ms, 2 * ms, answer10(), 20);
    faults.clear();
    roomy.copyFaultsSince(0, faults);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[1].kind, FrameKind::Exception);
    EXPECT_EQ(faults[1].exceptionCode, 2);
}

TEST(FrameLog, LongFramesAreKeptCutWithTheirLength)
{
    FrameLog log;
    const Bytes junk(1000, 0x55);
    transaction(log, 0, 1 * ms, junk, ORNI_ERR_FOREIGN);
    std::vector<FrameEntry> got;
    log.copySince(0, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].length, 1000u);
    EXPECT_EQ(got[1].kept().size(), kFrameBytesKept);
}
