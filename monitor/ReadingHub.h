// Where a monitor's readings and events go out: the newest reading kept for
// whoever asks (a window that pulls at its own rate), and every reading and
// event handed to the subscribers in order, numbered by one EventDeriver.
//
//   class Journal : public ReadingListener { void onEvent(const RelayEvent &e) override { queue(e); } };
//   Journal j;  monitor.readings().subscribe(&j);  ...  monitor.readings().unsubscribe(&j);
//   LiveReadingPtr now = monitor.readings().latest();
//
// Listeners are called on the thread that publishes (the poll worker, or the
// window thread for a connect or a disconnect), one call at a time: they must
// return at once (queue and go) and must not call back into the hub.
#pragma once

#include "LiveReading.h"
#include "RelayEvent.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class ReadingListener {
public:
    virtual ~ReadingListener() = default;
    virtual void onReading(const LiveReadingPtr & /*reading*/) {}
    virtual void onEvent(const RelayEvent & /*event*/) {}
};

class ReadingHub {
public:
    ReadingHub();

    void subscribe(ReadingListener *listener);
    // After it returns, the listener is called no more.
    void unsubscribe(ReadingListener *listener);

    // Numbers the reading, keeps it as the newest and hands it and the events
    // it makes to the listeners.
    void publish(LiveReading reading);
    void publishLink(const LinkEvent &event);
    // An event from elsewhere (a parameter write), numbered in this stream.
    void publishEvent(RelayEvent event);

    // The newest reading: a blank, disconnected one before the first.
    LiveReadingPtr latest() const;
    uint64_t readingCount() const;

private:
    void deliver(const LiveReadingPtr *reading, const std::vector<RelayEvent> &events);

    std::mutex m_publishMutex; // one publication at a time, listeners in order
    std::vector<ReadingListener *> m_listeners;
    EventDeriver m_deriver;
    uint64_t m_seq = 0;

    mutable std::mutex m_latestMutex;
    LiveReadingPtr m_latest;
};
