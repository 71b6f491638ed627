#include "RecorderClock.h"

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

class SystemClock final : public RecorderClock {
public:
    LocalDateTime now() override
    {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    }

    void sleepSeconds(int seconds, WakeSignal &wake, const std::function<bool()> &done) override
    {
        wake.waitFor(std::chrono::seconds(seconds), done);
    }
};

} // namespace

RecorderClock &SystemRecorderClock()
{
    static SystemClock clock;
    return clock;
}
