// TCP transport and Modbus TCP transactions with a scripted loopback relay.
#include "ORNI415DLL.h"
#include "ScriptedPeer.h"
#include "TransactionCase.h"

#include <gtest/gtest.h>

using peer::Bytes;
using peer::ScriptedPeer;

namespace {

constexpr uint32_t kPatient = 3000; // ms; long enough for a loaded machine

Bytes readReply(uint16_t id, int n, uint8_t unit = 1, uint16_t protocol = 0)
{
    return peer::tcp(id, peer::concat({unit, 0x03, static_cast<uint8_t>(2 * n)}, peer::registers(n)), protocol);
}

// Builds the reply from the request's identifier.
using Reply = std::function<std::vector<Bytes>(uint16_t id, const Bytes &request)>;

ScriptedPeer::Script answer(Reply make, int pauseMs = 30)
{
    return [make, pauseMs](const Bytes &req, ScriptedPeer &p) {
        const std::vector<Bytes> pieces = make(peer::tcpId(req), req);
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                p.pause(pauseMs);
            p.send(pieces[i]);
        }
    };
}

Bytes echoOf(uint16_t id, const Bytes &req, int valueDelta = 0)
{
    Bytes pdu(req.begin() + 6, req.end());
    pdu.back() = static_cast<uint8_t>(pdu.back() + valueDelta);
    return peer::tcp(id, pdu);
}

class TcpLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        relay = ScriptedPeer::tcp(nullptr);
        DLL_SetIOTimeout(kPatient);
        ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(relay->port())), 0);
        EXPECT_EQ(TCP_IsOpen(), 1);
    }
    void TearDown() override
    {
        TCP_Close();
        COM_Close();
        DLL_SetIOTimeout(100);
    }

    std::unique_ptr<ScriptedPeer> relay;
};

using Case = TransactionCase;

class TcpTransaction : public TcpLink, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(TcpTransaction, EndsWithItsResult)
{
    RunTransactionCase(GetParam(), *relay);
    EXPECT_EQ(TCP_IsOpen(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpTransaction,
    ::testing::Values(
        Case{"Whole", answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 10)}; }), false,
             20, kPatient, 20, 0},
        Case{"SevenBytesThenRest", answer([](uint16_t id, const Bytes &) {
                 const Bytes b = readReply(id, 10);
                 return std::vector<Bytes>{Bytes(b.begin(), b.begin() + 7), Bytes(b.begin() + 7, b.end())};
             }),
             false, 20, kPatient, 20, 0},
        Case{"LateReplyInFront", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{readReply(static_cast<uint16_t>(id - 1), 3), readReply(id, 10)};
             }),
             false, 20, kPatient, 20, 0},
        Case{"LateWriteReplyInFront", answer([](uint16_t id, const Bytes &req) {
                 return std::vector<Bytes>{echoOf(static_cast<uint16_t>(id - 1), req, 7), echoOf(id, req)};
             }),
             true, 0, kPatient, 1, 0},
        Case{"ForeignProtocolSkipped", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{peer::concat(readReply(id, 2, 1, 1), readReply(id, 10))};
             }),
             false, 20, kPatient, 20, 0},
        Case{"Exception", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{peer::tcp(id, {0x01, 0x83, 0x02})};
             }),
             false, 20, kPatient, ORNI_ERR_EXCEPTION, 2},
        Case{"OtherUnit", answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 10, 9)}; }),
             false, 20, kPatient, ORNI_ERR_FOREIGN, 0},
        // A hostile or confused peer: a reply of the right length that answers
        // some other request is refused, as the serial line refuses it.
        Case{"InputRegistersInstead", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{peer::tcp(id, peer::concat({0x01, 0x04, 20}, peer::registers(10)))};
             }),
             false, 20, kPatient, ORNI_ERR_FOREIGN, 0},
        Case{"ByteCountOne", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{peer::tcp(id, {0x01, 0x03, 0x01, 0x07})};
             }),
             false, 20, kPatient, ORNI_ERR_FOREIGN, 0},
        Case{"EchoedRequest", answer([](uint16_t id, const Bytes &req) { return std::vector<Bytes>{echoOf(id, req)}; }),
             false, 20, kPatient, ORNI_ERR_FOREIGN, 0},
        Case{"FunctionSixteen", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{peer::tcp(id, {0x01, 0x10, 0x00, 0x64, 0x00, 0x0A})};
             }),
             false, 20, kPatient, ORNI_ERR_FOREIGN, 0},
        Case{"BufferTooSmall", answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 10)}; }),
             false, 19, kPatient, ORNI_ERR_TOO_LONG, 0},
        Case{"WriteConfirmed",
             answer([](uint16_t id, const Bytes &req) { return std::vector<Bytes>{echoOf(id, req)}; }), true, 0,
             kPatient, 1, 0},
        Case{"WriteEchoOfOtherValue",
             answer([](uint16_t id, const Bytes &req) { return std::vector<Bytes>{echoOf(id, req, 1)}; }), true, 0,
             kPatient, ORNI_ERR_ECHO, 0},
        Case{"Silence", nullptr, false, 20, 100, ORNI_ERR_TIMEOUT, 0},
        Case{"ReplyBeyondAFullBufferIsLost", answer([](uint16_t id, const Bytes &) {
                 Bytes junk(994, 0);
                 junk[0] = 1;
                 return std::vector<Bytes>{
                     peer::concat(peer::tcp(static_cast<uint16_t>(id + 1), junk), readReply(id, 10))};
             }),
             false, 20, 300, ORNI_ERR_TIMEOUT, 0},
        Case{"OnlyALateReply", answer([](uint16_t id, const Bytes &) {
                 return std::vector<Bytes>{readReply(static_cast<uint16_t>(id - 1), 10)};
             }),
             false, 20, 200, ORNI_ERR_TIMEOUT, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TcpLink, RequestsCarryConsecutiveIdentifiersAcrossReopening)
{
    relay->setScript(answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 1)}; }));
    uint8_t buf[2];
    ASSERT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), 2);
    const int32_t value = -1;
    relay->setScript(answer([](uint16_t id, const Bytes &req) { return std::vector<Bytes>{echoOf(id, req)}; }));
    ASSERT_EQ(MODBUS_Write06(0x102, 237, &value), ORNI_ERR_FOREIGN) << "unit above 255 never matches";
    ASSERT_TRUE(relay->waitForRequests(2));
    const auto first = relay->requests();
    const uint16_t id = peer::tcpId(first[0]);
    EXPECT_EQ(first[0], (Bytes{uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 6, 0x01, 0x03, 0x00, 0xD9, 0x00, 0x01}));
    const uint16_t next = static_cast<uint16_t>(id + 1);
    EXPECT_EQ(first[1], (Bytes{uint8_t(next >> 8), uint8_t(next), 0, 0, 0, 6, 0x02, 0x06, 0x00, 0xED, 0xFF, 0xFF}));

    EXPECT_EQ(TCP_Close(), 0);
    auto again = ScriptedPeer::tcp(nullptr);
    ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(again->port())), 0);
    DLL_SetIOTimeout(0);
    EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), ORNI_ERR_TIMEOUT);
    ASSERT_TRUE(again->waitForRequests(1));
    EXPECT_EQ(peer::tcpId(again->requests()[0]), static_cast<uint16_t>(id + 2));
}

TEST_F(TcpLink, PeerClosingEndsInASendFailureThatClosesTheLink)
{
    relay->setScript([](const Bytes &, ScriptedPeer &p) { p.hangUp(); });
    DLL_SetIOTimeout(50);
    uint8_t buf[20];
    int32_t r = 0;
    int timeouts = 0;
    for (int i = 0; i < 200; ++i) {
        const auto start = std::chrono::steady_clock::now();
        r = MODBUS_Read03(1, 100, 10, buf, sizeof buf);
        if (r != ORNI_ERR_TIMEOUT)
            break;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
            << "a relay that hung up is waited for like a silent one";
        ++timeouts;
    }
    EXPECT_GE(timeouts, 1);
    EXPECT_EQ(r, ORNI_ERR_NOT_OPEN);
    EXPECT_EQ(TCP_IsOpen(), 0);
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), ORNI_ERR_NO_LINK);
}

TEST_F(TcpLink, DeviceErrorBelongsToTheLatestTransaction)
{
    relay->setScript(answer([](uint16_t id, const Bytes &) {
        return std::vector<Bytes>{peer::tcp(id, {1, 0x83, 2})};
    }));
    uint8_t buf[20];
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), ORNI_ERR_EXCEPTION);
    EXPECT_EQ(MODBUS_GetDeviceError(), 2u);
    relay->setScript(answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 10)}; }));
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), 20);
    EXPECT_EQ(MODBUS_GetDeviceError(), 0u);
}

TEST_F(TcpLink, OpenWithoutAHostKeepsTheCurrentLink)
{
    EXPECT_EQ(TCP_Open(nullptr, 502), ORNI_ERR_SOCKET);
    EXPECT_EQ(TCP_IsOpen(), 1);
    relay->setScript(answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 1)}; }));
    uint8_t buf[2];
    EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), 2);
}

TEST_F(TcpLink, SerialCloseUnbindsTheTcpTransactionsButKeepsTheSocket)
{
    auto serial = ScriptedPeer::pty(nullptr);
    ASSERT_EQ(TCP_Close(), 0);
    relay = ScriptedPeer::tcp(nullptr);
    ASSERT_EQ(COM_Open(serial->widePath()), 0);
    ASSERT_EQ(COM_Setup(0, 3, 0, 0), 0);
    ASSERT_EQ(TCP_Open(u"127.0.0.1", static_cast<uint32_t>(relay->port())), 0);
    relay->setScript(answer([](uint16_t id, const Bytes &) { return std::vector<Bytes>{readReply(id, 1)}; }));
    uint8_t buf[2];
    EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), 2) << "the link opened last serves";
    EXPECT_EQ(serial->requests().size(), 0u);

    EXPECT_EQ(COM_Close(), 0);
    EXPECT_EQ(TCP_IsOpen(), 1);
    EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), ORNI_ERR_NO_LINK);
    const int32_t v = 1;
    EXPECT_EQ(MODBUS_Write06(1, 237, &v), ORNI_ERR_NO_LINK);
}

namespace {

struct OpenCase {
    const char *name;
    const char16_t *host;
    bool listening;
    int32_t result;
    int socketHeld;
};

void PrintTo(const OpenCase &c, std::ostream *os)
{
    *os << c.name;
}

class TcpOpen : public ::testing::TestWithParam<OpenCase> {
protected:
    void TearDown() override { TCP_Close(); }
};

} // namespace

TEST_P(TcpOpen, Result)
{
    const OpenCase &c = GetParam();
    DLL_SetIOTimeout(kPatient);
    uint32_t port = 0;
    std::unique_ptr<ScriptedPeer> relay;
    if (c.listening) {
        relay = ScriptedPeer::tcp(nullptr);
        port = static_cast<uint32_t>(relay->port());
    } else {
        // A port that was just free: connecting is refused.
        port = static_cast<uint32_t>(ScriptedPeer::tcp(nullptr)->port());
    }
    EXPECT_EQ(TCP_Open(c.host, port | 0x10000u * c.listening), c.result) << "only the low 16 bits are the port";
    EXPECT_EQ(TCP_IsOpen(), c.socketHeld);
    uint8_t buf[2];
    if (c.result != 0) {
        EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), ORNI_ERR_NO_LINK);
    }
    EXPECT_EQ(TCP_Close(), 0);
    EXPECT_EQ(TCP_IsOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpOpen,
                         ::testing::Values(OpenCase{"Loopback", u"127.0.0.1", true, 0, 1},
                                           OpenCase{"NoHost", nullptr, true, ORNI_ERR_SOCKET, 0},
                                           OpenCase{"NameIsNotLookedUp", u"localhost", true, ORNI_ERR_CONNECT, 1},
                                           OpenCase{"EmptyHost", u"", true, ORNI_ERR_CONNECT, 1},
                                           OpenCase{"NotAscii", u"127.0.0.\u0661", true, ORNI_ERR_CONNECT, 1},
                                           OpenCase{"Refused", u"127.0.0.1", false, ORNI_ERR_CONNECT, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TcpClose, ClosingNothingIsFine)
{
    EXPECT_EQ(TCP_Close(), 0);
    EXPECT_EQ(TCP_IsOpen(), 0);
}

TEST(TcpAtExit, ProcessEndsCleanlyWhileATransactionWaits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto relay = ScriptedPeer::tcp(nullptr);
            DLL_SetIOTimeout(20000);
            if (TCP_Open(u"127.0.0.1", static_cast<uint32_t>(relay->port())) != 0)
                std::_Exit(3);
            std::thread([] {
                uint8_t buf[2];
                MODBUS_Read03(1, 217, 1, buf, sizeof buf);
            }).detach();
            std::thread([] {
                uint8_t buf[2];
                MODBUS_Read03(1, 218, 1, buf, sizeof buf);
            }).detach();
            if (!relay->waitForRequests(1))
                std::_Exit(4);
            relay.release(); // its thread keeps running until the process ends
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
