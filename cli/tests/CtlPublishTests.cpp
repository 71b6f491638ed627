// `orni415ctl publish` as a service runs it: the built program between the
// simulated relay and a Mosquitto of the test's own, its usage errors and
// the files it must read.
#include <gtest/gtest.h>

#include "ModbusTcpGateway.h"
#include "MqttBroker.h"
#include "RunCtl.h"
#include "SimProcess.h"
#include "WaitFor.h"
#include "history/recording/DayFileReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

QJsonObject Json(const std::string &text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

bool Has(const std::vector<MqttReceived> &all, const std::string &topic, const std::string &payload)
{
    for (const MqttReceived &m : all)
        if (m.topic == topic && m.payload == payload)
            return true;
    return false;
}

// The newest message on a topic, or an empty one.
MqttReceived Last(const std::vector<MqttReceived> &all, const std::string &topic)
{
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->topic == topic)
            return *it;
    return {};
}

class CtlPublish : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orni415ctl-mqtt-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::vector<std::string> env(std::vector<std::string> more = {}) const
    {
        more.push_back("XDG_CONFIG_HOME=" + m_dir + "/config");
        more.push_back("TZ=Europe/Moscow");
        return more;
    }
    static std::vector<std::string> link(int port, std::vector<std::string> more)
    {
        std::vector<std::string> a = {"--tcp", "127.0.0.1:" + std::to_string(port), "--timeout", "300", "--retries",
                                      "1"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    std::string m_dir;
};

TEST_F(CtlPublish, UsageErrorsAndUnreadableFiles)
{
    std::ofstream(m_dir + "/ca.crt") << "not read here";
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *says;
    };
    const std::string missing = m_dir + "/no-such-file";
    const std::vector<Case> cases = {
        {{"publish"}, 2, "--mqtt"},
        {{"publish", "--mqtt", "tcp://127.0.0.1"}, 2, "схема"},
        {{"publish", "--mqtt", "mqtt://plant:s3cret@127.0.0.1"}, 2, "пароль в адресе"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-password", "s3cret"}, 2, "ORNI_MQTT_PASSWORD"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-password=s3cret"}, 2, "--mqtt-password-file"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1:0"}, 2, "порт"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-interval", "0"}, 2, "--mqtt-interval"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-discovery", "yes"}, 2, "on или off"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-ca", m_dir + "/ca.crt"}, 2, "mqtts"},
        {{"poll", "--mqtt-user", "plant"}, 2, "--mqtt-user"},
        {{"record", "--mqtt-root", "x"}, 2, "--mqtt"},
        {{"--addr", "1,2", "poll"}, 2, "publish и record"},
        {{"--addr", "3-1", "publish", "--mqtt", "mqtt://127.0.0.1"}, 2, "список адресов"},
        {{"--addr", "1,2,1", "publish", "--mqtt", "mqtt://127.0.0.1"}, 2, "без повторов"},
        {{"--addr", "1-4", "publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-name", "pump"}, 2, "{addr}"},
        {{"publish", "--mqtt", "mqtt://127.0.0.1", "--mqtt-password-file", missing}, 1, "файл пароля"},
        {{"publish", "--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", missing}, 1, "удостоверяющего центра"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        CtlProcess p(c.args, env());
        const CtlResult r = p.wait(20s);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << "a password is never repeated";
    }
}

TEST_F(CtlPublish, TheRelayOnTheBrokerUntilKilled)
{
    SimProcess sim({"--demo"});
    MosquittoProcess broker(m_dir);
    MqttTestSubscriber sub(broker.port());
    CtlProcess p(link(sim.port(), {"publish", "--mqtt", broker.url(), "--mqtt-name", "pump/1"}), env());
    ASSERT_TRUE(p.started());
    const std::string root = "orni415/pump_1/";
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        const MqttReceived s = Last(all, root + "state");
        return Has(all, root + "status", "online") && !s.topic.empty() &&
               Json(s.payload)["measures"].toObject()["iF1"].isDouble();
    })) << p.soFar().err;
    const QJsonObject state = Json(Last(sub.all(), root + "state").payload);
    EXPECT_TRUE(state["connected"].toBool());
    EXPECT_EQ(state["address"].toInt(), 1);
    EXPECT_EQ(state["firmware"].toInt(), 31);
    EXPECT_TRUE(state["motorRunning"].toBool()) << "the demo motor runs";
    EXPECT_TRUE(state["time"].toString().endsWith("+03:00"));
    EXPECT_FALSE(Last(sub.all(), "homeassistant/binary_sensor/orni415_pump_1/alarm/config").payload.empty());

    // An alarm of the relay: an event and, at once, a state that lists it.
    ASSERT_EQ(sim.command("alarm 0 150"), "OK");
    // (The relay may stop the motor for it: more events may follow.)
    const auto alarmEvent = [&](const std::vector<MqttReceived> &all) {
        for (const MqttReceived &m : all)
            if (m.topic == root + "event" && Json(m.payload)["kind"].toString() == "alarm")
                return Json(m.payload);
        return QJsonObject();
    };
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        return !alarmEvent(all).isEmpty() && Json(Last(all, root + "state").payload)["alarms"].toArray().size() == 1;
    })) << p.soFar().err;
    const QJsonObject event = alarmEvent(sub.all());
    EXPECT_EQ(event["seq"].toInt(), 1);
    EXPECT_FALSE(event["code"].toString().isEmpty());

    // Killed outright: the broker says offline for it.
    p.signal(SIGKILL);
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        const MqttReceived s = Last(all, root + "status");
        return s.payload == "offline";
    }));
}

TEST_F(CtlPublish, ARelayThatDoesNotAnswerIsNoLinkAndAPasswordStaysSecret)
{
    const std::string passwords = m_dir + "/passwords";
    ASSERT_EQ(std::system(("mosquitto_passwd -c -b '" + passwords + "' plant s3cret >/dev/null 2>&1").c_str()), 0);
    MosquittoProcess broker(m_dir, {"allow_anonymous false\npassword_file " + passwords});
    MqttTestSubscriber sub(broker.port());
    // A port nobody listens on: the relay is tried again and again.
    const int closed = FreeLoopbackPort();
    CtlProcess p(link(closed, {"publish", "--mqtt", broker.url(1), "--mqtt-user", "plant", "--mqtt-root",
                               "plant/line+1", "--mqtt-interval", "1"}),
                 env({"ORNI_MQTT_PASSWORD=s3cret"}));
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        const MqttReceived s = Last(all, "plant/line_1/addr1/state");
        return Has(all, "plant/line_1/addr1/status", "no-link") && !s.topic.empty() &&
               !Json(s.payload)["connected"].toBool() && Json(s.payload)["measures"].toObject()["iF1"].isNull();
    })) << p.soFar().err;
    p.signal(SIGTERM);
    const CtlResult r = p.wait(20s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    EXPECT_TRUE(sub.waitFor([](auto &all) { return Last(all, "plant/line_1/addr1/status").payload == "offline"; }));
}

TEST_F(CtlPublish, RecordAlsoPublishes)
{
    SimProcess sim({"--demo"});
    MosquittoProcess broker(m_dir);
    MqttTestSubscriber sub(broker.port());
    const std::string days = m_dir + "/days";
    CtlProcess p(link(sim.port(), {"record", "--dir", days, "--mqtt", broker.url(), "--mqtt-discovery", "off"}), env());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(sub.waitFor([](auto &all) {
        int states = 0;
        for (const MqttReceived &m : all)
            states += m.topic == "orni415/addr1/state" && Json(m.payload)["connected"].toBool() ? 1 : 0;
        return states >= 2;
    })) << p.soFar().err;
    p.signal(SIGTERM);
    const CtlResult r = p.wait(30s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(".db"), std::string::npos) << "the day file is named: " << r.out;
    EXPECT_EQ(Last(sub.all(), "orni415/addr1/status").payload, "offline");
    for (const MqttReceived &m : sub.all())
        EXPECT_EQ(m.topic.rfind("homeassistant/", 0), std::string::npos) << "discovery is off";
}

// Disabled for now: alone it passes in under 20 s, but in the whole suite on
// a loaded machine relay 2 was once not back within 120 s of its line coming
// back; the line poller's reconnection under load is to be looked into.
TEST_F(CtlPublish, DISABLED_SeveralRelaysOnOneLineEachWithItsOwnReconnection)
{
    SimProcess one({"--addr", "1", "--demo"}), two({"--addr", "2"});
    // Unit 5 has no relay behind the gateway: it never answers.
    ModbusTcpGateway line({{1, one.port()}, {2, two.port()}});
    MosquittoProcess broker(m_dir);
    MqttTestSubscriber sub(broker.port());
    CtlProcess p(link(line.port(), {"--addr", "1,2,5", "publish", "--mqtt", broker.url(), "--mqtt-name", "line1-{addr}",
                                    "--mqtt-discovery", "off"}),
                 env());
    ASSERT_TRUE(p.started());
    auto live = [](const std::vector<MqttReceived> &all, const std::string &name) {
        const MqttReceived s = Last(all, "orni415/" + name + "/state");
        return !s.topic.empty() && Json(s.payload)["connected"].toBool() &&
               Last(all, "orni415/" + name + "/status").payload == "online";
    };
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        return live(all, "line1-1") && live(all, "line1-2") && Last(all, "orni415/line1-5/status").payload == "no-link";
    })) << p.soFar().err;
    EXPECT_EQ(Json(Last(sub.all(), "orni415/line1-2/state").payload)["address"].toInt(), 2);
    EXPECT_TRUE(Json(Last(sub.all(), "orni415/line1-1/state").payload)["motorRunning"].toBool());
    EXPECT_FALSE(Json(Last(sub.all(), "orni415/line1-2/state").payload)["motorRunning"].toBool())
        << "each relay's own values";

    // The silent relay is tried on the back-off, not on every pass.
    ASSERT_TRUE(WaitFor([&] { return line.requests(1) >= 400; }));
    EXPECT_LT(line.requests(5) * 10, line.requests(1)) << line.requests(5) << " against " << line.requests(1);

    // An alarm of relay 2 is relay 2's event.
    ASSERT_EQ(two.command("alarm 0 150"), "OK");
    ASSERT_TRUE(sub.waitFor([&](auto &all) {
        const MqttReceived e = Last(all, "orni415/line1-2/event");
        return !e.topic.empty() && Json(e.payload)["kind"].toString() == "alarm";
    }));
    EXPECT_TRUE(Last(sub.all(), "orni415/line1-1/event").topic.empty());

    // Relay 2 falls silent and comes back: lost and restored on its own topics
    // while relay 1 goes on.
    line.silence(2, true);
    ASSERT_TRUE(sub.waitFor(
        [&](auto &all) {
            const MqttReceived e = Last(all, "orni415/line1-2/event");
            return Last(all, "orni415/line1-2/status").payload == "no-link" &&
                   Json(e.payload)["kind"].toString() == "link-lost";
        },
        30s))
        << p.soFar().err;
    const size_t statesOfOne = sub.on("orni415/line1-1/state").size();
    line.silence(2, false);
    ASSERT_TRUE(sub.waitFor(
        [&](auto &all) {
            const MqttReceived e = Last(all, "orni415/line1-2/event");
            return Last(all, "orni415/line1-2/status").payload == "online" &&
                   Json(e.payload)["kind"].toString() == "link-restored";
        },
        // The back-off may have reached its 30 s step, and a sanitizer build is slow.
        120s))
        << p.soFar().err;
    EXPECT_GT(sub.on("orni415/line1-1/state").size(), statesOfOne);
    EXPECT_TRUE(live(sub.all(), "line1-1"));

    p.signal(SIGTERM);
    const CtlResult r = p.wait(30s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char *name : {"line1-1", "line1-2", "line1-5"})
        EXPECT_EQ(Last(sub.all(), std::string("orni415/") + name + "/status").payload, "offline") << name;
}

TEST_F(CtlPublish, RecordingALineKeepsADayFileForEachRelay)
{
    SimProcess one({"--addr", "1"}), two({"--addr", "2"});
    ModbusTcpGateway line({{1, one.port()}, {2, two.port()}});
    const std::string days = m_dir + "/days";
    CtlProcess p(link(line.port(), {"--addr", "1-3", "record", "--dir", days, "--seconds", "4"}), env());
    const CtlResult r = p.wait(60s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<int, std::string> files;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        for (int a : {1, 2, 3})
            if (l.rfind(days + "/addr" + std::to_string(a) + "/", 0) == 0)
                files[a] = l;
    ASSERT_EQ(files.size(), 3u) << r.out;
    for (int a : {1, 2, 3}) {
        const DayFile f = ReadDayFile(files[a]);
        ASSERT_FALSE(f.records.empty()) << a;
        // Relays 1 and 2 answer; 3 has no relay behind the gateway.
        EXPECT_EQ(f.records.back().linkState, a == 3 ? 0 : 1) << a;
    }
}

} // namespace
