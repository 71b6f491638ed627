// `orni415ctl publish`: polls the relay as the panel does and publishes its
// readings, alarms and link state on an MQTT broker until SIGTERM or SIGINT.
// A relay that does not answer and a broker that is away are both tried
// again for as long as it runs, as a service must.
#include "Commands.h"
#include "TimedLog.h"

#include "CliSink.h"
#include "Connection.h"
#include "LinePoller.h"
#include "MessagePrinter.h"
#include "Monitor.h"
#include "MonitorState.h"
#include "MqttCli.h"
#include "MqttPublisher.h"
#include "SignalWatch.h"

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Several relays on one line: one poller over the link, a publisher each.
int PublishLine(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, const MqttConfig &base, std::ostream &err)
{
    SignalMask mask;
    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    bool stopRequested = false;

    TimedLog log(err);
    LinePoller line(s, inv.addresses, [&](const std::string &t) { log.once(t); });
    std::vector<std::unique_ptr<MqttPublisher>> publishers;
    for (size_t i = 0; i < line.size(); ++i) {
        const MqttConfig c = MqttConfigForRelay(base, inv.mqtt, line.address(i));
        // Each relay's broker messages say whose they are.
        auto pub = std::make_unique<MqttPublisher>(
            c, [&log, prefix = c.name + ": "](const std::string &t) { log(prefix + t); });
        std::string why;
        if (!pub->start(why)) {
            err << why << '\n';
            return 1;
        }
        line.readings(i).subscribe(pub.get());
        publishers.push_back(std::move(pub));
    }
    SignalThread signalWatch(mask, [&](int) {
        std::lock_guard lock(wakeMutex);
        stopRequested = true;
        wakeCv.notify_all();
    });
    line.start();
    {
        std::unique_lock lock(wakeMutex);
        wakeCv.wait(lock, [&] { return stopRequested; });
    }
    line.stop();
    for (size_t i = 0; i < publishers.size(); ++i) {
        line.readings(i).unsubscribe(publishers[i].get());
        publishers[i]->stop();
    }
    return 0;
}

} // namespace

int PublishCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &, std::ostream &err)
{
    MqttConfig base;
    if (!MqttConfigFromOptions(inv.mqtt, base, err))
        return 1;
    // Files first (what retrying cannot mend), then a link to poll at all.
    if (s.szPort[0] == u'\0') {
        err << kNoPortChosenText << '\n';
        return 1;
    }
    if (inv.addresses.size() > 1)
        return PublishLine(inv, s, base, err);
    const int address = s.nDevAddr & 0xFF;

    // Before any thread starts, so that they all leave the signals to us.
    SignalMask mask;
    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    std::atomic<bool> stopRequested{false};

    TimedLog log(err);
    MonitorState state;
    CliSink sink([&](const MessageBoxRequest &m) { log.once(MessageText(m)); });
    sink.setLinkHandlers({
        [&](const LinkOutage &o) {
            if (o.cause == OutageCause::Silence)
                log("Устройство не отвечает");
            else if (o.cause != OutageCause::NotOpened)
                log(kConnectionLostText);
        },
        [&](const std::string &text) { log.once(text); },
        [&](const LinkOutage &o) {
            if (o.cause == OutageCause::Silence)
                log("Устройство снова отвечает");
            log("Подключен, прошивка " + std::to_string(o.firmwareAfter));
            log.forget();
        },
    });
    MonitorTiming timing;
    timing.disconnectPause = 0ms;
    timing.workerStartWait = 2000ms;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    monitor.setAutoReconnect(true);

    MqttPublisher publisher(MqttConfigForRelay(base, inv.mqtt, address), [&](const std::string &t) { log(t); });
    std::string why;
    if (!publisher.start(why)) {
        err << why << '\n';
        return 1;
    }
    monitor.readings().subscribe(&publisher);

    SignalThread signalWatch(mask, [&](int) {
        stopRequested = true;
        std::lock_guard lock(wakeMutex);
        wakeCv.notify_all();
    });

    monitor.connectPersistently();
    if (state.connected.load() && !state.linkDown.load())
        log("Подключен, прошивка " + std::to_string(state.firmwareVersion.load()));

    Clock::time_point nextTick = Clock::now() + 1s;
    while (!stopRequested.load()) {
        // The window's one-second timer: the link watchdog finds a silent relay.
        if (Clock::now() >= nextTick) {
            monitor.oneSecondTick();
            nextTick += 1s;
        }
        std::unique_lock lock(wakeMutex);
        wakeCv.wait_until(lock, nextTick, [&] { return stopRequested.load(); });
    }

    monitor.stopPolling();
    monitor.waitPollingStopped(std::chrono::milliseconds(45 * (int64_t(s.nIOTimeout) + 50) + 5000));
    monitor.readings().unsubscribe(&publisher);
    publisher.stop();
    if (state.connected.load())
        monitor.connectCommand(); // disconnects and closes the link
    return 0;
}
