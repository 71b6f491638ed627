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

// Calls of reportFrame under way, counted before the observer is looked at.
// A record no longer published can only be in use by a call counted here, so
// once the count has been 0 it is free to delete.
std::atomic<int> g_observerCalls{0};
// Guards the swap of the observer and the retired records. Held only for a
// few steps, never while waiting or calling a callback, so a callback may take
// it (by replacing the observer) while another thread replaces it too.
std::mutex g_observerSetMutex;
// The record whose callback this thread is running, if any.
thread_local const void *t_runningObserver = nullptr;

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

namespace {

// Records replaced while a callback ran, which the replacer could not wait
// for. Never destroyed at exit, where a callback on another thread may still
// read one.
std::vector<const FrameObserver *> &retired()
{
    static auto *r = new std::vector<const FrameObserver *>;
    return *r;
}
std::atomic<size_t> g_retiredCount{0};
std::atomic<int> g_liveRecords{0};

const FrameObserver *newRecord(ORNI415DLL_FRAME_OBSERVER callback, void *user)
{
    if (!callback)
        return nullptr;
    const FrameObserver *o = new FrameObserver{callback, user};
    ++g_liveRecords;
    return o;
}

void deleteRecord(const FrameObserver *o)
{
    if (!o)
        return;
    delete o;
    --g_liveRecords;
}

// Under g_observerSetMutex: deletes the retired records that no call can be
// running, keeping `keep` (the one the calling thread runs). `othersIdle`:
// no call but the caller's own is under way.
void pruneRetiredLocked(const void *keep, bool othersIdle)
{
    if (!othersIdle)
        return;
    auto &r = retired();
    std::erase_if(r, [&](const FrameObserver *o) {
        if (o == keep)
            return false;
        deleteRecord(o);
        return true;
    });
    g_retiredCount.store(r.size());
}

} // namespace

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
        const void *outer = t_runningObserver;
        t_runningObserver = o;
        try {
            o->callback(o->user, direction, bytes, uint32_t(length), timeUs, result);
        } catch (...) {
        }
        t_runningObserver = outer;
    }
    // The last call out deletes what callbacks replaced while it ran.
    if (g_observerCalls.fetch_sub(1) == 1 && g_retiredCount.load() != 0) {
        try {
            std::lock_guard lk(g_observerSetMutex);
            pruneRetiredLocked(t_runningObserver, g_observerCalls.load() == 0);
        } catch (...) {
        }
    }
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

int liveObserverRecords()
{
    return g_liveRecords.load();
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
        const FrameObserver *next = newRecord(observer, user);
        const FrameObserver *previous;
        std::vector<const FrameObserver *> replaced;
        {
            std::lock_guard lk(g_observerSetMutex);
            previous = g_frameObserver.exchange(next);
            if (t_runningObserver) {
                // From inside a callback: waiting would wait for itself, and for
                // callbacks on other threads that may be doing the same. The
                // record goes aside and is deleted as soon as no call can be
                // running it, so a callback that keeps replacing itself holds
                // one old record at most.
                if (previous)
                    retired().push_back(previous);
                pruneRetiredLocked(t_runningObserver, g_observerCalls.load() == 1);
                g_retiredCount.store(retired().size());
                return;
            }
            replaced.swap(retired());
            g_retiredCount.store(0);
        }
        // Without the lock: a callback under way may replace the observer too.
        while (g_observerCalls.load() != 0)
            std::this_thread::yield();
        deleteRecord(previous);
        for (const FrameObserver *o : replaced)
            deleteRecord(o);
    } catch (...) {
    }
}

} // extern "C"
