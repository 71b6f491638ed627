// Waiting for what another thread, a process or the event loop makes true:
// bounded polling, never a fixed sleep.
//
//   ASSERT_TRUE(WaitFor([&] { return monitor.passCount() > 2; }));
//   ASSERT_TRUE(WaitFor([&] { return boxes.count() > 0; }, 30s));
#pragma once

#include <chrono>
#include <functional>

// Polls `cond` until it holds (true) or `bound` passes (false). The bound is
// generous: a loaded two-core machine must never make a working test fail.
// Between checks the thread sleeps briefly; on the thread that set an idle
// step (the widget-test main sets the event loop) that step runs first, so
// queued calls and timers are delivered while waiting.
bool WaitFor(const std::function<bool()> &cond, std::chrono::milliseconds bound = std::chrono::seconds(20));

// Sets the step WaitFor runs between checks when called on this thread.
void SetWaitForIdle(std::function<void()> idle);
