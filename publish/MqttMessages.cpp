#include "MqttMessages.h"

#include "Format.h"
#include "JsonText.h"
#include "MeasureTexts.h"
#include "ORNI415DLL.h"

#include <ctime>

namespace {

std::string TimeJson(int64_t wallMs)
{
    return wallMs > 0 ? JsonString(IsoLocalTime(std::time_t(wallMs / 1000))) : "null";
}

std::string AlarmFields(const RelayEvent &e)
{
    return ",\"n\":" + FormatInt(e.n) + ",\"code\":" + JsonString(e.code) + ",\"name\":" + JsonString(e.name) +
           ",\"value\":" + JsonString(e.value);
}

// The measure's key in the state: its code, else its name.
std::string MeasureKey(int i)
{
    const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[i];
    return m.szCode[0] ? Utf8FromUtf16(m.szCode) : Utf8FromUtf16(m.szText);
}

std::string NodePart(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80)
            continue; // one '_' for a whole non-ASCII character
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        out += ok ? c : '_';
    }
    return out.empty() ? "_" : out;
}

} // namespace

std::string SafeTopicPart(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += (c == '+' || c == '#' || c == '/' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    return out.empty() ? "_" : out;
}

std::string SafeTopicRoot(std::string_view root)
{
    std::string out;
    size_t start = 0;
    while (start <= root.size()) {
        size_t end = root.find('/', start);
        if (end == std::string_view::npos)
            end = root.size();
        if (end > start) {
            if (!out.empty())
                out += '/';
            out += SafeTopicPart(root.substr(start, end - start));
        }
        start = end + 1;
    }
    return out.empty() ? "orni415" : out;
}

MqttTopics MakeMqttTopics(std::string_view root, std::string_view name)
{
    const std::string base = SafeTopicRoot(root) + "/" + SafeTopicPart(name) + "/";
    return {base + "status", base + "state", base + "event", "orni415_" + NodePart(name)};
}

std::string RelayTopicName(const std::string &pattern, int address)
{
    const std::string n = std::to_string(address);
    if (pattern.empty())
        return "addr" + n;
    std::string out = pattern;
    for (size_t at = out.find("{addr}"); at != std::string::npos; at = out.find("{addr}", at + n.size()))
        out.replace(at, 6, n);
    return out;
}

bool RelayAnswers(const LiveReading &r)
{
    if (!r.connected || r.outage)
        return false;
    if (r.linkUp)
        return true;
    // One pass without an answer is no lost link yet: the watchdog decides
    // within six seconds, this bound one second after it.
    return r.lastGoodWallMs > 0 && r.wallMs - r.lastGoodWallMs < 7000;
}

std::string StateJson(const LiveReading &r, bool answers, uint64_t seq)
{
    std::string out = "{\"time\":" + TimeJson(r.wallMs) + ",\"seq\":" + FormatInt(int64_t(seq)) +
                      ",\"connected\":" + (answers ? "true" : "false") + ",\"firmware\":" + FormatInt(r.firmware) +
                      ",\"address\":" + FormatInt(r.address) + ",\"measures\":{";
    for (int i = 0; i < kMeasureCount; ++i) {
        const std::optional<double> v = answers ? MeasureTextNumber(r.measureTexts[size_t(i)]) : std::nullopt;
        if (i)
            out += ',';
        out += JsonString(MeasureKey(i)) + ":" + (v ? JsonNumber(*v) : "null");
    }
    out += "},\"alarms\":[";
    bool first = true;
    for (const AlarmRow &a : r.alarms) {
        if (!first)
            out += ',';
        first = false;
        out += "{\"n\":" + FormatInt(a.code) + ",\"code\":" + JsonString(a.codeText) +
               ",\"name\":" + JsonString(a.name) + ",\"value\":" + JsonString(a.value) + "}";
    }
    out += "],\"alarmMask\":" + FormatInt(int64_t(r.alarmMask)) +
           ",\"motorRunning\":" + (r.motorRunning() ? "true" : "false") + "}";
    return out;
}

std::string WithDropped(std::string payload, uint64_t dropped)
{
    if (dropped == 0 || payload.empty() || payload.back() != '}')
        return payload;
    payload.insert(payload.size() - 1, ",\"dropped\":" + FormatInt(int64_t(dropped)));
    return payload;
}

std::optional<std::string> EventJson(const RelayEvent &e, uint64_t seq)
{
    std::string extra;
    switch (e.kind) {
    case EventKind::Alarm:
    case EventKind::AlarmCleared: extra = AlarmFields(e); break;
    case EventKind::LinkLost: extra = ",\"lastGood\":" + TimeJson(e.lastGoodMs); break;
    case EventKind::LinkRestored:
        extra = ",\"start\":" + TimeJson(e.startMs) + ",\"lengthS\":" + JsonNumber(double(e.lengthMs) / 1000.0);
        break;
    case EventKind::MotorStarted:
    case EventKind::MotorStopped: break;
    case EventKind::FirmwareChanged: extra = ",\"from\":" + FormatInt(e.from) + ",\"to\":" + FormatInt(e.to); break;
    default: return std::nullopt;
    }
    return "{\"time\":" + TimeJson(e.timeMs) + ",\"seq\":" + FormatInt(int64_t(seq)) +
           ",\"kind\":" + JsonString(EventKindName(e.kind)) + extra + "}";
}

std::string HomeAssistantUnit(std::string_view u)
{
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"А", "A"},     {"В", "V"},    {"*С", "°C"},     {"*C", "°C"},     {"°C", "°C"},  {"мА", "mA"},
        {"Гц", "Hz"},   {"%", "%"},    {"с", "s"},       {"сек", "s"},     {"часы", "h"}, {"МОм", "MΩ"},
        {"кВА", "kVA"}, {"кВт", "kW"}, {"кВАр", "kvar"}, {"квар", "kvar"},
    };
    for (const auto &[from, to] : table)
        if (u == from)
            return std::string(to);
    return {};
}

std::string HomeAssistantDeviceClass(std::string_view u)
{
    if (u == "A" || u == "mA")
        return "current";
    if (u == "V")
        return "voltage";
    if (u == "°C")
        return "temperature";
    if (u == "Hz")
        return "frequency";
    if (u == "kW")
        return "power";
    if (u == "kVA")
        return "apparent_power";
    if (u == "kvar")
        return "reactive_power";
    return {};
}

std::vector<MqttMessage> DiscoveryMessages(const MqttTopics &t, const std::string &name, int firmware)
{
    const std::string device = "\"device\":{\"identifiers\":[" + JsonString(t.node) +
                               "],\"name\":" + JsonString("ОРНИ-415-07 " + name) +
                               ",\"model\":\"ОРНИ-415-07\",\"sw_version\":" + JsonString(FormatInt(firmware)) + "}";
    const std::string availability = ",\"availability_topic\":" + JsonString(t.status) +
                                     ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\",";
    std::vector<MqttMessage> out;
    auto add = [&](const std::string &topic, const std::string &payload) {
        MqttMessage m;
        m.topic = topic;
        m.payload = payload;
        m.retained = true;
        out.push_back(std::move(m));
    };
    for (int i = 0; i < kMeasureCount; ++i) {
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[i];
        if (!m.szCode[0])
            continue;
        const std::string code = Utf8FromUtf16(m.szCode);
        const std::string unit = HomeAssistantUnit(Utf8FromUtf16(m.szUnit));
        const std::string deviceClass = HomeAssistantDeviceClass(unit);
        std::string p = "{\"name\":" + JsonString(Utf8FromUtf16(m.szText)) +
                        ",\"unique_id\":" + JsonString(t.node + "_" + NodePart(code)) +
                        ",\"state_topic\":" + JsonString(t.state) +
                        ",\"value_template\":" + JsonString("{{ value_json.measures['" + code + "'] }}");
        if (!unit.empty())
            p += ",\"unit_of_measurement\":" + JsonString(unit);
        if (!deviceClass.empty())
            p += ",\"device_class\":" + JsonString(deviceClass);
        p.append(",\"state_class\":\"measurement\"").append(availability).append(device).append("}");
        add("homeassistant/sensor/" + t.node + "/" + NodePart(code) + "/config", p);
    }
    add("homeassistant/binary_sensor/" + t.node + "/alarm/config",
        "{\"name\":\"Авария\",\"unique_id\":" + JsonString(t.node + "_alarm") +
            ",\"state_topic\":" + JsonString(t.state) +
            ",\"value_template\":\"{{ 'ON' if value_json.alarms | length > 0 else 'OFF' }}\""
            ",\"device_class\":\"problem\"" +
            availability + device + "}");
    add("homeassistant/binary_sensor/" + t.node + "/link/config",
        "{\"name\":\"Связь с реле\",\"unique_id\":" + JsonString(t.node + "_link") +
            ",\"state_topic\":" + JsonString(t.state) +
            ",\"value_template\":\"{{ 'ON' if value_json.connected else 'OFF' }}\""
            ",\"device_class\":\"connectivity\"" +
            availability + device + "}");
    return out;
}
