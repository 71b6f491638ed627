#include "RelayEvent.h"

#include "Format.h"
#include "Reconnect.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace {

// The list's row of a lost link is the panel's own, not the relay's: the
// link events tell it.
constexpr int kLinkLostAlarm = 16;

struct KindName {
    EventKind kind;
    const char *name;
};
constexpr std::array<KindName, 12> kKindNames{{
    {EventKind::Alarm, "alarm"},
    {EventKind::AlarmCleared, "alarm-cleared"},
    {EventKind::LinkLost, "link-lost"},
    {EventKind::LinkRestored, "link-restored"},
    {EventKind::MotorStarted, "motor-started"},
    {EventKind::MotorStopped, "motor-stopped"},
    {EventKind::Trip, "trip"},
    {EventKind::FirmwareChanged, "firmware-changed"},
    {EventKind::Connected, "connected"},
    {EventKind::Disconnected, "disconnected"},
    {EventKind::IdentifyFailed, "identify-failed"},
    {EventKind::ParamsWritten, "params-written"},
}};

bool hasCode(const std::vector<AlarmRow> &rows, int code)
{
    return std::any_of(rows.begin(), rows.end(), [&](const AlarmRow &r) { return r.code == code; });
}

std::string alarmWords(const RelayEvent &e)
{
    // An alarm without a value register shows "Нет" in its value column.
    if (e.value.empty() || e.value == "Нет")
        return e.name;
    return e.name + " " + e.value;
}

} // namespace

const char *EventKindName(EventKind kind)
{
    for (const KindName &k : kKindNames)
        if (k.kind == kind)
            return k.name;
    return "";
}

bool EventKindFromName(const std::string &name, EventKind &kind)
{
    for (const KindName &k : kKindNames)
        if (name == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

std::string EventText(const RelayEvent &e)
{
    std::string who = "ОРНИ адрес " + FormatInt(e.address) + ": ";
    switch (e.kind) {
    case EventKind::Alarm: return who + alarmWords(e);
    case EventKind::AlarmCleared: return who + "авария снята: " + e.name;
    case EventKind::LinkLost: return who + "нет связи";
    case EventKind::LinkRestored:
        return who + "связь восстановлена через " + DurationText(std::chrono::milliseconds(e.lengthMs));
    case EventKind::MotorStarted: return who + "двигатель запущен";
    case EventKind::MotorStopped: return who + "двигатель остановлен";
    case EventKind::Trip: return who + "аварийное отключение: " + alarmWords(e);
    case EventKind::FirmwareChanged:
        return who + "версия прошивки изменилась: было " + FormatInt(e.from) + ", стало " + FormatInt(e.to);
    case EventKind::Connected: return who + "подключен";
    case EventKind::Disconnected: return who + "отключен";
    case EventKind::IdentifyFailed: return who + (e.text.empty() ? "ошибка идентификации устройства" : e.text);
    case EventKind::ParamsWritten: return who + "параметры записаны";
    }
    return who;
}

RelayEvent EventDeriver::make(EventKind kind, int64_t timeMs, int address)
{
    RelayEvent e;
    e.kind = kind;
    e.seq = ++m_seq;
    e.timeMs = timeMs;
    e.address = address;
    return e;
}

void EventDeriver::checkTrip(std::vector<RelayEvent> &out, int64_t nowMs, int address)
{
    if (m_tripTold || m_alarmAtMs == 0 || m_stopAtMs == 0)
        return;
    const int64_t apart = m_alarmAtMs > m_stopAtMs ? m_alarmAtMs - m_stopAtMs : m_stopAtMs - m_alarmAtMs;
    if (apart > kTripWindowMs)
        return;
    RelayEvent e = make(EventKind::Trip, nowMs, address);
    e.n = m_tripAlarm.code;
    e.code = m_tripAlarm.codeText;
    e.name = m_tripAlarm.name;
    e.value = m_tripAlarm.value;
    out.push_back(std::move(e));
    m_tripTold = true;
}

std::vector<RelayEvent> EventDeriver::onReading(const LiveReading &r)
{
    std::vector<RelayEvent> out;
    // Values of a pass that did not read the relay say nothing new; the
    // comparison waits for the next live pass.
    if (!r.connected || !r.linkUp)
        return out;

    if (r.stateKnown) {
        std::vector<AlarmRow> now;
        for (const AlarmRow &row : r.alarms)
            if (row.code != kLinkLostAlarm && !hasCode(now, row.code))
                now.push_back(row);
        // Oldest first, so that several alarms of one pass keep their order.
        for (auto it = now.rbegin(); it != now.rend(); ++it) {
            if (m_haveAlarms && hasCode(m_alarms, it->code))
                continue;
            RelayEvent e = make(EventKind::Alarm, r.wallMs, r.address);
            e.n = it->code;
            e.code = it->codeText;
            e.name = it->name;
            e.value = it->value;
            out.push_back(std::move(e));
            m_tripAlarm = *it;
            m_alarmAtMs = r.wallMs;
            m_tripTold = false;
        }
        for (const AlarmRow &old : m_alarms) {
            if (hasCode(now, old.code))
                continue;
            RelayEvent e = make(EventKind::AlarmCleared, r.wallMs, r.address);
            e.n = old.code;
            e.code = old.codeText;
            e.name = old.name;
            e.value = old.value;
            out.push_back(std::move(e));
        }
        m_alarms = std::move(now);
        m_haveAlarms = true;

        const int motor = r.motorRunning() ? 1 : 0;
        if (m_motor >= 0 && motor != m_motor) {
            out.push_back(make(motor ? EventKind::MotorStarted : EventKind::MotorStopped, r.wallMs, r.address));
            if (!motor) {
                m_stopAtMs = r.wallMs;
                // A stop long after the alarm is no trip of that alarm.
                if (m_alarmAtMs != 0 && r.wallMs - m_alarmAtMs > kTripWindowMs)
                    m_tripTold = true;
            }
        }
        m_motor = motor;
        checkTrip(out, r.wallMs, r.address);
    }
    return out;
}

std::vector<RelayEvent> EventDeriver::onLink(const LinkEvent &l)
{
    std::vector<RelayEvent> out;
    RelayEvent e = make(l.kind, l.timeMs, l.address);
    e.text = l.text;
    switch (l.kind) {
    case EventKind::LinkLost: e.lastGoodMs = l.lastGoodMs; break;
    case EventKind::LinkRestored:
        e.startMs = l.lastGoodMs != 0 ? l.lastGoodMs : l.timeMs;
        e.lengthMs = std::max<int64_t>(0, l.timeMs - e.startMs);
        break;
    case EventKind::FirmwareChanged:
        e.from = l.from;
        e.to = l.to;
        break;
    default: break;
    }
    if (l.kind == EventKind::Connected) {
        // A new connection: what the relay shows at once is news again, and
        // the motor's state is learnt before any change of it is told.
        m_haveAlarms = true;
        m_alarms.clear();
        m_motor = -1;
        m_alarmAtMs = m_stopAtMs = 0;
        m_tripTold = true;
    }
    out.push_back(std::move(e));
    return out;
}
