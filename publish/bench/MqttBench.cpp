// Prints what publishing on a broker costs and how quick it is; not a test.
//
//   orni_mqtt_bench [seconds-per-case]
//
// 1. Latency from the end of a pass (the hub handing the reading to the
//    publisher) to the receipt by a subscriber of a loopback Mosquitto:
//    median, 99th percentile and maximum.
// 2. Poll passes per second of the monitor against the simulated relay with
//    publishing off, with the broker stopped (nobody listens), refusing (a
//    wrong password) and silent (accepts, never answers CONNECT).
// 3. Eight relays on one line behind a Modbus TCP gateway: passes per second
//    of each, all answering and with one of them silent.
//
//   orni_mqtt_bench --soak MINUTES [PERIOD-SECONDS]
//
// Readings at 10 per second and an event every second for MINUTES while the
// broker is stopped every PERIOD (30) seconds and started again half a
// period later: events
// published against received (lost, twice, out of order), state numbers
// missing beyond what "dropped" says, and the process's memory.
#include "LinePoller.h"
#include "ModbusTcpGateway.h"
#include "Monitor.h"
#include "MqttBroker.h"
#include "MqttPublisher.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

MqttConfig Config(const std::string &url, const std::string &name)
{
    MqttConfig c;
    std::string why;
    ParseMqttUrl(url, c.url, why);
    c.name = name;
    c.connectTimeout = 2000ms;
    return c;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void Latency(const std::string &dir, double seconds)
{
    MosquittoProcess broker(dir);
    MqttTestSubscriber sub(broker.port(), "orni415/bench/state");
    MqttPublisher pub(Config(broker.url(), "bench"), [](const std::string &) {});
    std::string why;
    if (!pub.start(why)) {
        std::printf("latency: %s\n", why.c_str());
        return;
    }
    while (pub.status().state != MqttLinkState::Connected)
        std::this_thread::sleep_for(10ms);
    // Each reading changes the alarm mask, so each goes out as a state at
    // once; the next comes after its receipt, so state n is reading n.
    std::vector<Clock::time_point> handed;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        auto r = std::make_shared<LiveReading>();
        r->connected = r->linkUp = true;
        r->firmware = 31;
        r->wallMs = r->lastGoodWallMs = 1;
        r->alarmMask = uint32_t(handed.size() & 1);
        const size_t before = handed.size();
        handed.push_back(Clock::now());
        pub.onReading(r);
        if (!sub.waitFor([&](const std::vector<MqttReceived> &all) { return all.size() > before; }, 2s))
            break;
        std::this_thread::sleep_for(2ms);
    }
    const std::vector<MqttReceived> got = sub.all();
    std::vector<double> ms;
    for (size_t i = 0; i < got.size() && i < handed.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(got[i].at - handed[i]).count());
    std::printf("latency, end of pass to subscriber (loopback Mosquitto, QoS 1): %zu states, median %.2f ms, "
                "p99 %.2f ms, max %.2f ms\n",
                ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0));
    pub.stop();
}

// Passes per second of a monitor on the simulated relay, with `publisher`
// (when given) listening to its hub.
double PassRate(const SimProcess &sim, MqttPublisher *publisher, double seconds)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    UseSimTcp(s, sim.port());
    s.nIOTimeout = 300;
    MonitorState state;
    NullDisplaySink sink;
    MonitorTiming timing;
    timing.workerStartWait = 5000ms;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    if (publisher)
        monitor.readings().subscribe(publisher);
    monitor.connectCommand();
    double rate = 0;
    if (state.connected.load() == 1) {
        std::this_thread::sleep_for(300ms);
        const uint64_t p0 = monitor.passCount();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        rate = double(monitor.passCount() - p0) / std::chrono::duration<double>(Clock::now() - t0).count();
        monitor.connectCommand();
    }
    if (publisher)
        monitor.readings().unsubscribe(publisher);
    return rate;
}

void PollRates(const std::string &dir, double seconds)
{
    SimProcess sim({"--demo"});
    const std::string passwords = dir + "/passwords";
    std::system(("mosquitto_passwd -c -b '" + passwords + "' plant right >/dev/null 2>&1").c_str());
    MosquittoProcess broker(dir, {"allow_anonymous false\npassword_file " + passwords});
    // Accepts (the kernel's backlog) and never answers.
    const int silentFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(silentFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(silentFd, 64);
    socklen_t len = sizeof a;
    ::getsockname(silentFd, reinterpret_cast<sockaddr *>(&a), &len);

    struct Case {
        const char *what;
        std::string url;
        std::string password;
    };
    const Case cases[] = {
        {"publishing off", "", ""},
        {"broker stopped (nobody listens)", "mqtt://127.0.0.1:" + std::to_string(FreeLoopbackPort()), ""},
        {"broker refusing (wrong password)", broker.url(1), "wrong"},
        {"broker silent (never answers CONNECT)", "mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), ""},
        {"broker connected", broker.url(1), "right"},
    };
    std::printf("poll passes per second against orni415-sim over TCP loopback, %.0f s each:\n", seconds);
    double off = 0;
    for (const Case &c : cases) {
        std::unique_ptr<MqttPublisher> pub;
        if (!c.url.empty()) {
            MqttConfig conf = Config(c.url, "rate");
            conf.user = "plant";
            conf.password = c.password;
            conf.retryFirst = 200ms;
            conf.retryMax = 1000ms;
            pub = std::make_unique<MqttPublisher>(conf, [](const std::string &) {});
            std::string why;
            pub->start(why);
        }
        const double rate = PassRate(sim, pub.get(), seconds);
        if (c.url.empty())
            off = rate;
        std::printf("  %-40s %8.1f passes/s  (%+.1f %% against off)\n", c.what, rate,
                    off > 0 ? (rate - off) / off * 100 : 0.0);
        if (pub)
            pub->stop(500ms);
    }
    ::close(silentFd);
}

void Line(double seconds)
{
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::map<int, int> ports;
    for (int addr = 1; addr <= 8; ++addr) {
        sims.push_back(std::make_unique<SimProcess>(std::vector<std::string>{"--addr", std::to_string(addr)}));
        ports[addr] = sims.back()->port();
    }
    ModbusTcpGateway gw(ports);
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    UseSimTcp(s, gw.port());
    s.nIOTimeout = 300;
    s.nRetries = 0;
    std::printf("8 relays on one line behind a Modbus TCP gateway, time-out %d ms, %.0f s each:\n", s.nIOTimeout,
                seconds);
    for (const bool silent : {false, true}) {
        gw.silence(8, silent);
        LinePoller line(s, {1, 2, 3, 4, 5, 6, 7, 8}, {});
        line.start();
        std::this_thread::sleep_for(500ms);
        std::vector<uint64_t> p0;
        for (size_t i = 0; i < line.size(); ++i)
            p0.push_back(line.passCount(i));
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("  %s:", silent ? "relay 8 silent" : "all answering");
        for (size_t i = 0; i < line.size(); ++i)
            std::printf(" %.1f", double(line.passCount(i) - p0[i]) / t);
        std::printf("  passes/s per relay (1..8)\n");
        line.stop();
    }
}

long RssKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

int Soak(const std::string &dir, double minutes, double period)
{
    MosquittoProcess broker(dir, {}, true);
    MqttTestSubscriber sub(broker.port(), "orni415/soak/#", "soak-subscriber");
    MqttConfig c = Config(broker.url(), "soak");
    c.retryMax = 2000ms;
    MqttPublisher pub(c, [](const std::string &) {});
    std::string why;
    if (!pub.start(why))
        return 1;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(minutes * 60);
    auto nextFlip = start + std::chrono::duration<double>(period);
    auto nextEvent = start;
    int events = 0, restarts = 0;
    long rssFirst = 0, rssMax = 0;
    while (Clock::now() < end) {
        auto r = std::make_shared<LiveReading>();
        r->connected = r->linkUp = true;
        r->firmware = 31;
        r->wallMs = r->lastGoodWallMs = 1;
        pub.onReading(r);
        if (Clock::now() >= nextEvent) {
            RelayEvent e;
            e.kind = (events & 1) ? EventKind::MotorStopped : EventKind::MotorStarted;
            e.timeMs = 1;
            pub.onEvent(e);
            ++events;
            nextEvent += 1s;
        }
        if (Clock::now() >= nextFlip) {
            if (broker.running()) {
                broker.stop(SIGTERM);
            } else {
                broker.start();
                ++restarts;
            }
            nextFlip += std::chrono::duration<double>(period / 2);
        }
        const long rss = RssKb();
        rssFirst = rssFirst ? rssFirst : rss;
        rssMax = std::max(rssMax, rss);
        std::this_thread::sleep_for(100ms);
    }
    if (!broker.running())
        broker.start();
    // What is buffered goes out once the broker is back.
    sub.waitFor(
        [&](const std::vector<MqttReceived> &all) {
            int n = 0;
            for (const MqttReceived &m : all)
                n += m.topic == "orni415/soak/event" ? 1 : 0;
            return n >= events;
        },
        60s);
    int received = 0, twice = 0, disorder = 0, lastEvent = 0;
    long lastState = 0, missing = 0;
    for (const MqttReceived &m : sub.all()) {
        const auto seqAt = m.payload.find("\"seq\":");
        if (seqAt == std::string::npos)
            continue;
        const long seq = std::atol(m.payload.c_str() + seqAt + 6);
        if (m.topic == "orni415/soak/event") {
            ++received;
            if (seq == lastEvent)
                ++twice;
            else if (seq != lastEvent + 1)
                ++disorder;
            lastEvent = int(std::max<long>(seq, lastEvent));
        } else if (m.topic == "orni415/soak/state") {
            if (seq <= lastState)
                continue; // the last state again after a connection
            const auto d = m.payload.find("\"dropped\":");
            const long dropped = d == std::string::npos ? 0 : std::atol(m.payload.c_str() + d + 10);
            missing += seq - lastState - 1 - dropped;
            lastState = seq;
        }
    }
    std::printf("soak: %.1f min, broker stopped and started %d times; events published %d, received %d "
                "(again %d, out of order %d); states up to %ld, missing beyond \"dropped\" %ld; "
                "RSS %ld kB at start, %ld kB at most\n",
                minutes, restarts, events, received, twice, disorder, lastState, missing, rssFirst, rssMax);
    pub.stop();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == "--soak") {
        char tmpl[] = "/tmp/orni-mqtt-soak-XXXXXX";
        if (!::mkdtemp(tmpl))
            return 1;
        const int rc = Soak(tmpl, argc > 2 ? std::atof(argv[2]) : 10.0, argc > 3 ? std::atof(argv[3]) : 30.0);
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
        return rc;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    char tmpl[] = "/tmp/orni-mqtt-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/latency");
    std::filesystem::create_directories(dir + "/rates");
    Latency(dir + "/latency", seconds);
    PollRates(dir + "/rates", seconds);
    Line(seconds);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
