#include "EventQueue.h"

EventQueue::EventQueue(size_t capacity, Handler handle)
    : m_capacity(capacity == 0 ? 1 : capacity), m_handle(std::move(handle)), m_thread([this] { run(); })
{
}

EventQueue::~EventQueue()
{
    stop();
}

void EventQueue::onEvent(const RelayEvent &event)
{
    push(event);
}

void EventQueue::push(const RelayEvent &event)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        if (m_queue.size() >= m_capacity) {
            m_queue.pop_front();
            ++m_dropped;
        }
        m_queue.push_back(event);
    }
    m_cv.notify_one();
}

void EventQueue::stop(std::chrono::milliseconds bound)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            m_deadline = std::chrono::steady_clock::now() + bound;
        }
    }
    m_cv.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

uint64_t EventQueue::handled() const
{
    std::lock_guard lock(m_mutex);
    return m_handled;
}

void EventQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty() || (m_stopping && std::chrono::steady_clock::now() >= m_deadline))
            return;
        RelayEvent e = std::move(m_queue.front());
        m_queue.pop_front();
        const uint64_t dropped = m_dropped;
        m_dropped = 0;
        lock.unlock();
        m_handle(e, dropped);
        lock.lock();
        ++m_handled;
    }
}
