// Trip capture: keeps the last N seconds of readings in a ring and, when the
// relay trips, writes the ring up to the trip and the next M seconds as one
// COMTRADE capture (with its header and report) into the trips folder.
//
//     TripCaptureOptions o;  o.folder = recordingFolder + "/trips";
//     TripCapture capture(o);
//     capture.start();
//     monitor.readings().subscribe(&capture);   // the listener only queues
//     ...
//     monitor.readings().unsubscribe(&capture);
//     capture.stop();                           // a capture under way is written with what it has
//
// All the work (the ring, the capture, the files) happens on a thread of its
// own; the poll worker only appends the reading to a queue. A second trip
// within a capture extends it, up to kMaxCaptureExtensionSeconds beyond the
// first trip's end.
#pragma once

#include "Comtrade.h"
#include "TripRecord.h"
#include "monitor/ReadingHub.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

inline constexpr int kTripRingSecondsDefault = 30, kTripRingSecondsMin = 5, kTripRingSecondsMax = 600;
inline constexpr int kTripAfterSecondsDefault = 30;
inline constexpr int kMaxCaptureExtensionSeconds = 600;
// The ring's bound: its seconds at no more than this many passes a second,
// and never more than kTripRingMaxSamples in all (about 26 MB); a faster poll
// (a relay on the loopback) sees its oldest passes go early.
inline constexpr int kTripRingMaxRate = 1000;
inline constexpr size_t kTripRingMaxSamples = 120000;

struct TripCaptureReport {
    bool ok = false;
    std::string cfgPath; // when written
    std::string message; // when not: Russian, naming the file and the cause
    int error = 0;
    size_t samples = 0;
    int64_t triggerMs = 0;
};

struct TripCaptureOptions {
    std::string folder; // the trips folder; made when missing
    int ringSeconds = kTripRingSecondsDefault;
    int afterSeconds = kTripAfterSecondsDefault;
    bool anyAlarm = false; // any new alarm starts a capture, not only a trip
    ComtradeFormat format = ComtradeFormat::Binary;
    std::string backupFolder; // parameter backups, for the settings file named in the header
    // Called on the capture thread after each capture was written or failed.
    std::function<void(const TripCaptureReport &)> onDone;
    size_t maxQueued = 8192; // readings waiting for the capture thread; beyond, new ones are dropped
};

// The ring's seconds within their limits.
int ClampTripRingSeconds(int seconds);

class TripCapture : public ReadingListener {
public:
    explicit TripCapture(TripCaptureOptions options);
    ~TripCapture() override;
    TripCapture(const TripCapture &) = delete;
    TripCapture &operator=(const TripCapture &) = delete;

    bool start();
    // Writes a capture under way with what it has, then ends the thread.
    void stop();

    void onReading(const LiveReadingPtr &reading) override;
    void onEvent(const RelayEvent &event) override;

    void setRingSeconds(int seconds) { m_ringSeconds = ClampTripRingSeconds(seconds); }
    void setAnyAlarm(bool on) { m_anyAlarm = on; }

    uint64_t written() const { return m_written.load(); }
    uint64_t failed() const { return m_failed.load(); }
    uint64_t dropped() const { return m_dropped.load(); }
    bool capturing() const { return m_capturing.load(); }
    uint64_t passesSeen() const { return m_passes.load(); }

private:
    // An event and the number of readings queued before it.
    using QueuedEvent = std::pair<size_t, RelayEvent>;
    void run();
    void take(const LiveReading &r);
    void trigger(const RelayEvent &e);
    void finish();
    std::string newestBackup() const;

    TripCaptureOptions m_options;
    std::atomic<int> m_ringSeconds;
    std::atomic<bool> m_anyAlarm;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<LiveReadingPtr> m_queue;
    std::vector<QueuedEvent> m_events;
    bool m_stop = false;
    bool m_eventWaiting = false;
    std::thread m_thread;

    // Capture thread only.
    std::deque<TripSample> m_ring;
    int m_address = 1;
    int m_firmware = 0;
    std::optional<TripRecord> m_capture;
    int64_t m_endMs = 0;

    std::atomic<bool> m_capturing{false};
    std::atomic<uint64_t> m_written{0}, m_failed{0}, m_dropped{0}, m_passes{0};
};
