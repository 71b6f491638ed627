#include "RecorderClock.h"

#include <algorithm>
#include <ctime>

void WakeSignal::notify()
{
    // Taking the lock orders the caller's state change before the waiter's
    // next check of it.
    {
        std::lock_guard lock(m_mutex);
    }
    m_cv.notify_all();
}

bool WakeSignal::waitFor(std::chrono::milliseconds d, const std::function<bool()> &done)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, d, done);
}

namespace {

timespec RealTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

class SystemClock final : public RecorderClock {
public:
    LocalDateTime now() override
    {
        const std::time_t t = RealTime().tv_sec;
        std::tm tm{};
        localtime_r(&t, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int64_t(t)};
    }

    void sleepSeconds(int seconds, WakeSignal &wake, const std::function<bool()> &done) override
    {
        wake.waitFor(std::chrono::seconds(seconds), done);
    }

    void sleepUntil(int64_t epochSecond, WakeSignal &wake, const std::function<bool()> &done) override
    {
        using namespace std::chrono;
        const int64_t began = RealTime().tv_sec;
        for (;;) {
            const timespec ts = RealTime();
            if (ts.tv_sec >= epochSecond || ts.tv_sec < began)
                return;
            const auto left = seconds(epochSecond - ts.tv_sec) - nanoseconds(ts.tv_nsec);
            // In steps of at most a second, so that a clock set meanwhile is followed.
            if (wake.waitFor(std::min<milliseconds>(ceil<milliseconds>(left), seconds(1)), done))
                return;
        }
    }
};

} // namespace

RecorderClock &SystemRecorderClock()
{
    static SystemClock clock;
    return clock;
}
