// Modbus request building and reply checking, apart from any port or socket
// so that every rule can be tested on plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orni::link {

constexpr size_t kReceiveBufferSize = 1024;

struct RtuRequest {
    uint32_t slave = 0; // compared whole with the reply's address byte
    bool write = false;
    uint8_t frame[8] = {};
};

RtuRequest makeRtuRead(uint32_t slave, uint32_t firstReg, uint32_t count);
RtuRequest makeRtuWrite(uint32_t slave, uint32_t reg, int32_t value);

// The reply as it is assembled from the port.
class RtuReply {
public:
    void clear() { m_count = 0; }
    // false when `more` bytes would fill the buffer
    bool fits(size_t more) const { return m_count + more < kReceiveBufferSize; }
    uint8_t *tail() { return m_bytes + m_count; }
    size_t room() const { return kReceiveBufferSize - m_count; }
    const uint8_t *data() const { return m_bytes; }
    void grow(size_t n) { m_count += n; }
    size_t size() const { return m_count; }

    // kNeedMore while the reply is incomplete, else the transaction's result.
    // Copies a read's data to out; sets *deviceError for an exception.
    int32_t check(const RtuRequest &req, uint8_t *out, uint32_t outSize, uint32_t *deviceError) const;

private:
    uint8_t m_bytes[kReceiveBufferSize] = {};
    size_t m_count = 0;
};

struct TcpRequest {
    uint32_t slave = 0;
    bool write = false;
    uint8_t frame[12] = {};
};

TcpRequest makeTcpRead(uint16_t transactionId, uint32_t slave, uint32_t firstReg, uint32_t count);
TcpRequest makeTcpWrite(uint16_t transactionId, uint32_t slave, uint32_t reg, int32_t value);

// Looks at the frame that starts at `offset` of the received stream. Returns
// kNeedMore, kSkipped (offset moved past a frame that is not the reply) or
// the transaction's result.
int32_t scanTcpReply(const uint8_t *rx, size_t count, size_t &offset, const TcpRequest &req, uint8_t *out,
                     uint32_t outSize, uint32_t *deviceError);

// What a frame observer is shown of a TCP reply: the frame taken at `offset`
// when `whole`, else (after a time-out) what had come of the frame there. Late
// replies passed over before it are not shown.
struct TcpReplySeen {
    uint8_t bytes[kReceiveBufferSize];
    size_t size = 0;

    void take(const uint8_t *rx, size_t count, size_t offset, bool whole);
};

} // namespace orni::link
