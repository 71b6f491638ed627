// What the broker publisher sends, as topics and payloads: the relay's
// status word, its state (one JSON object), its events, and the Home
// Assistant discovery records. Pure functions over LiveReading/RelayEvent.
//
//   MqttTopics t = MakeMqttTopics("orni415", "addr1");   // t.state == "orni415/addr1/state"
//   std::string json = StateJson(reading, RelayAnswers(reading), 17);
#pragma once

#include "LiveReading.h"
#include "RelayEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MqttMessage {
    enum class Kind { State, Event, Other };
    Kind kind = Kind::Other;
    std::string topic, payload;
    int qos = 1;
    bool retained = false;
};

struct MqttTopics {
    std::string status, state, event;
    std::string node; // Home Assistant's node id: "orni415_" and the name, [A-Za-z0-9_-] only
};

// A topic level from a name: '+', '#', '/' and control characters become '_';
// an empty name becomes "_".
std::string SafeTopicPart(std::string_view name);
// The root may have levels ("plant/line1"); each is made safe, empty ones go.
std::string SafeTopicRoot(std::string_view root);
MqttTopics MakeMqttTopics(std::string_view root, std::string_view name);

// The relay's name on the broker: the pattern with "{addr}" replaced by the
// address, or "addr<N>" without a pattern.
std::string RelayTopicName(const std::string &pattern, int address);

// The relay answers: this pass read it, or the last good read is recent
// and the link watchdog has not declared an outage.
bool RelayAnswers(const LiveReading &r);

// "online" / "no-link" / "offline" on the status topic.
inline constexpr const char *kStatusOnline = "online", *kStatusNoLink = "no-link", *kStatusOffline = "offline";

// {"time","seq","connected","firmware","address","measures":{code or name: number|null},
//  "alarms":[{"n","code","name","value"}],"alarmMask","motorRunning"}; measures are
// null while the relay does not answer.
std::string StateJson(const LiveReading &r, bool answers, uint64_t seq);
// The state payload with "dropped": n added (n > 0).
std::string WithDropped(std::string statePayload, uint64_t dropped);

// {"time","seq","kind",...} for the kinds published (alarm, alarm-cleared,
// link-lost, link-restored, motor-started, motor-stopped, firmware-changed);
// nullopt for the others.
std::optional<std::string> EventJson(const RelayEvent &e, uint64_t seq);

// Home Assistant's unit for the relay's unit ("А" -> "A", "*С" -> "°C"),
// empty for none; and its device class for that unit, empty where none fits.
std::string HomeAssistantUnit(std::string_view relayUnit);
std::string HomeAssistantDeviceClass(std::string_view haUnit);

// The retained discovery records: a sensor per measure with a code, the
// binary sensors "alarm" and "link".
std::vector<MqttMessage> DiscoveryMessages(const MqttTopics &t, const std::string &name, int firmware);
