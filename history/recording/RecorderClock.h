// Local time and interval waits for the recorder, replaceable so that tests
// can cross midnight without waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

struct LocalDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    // The same moment in whole seconds since 1970 (UTC): what tells a second
    // read twice or one passed over, where local time repeats an hour when
    // summer time ends.
    int64_t epochSecond = 0;
};

// A wake-up call between the threads that change the recorder's state and
// the recorder waiting for it.
class WakeSignal {
public:
    void notify();
    // Waits up to `d` for `done()`; true when it came true. `done` is checked
    // with the signal's lock held, so state changes followed by notify() are
    // never missed.
    bool waitFor(std::chrono::milliseconds d, const std::function<bool()> &done);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

class RecorderClock {
public:
    virtual ~RecorderClock() = default;
    virtual LocalDateTime now() = 0;
    // Lets `seconds` of this clock's time pass, or less when `done()` comes
    // true first; `wake` is notified whenever it may have.
    virtual void sleepSeconds(int seconds, WakeSignal &wake, const std::function<bool()> &done) = 0;
    // Waits until this clock reads `epochSecond` or later, or less when
    // `done()` comes true first or the clock is set back (reads earlier than
    // when the wait began); `wake` is notified whenever `done` may have
    // changed.
    virtual void sleepUntil(int64_t epochSecond, WakeSignal &wake, const std::function<bool()> &done) = 0;
};

// The local wall-clock time of the machine (honours TZ), read from the
// precise real-time clock: time() reads a coarse copy that lags a few
// milliseconds behind it, so that a wait timed to a second's start could
// still read the second before.
RecorderClock &SystemRecorderClock();
