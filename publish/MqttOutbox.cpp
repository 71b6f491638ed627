#include "MqttOutbox.h"

#include <algorithm>

void MqttOutbox::push(MqttMessage m)
{
    m_queue.push_back(std::move(m));
    trim();
}

void MqttOutbox::putBack(std::vector<MqttMessage> messages)
{
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        m_queue.push_front(std::move(*it));
    trim();
}

MqttMessage MqttOutbox::take()
{
    MqttMessage m = std::move(m_queue.front());
    m_queue.pop_front();
    if (m.kind == MqttMessage::Kind::State && m_pendingDropped > 0) {
        m.payload = WithDropped(std::move(m.payload), m_pendingDropped);
        m_pendingDropped = 0;
    }
    return m;
}

void MqttOutbox::trim()
{
    while (m_queue.size() > m_limit) {
        const auto state = std::find_if(m_queue.begin(), m_queue.end(),
                                        [](const MqttMessage &m) { return m.kind == MqttMessage::Kind::State; });
        if (state != m_queue.end()) {
            m_queue.erase(state);
            ++m_pendingDropped;
            ++m_droppedStates;
        } else {
            m_queue.pop_front();
            ++m_droppedEvents;
        }
    }
}

bool MqttOutbox::hasState() const
{
    return std::any_of(m_queue.begin(), m_queue.end(),
                       [](const MqttMessage &m) { return m.kind == MqttMessage::Kind::State; });
}
