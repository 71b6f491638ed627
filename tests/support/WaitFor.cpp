#include "WaitFor.h"

#include <mutex>
#include <thread>

namespace {

std::mutex idleMutex;
std::function<void()> idleStep;
std::thread::id idleThread;

std::function<void()> IdleStepHere()
{
    std::lock_guard lock(idleMutex);
    return idleThread == std::this_thread::get_id() ? idleStep : std::function<void()>{};
}

} // namespace

void SetWaitForIdle(std::function<void()> idle)
{
    std::lock_guard lock(idleMutex);
    idleStep = std::move(idle);
    idleThread = std::this_thread::get_id();
}

bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::function<void()> idle = IdleStepHere();
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (idle)
            idle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
