// Termination signals for a long-running command, taken by a thread of our
// own with sigtimedwait, so that no work is done inside a signal handler.
//
//     SignalMask mask;                 // first, before any other thread starts
//     ... start the threads ...        // they inherit the blocked signals
//     SignalThread watch(mask, [&](int) { stop(); });
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and every thread
// it starts afterwards); restores the old mask when it goes.
class SignalMask {
public:
    SignalMask()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~SignalMask() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalMask(const SignalMask &) = delete;
    SignalMask &operator=(const SignalMask &) = delete;
    const sigset_t &set() const { return m_set; }

private:
    sigset_t m_set;
    sigset_t m_old;
};

// Waits for the masked signals and calls `onSignal` on its own thread for
// each one. Stops (within 100 ms) when it goes.
class SignalThread {
public:
    SignalThread(const SignalMask &mask, std::function<void(int)> onSignal)
        : m_set(mask.set()), m_onSignal(std::move(onSignal)), m_thread([this] { run(); })
    {
    }
    ~SignalThread()
    {
        m_done = true;
        m_thread.join();
    }
    SignalThread(const SignalThread &) = delete;
    SignalThread &operator=(const SignalThread &) = delete;

private:
    void run()
    {
        while (!m_done.load()) {
            timespec step{0, 100 * 1000 * 1000};
            const int sig = sigtimedwait(&m_set, nullptr, &step);
            if (sig > 0)
                m_onSignal(sig);
        }
    }

    sigset_t m_set;
    std::function<void(int)> m_onSignal;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
