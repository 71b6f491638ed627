// The frame observer: what a caller's callback is shown of each transaction,
// over both transports with a scripted relay, and how it is replaced.
#include "LinkTesting.h"
#include "ORNI415DLL.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using peer::Bytes;
using peer::ScriptedPeer;

namespace {

constexpr uint32_t kPatient = 3000; // ms; long enough for a loaded machine

struct Seen {
    int32_t direction;
    Bytes bytes;
    uint64_t timeUs;
    int32_t result;
};

// Collects what the library shows it.
class Recorder {
public:
    static void callback(void *user, int32_t direction, const uint8_t *bytes, uint32_t length, uint64_t timeUs,
                         int32_t result)
    {
        auto *self = static_cast<Recorder *>(user);
        std::lock_guard lk(self->m_);
        self->m_frames.push_back({direction, Bytes(bytes, bytes + length), timeUs, result});
    }
    std::vector<Seen> frames()
    {
        std::lock_guard lk(m_);
        return m_frames;
    }

private:
    std::mutex m_;
    std::vector<Seen> m_frames;
};

enum class Link { Rtu, Tcp };

struct ObservedCase {
    const char *name;
    Link link;
    ScriptedPeer::Script script;
    bool write;
    uint32_t timeoutMs;
    int32_t result;
    // The reply bytes the observer must be shown, built from the request.
    std::function<Bytes(const Bytes &request)> reply;
    // 0: exactly those bytes; else a prefix of them at least this long (the
    // transaction may end before the rest has come).
    size_t atLeast = 0;
};

void PrintTo(const ObservedCase &c, std::ostream *os)
{
    *os << c.name;
}

Bytes rtuRead(uint8_t slave, int n)
{
    return peer::rtu(peer::concat({slave, 0x03, static_cast<uint8_t>(2 * n)}, peer::registers(n)));
}

Bytes tcpRead(uint16_t id, int n, uint8_t unit = 1)
{
    return peer::tcp(id, peer::concat({unit, 0x03, static_cast<uint8_t>(2 * n)}, peer::registers(n)));
}

// Sends what make(request) gives, in pieces with a pause between them.
ScriptedPeer::Script send(std::function<std::vector<Bytes>(const Bytes &)> make)
{
    return [make](const Bytes &req, ScriptedPeer &p) {
        const std::vector<Bytes> pieces = make(req);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                p.pause(30);
            p.send(pieces[i]);
        }
    };
}

Bytes head(const Bytes &b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

Bytes tail(const Bytes &b, size_t from)
{
    return Bytes(b.begin() + static_cast<long>(from), b.end());
}

uint16_t idOf(const Bytes &req)
{
    return peer::tcpId(req);
}

class FrameObserver : public ::testing::TestWithParam<ObservedCase> {
protected:
    void TearDown() override
    {
        DLL_SetFrameObserver(nullptr, nullptr);
        COM_Close();
        TCP_Close();
        DLL_SetIOTimeout(100);
    }
};

} // namespace

TEST_P(FrameObserver, SeesTheRequestThenTheReplyOrItsAbsence)
{
    const ObservedCase &c = GetParam();
    std::unique_ptr<ScriptedPeer> relay;
    DLL_SetIOTimeout(kPatient);
    if (c.link == Link::Rtu) {
        relay = ScriptedPeer::pty(c.script);
        ASSERT_EQ(COM_Open(relay->widePath()), 0);
        ASSERT_EQ(COM_Setup(0, 3, 0, 0), 0);
    } else {
        relay = ScriptedPeer::tcp(c.script);
        ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(relay->port())), 0);
    }
    Recorder seen;
    DLL_SetFrameObserver(&Recorder::callback, &seen);
    DLL_SetIOTimeout(c.timeoutMs);

    uint8_t buf[64] = {};
    const int32_t value = 0x1234;
    const int32_t r = c.write ? MODBUS_Write06(1, 200, &value) : MODBUS_Read03(1, 100, 10, buf, 20);
    EXPECT_EQ(r, c.result);
    ASSERT_TRUE(relay->waitForRequests(1));
    const Bytes request = relay->requests().back();

    const std::vector<Seen> frames = seen.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].direction, ORNI_FRAME_REQUEST);
    EXPECT_EQ(frames[0].bytes, request);
    EXPECT_EQ(frames[0].result, 0);
    EXPECT_EQ(frames[1].direction, ORNI_FRAME_REPLY);
    EXPECT_EQ(frames[1].result, r);
    EXPECT_GE(frames[1].timeUs, frames[0].timeUs);
    if (r == ORNI_ERR_TIMEOUT) {
        EXPECT_GE(frames[1].timeUs - frames[0].timeUs, uint64_t(c.timeoutMs) * 1000)
            << "a missing reply is reported once the wait is over";
    }
    const Bytes expected = c.reply(request);
    if (c.atLeast == 0) {
        EXPECT_EQ(frames[1].bytes, expected);
    } else {
        ASSERT_GE(frames[1].bytes.size(), c.atLeast);
        ASSERT_LE(frames[1].bytes.size(), expected.size());
        EXPECT_EQ(frames[1].bytes, head(expected, frames[1].bytes.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameObserver,
    ::testing::Values(
        ObservedCase{"RtuWhole", Link::Rtu, send([](const Bytes &) { return std::vector<Bytes>{rtuRead(1, 10)}; }),
                     false, kPatient, 20, [](const Bytes &) { return rtuRead(1, 10); }},
        ObservedCase{"RtuInPieces", Link::Rtu, send([](const Bytes &) {
                         const Bytes b = rtuRead(1, 10);
                         return std::vector<Bytes>{head(b, 2), tail(b, 2)};
                     }),
                     false, kPatient, 20, [](const Bytes &) { return rtuRead(1, 10); }},
        ObservedCase{"RtuWrongCrc", Link::Rtu, send([](const Bytes &) {
                         Bytes b = rtuRead(1, 10);
                         b.back() ^= 0xFF;
                         return std::vector<Bytes>{b};
                     }),
                     false, kPatient, ORNI_ERR_CRC,
                     [](const Bytes &) {
                         Bytes b = rtuRead(1, 10);
                         b.back() ^= 0xFF;
                         return b;
                     }},
        ObservedCase{"RtuException", Link::Rtu, send([](const Bytes &) {
                         return std::vector<Bytes>{peer::rtu({0x01, 0x83, 0x02})};
                     }),
                     false, kPatient, ORNI_ERR_EXCEPTION,
                     [](const Bytes &) {
                         return peer::rtu({0x01, 0x83, 0x02});
                     }},
        ObservedCase{"RtuOtherSlave", Link::Rtu, send([](const Bytes &) { return std::vector<Bytes>{rtuRead(2, 10)}; }),
                     false, kPatient, ORNI_ERR_FOREIGN, [](const Bytes &) { return rtuRead(2, 10); }, 3},
        ObservedCase{"RtuEchoOfTheRequest", Link::Rtu,
                     [](const Bytes &req, ScriptedPeer &p) {
                         p.send(req);
                         p.send(rtuRead(1, 10));
                     },
                     false, kPatient, ORNI_ERR_CRC, [](const Bytes &req) { return peer::concat(req, rtuRead(1, 10)); },
                     5},
        ObservedCase{"RtuSilence", Link::Rtu, nullptr, false, 100, ORNI_ERR_TIMEOUT,
                     [](const Bytes &) { return Bytes{}; }},
        ObservedCase{"RtuCutShort", Link::Rtu,
                     send([](const Bytes &) { return std::vector<Bytes>{head(rtuRead(1, 10), 3)}; }), false, 100,
                     ORNI_ERR_TIMEOUT, [](const Bytes &) { return head(rtuRead(1, 10), 3); }},
        ObservedCase{"RtuWriteConfirmed", Link::Rtu, [](const Bytes &req, ScriptedPeer &p) { p.send(req); }, true,
                     kPatient, 1, [](const Bytes &req) { return req; }},
        ObservedCase{"TcpWhole", Link::Tcp,
                     send([](const Bytes &req) { return std::vector<Bytes>{tcpRead(idOf(req), 10)}; }), false, kPatient,
                     20, [](const Bytes &req) { return tcpRead(idOf(req), 10); }},
        ObservedCase{"TcpSevenBytesThenRest", Link::Tcp, send([](const Bytes &req) {
                         const Bytes b = tcpRead(idOf(req), 10);
                         return std::vector<Bytes>{head(b, 7), tail(b, 7)};
                     }),
                     false, kPatient, 20, [](const Bytes &req) { return tcpRead(idOf(req), 10); }},
        ObservedCase{"TcpLateReplyInFrontIsNotShown", Link::Tcp, send([](const Bytes &req) {
                         return std::vector<Bytes>{
                             peer::concat(tcpRead(uint16_t(idOf(req) - 1), 1), tcpRead(idOf(req), 10))};
                     }),
                     false, kPatient, 20, [](const Bytes &req) { return tcpRead(idOf(req), 10); }},
        ObservedCase{"TcpException", Link::Tcp, send([](const Bytes &req) {
                         return std::vector<Bytes>{peer::tcp(idOf(req), {1, 0x83, 2})};
                     }),
                     false, kPatient, ORNI_ERR_EXCEPTION,
                     [](const Bytes &req) { return peer::tcp(idOf(req), {1, 0x83, 2}); }},
        ObservedCase{"TcpOtherUnit", Link::Tcp,
                     send([](const Bytes &req) { return std::vector<Bytes>{tcpRead(idOf(req), 10, 9)}; }), false,
                     kPatient, ORNI_ERR_FOREIGN, [](const Bytes &req) { return tcpRead(idOf(req), 10, 9); }, 7},
        ObservedCase{"TcpSilence", Link::Tcp, nullptr, false, 100, ORNI_ERR_TIMEOUT,
                     [](const Bytes &) { return Bytes{}; }},
        ObservedCase{"TcpCutShort", Link::Tcp,
                     send([](const Bytes &req) { return std::vector<Bytes>{head(tcpRead(idOf(req), 10), 9)}; }), false,
                     100, ORNI_ERR_TIMEOUT, [](const Bytes &req) { return head(tcpRead(idOf(req), 10), 9); }},
        ObservedCase{"TcpOnlyALateReply", Link::Tcp,
                     send([](const Bytes &req) { return std::vector<Bytes>{tcpRead(uint16_t(idOf(req) - 1), 10)}; }),
                     false, 100, ORNI_ERR_TIMEOUT, [](const Bytes &) { return Bytes{}; }},
        ObservedCase{"TcpWriteConfirmed", Link::Tcp, [](const Bytes &req, ScriptedPeer &p) { p.send(req); }, true,
                     kPatient, 1, [](const Bytes &req) { return req; }}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

class ObserverLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        relay = ScriptedPeer::tcp([](const Bytes &req, ScriptedPeer &p) { p.send(tcpRead(idOf(req), 1)); });
        DLL_SetIOTimeout(kPatient);
        ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(relay->port())), 0);
    }
    void TearDown() override
    {
        DLL_SetFrameObserver(nullptr, nullptr);
        TCP_Close();
        DLL_SetIOTimeout(100);
    }
    int32_t read()
    {
        uint8_t buf[2];
        return MODBUS_Read03(1, 217, 1, buf, sizeof buf);
    }

    std::unique_ptr<ScriptedPeer> relay;
};

} // namespace

TEST_F(ObserverLink, RemovedObserverIsNotCalledAgain)
{
    Recorder seen;
    DLL_SetFrameObserver(&Recorder::callback, &seen);
    EXPECT_EQ(read(), 2);
    DLL_SetFrameObserver(nullptr, nullptr);
    EXPECT_EQ(read(), 2);
    EXPECT_EQ(seen.frames().size(), 2u);
}

TEST_F(ObserverLink, ReplacedObserverSeesNothingMoreAndTheNewOneSeesTheRest)
{
    Recorder first, second;
    DLL_SetFrameObserver(&Recorder::callback, &first);
    EXPECT_EQ(read(), 2);
    DLL_SetFrameObserver(&Recorder::callback, &second);
    EXPECT_EQ(read(), 2);
    EXPECT_EQ(read(), 2);
    EXPECT_EQ(first.frames().size(), 2u);
    EXPECT_EQ(second.frames().size(), 4u);
}

namespace {

// Holds the transacting thread inside its first call until released.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;

    static void callback(void *user, int32_t, const uint8_t *, uint32_t, uint64_t, int32_t)
    {
        auto *g = static_cast<Gate *>(user);
        std::unique_lock lk(g->m);
        g->entered = true;
        g->cv.notify_all();
        g->cv.wait(lk, [&] { return g->released; });
    }
};

} // namespace

TEST_F(ObserverLink, RemovingWaitsForTheCallbackThatRuns)
{
    Gate gate;
    DLL_SetFrameObserver(&Gate::callback, &gate);
    auto transaction = std::async(std::launch::async, [this] { return read(); });
    {
        std::unique_lock lk(gate.m);
        ASSERT_TRUE(gate.cv.wait_for(lk, std::chrono::seconds(10), [&] { return gate.entered; }));
    }
    std::atomic<bool> removed{false};
    auto remover = std::async(std::launch::async, [&] {
        DLL_SetFrameObserver(nullptr, nullptr);
        removed = true;
    });
    // The remover has every chance to return wrongly meanwhile.
    EXPECT_EQ(remover.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(removed.load()) << "returned while the callback it replaced still ran";
    {
        std::lock_guard lk(gate.m);
        gate.released = true;
    }
    gate.cv.notify_all();
    EXPECT_EQ(remover.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(transaction.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(transaction.get(), 2) << "the transaction ends as it would have without an observer";
}

namespace {

void removeItself(void *user, int32_t, const uint8_t *, uint32_t, uint64_t, int32_t)
{
    ++*static_cast<std::atomic<int> *>(user);
    DLL_SetFrameObserver(nullptr, nullptr);
}

} // namespace

TEST_F(ObserverLink, CallbackThatRemovesItselfDoesNotHangTheLink)
{
    std::atomic<int> calls{0};
    DLL_SetFrameObserver(&removeItself, &calls);
    auto transaction = std::async(std::launch::async, [this] { return read(); });
    ASSERT_EQ(transaction.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(transaction.get(), 2);
    EXPECT_EQ(read(), 2);
    EXPECT_EQ(calls.load(), 1) << "only the request was shown: the observer removed itself there";
}

namespace {

// Waits up to ten seconds for `done`; polls, since a thread that hangs
// would never signal.
bool finishes(const std::atomic<bool> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Held inside its first call until released, then puts `next` in its place.
struct ReplacingGate {
    Gate gate;
    Recorder *next = nullptr;

    static void callback(void *user, int32_t dir, const uint8_t *b, uint32_t n, uint64_t t, int32_t rc)
    {
        auto *self = static_cast<ReplacingGate *>(user);
        Gate::callback(&self->gate, dir, b, n, t, rc);
        DLL_SetFrameObserver(&Recorder::callback, self->next);
    }
};

// Puts a fresh record of itself in its own place on every frame.
void replaceItself(void *user, int32_t, const uint8_t *, uint32_t, uint64_t, int32_t)
{
    auto *calls = static_cast<std::atomic<int> *>(user);
    ++*calls;
    DLL_SetFrameObserver(&replaceItself, calls);
}

} // namespace

TEST_F(ObserverLink, CallbackReplacingItselfWhileAnotherThreadReplacesItDoesNotDeadlock)
{
    Recorder fromCallback, fromOutside;
    ReplacingGate gate;
    gate.next = &fromCallback;
    DLL_SetFrameObserver(&ReplacingGate::callback, &gate);

    std::atomic<bool> transactionDone{false}, setterDone{false};
    std::atomic<int32_t> result{0};
    std::thread transaction([&] {
        result = read();
        transactionDone = true;
    });
    {
        std::unique_lock lk(gate.gate.m);
        ASSERT_TRUE(gate.gate.cv.wait_for(lk, std::chrono::seconds(10), [&] { return gate.gate.entered; }));
    }
    std::thread setter([&] {
        DLL_SetFrameObserver(&Recorder::callback, &fromOutside);
        setterDone = true;
    });
    // Time for the setter to start waiting for the callback under way, where
    // the callback's own replacement used to find it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lk(gate.gate.m);
        gate.gate.released = true;
    }
    gate.gate.cv.notify_all();

    if (!finishes(transactionDone) || !finishes(setterDone)) {
        ADD_FAILURE() << "the callback's replacement and the other thread's wait each other out";
        transaction.detach();
        setter.detach();
        std::fflush(nullptr);
        std::_Exit(1); // the stuck threads cannot be ended
    }
    transaction.join();
    setter.join();
    EXPECT_EQ(result.load(), 2);
    EXPECT_EQ(read(), 2) << "the link goes on";
}

TEST_F(ObserverLink, CallbackReplacingItselfOnEveryFrameKeepsOneOldRecordAtMost)
{
    std::atomic<int> calls{0};
    DLL_SetFrameObserver(&replaceItself, &calls);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(read(), 2);
        ASSERT_LE(orni::link::testing::liveObserverRecords(), 2) << "after " << calls.load() << " replacements";
    }
    EXPECT_EQ(calls.load(), 400);
    DLL_SetFrameObserver(nullptr, nullptr);
    EXPECT_EQ(orni::link::testing::liveObserverRecords(), 0);
}
