// A clock the test moves by hand, for the link watchdog (MonitorTiming::clock):
// six silent seconds pass at a call instead of in a wait.
//
//   ManualClock clock;
//   timing.clock = clock.fn();
//   clock.advance(6s);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class ManualClock {
public:
    std::function<int64_t()> fn() const
    {
        return [ms = m_ms] { return ms->load(); };
    }
    void advance(std::chrono::milliseconds by) { m_ms->fetch_add(by.count()); }

private:
    std::shared_ptr<std::atomic<int64_t>> m_ms = std::make_shared<std::atomic<int64_t>>(1'000'000'000);
};
