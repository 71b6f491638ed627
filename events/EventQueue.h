// Events handed from the poll worker to a thread of their own, which does the
// slow part (a file, a process) without ever holding up the poll.
//
//   EventQueue q(1000, [&](const RelayEvent &e, uint64_t dropped) { journal.append(e); });
//   monitor.readings().subscribe(&q);  ...  q.stop();  // the queue is worked off first, bounded
#pragma once

#include "ReadingHub.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class EventQueue : public ReadingListener {
public:
    // `handle` runs on the queue's thread, one event at a time, in order;
    // `dropped` is how many events were dropped (the oldest first) since the
    // event handled before this one, when more than `capacity` waited.
    using Handler = std::function<void(const RelayEvent &event, uint64_t dropped)>;
    EventQueue(size_t capacity, Handler handle);
    ~EventQueue() override; // stop(5 s)

    void onEvent(const RelayEvent &event) override;
    // Hands an event over from any thread.
    void push(const RelayEvent &event);
    // Works off what waits, at most `bound`, then ends the thread.
    void stop(std::chrono::milliseconds bound = std::chrono::seconds(5));
    // Events handled so far (for tests and waits).
    uint64_t handled() const;

private:
    void run();

    const size_t m_capacity;
    Handler m_handle;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<RelayEvent> m_queue;
    uint64_t m_dropped = 0;
    uint64_t m_handled = 0;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_deadline{};
    std::thread m_thread;
};
