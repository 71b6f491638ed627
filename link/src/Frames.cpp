#include "Frames.h"

#include "Crc16Modbus.h"
#include "LinkState.h"
#include "ORNI415DLL.h"

#include <algorithm>
#include <cstring>

namespace orni::link {

namespace {

void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

RtuRequest makeRtu(uint32_t slave, bool write, uint8_t function, uint32_t a, uint32_t b)
{
    RtuRequest r;
    r.slave = slave;
    r.write = write;
    r.frame[0] = static_cast<uint8_t>(slave);
    r.frame[1] = function;
    put16(r.frame + 2, a);
    put16(r.frame + 4, b);
    const uint16_t crc = Crc16Modbus(r.frame, 6);
    r.frame[6] = static_cast<uint8_t>(crc);
    r.frame[7] = static_cast<uint8_t>(crc >> 8);
    return r;
}

TcpRequest makeTcp(uint16_t id, uint32_t slave, bool write, uint8_t function, uint32_t a, uint32_t b)
{
    TcpRequest r;
    r.slave = slave;
    r.write = write;
    put16(r.frame, id);
    put16(r.frame + 2, 0);
    put16(r.frame + 4, 6);
    r.frame[6] = static_cast<uint8_t>(slave);
    r.frame[7] = function;
    put16(r.frame + 8, a);
    put16(r.frame + 10, b);
    return r;
}

// What a reply's function byte says about the request it answers: the
// request's own function, its exception form, or neither.
enum class Answered { Normally, WithException, Not };

Answered answeredBy(uint8_t asked, uint8_t function)
{
    if (function == asked)
        return Answered::Normally;
    return function == (asked | 0x80) ? Answered::WithException : Answered::Not;
}

// A read reply carries two bytes for every register asked, no more, no less:
// anything else answers some other request. `request` starts at its slave.
bool countAsAsked(const uint8_t *request, size_t n)
{
    return n == 2 * size_t{get16(request + 4)};
}

} // namespace

RtuRequest makeRtuRead(uint32_t slave, uint32_t firstReg, uint32_t count)
{
    return makeRtu(slave, false, 0x03, firstReg, count);
}

RtuRequest makeRtuWrite(uint32_t slave, uint32_t reg, int32_t value)
{
    return makeRtu(slave, true, 0x06, reg, static_cast<uint32_t>(value));
}

int32_t RtuReply::check(const RtuRequest &req, uint8_t *out, uint32_t outSize, uint32_t *deviceError) const
{
    if (m_count < 3)
        return kNeedMore;
    if (m_bytes[0] != req.slave)
        return ORNI_ERR_FOREIGN;
    const uint8_t function = m_bytes[1];
    const Answered answered = answeredBy(req.frame[1], function);
    size_t expected;
    if (answered == Answered::Normally)
        expected = req.write ? 8 : size_t{m_bytes[2]} + 5;
    else if (answered == Answered::WithException)
        expected = 5;
    else
        return ORNI_ERR_FOREIGN;
    if (m_count < expected)
        return kNeedMore;

    const uint16_t crc = Crc16Modbus(m_bytes, expected - 2);
    const uint16_t sent = static_cast<uint16_t>(m_bytes[expected - 2] | m_bytes[expected - 1] << 8);
    if (crc != sent)
        return ORNI_ERR_CRC;
    if (answered == Answered::WithException) {
        *deviceError = m_bytes[2];
        return ORNI_ERR_EXCEPTION;
    }
    if (!req.write) {
        const uint32_t n = m_bytes[2];
        if (!countAsAsked(req.frame, n))
            return ORNI_ERR_FOREIGN;
        if (n > outSize)
            return ORNI_ERR_TOO_LONG;
        if (n > 0)
            std::memcpy(out, m_bytes + 3, n);
        return static_cast<int32_t>(n);
    }
    return std::memcmp(m_bytes + 2, req.frame + 2, 4) == 0 ? 1 : ORNI_ERR_ECHO;
}

TcpRequest makeTcpRead(uint16_t transactionId, uint32_t slave, uint32_t firstReg, uint32_t count)
{
    return makeTcp(transactionId, slave, false, 0x03, firstReg, count);
}

TcpRequest makeTcpWrite(uint16_t transactionId, uint32_t slave, uint32_t reg, int32_t value)
{
    return makeTcp(transactionId, slave, true, 0x06, reg, static_cast<uint32_t>(value));
}

int32_t scanTcpReply(const uint8_t *rx, size_t count, size_t &offset, const TcpRequest &req, uint8_t *out,
                     uint32_t outSize, uint32_t *deviceError)
{
    if (count < offset + 7)
        return kNeedMore;
    const uint8_t *f = rx + offset;
    const size_t length = get16(f + 4);
    // A frame too short to hold a unit and a function cannot be a reply.
    if (get16(f) != get16(req.frame) || get16(f + 2) != 0 || length < 2) {
        offset += 6 + length;
        return kSkipped;
    }
    if (f[6] != req.slave)
        return ORNI_ERR_FOREIGN;
    if (count < offset + 6 + length)
        return kNeedMore;

    // Everything read below lies inside the frame; a frame whose length cannot
    // hold what its function announces is passed over like a foreign one.
    const Answered answered = answeredBy(req.frame[7], f[7]);
    if (answered == Answered::Not)
        return ORNI_ERR_FOREIGN;
    if (answered == Answered::WithException) {
        if (length < 3) {
            offset += 6 + length;
            return kSkipped;
        }
        *deviceError = f[8];
        return ORNI_ERR_EXCEPTION;
    }
    if (!req.write) {
        const size_t n = length >= 3 ? f[8] : 0;
        if (length < 3 || length < 3 + n) {
            offset += 6 + length;
            return kSkipped;
        }
        if (!countAsAsked(req.frame + 6, n))
            return ORNI_ERR_FOREIGN;
        if (n > outSize)
            return ORNI_ERR_TOO_LONG;
        if (n > 0)
            std::memcpy(out, f + 9, n);
        return static_cast<int32_t>(n);
    }
    if (length < 6) {
        offset += 6 + length;
        return kSkipped;
    }
    return std::memcmp(f + 7, req.frame + 7, 5) == 0 ? 1 : ORNI_ERR_ECHO;
}

void TcpReplySeen::take(const uint8_t *rx, size_t count, size_t offset, bool whole)
{
    size = 0;
    if (offset >= count)
        return;
    size_t end = count;
    if (whole && count - offset >= 6)
        end = std::min(count, offset + 6 + get16(rx + offset + 4));
    size = end - offset;
    std::copy(rx + offset, rx + end, bytes);
}

} // namespace orni::link
