// The publisher's bounded buffer while the broker is away or slow: messages
// in the order they were made. Beyond the bound the oldest state message
// goes first (events are dropped only when no state is left to drop), and
// the next state taken carries how many states were dropped before it.
//
//   MqttOutbox box(10000);
//   box.push(state);  box.push(event);
//   while (connected && !box.empty()) send(box.take());   // a state may gain "dropped": n
//   box.putBack(unacknowledged);                           // after a lost connection, in order
#pragma once

#include "MqttMessages.h"

#include <cstdint>
#include <deque>
#include <vector>

class MqttOutbox {
public:
    explicit MqttOutbox(size_t limit) : m_limit(limit < 1 ? 1 : limit) {}

    void push(MqttMessage m);
    // Messages handed out but not acknowledged, oldest first, to go out first again.
    void putBack(std::vector<MqttMessage> messages);
    bool empty() const { return m_queue.empty(); }
    size_t size() const { return m_queue.size(); }
    MqttMessage take();
    // Whether a state message waits.
    bool hasState() const;

    uint64_t droppedStates() const { return m_droppedStates; }
    uint64_t droppedEvents() const { return m_droppedEvents; }

private:
    void trim();

    size_t m_limit;
    std::deque<MqttMessage> m_queue;
    uint64_t m_pendingDropped = 0; // states dropped since the last state taken
    uint64_t m_droppedStates = 0, m_droppedEvents = 0;
};
