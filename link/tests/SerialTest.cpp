// Serial port and RTU transactions over a pseudo-terminal with a scripted relay.
#include "LinkTesting.h"
#include "ORNI415DLL.h"
#include "ScriptedPeer.h"
#include "TransactionCase.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

using peer::Bytes;
using peer::ScriptedPeer;

namespace {

constexpr uint32_t kPatient = 3000; // ms; long enough for a loaded machine

Bytes readReply(uint8_t slave, int n)
{
    return peer::rtu(peer::concat({slave, 0x03, static_cast<uint8_t>(2 * n)}, peer::registers(n)));
}

// Answers every request with the given bytes, in the given pieces.
ScriptedPeer::Script replyInPieces(std::vector<Bytes> pieces, int pauseMs = 30)
{
    return [pieces, pauseMs](const Bytes &, ScriptedPeer &p) {
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                p.pause(pauseMs);
            p.send(pieces[i]);
        }
    };
}

std::vector<Bytes> split(const Bytes &b, long at)
{
    return {Bytes(b.begin(), b.begin() + at), Bytes(b.begin() + at, b.end())};
}

ScriptedPeer::Script reply(Bytes b)
{
    return replyInPieces({std::move(b)});
}

// Repeats a write request, with its value replaced when asked to.
ScriptedPeer::Script echo(int valueDelta = 0)
{
    return [valueDelta](const Bytes &req, ScriptedPeer &p) {
        Bytes b(req.begin(), req.begin() + 6);
        b[5] = static_cast<uint8_t>(b[5] + valueDelta);
        p.send(peer::rtu(b));
    };
}

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        relay = ScriptedPeer::pty(nullptr);
        DLL_SetIOTimeout(kPatient);
        ASSERT_EQ(COM_Open(relay->widePath()), 0);
        ASSERT_EQ(COM_Setup(0, 3, 0, 0), 0);
    }
    void TearDown() override
    {
        COM_Close();
        TCP_Close();
        DLL_SetIOTimeout(100);
    }

    std::unique_ptr<ScriptedPeer> relay;
};

using Case = TransactionCase;

class SerialTransaction : public SerialLink, public ::testing::WithParamInterface<Case> {};

} // namespace

TEST_P(SerialTransaction, EndsWithItsResult)
{
    RunTransactionCase(GetParam(), *relay);
    EXPECT_EQ(COM_IsOpen(), 1) << "no failure closes the port";
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialTransaction,
                         ::testing::
                             Values(
                                 Case{"Whole", reply(readReply(1, 10)), false, 20, kPatient, 20, 0},
                                 Case{"TwoBytesThenRest", replyInPieces(split(readReply(1, 10), 2)), false, 20,
                                      kPatient, 20, 0},
                                 Case{"ByteByByte",
                                      [](const Bytes &, ScriptedPeer &p) {
                                          for (uint8_t b : readReply(1, 10)) {
                                              p.send({b});
                                              p.pause(5);
                                          }
                                      },
                                      false, 20, kPatient, 20, 0},
                                 // The data are the registers asked for, two bytes each, or no answer.
                                 Case{"FewerRegistersThanAsked", reply(readReply(1, 3)), false, 20, kPatient,
                                      ORNI_ERR_FOREIGN, 0},
                                 Case{"InputRegistersInstead",
                                      reply(peer::rtu(peer::concat({0x01, 0x04, 20}, peer::registers(10)))), false, 20,
                                      kPatient, ORNI_ERR_FOREIGN, 0},
                                 Case{
                                     "WrongCrc",
                                     [](const Bytes &, ScriptedPeer &p) {
                                         Bytes b = readReply(1, 10);
                                         b[b.size() - 2] ^= 0xFF;
                                         p.send(b);
                                     },
                                     false, 20, kPatient, ORNI_ERR_CRC, 0},
                                 Case{"OtherSlave", reply(readReply(2, 10)), false, 20, kPatient, ORNI_ERR_FOREIGN, 0},
                                 Case{"Exception", reply(peer::rtu({0x01, 0x83, 0x02})), false, 20, kPatient,
                                      ORNI_ERR_EXCEPTION, 2},
                                 Case{"BufferTooSmall", reply(readReply(1, 10)), false, 19, kPatient, ORNI_ERR_TOO_LONG,
                                      0},
                                 Case{"BufferJustLargeEnough", reply(readReply(1, 10)), false, 20, kPatient, 20, 0},
                                 Case{"Silence", nullptr, false, 20, 100, ORNI_ERR_TIMEOUT, 0},
                                 Case{"SilenceWithNoTimeAtAll", nullptr, false, 20, 0, ORNI_ERR_TIMEOUT, 0},
                                 Case{"WriteConfirmed", echo(), true, 0, kPatient, 1, 0},
                                 Case{"WriteEchoOfOtherValue", echo(1), true, 0, kPatient, ORNI_ERR_ECHO, 0},
                                 Case{"WriteException", reply(peer::rtu({0x01, 0x86, 0x04})), true, 0, kPatient,
                                      ORNI_ERR_EXCEPTION, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SerialLink, SendsTheRequestFramesOnTheWire)
{
    relay->setScript(reply(readReply(1, 1)));
    uint8_t buf[2];
    EXPECT_EQ(MODBUS_Read03(1, dll_nVerDevAdr, 1, buf, sizeof buf), 2);
    relay->setScript(echo());
    const int32_t value = 0x7FFF0102; // only the low 16 bits travel
    EXPECT_EQ(MODBUS_Write06(0x301, 237, &value), ORNI_ERR_FOREIGN) << "slave above 255 never matches";
    EXPECT_EQ(value, 0x7FFF0102);
    ASSERT_TRUE(relay->waitForRequests(2));
    EXPECT_EQ(relay->requests()[0], (Bytes{0x01, 0x03, 0x00, 0xD9, 0x00, 0x01, 0x55, 0xF1}));
    EXPECT_EQ(relay->requests()[1], peer::rtu({0x01, 0x06, 0x00, 0xED, 0x01, 0x02}));
}

TEST_F(SerialLink, LateReplyOfAnEarlierRequestIsDiscarded)
{
    DLL_SetIOTimeout(50);
    relay->setScript([](const Bytes &, ScriptedPeer &p) {
        p.pause(300);
        p.send(readReply(1, 1));
    });
    uint8_t buf[20];
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), ORNI_ERR_TIMEOUT);
    ASSERT_TRUE(relay->waitForAnswers(1));
    // Wait until the late reply sits in the port's input queue.
    for (int i = 0, queued = 0; i < 1000 && queued == 0; ++i) {
        ioctl(relay->slaveFd(), FIONREAD, &queued);
        if (queued == 0)
            relay->pause(5);
    }
    relay->setScript(reply(readReply(1, 10)));
    DLL_SetIOTimeout(kPatient);
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), 20);
}

// The line hangs up while a reply is awaited: the port can no longer say
// what it holds, and the transaction ends at once instead of at its time-out.
TEST_F(SerialLink, HungUpLineEndsTheTransaction)
{
    relay->setScript([](const Bytes &, ScriptedPeer &p) { p.hangUp(); });
    uint8_t buf[20];
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), ORNI_ERR_NO_LINK);
    EXPECT_EQ(COM_IsOpen(), 1) << "no failure closes the port";
}

TEST_F(SerialLink, DeviceErrorBelongsToTheLatestTransaction)
{
    relay->setScript(reply(peer::rtu({0x01, 0x83, 0x02})));
    uint8_t buf[20];
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), ORNI_ERR_EXCEPTION);
    EXPECT_EQ(MODBUS_GetDeviceError(), 2u);
    relay->setScript(reply(readReply(1, 10)));
    EXPECT_EQ(MODBUS_Read03(1, 100, 10, buf, sizeof buf), 20);
    EXPECT_EQ(MODBUS_GetDeviceError(), 0u);
}

TEST_F(SerialLink, PortIsHeldExclusivelyUntilClosed)
{
    const int other = ::open(relay->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other >= 0) { // refused outright when not root: the terminal is exclusive
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        int excl = 0;
        if (ioctl(other, TIOCGEXCL, &excl) == 0) {
            EXPECT_EQ(excl, 1);
        }
        ::close(other);
    }
    EXPECT_EQ(COM_Close(), 0);
    EXPECT_EQ(COM_IsOpen(), 0);
    const int after = ::open(relay->path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(after, 0);
    EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
    int excl = 1;
    ASSERT_EQ(ioctl(after, TIOCGEXCL, &excl), 0);
    EXPECT_EQ(excl, 0);
    // Someone else holding the port now makes the open fail.
    EXPECT_EQ(COM_Open(relay->widePath()), ORNI_ERR_PORT);
    EXPECT_EQ(COM_IsOpen(), 0);
    ::close(after);
    EXPECT_EQ(COM_Open(relay->widePath()), 0);
}

TEST_F(SerialLink, ParitySetUpWorksOnAPseudoTerminalRunAfterRun)
{
    // A pty holds no parity: the set-up must still succeed every time, also
    // after the port was closed and opened again, as on a real port.
    for (int run = 0; run < 3; ++run) {
        for (uint32_t parity : {2u, 1u, 2u, 0u, 2u}) {
            EXPECT_EQ(COM_Setup(1, 3, parity, 0), 0) << "run " << run << ", parity " << parity;
            struct termios t {};
            ASSERT_TRUE(orni::link::testing::lastRequestedTermios(&t));
            EXPECT_EQ(t.c_cflag & (PARENB | PARODD), parity == 0 ? 0u : parity == 1 ? PARENB | PARODD : PARENB);
        }
        COM_Close();
        ASSERT_EQ(COM_Open(relay->widePath()), 0);
    }
}

TEST_F(SerialLink, SetupNeedsAnOpenPort)
{
    EXPECT_EQ(COM_Setup(1, 3, 2, 0), 0);
    EXPECT_EQ(COM_Close(), 0);
    EXPECT_EQ(COM_Setup(0, 3, 0, 0), ORNI_ERR_PORT);
}

namespace {

struct NameCase {
    const char *name;
    std::u16string port;
    int32_t result;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortNames : public ::testing::TestWithParam<NameCase> {
protected:
    void TearDown() override { COM_Close(); }
};

} // namespace

TEST_P(PortNames, OpenResult)
{
    // A port held before is closed by every open that gets past the missing-name check.
    auto relay = ScriptedPeer::pty(nullptr);
    ASSERT_EQ(COM_Open(relay->widePath()), 0);
    const NameCase &c = GetParam();
    EXPECT_EQ(COM_Open(c.port.c_str()), c.result);
    EXPECT_EQ(COM_IsOpen(), c.result == 0 ? 1 : 0);
    uint8_t buf[2];
    if (c.result != 0) {
        EXPECT_EQ(MODBUS_Read03(1, 217, 1, buf, sizeof buf), ORNI_ERR_NO_LINK);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortNames,
                         ::testing::Values(NameCase{"Missing", u"ttyNoSuchPort99", ORNI_ERR_PORT},
                                           NameCase{"MissingPath", u"/dev/no/such/port", ORNI_ERR_PORT},
                                           NameCase{"NotATerminal", u"null", ORNI_ERR_PORT},
                                           NameCase{"Empty", u"", ORNI_ERR_PORT},
                                           NameCase{"LongestAccepted", std::u16string(249, u'x'), ORNI_ERR_PORT},
                                           NameCase{"TooLong", std::u16string(250, u'x'), ORNI_ERR_TOO_LONG},
                                           NameCase{"LookedUpUnderDev", u"ptmx", 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SerialOpen, CarriesBytesUnchangedEvenBeforeSetup)
{
    auto relay = ScriptedPeer::pty(reply(peer::rtu({0x01, 0x03, 0x04, 0x0D, 0x0A, 0x7F, 0x03})), true);
    DLL_SetIOTimeout(kPatient);
    ASSERT_EQ(COM_Open(relay->widePath()), 0);
    uint8_t buf[4] = {};
    EXPECT_EQ(MODBUS_Read03(1, 100, 2, buf, sizeof buf), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x0D, 0x0A, 0x7F, 0x03}));
    ASSERT_TRUE(relay->waitForRequests(1));
    EXPECT_EQ(relay->requests()[0], peer::rtu({0x01, 0x03, 0x00, 0x64, 0x00, 0x02}));
    COM_Close();
    DLL_SetIOTimeout(100);
}

TEST(SerialOpen, WithoutANameHoldsOnToTheCurrentPort)
{
    auto relay = ScriptedPeer::pty(nullptr);
    ASSERT_EQ(COM_Open(relay->widePath()), 0);
    EXPECT_EQ(COM_Open(nullptr), ORNI_ERR_PORT);
    EXPECT_EQ(COM_IsOpen(), 1);
    EXPECT_EQ(COM_Close(), 0);
    EXPECT_EQ(COM_Close(), 0) << "closing nothing is fine";
}

namespace {

struct LineCase {
    const char *name;
    uint32_t baud, data, parity, stop;
    speed_t speed;
    tcflag_t size;
    tcflag_t parityBits;
    bool twoStop;
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineSettings : public ::testing::TestWithParam<LineCase> {
protected:
    void TearDown() override { COM_Close(); }
};

} // namespace

TEST_P(LineSettings, AreWhatThePortIsAskedFor)
{
    const LineCase &c = GetParam();
    auto relay = ScriptedPeer::pty(nullptr);
    ASSERT_EQ(COM_Open(relay->widePath()), 0);
    ASSERT_EQ(COM_Setup(c.baud, c.data, c.parity, c.stop), 0);
    struct termios t {};
    ASSERT_TRUE(orni::link::testing::lastRequestedTermios(&t));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parityBits);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
    // Raw, no flow control, reads return at once with what is queued.
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | INPCK | ISTRIP | ICRNL | IGNCR | INLCR), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSettings,
                         ::testing::Values(LineCase{"Default", 0, 3, 0, 0, B9600, CS8, 0, false},
                                           LineCase{"Fast8E1", 1, 3, 2, 0, B19200, CS8, PARENB, false},
                                           LineCase{"Seven0dd2", 0, 2, 1, 2, B9600, CS7, PARENB | PARODD, true},
                                           LineCase{"SixBitsOneAndAHalf", 1, 1, 0, 1, B19200, CS6, 0, true},
                                           LineCase{"FiveBits", 0, 0, 0, 0, B9600, CS5, 0, false},
                                           LineCase{"OutOfRangeIndexes", 7, 9, 9, 9, B9600, CS8, 0, true}),
                         [](const auto &info) { return std::string(info.param.name); });
