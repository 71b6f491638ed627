// Request frames and the reply rules, on plain bytes.
#include "Crc16Modbus.h"
#include "Frames.h"
#include "LinkState.h"
#include "ORNI415DLL.h"
#include "ScriptedPeer.h"

#include <gtest/gtest.h>

using namespace orni::link;
using peer::Bytes;

TEST(Crc16Modbus, PublishedCheckValue)
{
    const std::string check = "123456789";
    EXPECT_EQ(Crc16Modbus(reinterpret_cast<const uint8_t *>(check.data()), check.size()), 0x4B37);
}

TEST(RtuRequests, ReadAndWriteFramesOnTheWire)
{
    const RtuRequest read = makeRtuRead(1, 217, 1);
    EXPECT_EQ(Bytes(read.frame, read.frame + 8), (Bytes{0x01, 0x03, 0x00, 0xD9, 0x00, 0x01, 0x55, 0xF1}));
    // Only the low 8 bits of the slave travel; the whole value is kept for the check.
    const RtuRequest write = makeRtuWrite(0x105, 237, -2);
    EXPECT_EQ(Bytes(write.frame, write.frame + 8), peer::rtu({0x05, 0x06, 0x00, 0xED, 0xFF, 0xFE}));
    EXPECT_EQ(write.slave, 0x105u);
}

TEST(TcpRequests, ReadAndWriteFramesOnTheWire)
{
    const TcpRequest read = makeTcpRead(0x1234, 7, 100, 35);
    EXPECT_EQ(Bytes(read.frame, read.frame + 12),
              (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x07, 0x03, 0x00, 0x64, 0x00, 0x23}));
    const TcpRequest write = makeTcpWrite(1, 1, 237, 0x12345);
    EXPECT_EQ(Bytes(write.frame, write.frame + 12),
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x06, 0x00, 0xED, 0x23, 0x45}));
}

namespace {

struct RtuCase {
    const char *name;
    bool write;
    uint32_t slave;
    std::vector<Bytes> pieces; // as the port delivers them
    uint32_t bufSize;
    int32_t result; // after the last piece
    uint32_t deviceError;
};

void PrintTo(const RtuCase &c, std::ostream *os)
{
    *os << c.name;
}

Bytes readReply(int n)
{
    return peer::rtu(peer::concat({0x01, 0x03, static_cast<uint8_t>(2 * n)}, peer::registers(n)));
}

Bytes head(const Bytes &b, size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

Bytes tail(const Bytes &b, size_t from)
{
    return Bytes(b.begin() + static_cast<long>(from), b.end());
}

Bytes badCrc(Bytes b)
{
    b.back() ^= 0x01;
    return b;
}

} // namespace

class RtuReplyRules : public ::testing::TestWithParam<RtuCase> {};

TEST_P(RtuReplyRules, GiveTheResultOfTheTransaction)
{
    const RtuCase &c = GetParam();
    const RtuRequest req = c.write ? makeRtuWrite(c.slave, 200, 0x1234) : makeRtuRead(c.slave, 100, 10);
    RtuReply reply;
    uint8_t out[64] = {};
    uint32_t deviceError = 0;
    int32_t r = kNeedMore;
    for (const Bytes &piece : c.pieces) {
        if (!reply.fits(piece.size())) {
            r = ORNI_ERR_OVERFLOW;
            break;
        }
        std::copy(piece.begin(), piece.end(), reply.tail());
        reply.grow(piece.size());
        r = reply.check(req, out, c.bufSize, &deviceError);
        if (r != kNeedMore)
            break;
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(deviceError, c.deviceError);
    if (!c.write && r > 0 && r != kNeedMore) {
        EXPECT_EQ(Bytes(out, out + r), peer::registers(r / 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtuReplyRules,
    ::testing::Values(
        RtuCase{"Whole", false, 1, {readReply(10)}, 20, 20, 0},
        RtuCase{"TwoBytesThenRest", false, 1, {head(readReply(10), 2), tail(readReply(10), 2)}, 20, 20, 0},
        RtuCase{"HeaderOnlyIsIncomplete", false, 1, {head(readReply(10), 3)}, 20, kNeedMore, 0},
        RtuCase{"TrailingBytesIgnored", false, 1, {peer::concat(readReply(10), {0xAA, 0xBB})}, 20, 20, 0},
        // A read reply answers the registers asked: two bytes each, whatever else it holds.
        RtuCase{"FewerRegistersThanAsked", false, 1, {readReply(2)}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"OddByteCount", false, 1, {peer::rtu({0x01, 0x03, 0x01, 0x00})}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"NoDataForTenRegisters", false, 1, {peer::rtu({0x01, 0x03, 0x00})}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"BufferTooSmall", false, 1, {readReply(10)}, 19, ORNI_ERR_TOO_LONG, 0},
        RtuCase{"WrongCrc", false, 1, {badCrc(readReply(10))}, 20, ORNI_ERR_CRC, 0},
        RtuCase{"OtherSlaveAtThreeBytes", false, 1, {{0x02, 0x03, 0x14}}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"SlaveAbove255NeverMatches", false, 0x101, {readReply(1)}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"UnexpectedFunction", false, 1, {{0x01, 0x04, 0x02}}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"WriteFunctionToRead", false, 1, {{0x01, 0x06, 0x00}}, 20, ORNI_ERR_FOREIGN, 0},
        RtuCase{"Exception", false, 1, {peer::rtu({0x01, 0x83, 0x02})}, 20, ORNI_ERR_EXCEPTION, 2},
        RtuCase{"ExceptionWithWrongCrc", false, 1, {badCrc(peer::rtu({0x01, 0x83, 0x02}))}, 20, ORNI_ERR_CRC, 0},
        RtuCase{"WriteException", true, 1, {peer::rtu({0x01, 0x86, 0x04})}, 0, ORNI_ERR_EXCEPTION, 4},
        // An exception is the request's function with the high bit set; any other is not an answer.
        RtuCase{"ExceptionOfAnotherFunction", true, 1, {{0x01, 0xC1, 0x04}}, 0, ORNI_ERR_FOREIGN, 0},
        RtuCase{"ReadExceptionToWrite", true, 1, {{0x01, 0x83, 0x02}}, 0, ORNI_ERR_FOREIGN, 0},
        RtuCase{"WriteEcho", true, 1, {peer::rtu({0x01, 0x06, 0x00, 0xC8, 0x12, 0x34})}, 0, 1, 0},
        RtuCase{"WriteEchoOtherValue", true, 1, {peer::rtu({0x01, 0x06, 0x00, 0xC8, 0x12, 0x35})}, 0, ORNI_ERR_ECHO, 0},
        RtuCase{
            "WriteEchoOtherRegister", true, 1, {peer::rtu({0x01, 0x06, 0x00, 0xC9, 0x12, 0x34})}, 0, ORNI_ERR_ECHO, 0},
        RtuCase{"ReadFunctionToWrite", true, 1, {readReply(1)}, 0, ORNI_ERR_FOREIGN, 0},
        RtuCase{"FillingTheBufferOverflows", false, 1, {Bytes(1024, 0x01)}, 20, ORNI_ERR_OVERFLOW, 0},
        RtuCase{"FillingItInPiecesToo", false, 1, {{0x01, 0x03}, Bytes(1022, 0xFF)}, 20, ORNI_ERR_OVERFLOW, 0}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

struct TcpCase {
    const char *name;
    bool write;
    uint32_t slave;
    Bytes stream; // what the receiver collected
    uint32_t bufSize;
    int32_t result; // kNeedMore when the scan must wait for more
    uint32_t deviceError;
};

void PrintTo(const TcpCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr uint16_t kId = 0x0102;

Bytes readFrame(uint16_t id, int n, uint8_t unit = 1, uint16_t protocol = 0)
{
    return peer::tcp(id, peer::concat({unit, 0x03, static_cast<uint8_t>(2 * n)}, peer::registers(n)), protocol);
}

const Bytes kWriteEcho = peer::tcp(kId, {0x01, 0x06, 0x00, 0xC8, 0x12, 0x34});

} // namespace

class TcpReplyRules : public ::testing::TestWithParam<TcpCase> {};

TEST_P(TcpReplyRules, GiveTheResultOfTheTransaction)
{
    const TcpCase &c = GetParam();
    const TcpRequest req = c.write ? makeTcpWrite(kId, c.slave, 200, 0x1234) : makeTcpRead(kId, c.slave, 100, 10);
    uint8_t out[64] = {};
    uint32_t deviceError = 0;
    size_t offset = 0;
    int32_t r;
    do
        r = scanTcpReply(c.stream.data(), c.stream.size(), offset, req, out, c.bufSize, &deviceError);
    while (r == kSkipped);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(deviceError, c.deviceError);
    if (!c.write && r > 0 && r != kNeedMore) {
        EXPECT_EQ(Bytes(out, out + r), peer::registers(r / 2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TcpReplyRules,
    ::testing::Values(
        TcpCase{"Whole", false, 1, readFrame(kId, 10), 20, 20, 0},
        TcpCase{"SevenBytesAreNotEnough", false, 1, head(readFrame(kId, 10), 7), 20, kNeedMore, 0},
        TcpCase{"SixBytesAreNotEnough", false, 1, head(readFrame(kId, 10), 6), 20, kNeedMore, 0},
        TcpCase{"LateReplyInFrontIsSkipped", false, 1, peer::concat(readFrame(kId - 1, 3), readFrame(kId, 10)), 20, 20,
                0},
        TcpCase{"LateWriteReplyInFrontIsSkipped", true, 1,
                peer::concat(peer::tcp(kId - 1, {0x01, 0x06, 0x00, 0xC8, 0x00, 0x00}), kWriteEcho), 0, 1, 0},
        TcpCase{"ForeignProtocolIsSkipped", false, 1, peer::concat(readFrame(kId, 1, 1, 5), readFrame(kId, 10)), 20, 20,
                0},
        TcpCase{"OnlyForeignFramesWait", false, 1, readFrame(kId + 1, 10), 20, kNeedMore, 0},
        TcpCase{"OtherUnit", false, 1, head(readFrame(kId, 10, 2), 7), 20, ORNI_ERR_FOREIGN, 0},
        TcpCase{"UnitAbove255NeverMatches", false, 0x101, readFrame(kId, 10), 20, ORNI_ERR_FOREIGN, 0},
        TcpCase{"Exception", false, 1, peer::tcp(kId, {0x01, 0x83, 0x02}), 20, ORNI_ERR_EXCEPTION, 2},
        TcpCase{"WriteException", true, 1, peer::tcp(kId, {0x01, 0x86, 0x03}), 0, ORNI_ERR_EXCEPTION, 3},
        TcpCase{"BufferTooSmall", false, 1, readFrame(kId, 10), 19, ORNI_ERR_TOO_LONG, 0},
        // The function and the byte count are those of the request, as on the serial line.
        TcpCase{"FewerRegistersThanAsked", false, 1, readFrame(kId, 2), 20, ORNI_ERR_FOREIGN, 0},
        TcpCase{"ByteCountOne", false, 1, peer::tcp(kId, {0x01, 0x03, 0x01, 0x00}), 20, ORNI_ERR_FOREIGN, 0},
        TcpCase{"InputRegistersWithTheRightData", false, 1,
                peer::tcp(kId, peer::concat({0x01, 0x04, 20}, peer::registers(10))), 20, ORNI_ERR_FOREIGN, 0},
        TcpCase{"FunctionSixteenToRead", false, 1, peer::tcp(kId, {0x01, 0x10, 0x00, 0x64, 0x00, 0x0A}), 20,
                ORNI_ERR_FOREIGN, 0},
        TcpCase{"EchoedReadRequest", false, 1, peer::tcp(kId, {0x01, 0x03, 0x00, 0x64, 0x00, 0x0A}), 20,
                ORNI_ERR_FOREIGN, 0},
        TcpCase{"ExceptionOfAnotherFunction", false, 1, peer::tcp(kId, {0x01, 0x84, 0x02}), 20, ORNI_ERR_FOREIGN, 0},
        TcpCase{"WriteEcho", true, 1, kWriteEcho, 0, 1, 0},
        TcpCase{"WriteEchoOtherValue", true, 1, peer::tcp(kId, {0x01, 0x06, 0x00, 0xC8, 0x12, 0x00}), 0, ORNI_ERR_ECHO,
                0},
        TcpCase{"WriteEchoOtherFunction", true, 1, peer::tcp(kId, {0x01, 0x10, 0x00, 0xC8, 0x12, 0x34}), 0,
                ORNI_ERR_FOREIGN, 0},
        // Frames too short for what they announce are not replies; the
        // transaction goes on waiting for one.
        TcpCase{"ReadShorterThanItsCount", false, 1, peer::tcp(kId, {0x01, 0x03, 0x14, 0x00}), 20, kNeedMore, 0},
        TcpCase{"WriteShorterThanAnEcho", true, 1, peer::tcp(kId, {0x01, 0x06, 0x00, 0xC8}), 0, kNeedMore, 0},
        TcpCase{"EmptyFrame", false, 1, peer::concat(peer::tcp(kId, {}), readFrame(kId, 10)), 20, 20, 0}),
    [](const auto &info) { return std::string(info.param.name); });
