// Several relays on one line (an RS-485 bus, or a Modbus TCP gateway in front
// of one), polled in turn by one thread over the process's one link. Each
// relay has its own state, decoding, hub of readings and events, and its own
// reconnection: a relay that does not answer costs the others one time-out
// per attempt, and is tried again on the back-off of ReconnectPolicy, not
// every pass. The link itself, when it fails, is opened again on the same
// back-off.
//
//   LinePoller line(settings, {1, 2, 5}, log);
//   line.readings(0).subscribe(&publisher1);  ...
//   line.start();
//   ...
//   line.stop();
//
// The same block schedule and decoding as the monitor's poll worker
// (PollSchedule.h, BlockDecoder); the readings are the monitor's LiveReading.
#pragma once

#include "BlockDecoder.h"
#include "DeviceIo.h"
#include "DeviceLink.h"
#include "DisplaySink.h"
#include "MeasureTextTap.h"
#include "MonitorState.h"
#include "ReadingHub.h"
#include "Reconnect.h"
#include "SettingsRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct LinePollerTiming {
    std::chrono::milliseconds passSleep{1};   // between rounds over the relays
    std::chrono::milliseconds watchdog{6000}; // a relay silent this long is lost
    ReconnectPolicy reconnect{};              // for a silent relay, and for the link
};

class LinePoller {
public:
    using Log = std::function<void(const std::string &)>;

    LinePoller(const _tagSTRUCT_SETTINGS &settings, const std::vector<int> &addresses, Log log,
               DeviceIo &io = LibraryDeviceIo(), DeviceLink &link = LibraryDeviceLink(), LinePollerTiming timing = {});
    ~LinePoller();
    LinePoller(const LinePoller &) = delete;
    LinePoller &operator=(const LinePoller &) = delete;

    void start();
    // Ends the thread (within one transaction) and closes the link.
    void stop();

    size_t size() const { return m_relays.size(); }
    int address(size_t i) const { return m_relays[i]->address; }
    ReadingHub &readings(size_t i) { return m_relays[i]->hub; }
    // What the recorder samples (atomics; read from any thread).
    const MonitorState &state(size_t i) const { return m_relays[i]->state; }
    // Passes made at relay i, answered or not.
    uint64_t passCount(size_t i) const { return m_relays[i]->passes.load(); }

private:
    struct Relay {
        explicit Relay(int a) : address(a), tap(null), decoder(state, tap) {}
        int address;
        MonitorState state;
        NullDisplaySink null;
        MeasureTextTap tap;
        BlockDecoder decoder;
        ReadingHub hub;
        uint64_t passIndex = 0;
        std::atomic<uint64_t> passes{0};
        bool identified = false;
        bool outage = false;   // lost (or never answered): tried on the back-off
        bool everLive = false; // answered in this run
        int firmware = 0;
        int64_t lastGoodSteadyMs = 0, lastGoodWallMs = 0, lostSinceWallMs = 0;
        int attempt = 0; // failed attempts in a row
        std::chrono::steady_clock::time_point nextAttempt{};
    };

    void run();
    bool linkOpen() const;
    bool openLink();
    void closeLink();
    void pollRelay(Relay &r);
    void relayFailed(Relay &r);
    void publishReading(Relay &r, bool passRead);
    void publishLink(Relay &r, EventKind kind, int64_t lastGoodMs = 0, int from = 0, int to = 0);
    bool stopping() const { return m_stop.load(); }
    // Waits until `until` or a stop.
    void pause(std::chrono::steady_clock::time_point until);

    _tagSTRUCT_SETTINGS m_settings;
    Log m_log;
    DeviceIo &m_io;
    DeviceLink &m_link;
    LinePollerTiming m_timing;
    std::vector<std::unique_ptr<Relay>> m_relays;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnd;
    bool m_linkOpened = false;
    std::string m_lastLinkMessage;
};
