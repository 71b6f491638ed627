// The recorder thread: while recording is on it writes one record per
// interval into the temporary day file and files it under its date when the
// day changes or recording stops.
//
//     Recorder rec({.folder = dbFolder,
//                   .sample = [&](DayRecord &r) { /* link state, alarms, 49 values */ },
//                   .settings = [&] { return currentPdb(); },
//                   .sink = &window});
//     rec.start();  rec.waitUntilActive(100ms);   // the thread may fail to start
//     rec.record(); ... rec.togglePause(); ... rec.stop();
//     rec.shutdown();                             // program exit: files the day file
//
// A failure (the temporary file cannot be made, filed or written) is
// reported once to the sink with its message box.
#pragma once

#include "DayFileWriter.h"
#include "RecordFormat.h"
#include "RecorderClock.h"
#include "RecordingFs.h"

#include "app/MessageKinds.h"
#include "app/SettingsRecord.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

inline constexpr uint32_t kRecordOn = 1;     // recordState bit 0
inline constexpr uint32_t kRecordPaused = 2; // recordState bit 1

enum class RecorderStatus { NotRunning, Off, Recording, Paused };

enum class RecorderFailure {
    CreateFailed, // the temporary file cannot be made or its header written
    FilingFailed, // the temporary file cannot be filed
    WriteFailed,  // a record could not be written (a full disk)
};

struct RecorderReport {
    RecorderFailure kind;
    MessageBoxRequest box; // error icon, topmost, no owner window
    bool recorderEnds;     // the thread has ended: disable the "База данных" button
};

// The report for each failure kind.
RecorderReport ReportFor(RecorderFailure kind);

// Asked when the recorder thread did not come up (caption "Ошибка", Yes/No).
inline constexpr char kRecorderThreadFailedText[] = "Невозможно создать поток базы данных. Повторить?";

// The notification-area icon (resource number) and tip for a state.
struct RecorderTrayLook {
    int icon;
    const char *tip;
};
RecorderTrayLook TrayLookFor(RecorderStatus status, bool blinkPhaseOn);
inline constexpr int kTrayInitialIcon = 189;
inline constexpr char kTrayInitialTip[] = "База данных ОРНИ-415-07";

// What the window shows; it must outlive the Recorder and must not call back
// into it from these functions. Called on whichever thread caused the change (the
// recorder thread, or the caller of record()/togglePause()/stop()): hand it
// to the GUI thread.
class RecorderSink {
public:
    virtual ~RecorderSink() = default;
    virtual void recorderStatusChanged(RecorderStatus) {}
    virtual void recorderFailed(const RecorderReport &report) = 0;
    // Only with RecorderOptions::writeRetrySeconds: `held` true once when the
    // disk first refuses a record (errno in `error`), false once when a
    // record is written again.
    virtual void recorderWritesHeld(bool held, int error) { (void)held, (void)error; }
};

struct RecorderOptions {
    std::string folder; // the recording folder, existing
    // Fills link state, alarm mask and the 49 values; the recorder sets the
    // time. Called on the recorder thread at the moment a record is written.
    std::function<void(DayRecord &)> sample;
    // The recorder's settings record. Read on the recorder thread at its
    // start (auto-record) and before every interval wait (interval), so it
    // must be safe to call from there. Defaults when empty.
    std::function<_tagSTRUCT_PDB()> settings;
    RecorderSink *sink = nullptr;
    RecorderClock *clock = nullptr; // the system's local time when null
    RecordingFs *fs = nullptr;      // the real file system when null
    uint16_t libraryVersion = RunningLibraryVersion();
    // 0 (the panel): a refused record files the day file and switches
    // recording off. Otherwise (unattended): recording stays on, the day file
    // stays open, and the record is tried again this often until the disk
    // takes it; a new day's file that cannot be made is tried again the same
    // way once this run has recorded.
    int writeRetrySeconds = 0;
};

class Recorder {
public:
    explicit Recorder(RecorderOptions options);
    // Files the day file and ends the thread.
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Starts the thread unless it runs; false when it could not be started.
    bool start();
    // Waits up to `timeout` for the thread to announce itself.
    bool waitUntilActive(std::chrono::milliseconds timeout);

    void record(); // recording on
    void togglePause();
    // Recording off; waits until the day file is filed (true) or `timeout`.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Program exit: recording off, the day file filed, the thread ended.
    // False when the thread did not end within `timeout` (the destructor
    // still waits for it).
    bool shutdown(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Records follow the wall clock, one a second at most: a record whose
    // second is already on record (the clock read the same second again or
    // was set back a little) is not written; one whose time passed while the
    // recorder could not write (a stalled machine, a clock set on) is left
    // missing. How many of each since the recorder was made:
    uint64_t repeatedSeconds() const { return m_repeated.load(); }
    uint64_t missedRecords() const { return m_missed.load(); }

    uint32_t recordState() const { return m_recordState.load(); }
    bool recordFileOpen() const { return m_recordFileOpen.load(); }
    bool recorderActive() const { return m_recorderActive.load(); }
    RecorderStatus status() const;

    // Clamps a typed interval to 1..86400 seconds.
    static int ClampInterval(long long seconds);

private:
    void run();
    bool recordingLoopPass();
    bool fileAway();
    void fail(RecorderFailure kind);
    bool holdWrites(int error);
    void waitRetry();
    void publishStatus();
    _tagSTRUCT_PDB loadSettings();
    bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()> &done);

    RecorderOptions m_opt;
    RecorderClock &m_clock;
    RecordingFs &m_fs;
    DayFileWriter m_writer;
    WakeSignal m_wake;

    std::atomic<uint32_t> m_recordState{0};
    std::atomic<bool> m_recordFileOpen{false};
    std::atomic<bool> m_recorderActive{false};
    std::atomic<bool> m_exitRequested{false};
    std::atomic<bool> m_threadDone{true};
    std::atomic<bool> m_started{false};
    bool m_held = false;      // recorder thread only: writes refused, retrying
    bool m_wroteOnce = false; // recorder thread only: a record reached the disk
    // Recorder thread only, while recording runs unpaused: the second of the
    // last record and when the next one is due.
    std::optional<int64_t> m_lastSecond;
    int64_t m_dueSecond = 0;
    int m_dueInterval = 1;
    std::atomic<uint64_t> m_repeated{0};
    std::atomic<uint64_t> m_missed{0};

    std::mutex m_statusMutex;
    RecorderStatus m_lastStatus = RecorderStatus::NotRunning;

    std::mutex m_threadMutex; // start() and shutdown() from any thread
    std::thread m_thread;
};
