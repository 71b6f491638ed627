#include "ReadingHub.h"

#include <algorithm>

ReadingHub::ReadingHub() : m_latest(std::make_shared<const LiveReading>()) {}

void ReadingHub::subscribe(ReadingListener *listener)
{
    std::lock_guard lock(m_publishMutex);
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void ReadingHub::unsubscribe(ReadingListener *listener)
{
    std::lock_guard lock(m_publishMutex);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

void ReadingHub::deliver(const LiveReadingPtr *reading, const std::vector<RelayEvent> &events)
{
    for (ReadingListener *l : m_listeners) {
        if (reading)
            l->onReading(*reading);
        for (const RelayEvent &e : events)
            l->onEvent(e);
    }
}

void ReadingHub::publish(LiveReading reading)
{
    std::lock_guard lock(m_publishMutex);
    reading.seq = ++m_seq;
    const std::vector<RelayEvent> events = m_deriver.onReading(reading);
    auto ptr = std::make_shared<const LiveReading>(std::move(reading));
    {
        std::lock_guard latest(m_latestMutex);
        m_latest = ptr;
    }
    const LiveReadingPtr shared = ptr;
    deliver(&shared, events);
}

void ReadingHub::publishLink(const LinkEvent &event)
{
    std::lock_guard lock(m_publishMutex);
    deliver(nullptr, m_deriver.onLink(event));
}

void ReadingHub::publishEvent(RelayEvent event)
{
    std::lock_guard lock(m_publishMutex);
    event.seq = m_deriver.nextSeq();
    deliver(nullptr, {event});
}

LiveReadingPtr ReadingHub::latest() const
{
    std::lock_guard lock(m_latestMutex);
    return m_latest;
}

uint64_t ReadingHub::readingCount() const
{
    std::lock_guard lock(m_latestMutex);
    return m_latest->seq;
}
