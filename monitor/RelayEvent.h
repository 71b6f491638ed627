// Things that happen to a relay and its link, as values: derived from the
// readings of successive passes (alarms, the motor, trips) and told by the
// connection (connected, lost, restored...). One stream per relay, numbered.
//
//   EventDeriver d;
//   for (const RelayEvent &e : d.onReading(reading)) journal.append(e);
//   for (const RelayEvent &e : d.onLink(linkEvent)) ...
#pragma once

#include "LiveReading.h"

#include <cstdint>
#include <string>
#include <vector>

enum class EventKind {
    Alarm,
    AlarmCleared,
    LinkLost,
    LinkRestored,
    MotorStarted,
    MotorStopped,
    Trip,
    FirmwareChanged,
    Connected,
    Disconnected,
    IdentifyFailed,
    ParamsWritten,
};

// "alarm", "alarm-cleared", "link-lost", "link-restored", "motor-started",
// "motor-stopped", "trip", "firmware-changed", "connected", "disconnected",
// "identify-failed", "params-written".
const char *EventKindName(EventKind kind);
// The kind named so; false when no kind has that name.
bool EventKindFromName(const std::string &name, EventKind &kind);

struct RelayEvent {
    EventKind kind = EventKind::Connected;
    uint64_t seq = 0;   // rises by one per event of a relay
    int64_t timeMs = 0; // system clock, ms since the epoch
    int address = 0;
    // alarm, alarm-cleared, trip: the alarm row
    int n = -1;
    std::string code, name, value;
    // link-lost: the last good read; link-restored: the outage from the last
    // good read to the first good one after it
    int64_t lastGoodMs = 0;
    int64_t startMs = 0;
    int64_t lengthMs = 0;
    // firmware-changed
    int from = 0, to = 0;
    // identify-failed and others: what the connection said
    std::string text;
    // Further members of the event's JSON object, already written
    // ("rows":[...],"backup":"...","confirmed":true for params-written).
    std::string detailJson;
};

// A link event as the connection tells it, before numbering.
struct LinkEvent {
    EventKind kind =
        EventKind::Connected; // Connected, Disconnected, LinkLost, LinkRestored, IdentifyFailed, FirmwareChanged
    int64_t timeMs = 0;
    int address = 0;
    int64_t lastGoodMs = 0; // LinkLost, LinkRestored
    int from = 0, to = 0;   // FirmwareChanged
    std::string text;
};

// "ОРНИ адрес 1: Максимальный ток фазы 12.50 А": one line a person reads.
std::string EventText(const RelayEvent &e);

// Turns readings and link events into numbered events. Not thread-safe: one
// caller at a time (ReadingHub serialises).
class EventDeriver {
public:
    // An alarm and a motor stop this close together make a trip.
    static constexpr int64_t kTripWindowMs = 2000;

    std::vector<RelayEvent> onReading(const LiveReading &r);
    std::vector<RelayEvent> onLink(const LinkEvent &e);
    uint64_t lastSeq() const { return m_seq; }
    // Numbers an event made elsewhere in this stream.
    uint64_t nextSeq() { return ++m_seq; }

private:
    RelayEvent make(EventKind kind, int64_t timeMs, int address);
    void checkTrip(std::vector<RelayEvent> &out, int64_t nowMs, int address);

    uint64_t m_seq = 0;
    bool m_haveAlarms = false;
    std::vector<AlarmRow> m_alarms;
    int m_motor = -1; // -1 unknown, 0 stopped, 1 running
    // The newest alarm that appeared and the last motor stop, for trips.
    AlarmRow m_tripAlarm;
    int64_t m_alarmAtMs = 0;
    int64_t m_stopAtMs = 0;
    bool m_tripTold = true;
};
