#include "LinkState.h"

#include "ORNI415DLL.h"
#include "LinkTesting.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

namespace orni::link {
namespace {

struct TurnOrder {
    std::mutex m;
    std::condition_variable turn;
    int nextTicket = 0;
    int nowServing = 0;
    // Bumped by every close; a turn taken on an older link is void.
    uint64_t generation = 0;
    std::shared_ptr<Transport> bound;
};

// Never destroyed: a thread still inside a transaction when the process
// exits must not find its turn order torn down under it.
TurnOrder &turns()
{
    static TurnOrder *t = new TurnOrder;
    return *t;
}

std::atomic<uint32_t> g_ioTimeout{100};
std::atomic<uint32_t> g_userFlag{0};
std::atomic<uint32_t> g_deviceError{0};
std::atomic<uint16_t> g_transactionId{0};

// Calls of reportFrame under way: a caller that replaces the observer waits
// for them, so that the callback it replaced is not running when it returns.
std::atomic<int> g_observerCalls{0};
std::mutex g_observerSetMutex;
thread_local bool t_inObserver = false;

int following(int counter)
{
    return counter + 1 > kTicketMax ? 0 : counter + 1;
}

template <class Call>
int32_t runInTurn(Call &&call)
{
    TurnOrder &t = turns();
    std::unique_lock lk(t.m);
    if (!t.bound)
        return ORNI_ERR_NO_LINK;
    const int ticket = t.nextTicket;
    t.nextTicket = following(t.nextTicket);
    const uint64_t generation = t.generation;
    t.turn.wait(lk, [&] { return t.generation != generation || t.nowServing == ticket; });
    if (t.generation != generation || !t.bound)
        return ORNI_ERR_NO_LINK;
    std::shared_ptr<Transport> transport = t.bound;
    lk.unlock();

    int32_t result;
    try {
        result = call(*transport);
    } catch (...) {
        result = ORNI_ERR_NO_LINK;
    }
    if (result == kCloseLink) {
        transport->closeAfterFailure();
        result = ORNI_ERR_NOT_OPEN;
    }

    lk.lock();
    if (t.generation == generation) {
        t.nowServing = following(t.nowServing);
        lk.unlock();
        t.turn.notify_all();
    }
    return result;
}

} // namespace

struct FrameObserver {
    ORNI415DLL_FRAME_OBSERVER callback;
    void *user;
};

std::atomic<const FrameObserver *> g_frameObserver{nullptr};
// Records replaced from inside a callback; never freed, and never destroyed at
// exit, where a callback on another thread may still read one.
std::vector<const FrameObserver *> *const g_retiredObservers = new std::vector<const FrameObserver *>;

uint64_t frameTime()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void reportFrame(int32_t direction, const uint8_t *bytes, size_t length, int32_t result, uint64_t timeUs)
{
    // Counted before the observer is looked at: a setter that swapped it either
    // sees this call under way or this call sees the new observer.
    g_observerCalls.fetch_add(1);
    if (const FrameObserver *o = g_frameObserver.load()) {
        t_inObserver = true;
        try {
            o->callback(o->user, direction, bytes, uint32_t(length), timeUs, result);
        } catch (...) {
        }
        t_inObserver = false;
    }
    g_observerCalls.fetch_sub(1);
}

std::mutex &controlMutex()
{
    static std::mutex m;
    return m;
}

void bindTransport(std::shared_ptr<Transport> transport)
{
    TurnOrder &t = turns();
    std::lock_guard lk(t.m);
    t.bound = std::move(transport);
}

void unbindAndReset()
{
    TurnOrder &t = turns();
    {
        std::lock_guard lk(t.m);
        t.bound.reset();
        t.nextTicket = 0;
        t.nowServing = 0;
        ++t.generation;
    }
    t.turn.notify_all();
}

uint32_t ioTimeout()
{
    return g_ioTimeout.load();
}

void setDeviceError(uint32_t code)
{
    g_deviceError.store(code);
}

uint16_t nextTransactionId()
{
    return static_cast<uint16_t>(g_transactionId.fetch_add(1) + 1);
}

namespace testing {

void setTurnCounters(int nextTicket, int nowServing)
{
    TurnOrder &t = turns();
    {
        std::lock_guard lk(t.m);
        t.nextTicket = nextTicket;
        t.nowServing = nowServing;
    }
    t.turn.notify_all();
}

TurnCounters turnCounters()
{
    TurnOrder &t = turns();
    std::lock_guard lk(t.m);
    return {t.nextTicket, t.nowServing};
}

} // namespace testing
} // namespace orni::link

using namespace orni::link;

extern "C" {

int32_t MODBUS_Read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize)
{
    try {
        if (!buf)
            bufSize = 0;
        return runInTurn([&](Transport &tr) { return tr.read03(slave, firstReg, count, buf, bufSize); });
    } catch (...) {
        return ORNI_ERR_NO_LINK;
    }
}

int32_t MODBUS_Write06(uint32_t slave, uint32_t reg, const int32_t *value)
{
    try {
        if (!value)
            return ORNI_ERR_NO_LINK;
        const int32_t v = *value;
        return runInTurn([&](Transport &tr) { return tr.write06(slave, reg, v); });
    } catch (...) {
        return ORNI_ERR_NO_LINK;
    }
}

uint32_t MODBUS_GetDeviceError(void)
{
    return g_deviceError.load();
}

void DLL_SetIOTimeout(uint32_t ms)
{
    g_ioTimeout.store(ms);
}

void DLL_SetUserFlag(uint32_t value)
{
    g_userFlag.store(value);
}

uint32_t DLL_GetUserFlag(void)
{
    return g_userFlag.load();
}

void DLL_SetFrameObserver(ORNI415DLL_FRAME_OBSERVER observer, void *user)
{
    try {
        std::lock_guard lk(g_observerSetMutex);
        const FrameObserver *next = observer ? new FrameObserver{observer, user} : nullptr;
        const FrameObserver *previous = g_frameObserver.exchange(next);
        // Called from inside a callback, against the header's word: waiting
        // would wait for itself, so the old record is kept for the process's
        // lifetime instead of being freed under a running callback.
        if (t_inObserver) {
            if (previous)
                g_retiredObservers->push_back(previous);
            return;
        }
        while (g_observerCalls.load() != 0)
            std::this_thread::yield();
        delete previous;
    } catch (...) {
    }
}

} // extern "C"
