// Transactions from several threads: turn order, wrap-around, and closing the
// link under callers that are inside or waiting.
#include "LinkTesting.h"
#include "ORNI415DLL.h"
#include "ScriptedPeer.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using orni::link::testing::setTurnCounters;
using orni::link::testing::turnCounters;
using peer::Bytes;
using peer::ScriptedPeer;

namespace {

// Answers reads at once with the requested register number as data, except
// that it holds the reply to register `gated` until the gate opens.
class GatedRelay {
public:
    // The script lambda captures this, so the relay must stay alive as long as its peer. With the
    // default 0xFFFF only a request for register 0xFFFF would be held; every register these tests
    // ask for is lower, so they are all answered at once.
    explicit GatedRelay(bool serial, uint16_t gated = 0xFFFF) : m_gated(gated), m_serial(serial)
    {
        auto script = [this](const Bytes &req, ScriptedPeer &p) { answer(req, p); };
        m_peer = serial ? ScriptedPeer::pty(script) : ScriptedPeer::tcp(script);
    }
    // Opens the gate so that a script call still held in answer() can return before the relay's
    // members go away.
    ~GatedRelay() { open(); }

    // The flag is set under the mutex, so a waiter that has just tested it and is about to sleep
    // cannot miss the notification. The gate never closes again.
    void open()
    {
        {
            std::lock_guard lk(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }

    // Returns the first nonzero result. The serial set-up (1, 3, 0, 0) is, by the mapping the
    // serial test checks, 19200 baud, 8 data bits, no parity and one stop bit.
    int32_t connect()
    {
        if (m_serial) {
            const int32_t r = COM_Open(m_peer->widePath());
            return r != 0 ? r : COM_Setup(1, 3, 0, 0);
        }
        return TCP_Open(u"127.0.0.1", static_cast<uint32_t>(m_peer->port()));
    }

    ScriptedPeer &peer() { return *m_peer; }

    // The registers asked for, in the order the requests arrived.
    std::vector<uint16_t> registersAsked()
    {
        std::vector<uint16_t> regs;
        for (const Bytes &r : m_peer->requests())
            regs.push_back(m_serial ? uint16_t(r[2] << 8 | r[3]) : uint16_t(r[8] << 8 | r[9]));
        return regs;
    }

private:
    // Echoes the requested register number as the one data register, so readRegister can tell its
    // own reply from one meant for another caller. A request for the gated register blocks this
    // script call until open(). The TCP reply reuses the request's transaction identifier and its
    // unit byte at offset 6.
    void answer(const Bytes &req, ScriptedPeer &p)
    {
        const uint8_t hi = m_serial ? req[2] : req[8], lo = m_serial ? req[3] : req[9];
        if (uint16_t(hi << 8 | lo) == m_gated) {
            std::unique_lock lk(m_mutex);
            m_cv.wait(lk, [&] { return m_open; });
        }
        if (m_serial)
            p.send(peer::rtu({req[0], 0x03, 0x02, hi, lo}));
        else
            p.send(peer::tcp(peer::tcpId(req), {req[6], 0x03, 0x02, hi, lo}));
    }

    uint16_t m_gated;
    bool m_serial;
    std::unique_ptr<ScriptedPeer> m_peer;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Returns 2 for the caller's own reply, -1 when the data names another register, and otherwise the
// library's result code unchanged.
int32_t readRegister(uint16_t reg)
{
    uint8_t buf[2] = {};
    const int32_t r = MODBUS_Read03(1, reg, 1, buf, sizeof buf);
    if (r == 2 && (buf[0] << 8 | buf[1]) != reg)
        return -1; // someone else's reply
    return r;
}

// The 10 s I/O time-out keeps callers held behind the gate from timing out. TearDown closes both
// transports because each test opens only one of them.
class TurnOrder : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { DLL_SetIOTimeout(10000); }
    void TearDown() override
    {
        TCP_Close();
        COM_Close();
        DLL_SetIOTimeout(100);
    }
};

} // namespace

// The parameter is the ticket both counters start from. next() mirrors the wrap of the ticket
// numbers after 30000 back to 0. Starting from 29999, the three callers get 29999, 30000 and 0,
// and both counters end at 1.
TEST_P(TurnOrder, ThreeCallersAreServedInTicketOrder)
{
    const int first = GetParam();
    GatedRelay relay(false, 1);
    ASSERT_EQ(relay.connect(), 0);
    setTurnCounters(first, first);
    auto next = [](int t) { return t + 1 > 30000 ? 0 : t + 1; };

    auto a = std::async(std::launch::async, [] { return readRegister(1); });
    // Register 1 is gated, so a's request reaches the relay and then stalls there; a keeps the
    // turn until open().
    ASSERT_TRUE(relay.peer().waitForRequests(1)); // a holds the turn
    auto b = std::async(std::launch::async, [] { return readRegister(2); });
    // Waiting for nextTicket to move shows that b has drawn its ticket before c starts, which
    // fixes the order b, c.
    ASSERT_TRUE(WaitFor([&] { return turnCounters().nextTicket == next(next(first)); }));
    auto c = std::async(std::launch::async, [] { return readRegister(3); });
    ASSERT_TRUE(WaitFor([&] { return turnCounters().nextTicket == next(next(next(first))); }));
    // nowServing has not moved, so b and c are both waiting, not inside.
    EXPECT_EQ(turnCounters().nowServing, first);

    relay.open();
    EXPECT_EQ(a.get(), 2);
    EXPECT_EQ(b.get(), 2);
    EXPECT_EQ(c.get(), 2);
    // The relay saw the requests in ticket order.
    EXPECT_EQ(relay.registersAsked(), (std::vector<uint16_t>{1, 2, 3}));
    const int last = next(next(next(first)));
    EXPECT_EQ(turnCounters().nextTicket, last);
    EXPECT_EQ(turnCounters().nowServing, last);
}

// The values cover a plain start, a wrap during the run, and a start at the highest ticket.
INSTANTIATE_TEST_SUITE_P(FromTicket, TurnOrder, ::testing::Values(0, 29999, 30000));

// After the closes the counters read 0. A call that fails for want of a link must leave them
// there, so it never draws a ticket.
TEST(TurnOrderWithoutLink, CallsTakeNoTicket)
{
    TCP_Close();
    COM_Close();
    uint8_t buf[2];
    const int32_t v = 0;
    EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), ORNI_ERR_NO_LINK);
    EXPECT_EQ(MODBUS_Write06(1, 237, &v), ORNI_ERR_NO_LINK);
    EXPECT_EQ(turnCounters().nextTicket, 0);
    EXPECT_EQ(turnCounters().nowServing, 0);
}

namespace {

// The parameter selects serial (true) or TCP (false). The 20 s time-out outlasts the test's waits,
// so the results come from the close and not from the clock.
class CloseUnderCallers : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { DLL_SetIOTimeout(20000); }
    void TearDown() override
    {
        TCP_Close();
        COM_Close();
        DLL_SetIOTimeout(100);
    }
};

} // namespace

// One caller is held inside on register 1 while two more draw tickets 1 and 2; nextTicket == 3
// shows both are queued. After the close, the serial caller inside gets -100 and the TCP one times
// out. Both waiting callers get -100, and the counters are back at 0.
TEST_P(CloseUnderCallers, EndsEachWithAFailureAndLeavesTheCountersFresh)
{
    const bool serial = GetParam();
    GatedRelay silent(serial, 1); // never answers register 1 while the test runs
    ASSERT_EQ(silent.connect(), 0);

    auto inside = std::async(std::launch::async, [] { return readRegister(1); });
    ASSERT_TRUE(silent.peer().waitForRequests(1));
    auto waiting1 = std::async(std::launch::async, [] { return readRegister(2); });
    auto waiting2 = std::async(std::launch::async, [] {
        const int32_t v = 5;
        return MODBUS_Write06(1, 3, &v);
    });
    ASSERT_TRUE(WaitFor([] { return turnCounters().nextTicket == 3; }));

    EXPECT_EQ(serial ? COM_Close() : TCP_Close(), 0);
    EXPECT_EQ(inside.get(), serial ? ORNI_ERR_NO_LINK : ORNI_ERR_TIMEOUT);
    EXPECT_EQ(waiting1.get(), ORNI_ERR_NO_LINK);
    EXPECT_EQ(waiting2.get(), ORNI_ERR_NO_LINK);
    EXPECT_EQ(turnCounters().nextTicket, 0);
    EXPECT_EQ(turnCounters().nowServing, 0);

    // The new link serves at once: nothing of the old one advanced its counters.
    GatedRelay fresh(serial);
    ASSERT_EQ(fresh.connect(), 0);
    // The first call on the new link draws ticket 0 and is served at once, which leaves both
    // counters at 1.
    EXPECT_EQ(readRegister(7), 2);
    EXPECT_EQ(turnCounters().nextTicket, 1);
    EXPECT_EQ(turnCounters().nowServing, 1);
    // Releases the script call still held on register 1.
    silent.open();
}

// Names the instances Serial and Tcp.
INSTANTIATE_TEST_SUITE_P(Link, CloseUnderCallers, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Serial" : "Tcp"; });

// Four callers read nonstop while the link is opened and closed eight times. -100 only yields
// between calls, and time-outs and not-open results are accepted. unexpected keeps the last result
// outside that set.
TEST_P(CloseUnderCallers, RepeatedReopeningUnderBusyCallersIsSafe)
{
    const bool serial = GetParam();
    DLL_SetIOTimeout(2000);
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    // RTU has no transaction identifier: a reply to a request cut short by a
    // close may still arrive after the next request and be taken for its reply.
    auto lateReplyOnRtu = [](int32_t r) { return r == -1 || r == ORNI_ERR_CRC || r == ORNI_ERR_FOREIGN; };
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&, t] {
            while (!stop) {
                const int32_t r = readRegister(static_cast<uint16_t>(10 + t));
                if (r == ORNI_ERR_NO_LINK)
                    std::this_thread::yield();
                else if (r != 2 && r != ORNI_ERR_TIMEOUT && r != ORNI_ERR_NOT_OPEN && !(serial && lateReplyOnRtu(r)))
                    unexpected = r;
            }
        });
    }
    // A pty is built once and reused in every round; it is built in the TCP run as well, where it
    // is not used. TCP gets a new relay each round.
    GatedRelay relay(true); // one serial relay for all rounds
    for (int round = 0; round < 8; ++round) {
        std::unique_ptr<GatedRelay> tcp;
        if (!serial)
            tcp = std::make_unique<GatedRelay>(false);
        GatedRelay &r = serial ? relay : *tcp;
        // Waiting for five requests more than before the open makes each round carry traffic
        // before it is closed.
        const size_t before = r.peer().requests().size();
        ASSERT_EQ(r.connect(), 0);
        ASSERT_TRUE(r.peer().waitForRequests(before + 5));
        EXPECT_EQ(serial ? COM_Close() : TCP_Close(), 0);
    }
    stop = true;
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(unexpected, 0);
}
