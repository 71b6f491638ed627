// The publisher's pure parts: the broker address, topic names, the state,
// event and discovery payloads (read back as JSON), and the buffer's rules.
#include <gtest/gtest.h>

#include "JsonText.h"
#include "MqttMessages.h"
#include "MqttOutbox.h"
#include "MqttUrl.h"
#include "ORNI415DLL.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <ctime>

namespace {

QJsonObject Parse(const std::string &json)
{
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(json), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << json;
    return d.object();
}

TEST(MqttUrl, ParsesWhatItShouldAndRefusesTheRest)
{
    struct Case {
        const char *text;
        bool ok;
        bool tls;
        const char *host;
        int port;
        const char *paho;
    };
    const Case cases[] = {
        {"mqtt://broker", true, false, "broker", 1883, "tcp://broker:1883"},
        {"mqtts://broker", true, true, "broker", 8883, "ssl://broker:8883"},
        {"mqtt://10.0.0.5:1884", true, false, "10.0.0.5", 1884, "tcp://10.0.0.5:1884"},
        {"mqtt://10.0.0.5:1884/", true, false, "10.0.0.5", 1884, "tcp://10.0.0.5:1884"},
        {"mqtts://[::1]:9000", true, true, "::1", 9000, "ssl://[::1]:9000"},
        {"mqtt://user@host", true, false, "host", 1883, "tcp://host:1883"},
        {"mqtt://user:secret@host", false, false, "", 0, ""},
        {"tcp://host", false, false, "", 0, ""},
        {"host:1883", false, false, "", 0, ""},
        {"mqtt://", false, false, "", 0, ""},
        {"mqtt://host:0", false, false, "", 0, ""},
        {"mqtt://host:65536", false, false, "", 0, ""},
        {"mqtt://host:x", false, false, "", 0, ""},
        {"mqtt://host/path", false, false, "", 0, ""},
        {"mqtt://[::1", false, false, "", 0, ""},
        {"mqtt://ho st", false, false, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MqttUrl u;
        std::string why;
        ASSERT_EQ(ParseMqttUrl(c.text, u, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(u.tls, c.tls);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.pahoUri(), c.paho);
    }
    MqttUrl u;
    std::string why;
    EXPECT_FALSE(ParseMqttUrl("mqtt://user:secret@host", u, why));
    EXPECT_EQ(why.find("secret"), std::string::npos) << "a refused password is not repeated";
}

TEST(MqttUrl, LoopbackHosts)
{
    for (const char *h : {"localhost", "127.0.0.1", "127.5.6.7", "::1"})
        EXPECT_TRUE(IsLoopbackHost(h)) << h;
    for (const char *h : {"10.0.0.1", "broker.example", "::2", "128.0.0.1"})
        EXPECT_FALSE(IsLoopbackHost(h)) << h;
}

TEST(MqttTopicNames, NamesAreMadeSafe)
{
    EXPECT_EQ(SafeTopicPart("line1/a+b#c\x01"), "line1_a_b_c_");
    EXPECT_EQ(SafeTopicPart(""), "_");
    EXPECT_EQ(SafeTopicPart("насос-1"), "насос-1");
    EXPECT_EQ(SafeTopicRoot("plant//line+1/"), "plant/line_1");
    EXPECT_EQ(SafeTopicRoot("/"), "orni415");
    const MqttTopics t = MakeMqttTopics("orni415", "pump/#1");
    EXPECT_EQ(t.status, "orni415/pump__1/status");
    EXPECT_EQ(t.state, "orni415/pump__1/state");
    EXPECT_EQ(t.event, "orni415/pump__1/event");
    EXPECT_EQ(MakeMqttTopics("r", "насос 1").node, "orni415_"
                                                   "______1"); // Home Assistant's node ids are ASCII
    EXPECT_EQ(RelayTopicName("", 7), "addr7");
    EXPECT_EQ(RelayTopicName("line1-{addr}", 12), "line1-12");
    EXPECT_EQ(RelayTopicName("pump", 12), "pump");
}

LiveReading Reading(bool live)
{
    LiveReading r;
    r.wallMs = 1709622002000; // 2024-03-05 07:00:02 UTC
    r.address = 3;
    r.firmware = 31;
    r.connected = true;
    r.linkUp = live;
    r.lastGoodWallMs = live ? r.wallMs : r.wallMs - 60000;
    r.outage = !live;
    r.measureTexts[0] = "12.50 А";
    r.measureTexts[30] = "Нет";
    r.measureTexts[34] = "1.25 кВА";
    r.stateKnown = true;
    r.stateWord = kStateMotorRelay;
    r.alarmMask = 0x5;
    r.alarms.push_back(AlarmRow{300, "Максимальный ток фазы", "Ai^", "12.5 А", ""});
    return r;
}

class MoscowTime : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        m_tz = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "Europe/Moscow", 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (m_tz)
            ::setenv("TZ", m_tz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> m_tz;
};

TEST_F(MoscowTime, StateCarriesTheReadingByCode)
{
    const QJsonObject o = Parse(StateJson(Reading(true), true, 17));
    EXPECT_EQ(o["time"].toString(), "2024-03-05T10:00:02+03:00");
    EXPECT_EQ(o["seq"].toInt(), 17);
    EXPECT_TRUE(o["connected"].toBool());
    EXPECT_EQ(o["firmware"].toInt(), 31);
    EXPECT_EQ(o["address"].toInt(), 3);
    const QJsonObject m = o["measures"].toObject();
    EXPECT_EQ(m.size(), kMeasureCount);
    EXPECT_DOUBLE_EQ(m["iF1"].toDouble(), 12.5);
    EXPECT_TRUE(m["tAP"].isNull()) << "a word is no number";
    EXPECT_DOUBLE_EQ(m["Полная мощность"].toDouble(), 1.25) << "a row without a code goes by its name";
    EXPECT_TRUE(m["UF1"].isNull()) << "no text yet";
    const QJsonArray alarms = o["alarms"].toArray();
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_EQ(alarms[0].toObject()["n"].toInt(), 300);
    EXPECT_EQ(alarms[0].toObject()["code"].toString(), "Ai^");
    EXPECT_EQ(alarms[0].toObject()["name"].toString(), "Максимальный ток фазы");
    EXPECT_EQ(alarms[0].toObject()["value"].toString(), "12.5 А");
    EXPECT_EQ(o["alarmMask"].toInt(), 5);
    EXPECT_TRUE(o["motorRunning"].toBool());
    EXPECT_FALSE(o.contains("dropped"));

    const QJsonObject d = Parse(WithDropped(StateJson(Reading(true), true, 18), 4));
    EXPECT_EQ(d["dropped"].toInt(), 4);
    EXPECT_EQ(d["seq"].toInt(), 18);
}

TEST_F(MoscowTime, StateOfASilentRelayHasNoValues)
{
    const LiveReading r = Reading(false);
    EXPECT_FALSE(RelayAnswers(r));
    const QJsonObject o = Parse(StateJson(r, false, 1));
    EXPECT_FALSE(o["connected"].toBool());
    for (const QJsonValue &v : o["measures"].toObject())
        EXPECT_TRUE(v.isNull());
}

TEST(MqttState, RelayAnswersWithinTheWatchdog)
{
    LiveReading r = Reading(true);
    EXPECT_TRUE(RelayAnswers(r));
    r.linkUp = false; // one pass without an answer
    r.outage = false;
    r.lastGoodWallMs = r.wallMs - 2000;
    EXPECT_TRUE(RelayAnswers(r));
    r.lastGoodWallMs = r.wallMs - 7500; // past the watchdog and one more second
    EXPECT_FALSE(RelayAnswers(r));
    r.lastGoodWallMs = r.wallMs;
    r.outage = true;
    EXPECT_FALSE(RelayAnswers(r));
    r.outage = false;
    r.connected = false;
    EXPECT_FALSE(RelayAnswers(r));
}

TEST_F(MoscowTime, EventsOfEachKind)
{
    const int64_t t = 1709622002000;
    struct Case {
        EventKind kind;
        const char *name;
        std::function<void(RelayEvent &)> fill;
        std::function<void(const QJsonObject &)> check;
    };
    const std::vector<Case> cases = {
        {EventKind::Alarm, "alarm",
         [](RelayEvent &e) {
             e.n = 300;
             e.code = "Ai^";
             e.name = "Максимальный ток фазы";
             e.value = "12.5 А";
         },
         [](const QJsonObject &o) {
             EXPECT_EQ(o["n"].toInt(), 300);
             EXPECT_EQ(o["code"].toString(), "Ai^");
             EXPECT_EQ(o["name"].toString(), "Максимальный ток фазы");
             EXPECT_EQ(o["value"].toString(), "12.5 А");
         }},
        {EventKind::AlarmCleared, "alarm-cleared", [](RelayEvent &e) { e.n = 302; },
         [](const QJsonObject &o) { EXPECT_EQ(o["n"].toInt(), 302); }},
        {EventKind::LinkLost, "link-lost", [&](RelayEvent &e) { e.lastGoodMs = t - 6000; },
         [](const QJsonObject &o) { EXPECT_EQ(o["lastGood"].toString(), "2024-03-05T09:59:56+03:00"); }},
        {EventKind::LinkRestored, "link-restored",
         [&](RelayEvent &e) {
             e.startMs = t - 37500;
             e.lengthMs = 37500;
         },
         [](const QJsonObject &o) {
             EXPECT_EQ(o["start"].toString(), "2024-03-05T09:59:24+03:00");
             EXPECT_DOUBLE_EQ(o["lengthS"].toDouble(), 37.5);
         }},
        {EventKind::MotorStarted, "motor-started", [](RelayEvent &) {},
         [](const QJsonObject &o) { EXPECT_EQ(o.size(), 3); }},
        {EventKind::MotorStopped, "motor-stopped", [](RelayEvent &) {}, [](const QJsonObject &) {}},
        {EventKind::FirmwareChanged, "firmware-changed",
         [](RelayEvent &e) {
             e.from = 30;
             e.to = 31;
         },
         [](const QJsonObject &o) {
             EXPECT_EQ(o["from"].toInt(), 30);
             EXPECT_EQ(o["to"].toInt(), 31);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RelayEvent e;
        e.kind = c.kind;
        e.timeMs = t;
        e.seq = 99; // the hub's number is not the topic's
        c.fill(e);
        const std::optional<std::string> json = EventJson(e, 5);
        ASSERT_TRUE(json);
        const QJsonObject o = Parse(*json);
        EXPECT_EQ(o["time"].toString(), "2024-03-05T10:00:02+03:00");
        EXPECT_EQ(o["seq"].toInt(), 5);
        EXPECT_EQ(o["kind"].toString(), c.name);
        c.check(o);
    }
    for (EventKind k : {EventKind::Trip, EventKind::Connected, EventKind::Disconnected, EventKind::IdentifyFailed,
                        EventKind::ParamsWritten}) {
        RelayEvent e;
        e.kind = k;
        EXPECT_FALSE(EventJson(e, 1)) << EventKindName(k);
    }
}

TEST(MqttDiscovery, ASensorPerCodeAndTwoBinarySensors)
{
    const MqttTopics t = MakeMqttTopics("orni415", "addr1");
    const std::vector<MqttMessage> all = DiscoveryMessages(t, "addr1", 31);
    int sensors = 0, withCode = 0;
    for (int i = 0; i < kMeasureCount; ++i)
        withCode += dll_nMeasureInfo[i].szCode[0] ? 1 : 0;
    std::map<std::string, QJsonObject> byTopic;
    for (const MqttMessage &m : all) {
        EXPECT_TRUE(m.retained);
        byTopic[m.topic] = Parse(m.payload);
        sensors += m.topic.rfind("homeassistant/sensor/orni415_addr1/", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(sensors, withCode);
    const QJsonObject i = byTopic["homeassistant/sensor/orni415_addr1/iF1/config"];
    EXPECT_EQ(i["unique_id"].toString(), "orni415_addr1_iF1");
    EXPECT_EQ(i["state_topic"].toString(), "orni415/addr1/state");
    EXPECT_EQ(i["unit_of_measurement"].toString(), "A");
    EXPECT_EQ(i["device_class"].toString(), "current");
    EXPECT_EQ(i["state_class"].toString(), "measurement");
    EXPECT_EQ(i["availability_topic"].toString(), "orni415/addr1/status");
    EXPECT_EQ(i["payload_available"].toString(), "online");
    EXPECT_TRUE(i["value_template"].toString().contains("iF1"));
    const QJsonObject dev = i["device"].toObject();
    EXPECT_EQ(dev["identifiers"].toArray()[0].toString(), "orni415_addr1");
    EXPECT_EQ(dev["model"].toString(), "ОРНИ-415-07");
    EXPECT_EQ(dev["sw_version"].toString(), "31");
    const std::pair<const char *, const char *> units[] = {{"UF1", "V"},  {"dt1", "°C"}, {"FFF", "Hz"},
                                                           {"ini", "mA"}, {"rid", "MΩ"}, {"tPU", "s"}};
    for (const auto &[code, unit] : units)
        EXPECT_EQ(byTopic["homeassistant/sensor/orni415_addr1/" + std::string(code) + "/config"]["unit_of_measurement"]
                      .toString(),
                  unit)
            << code;
    EXPECT_EQ(byTopic["homeassistant/sensor/orni415_addr1/dt1/config"]["device_class"].toString(), "temperature");
    EXPECT_EQ(byTopic["homeassistant/sensor/orni415_addr1/FFF/config"]["device_class"].toString(), "frequency");
    EXPECT_TRUE(byTopic.count("homeassistant/binary_sensor/orni415_addr1/alarm/config"));
    EXPECT_EQ(byTopic["homeassistant/binary_sensor/orni415_addr1/link/config"]["device_class"].toString(),
              "connectivity");
    EXPECT_EQ(HomeAssistantUnit("кВАр"), "kvar");
    EXPECT_EQ(HomeAssistantDeviceClass("kvar"), "reactive_power");
    EXPECT_EQ(HomeAssistantDeviceClass("kVA"), "apparent_power");
    EXPECT_EQ(HomeAssistantDeviceClass("kW"), "power");
}

MqttMessage Msg(MqttMessage::Kind kind, int n)
{
    MqttMessage m;
    m.kind = kind;
    m.payload = "{\"n\":" + std::to_string(n) + "}";
    return m;
}

TEST(MqttOutbox, DropsTheOldestStatesFirstAndSaysHowMany)
{
    using K = MqttMessage::Kind;
    MqttOutbox box(4);
    box.push(Msg(K::State, 1));
    box.push(Msg(K::Event, 2));
    box.push(Msg(K::State, 3));
    box.push(Msg(K::Event, 4));
    box.push(Msg(K::State, 5)); // drops state 1
    box.push(Msg(K::State, 6)); // drops state 3
    EXPECT_EQ(box.size(), 4u);
    EXPECT_EQ(box.droppedStates(), 2u);
    EXPECT_EQ(box.take().payload, "{\"n\":2}");
    EXPECT_EQ(box.take().payload, "{\"n\":4}");
    EXPECT_EQ(box.take().payload, "{\"n\":5,\"dropped\":2}");
    EXPECT_EQ(box.take().payload, "{\"n\":6}") << "told once, on the next state sent";

    // Only events left: the oldest event goes.
    MqttOutbox events(2);
    events.push(Msg(K::Event, 1));
    events.push(Msg(K::Event, 2));
    events.push(Msg(K::Event, 3));
    EXPECT_EQ(events.droppedEvents(), 1u);
    EXPECT_EQ(events.take().payload, "{\"n\":2}");

    // Unacknowledged messages go first again, in their order.
    MqttOutbox again(10);
    again.push(Msg(K::Event, 3));
    again.putBack({Msg(K::State, 1), Msg(K::Event, 2)});
    EXPECT_TRUE(again.hasState());
    EXPECT_EQ(again.take().payload, "{\"n\":1}");
    EXPECT_EQ(again.take().payload, "{\"n\":2}");
    EXPECT_EQ(again.take().payload, "{\"n\":3}");
    EXPECT_FALSE(again.hasState());
}

} // namespace
