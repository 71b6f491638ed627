// Monitor: the connect command, the poll worker and the link watchdog of the
// main window, over a DisplaySink, a DeviceIo and a DeviceLink.
//
//   MonitorState state;                          // lives as long as the window
//   Monitor mon(state, window, settings);        // library link by default
//   mon.connectCommand();                        // button 1051: connect / disconnect
//   every second, on the window thread:  mon.oneSecondTick();   (clock, picture, title)
//   field 1048 changed:  state.deviceAddress = n;
//   after the settings window:  ApplyMonitorSettings(state, settings);
//   closing:  mon.stopPolling(); mon.waitPollingStopped(5s);   (the destructor does the same)
//
// connectCommand, displayReset and oneSecondTick run on the window thread; the
// poll worker runs the link watchdog itself (a relay silent for six seconds
// gets the link-lost row, or with reconnection an outage), so the window, the
// recorder and the command line see it alike, ticked or not, and it runs the
// disconnect itself when it finds the link gone.
//
// With automatic reconnection on (setAutoReconnect, taken at each connect), a
// lost link -- no answer past the watchdog, a closed connection, a failed
// port -- is no disconnection: the same worker closes the link, waits out the
// back-off of ReconnectPolicy, opens it again (a serial port by its stable
// name), identifies the relay and polls on. Meanwhile the values stay on
// screen greyed and the records carry link state 0. "Отключиться" ends it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo.h"
#include "DeviceLink.h"
#include "DisplaySink.h"
#include "MeasureTextTap.h"
#include "MonitorState.h"
#include "ReadingHub.h"
#include "Reconnect.h"
#include "SettingsRecord.h"

// Pauses of the connection; tests shorten them.
struct MonitorTiming {
    std::chrono::milliseconds identifyPause{100};        // after each failed identification attempt
    std::chrono::milliseconds disconnectPause{1000};     // at the end of a disconnect
    std::chrono::milliseconds stalePollerPause{1000};    // when an earlier worker still runs at connect
    std::chrono::milliseconds workerStartWait{100};      // for the new worker to come up
    std::chrono::milliseconds passSleep{1};              // between passes; a stop ends it early
    std::chrono::milliseconds stopWait{5000};            // the destructor's wait for the worker
    ReconnectPolicy reconnect{};                         // waits between attempts after a loss
    std::function<int64_t()> clock = SteadyMilliseconds; // the watchdog's time, ms; tests drive it
};

// Registers per second over a speed interval, in single precision; 0 without registers.
float LinkSpeedFigure(uint32_t elapsedMs, uint32_t registers);

// The main window's title; connected adds firmware and speed.
std::string MainWindowTitle(bool connected, int firmwareVersion, float linkSpeed);

class Monitor {
public:
    Monitor(MonitorState &state, DisplaySink &sink, const _tagSTRUCT_SETTINGS &settings,
            DeviceIo &io = LibraryDeviceIo(), DeviceLink &link = LibraryDeviceLink(), MonitorTiming timing = {});
    ~Monitor();
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // Connects when idle (password, open, identify, start the worker), else disconnects.
    void connectCommand();
    // Connects when idle. With automatic reconnection, a link that will not
    // open or a relay that does not answer is no failure: the connection is
    // made and the link tried as after a loss, the reason told as a link
    // event, not a box (a headless recorder). Does nothing when connected.
    void connectPersistently();
    // From any thread, when the program is ending: a connect under way gives
    // up before its next identification attempt (the one under way ends
    // within its time-out) and connects nothing; later connects do nothing.
    void abandonConnecting();
    // Automatic reconnection for the connections that follow.
    void setAutoReconnect(bool on) { m_autoReconnect.store(on); }
    bool autoReconnect() const { return m_autoReconnect.load(); }
    // The screen of a disconnected relay: zero snapshot, reset texts, bars,
    // indicators, empty alarm list.
    void displayReset();
    // The window's one-second timer while connected: connection clock, the
    // outage lines, activity picture, title. Does nothing when not connected.
    void oneSecondTick();
    // Seconds a relay that does not answer is still tolerated: 5 after its
    // last answer, down to 0; a second later the watchdog acts.
    static constexpr int kWatchdogSeconds = 5;

    // Asks the worker to stop (as clearing pollingActive does) without waiting.
    void stopPolling();
    // Waits until no worker runs, at most `bound`, answering the worker's
    // pending blocking sink requests meanwhile. True when none runs.
    bool waitPollingStopped(std::chrono::milliseconds bound);
    // Completed passes of the poll loop since construction (for waiting in tests and the CLI).
    uint64_t passCount() const { return m_passes.load(); }
    // The worker stops polling by itself once passCount() reaches `passes`,
    // before it sends a request of the next pass (a command that polls a
    // given number of times); 0, the default: no limit. Set before connecting.
    void setPassLimit(uint64_t passes) { m_passLimit.store(passes); }
    // Whether the last completed pass read any block well: its values are live.
    bool lastPassRead() const { return m_lastPassRead.load(); }

    // The outages of this monitor's connections, oldest first (the latest
    // kKeptOutages), and the one under way, its length so far.
    std::vector<LinkOutage> outages() const;
    std::optional<LinkOutage> currentOutage() const;
    static constexpr size_t kKeptOutages = 100;

    // A live change of the link's settings (an address typed, a written
    // address or speed followed): the connection takes its own copy, so the
    // caller's record is never read by the worker.
    void updateLinkSettings(const _tagSTRUCT_SETTINGS &settings);

    // The readings of every pass and the events of the relay and its link.
    ReadingHub &readings() { return m_hub; }

private:
    struct Run {
        std::thread thread;
        std::atomic<bool> started{false}; // it took up polling (it may have ended since: a pass limit)
        std::atomic<bool> finished{false};
    };
    enum class PollEnd { Stopped, LinkLost };

    void connect(bool persistent);
    void disconnect();
    void commonEnd();
    bool startWorker(bool startLost);
    void workerEntry(uint32_t generation, Run *run, bool startLost);
    PollEnd pollLoop(uint32_t generation, OutageCause &cause);
    void lostConnection(uint32_t generation);
    bool running(uint32_t generation) const;
    void checkWatchdog(uint32_t generation);
    void noteLinkAnswered();
    void requestOutage(OutageCause cause);
    bool outage(uint32_t generation, OutageCause cause);
    bool reopen(uint32_t generation, int &firmware, std::string &why);
    void closeLink();
    std::optional<LinkOutage> finishOutage(bool restored, int firmwareAfter);
    void showOutageStatus();
    bool isCurrent(uint32_t generation) const;
    void retireWorkers(); // new generation, pollingActive cleared
    void reapFinished();
    void showLinkLostRow();
    // The reading of the state as it stands, published to the hub.
    void publishReading(bool passRead);
    void publishLink(EventKind kind, const std::string &text = {}, int from = 0, int to = 0);
    int64_t lastGoodWallMs() const;

    MonitorState &m_state;
    MeasureTextTap m_tap; // in front of the given sink: the texts a reading carries
    DisplaySink &m_sink;
    const _tagSTRUCT_SETTINGS &m_settings;
    DeviceIo &m_io;
    DeviceLink &m_link;
    MonitorTiming m_timing;

    std::mutex m_commandMutex;              // one connect/disconnect at a time, window or worker
    std::mutex m_decodeMutex;               // a block's decoding against retiring its run
    std::mutex m_flagMutex;                 // generation and pollingActive change together
    std::condition_variable m_passSleepEnd; // with m_flagMutex: a stop ends the pause between passes
    std::condition_variable m_workerChange; // with m_flagMutex: a worker came up or ended
    uint64_t m_workersEnded = 0;            // under m_flagMutex
    std::mutex m_runsMutex;
    std::vector<std::unique_ptr<Run>> m_runs;
    std::atomic<bool> m_linkTcp{false};
    std::atomic<uint64_t> m_passes{0};
    std::atomic<uint64_t> m_passLimit{0};
    std::atomic<bool> m_lastPassRead{false};
    std::atomic<int64_t> m_linkAnsweredMs{0}; // watchdog clock of the last link-checking read that succeeded

    std::atomic<bool> m_autoReconnect{false};
    std::atomic<bool> m_connectAbandoned{false};
    std::atomic<bool> m_reconnecting{false}; // this connection comes back by itself
    std::atomic<int> m_outageRequest{-1};    // an OutageCause asked for by the watchdog or a read; -1 none
    std::mutex m_linkMutex;                  // a worker's open against a disconnect's close
    std::u16string m_reopenPort;             // the serial port opened again; under m_linkMutex
    std::mutex m_statusMutex;                // the link-down status texts against their clearing
    mutable std::mutex m_outageMutex;
    std::vector<LinkOutage> m_outages;
    std::optional<LinkOutage> m_current;
    std::chrono::steady_clock::time_point m_currentSince{};

    // The settings of the connection under way, copied at connect; the worker
    // reads only this copy.
    mutable std::mutex m_linkSettingsMutex;
    _tagSTRUCT_SETTINGS m_linkSettings{};
    _tagSTRUCT_SETTINGS linkSettings() const;

    ReadingHub m_hub;
    std::atomic<bool> m_lossTold{false};      // a link-lost event awaits its restoration
    std::atomic<int64_t> m_lossLastGoodMs{0}; // wall clock of the last good read before it
};
