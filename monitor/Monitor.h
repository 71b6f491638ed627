// Monitor: the connect command, the poll worker and the link watchdog of the
// main window, over a DisplaySink, a DeviceIo and a DeviceLink.
//
//   MonitorState state;                          // lives as long as the window
//   Monitor mon(state, window, settings);        // library link by default
//   mon.connectCommand();                        // button 1051: connect / disconnect
//   every second, on the window thread:  mon.oneSecondTick();
//   field 1048 changed:  state.deviceAddress = n;
//   after the settings window:  ApplyMonitorSettings(state, settings);
//   closing:  mon.stopPolling(); mon.waitPollingStopped(5s);   (the destructor does the same)
//
// connectCommand, displayReset and oneSecondTick run on the window thread; the
// poll worker runs the disconnect itself when it finds the link gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIo.h"
#include "DeviceLink.h"
#include "DisplaySink.h"
#include "MonitorState.h"
#include "SettingsRecord.h"

// Pauses of the connection; tests shorten them.
struct MonitorTiming {
    std::chrono::milliseconds identifyPause{100};     // after each failed identification attempt
    std::chrono::milliseconds disconnectPause{1000};  // at the end of a disconnect
    std::chrono::milliseconds stalePollerPause{1000}; // when an earlier worker still runs at connect
    std::chrono::milliseconds workerStartWait{100};   // for the new worker to come up
    std::chrono::milliseconds passSleep{1};           // at the start of each pass; a stop ends it early
    std::chrono::milliseconds stopWait{5000};         // the destructor's wait for the worker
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
    // The screen of a disconnected relay: zero snapshot, reset texts, bars,
    // indicators, empty alarm list.
    void displayReset();
    // The window's one-second timer while connected: connection clock, link
    // watchdog, activity picture, title. Does nothing when not connected.
    void oneSecondTick();

    // Asks the worker to stop (as clearing pollingActive does) without waiting.
    void stopPolling();
    // Waits until no worker runs, at most `bound`, answering the worker's
    // pending blocking sink requests meanwhile. True when none runs.
    bool waitPollingStopped(std::chrono::milliseconds bound);
    // Completed passes of the poll loop since construction (for waiting in tests and the CLI).
    uint64_t passCount() const { return m_passes.load(); }
    // Whether the last completed pass read any block well: its values are live.
    bool lastPassRead() const { return m_lastPassRead.load(); }

private:
    struct Run {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void disconnect();
    void commonEnd();
    bool startWorker();
    void workerEntry(uint32_t generation, Run *run);
    void pollLoop(uint32_t generation);
    void lostConnection(uint32_t generation);
    bool isCurrent(uint32_t generation) const;
    void retireWorkers();  // new generation, pollingActive cleared
    void reapFinished();
    void showLinkLostRow();

    MonitorState &m_state;
    DisplaySink &m_sink;
    const _tagSTRUCT_SETTINGS &m_settings;
    DeviceIo &m_io;
    DeviceLink &m_link;
    MonitorTiming m_timing;

    std::mutex m_commandMutex;        // one connect/disconnect at a time, window or worker
    std::mutex m_decodeMutex;         // a block's decoding against retiring its run
    std::mutex m_flagMutex;           // generation and pollingActive change together
    std::condition_variable m_passSleepEnd;  // with m_flagMutex: a stop ends the pause between passes
    std::mutex m_runsMutex;
    std::vector<std::unique_ptr<Run>> m_runs;
    std::atomic<bool> m_linkTcp{false};
    std::atomic<uint64_t> m_passes{0};
    std::atomic<bool> m_lastPassRead{false};
};
