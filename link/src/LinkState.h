// Process-wide link state shared by the two transports: the turn order, the
// bound transport and the few words every transaction touches.
#pragma once

#include "ORNI415DLL.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace orni::link {

// The turn counters run through 0..kTicketMax and wrap together.
constexpr int kTicketMax = 30000;

// Internal results that never reach a caller.
constexpr int32_t kNeedMore = 1000;  // the reply is not complete yet
constexpr int32_t kSkipped = 1001;   // a frame that is not ours was passed over
constexpr int32_t kCloseLink = 1002; // the link broke; close it, then report "not open"

class Transport {
public:
    virtual ~Transport() = default;
    virtual int32_t read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize) = 0;
    virtual int32_t write06(uint32_t slave, uint32_t reg, int32_t value) = 0;
    // Runs outside the turn when a transaction returned kCloseLink.
    virtual void closeAfterFailure() {}
};

// Serialises opens, set-ups and closes among themselves. A transaction never
// takes it, so a close may wait for the transaction it interrupts.
std::mutex &controlMutex();

// Makes t the transport that serves MODBUS_Read03 and MODBUS_Write06.
void bindTransport(std::shared_ptr<Transport> t);
// Unbinds whatever is bound, resets both counters and ends every wait for a
// turn taken on the link being closed: those callers return "no link".
void unbindAndReset();

uint32_t ioTimeout();

struct FrameObserver;
extern std::atomic<const FrameObserver *> g_frameObserver;

// Whether DLL_SetFrameObserver has a callback in place: the one load a
// transaction pays when none is. Tested once per transaction, so that a
// request reported is always followed by its reply.
inline bool observingFrames()
{
    return g_frameObserver.load(std::memory_order_relaxed) != nullptr;
}
// The observer's clock: monotonic microseconds.
uint64_t frameTime();
// Hands one frame to the callback if one is still set; a reply is stamped
// now, a request with the time it began to leave (taken before sending), so
// that the round trip holds the whole exchange.
void reportFrame(int32_t direction, const uint8_t *bytes, size_t length, int32_t result, uint64_t timeUs = frameTime());

// Awaits the reply to a request that has just left. When an observer was set
// as the exchange began (`observed`, the request stamped `sentAt`), it is
// shown the request, then the reply as replySeen() gives it: both or neither.
template <class Await, class ReplySeen>
int32_t awaitReported(bool observed, uint64_t sentAt, const uint8_t *request, size_t size, Await &&await,
                      ReplySeen &&replySeen)
{
    if (!observed)
        return await();
    reportFrame(ORNI_FRAME_REQUEST, request, size, 0, sentAt);
    const int32_t r = await();
    const auto [bytes, length] = replySeen();
    reportFrame(ORNI_FRAME_REPLY, bytes, length, r);
    return r;
}

void setDeviceError(uint32_t code);
// Increases the Modbus TCP transaction identifier and returns the new value.
uint16_t nextTransactionId();

} // namespace orni::link
