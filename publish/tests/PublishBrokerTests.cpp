// The publisher against a real Mosquitto on loopback: what arrives and how
// (parsed as JSON, retained or not), the last will, a broker restart with
// everything buffered delivered, refusals and untrusted certificates told
// once, and a broker that accepts and never answers.
#include <gtest/gtest.h>

#include "MqttBroker.h"
#include "MqttPublisher.h"
#include "WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

QJsonObject Json(const std::string &text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Lines the publisher logs.
class LogLines {
public:
    MqttPublisher::Log sink()
    {
        return [this](const std::string &line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
    }
    int count(const std::string &part) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const std::string &l : m_lines)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string text() const
    {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const std::string &l : m_lines)
            out += l + "\n";
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

LiveReadingPtr Reading(bool live, uint32_t mask = 0, double current = 12.5)
{
    auto r = std::make_shared<LiveReading>();
    r->wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    r->address = 1;
    r->firmware = 31;
    r->connected = true;
    r->linkUp = live;
    r->outage = !live;
    r->lastGoodWallMs = live ? r->wallMs : r->wallMs - 60000;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f А", current);
    r->measureTexts[0] = text;
    r->alarmMask = mask;
    if (mask)
        r->alarms.push_back(AlarmRow{300, "Максимальный ток фазы", "Ai^", "12.5 А", ""});
    return r;
}

RelayEvent Event(EventKind kind, int n = -1)
{
    RelayEvent e;
    e.kind = kind;
    e.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    e.n = n;
    return e;
}

class Broker : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orni-mqtt-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    MqttConfig config(const std::string &url) const
    {
        MqttConfig c;
        std::string why;
        EXPECT_TRUE(ParseMqttUrl(url, c.url, why)) << why;
        c.name = "addr1";
        c.interval = 200ms;
        c.connectTimeout = 1000ms;
        c.retryFirst = 200ms;
        c.retryMax = 400ms;
        return c;
    }
    static bool StatusIs(MqttPublisher &p, MqttLinkState s)
    {
        return WaitFor([&] { return p.status().state == s; });
    }

    std::string m_dir;
};

TEST_F(Broker, StatusStateEventsAndDiscoveryArriveAsTheyShould)
{
    MosquittoProcess broker(m_dir);
    MqttTestSubscriber sub(broker.port());
    LogLines log;
    MqttPublisher pub(config(broker.url()), log.sink());
    std::string why;
    ASSERT_TRUE(pub.start(why)) << why;
    ASSERT_TRUE(StatusIs(pub, MqttLinkState::Connected)) << log.text();

    pub.onReading(Reading(true));
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        for (const MqttReceived &m : all)
            if (m.topic == "orni415/addr1/status" && m.payload == "online")
                return true;
        return false;
    }));
    pub.onEvent(Event(EventKind::Alarm, 300));
    pub.onEvent(Event(EventKind::Connected)); // not a kind for the broker
    pub.onEvent(Event(EventKind::AlarmCleared, 300));
    pub.onReading(Reading(true, 0x1)); // a new alarm: a state at once
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        int events = 0;
        bool alarmState = false;
        for (const MqttReceived &m : all) {
            events += m.topic == "orni415/addr1/event" ? 1 : 0;
            alarmState = alarmState || (m.topic == "orni415/addr1/state" && Json(m.payload)["alarmMask"].toInt() == 1);
        }
        return events == 2 && alarmState;
    }));
    const std::vector<MqttReceived> events = sub.on("orni415/addr1/event");
    EXPECT_EQ(Json(events[0].payload)["kind"].toString(), "alarm");
    EXPECT_EQ(Json(events[0].payload)["seq"].toInt(), 1);
    EXPECT_EQ(Json(events[0].payload)["n"].toInt(), 300);
    EXPECT_EQ(Json(events[1].payload)["kind"].toString(), "alarm-cleared");
    EXPECT_EQ(Json(events[1].payload)["seq"].toInt(), 2);
    EXPECT_FALSE(events[0].retained);

    // States go on at their interval, numbered without gaps.
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        int n = 0;
        for (const MqttReceived &m : all)
            n += m.topic == "orni415/addr1/state" ? 1 : 0;
        return n >= 4;
    }));
    int seq = 0;
    for (const MqttReceived &m : sub.on("orni415/addr1/state")) {
        const QJsonObject o = Json(m.payload);
        EXPECT_EQ(o["seq"].toInt(), ++seq);
        EXPECT_TRUE(o["connected"].toBool());
        EXPECT_DOUBLE_EQ(o["measures"].toObject()["iF1"].toDouble(), 12.5);
    }

    // What a subscriber that comes later finds retained.
    MqttTestSubscriber late(broker.port());
    ASSERT_TRUE(late.waitFor([](auto &all) {
        bool status = false, state = false, link = false;
        int sensors = 0;
        for (const MqttReceived &m : all) {
            if (!m.retained)
                continue;
            status = status || (m.topic == "orni415/addr1/status" && m.payload == "online");
            state = state || m.topic == "orni415/addr1/state";
            link = link || m.topic == "homeassistant/binary_sensor/orni415_addr1/link/config";
            sensors += m.topic.rfind("homeassistant/sensor/orni415_addr1/", 0) == 0 ? 1 : 0;
        }
        return status && state && link && sensors == 33; // the measures with a code
    }));
    EXPECT_TRUE(late.on("orni415/addr1/event").empty()) << "events are not retained";

    // A relay that stops answering: no-link, a state with null measures at once.
    pub.onReading(Reading(false));
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        bool noLink = false, nullState = false;
        for (const MqttReceived &m : all) {
            noLink = noLink || (m.topic == "orni415/addr1/status" && m.payload == "no-link");
            nullState = nullState || (m.topic == "orni415/addr1/state" && !Json(m.payload)["connected"].toBool() &&
                                      Json(m.payload)["measures"].toObject()["iF1"].isNull());
        }
        return noLink && nullState;
    }));

    // A clean end says offline.
    pub.stop();
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        return !all.empty() && all.back().topic == "orni415/addr1/status" && all.back().payload == "offline";
    })) << log.text();
}

TEST_F(Broker, NothingIsLostOverARestartWithinTheBound)
{
    MosquittoProcess broker(m_dir, {}, true);
    auto sub = std::make_unique<MqttTestSubscriber>(broker.port(), "orni415/#", "restart-sub");
    LogLines log;
    MqttConfig c = config(broker.url());
    c.interval = 100ms;
    c.bufferLimit = 8;
    MqttPublisher pub(c, log.sink());
    std::string why;
    ASSERT_TRUE(pub.start(why)) << why;
    ASSERT_TRUE(StatusIs(pub, MqttLinkState::Connected));
    pub.onReading(Reading(true));
    ASSERT_TRUE(sub->waitFor([](auto &all) {
        for (const MqttReceived &m : all)
            if (m.topic == "orni415/addr1/state")
                return true;
        return false;
    }));

    broker.stop(SIGTERM);
    ASSERT_TRUE(StatusIs(pub, MqttLinkState::Waiting)) << log.text();
    // While it is away: events and states made; more states than the bound holds.
    for (int i = 0; i < 3; ++i)
        pub.onEvent(Event(EventKind::Alarm, 300 + i));
    const uint64_t before = pub.status().droppedStates;
    ASSERT_TRUE(WaitFor([&] { return pub.status().droppedStates >= before + 3; })) << "states go on at their interval";
    pub.onEvent(Event(EventKind::MotorStopped));
    broker.start();
    ASSERT_TRUE(StatusIs(pub, MqttLinkState::Connected)) << log.text();

    ASSERT_TRUE(sub->waitFor([](auto &all) {
        int events = 0;
        for (const MqttReceived &m : all)
            events += m.topic == "orni415/addr1/event" ? 1 : 0;
        return events >= 4;
    }));
    const std::vector<MqttReceived> events = sub->on("orni415/addr1/event");
    ASSERT_EQ(events.size(), 4u) << "each event once";
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(Json(events[i].payload)["seq"].toInt(), int(i + 1));
    EXPECT_EQ(Json(events[3].payload)["kind"].toString(), "motor-stopped");

    // The states after the outage: the first says how many were dropped, and
    // the numbers add up without gaps.
    ASSERT_TRUE(sub->waitFor([](auto &all) {
        for (const MqttReceived &m : all)
            if (m.topic == "orni415/addr1/state" && Json(m.payload).contains("dropped"))
                return true;
        return false;
    }));
    int last = 0;
    for (const MqttReceived &m : sub->on("orni415/addr1/state")) {
        const QJsonObject o = Json(m.payload);
        const int seq = o["seq"].toInt();
        if (seq <= last)
            continue; // the last state again after the connection: the same number
        EXPECT_EQ(seq, last + 1 + o["dropped"].toInt()) << m.payload;
        last = seq;
    }
    EXPECT_GE(log.count("потеряна"), 1) << log.text();
}

TEST_F(Broker, ARefusalIsToldOnceAndTriedAgain)
{
    const std::string passwords = m_dir + "/passwords";
    ASSERT_EQ(std::system(("mosquitto_passwd -c -b '" + passwords + "' plant right-secret >/dev/null 2>&1").c_str()),
              0);
    MosquittoProcess broker(m_dir, {"allow_anonymous false\npassword_file " + passwords});
    MqttTestSubscriber sub(broker.port());
    {
        LogLines log;
        MqttConfig c = config(broker.url(1));
        c.user = "plant";
        c.password = "wrong-secret";
        c.connectTimeout = 10000ms; // a loaded machine must not turn the refusal into a time-out
        MqttPublisher pub(c, log.sink());
        std::string why;
        ASSERT_TRUE(pub.start(why)) << why;
        ASSERT_TRUE(WaitFor([&] { return pub.status().attempts >= 3; }));
        pub.onReading(Reading(true));
        EXPECT_EQ(pub.status().state, MqttLinkState::Refused);
        EXPECT_EQ(MqttStatusText(pub.status()), "MQTT: брокер отказал: неверное имя или пароль");
        EXPECT_EQ(log.count("неверное имя или пароль"), 1) << log.text();
        EXPECT_EQ(log.text().find("wrong-secret"), std::string::npos);
        pub.stop();
    }
    EXPECT_TRUE(sub.on("orni415/addr1/state").empty()) << "nothing is published while refused";
    LogLines log;
    MqttConfig c = config(broker.url(1));
    c.user = "plant";
    c.password = "right-secret";
    MqttPublisher pub(c, log.sink());
    std::string why;
    ASSERT_TRUE(pub.start(why)) << why;
    ASSERT_TRUE(StatusIs(pub, MqttLinkState::Connected)) << log.text();
    EXPECT_EQ(MqttStatusText(pub.status()), "MQTT: подключено");
    pub.onReading(Reading(true));
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        for (const MqttReceived &m : all)
            if (m.topic == "orni415/addr1/state")
                return true;
        return false;
    }));
}

TEST_F(Broker, TlsWithItsAuthorityAndWithAnother)
{
    ASSERT_TRUE(MakeTestCertificates(m_dir));
    ASSERT_TRUE(MakeTestCertificates(m_dir, "other-"));
    MosquittoProcess broker(m_dir, {"allow_anonymous true\ncafile " + m_dir + "/ca.crt\ncertfile " + m_dir +
                                    "/server.crt\nkeyfile " + m_dir + "/server.key"});
    MqttTestSubscriber sub(broker.port());
    {
        LogLines log;
        MqttConfig c = config(broker.url(1, true));
        c.caFile = m_dir + "/other-ca.crt";
        c.connectTimeout = 10000ms; // a loaded machine must not turn the refusal into a time-out
        MqttPublisher pub(c, log.sink());
        std::string why;
        ASSERT_TRUE(pub.start(why)) << why;
        ASSERT_TRUE(WaitFor([&] { return pub.status().attempts >= 3; }))
            << log.text() << int(pub.status().state) << " " << pub.status().attempts;
        EXPECT_EQ(pub.status().state, MqttLinkState::Untrusted) << log.text();
        EXPECT_EQ(log.count("сертификат брокера не признан"), 1) << log.text();
    }
    LogLines log;
    MqttConfig c = config(broker.url(1, true));
    c.caFile = m_dir + "/ca.crt";
    MqttPublisher pub(c, log.sink());
    std::string why;
    ASSERT_TRUE(pub.start(why)) << why;
    ASSERT_TRUE(StatusIs(pub, MqttLinkState::Connected)) << log.text();
    pub.onReading(Reading(true));
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        for (const MqttReceived &m : all)
            if (m.topic == "orni415/addr1/status" && m.payload == "online")
                return true;
        return false;
    }));
}

TEST_F(Broker, APasswordOverPlainMqttToAnotherHostIsWarnedOnce)
{
    struct Case {
        const char *url;
        const char *password;
        int warnings;
    };
    const Case cases[] = {
        {"mqtt://broker.invalid", "s3cret", 1},
        {"mqtt://127.0.0.1:1", "s3cret", 0},     // stays on this machine
        {"mqtts://broker.invalid", "s3cret", 0}, // encrypted
        {"mqtt://broker.invalid", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        LogLines log;
        MqttConfig conf = config(c.url);
        conf.user = "plant";
        conf.password = c.password;
        MqttPublisher pub(conf, log.sink());
        std::string why;
        ASSERT_TRUE(pub.start(why)) << why;
        ASSERT_TRUE(WaitFor([&] { return pub.status().attempts >= 2; }));
        EXPECT_EQ(log.count("без шифрования"), c.warnings) << log.text();
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos);
    }
}

TEST_F(Broker, ABrokerThatNeverAnswersCostsBoundedWaits)
{
    // Accepts connections (the kernel does, from the backlog) and says nothing.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    LogLines log;
    MqttConfig c = config("mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    c.bufferLimit = 5;
    MqttPublisher pub(c, log.sink());
    std::string why;
    ASSERT_TRUE(pub.start(why)) << why;
    // Readings keep coming meanwhile and the buffer stays within its bound.
    ASSERT_TRUE(WaitFor([&] {
        pub.onReading(Reading(true));
        return pub.status().attempts >= 3;
    }));
    EXPECT_NE(pub.status().state, MqttLinkState::Connected);
    EXPECT_LE(pub.status().buffered, 5u);
    EXPECT_EQ(log.count("нет связи с брокером"), 1) << log.text();
    pub.stop();
    ::close(fd);
}

} // namespace
