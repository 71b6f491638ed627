// `orni415ctl record`: a headless logger. It polls the relay as the panel
// does and records at the chosen interval; when the link is lost (closed, or
// silent past the link watchdog) the panel's automatic reconnection brings it
// back, and records carry link state 0 meanwhile. SIGTERM, SIGINT and SIGHUP
// file the day file first.
#include "Commands.h"
#include "TimedLog.h"

#include "CliSink.h"
#include "Connection.h"
#include "EventHook.h"
#include "EventJournal.h"
#include "EventQueue.h"
#include "MessagePrinter.h"
#include "Monitor.h"
#include "MonitorState.h"
#include "MqttCli.h"
#include "ProgramPaths.h"
#include "SettingsStore.h"
#include "SignalWatch.h"
#include "TraceFile.h"
#include "app/SystemErrorText.h"
#include "history/recording/DayFileReader.h"
#include "history/recording/Recorder.h"
#include "trips/TripCapture.h"
#include "trips/TripFiles.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// While the disk refuses records, the next one is tried this often.
constexpr int kRecordRetrySeconds = 10;

class RecorderLog : public RecorderSink {
public:
    RecorderLog(TimedLog &log, std::string folder, std::function<void()> onFatal)
        : m_log(log), m_folder(std::move(folder)), m_onFatal(std::move(onFatal))
    {
    }
    void recorderFailed(const RecorderReport &report) override
    {
        m_log(MessageText(report.box));
        if (report.recorderEnds)
            m_onFatal();
    }
    void recorderWritesHeld(bool held, int error) override
    {
        if (held)
            m_log("Запись базы данных в каталог \"" + m_folder + "\" прервана: " + SystemErrorText(error) +
                  ". Повтор каждые " + std::to_string(kRecordRetrySeconds) + " с, записанные данные сохранены.");
        else
            m_log("Запись базы данных возобновлена.");
    }

private:
    TimedLog &m_log;
    std::string m_folder;
    std::function<void()> m_onFatal;
};

// Trips captured beside the day files, in <folder>/trips, as the panel does.
// Subscribed for the life of the command; a capture under way at the end is
// written with what it has.
class TripRecording {
public:
    TripRecording(ReadingHub &hub, const std::string &folder, TimedLog &log) : m_hub(hub)
    {
        const SettingsStore store;
        TripCaptureOptions o;
        o.folder = folder + "/" + kTripFolderName;
        o.ringSeconds = store.readInt(kTripRingSecondsKey, kTripRingSecondsDefault, kTripRingSecondsMin,
                                      kTripRingSecondsMax);
        o.anyAlarm = store.readFlag(kTripOnAnyAlarmKey, kTripOnAnyAlarmDefault);
        o.backupFolder = QFile::encodeName(SettingsFolderPath()).toStdString();
        o.onDone = [&log](const TripCaptureReport &r) { log(r.ok ? "Аварийная запись: " + r.cfgPath : r.message); };
        m_capture = std::make_unique<TripCapture>(std::move(o));
        if (m_capture->start())
            m_hub.subscribe(m_capture.get());
        else
            log("Аварийные записи не ведутся: не удалось запустить поток записи.");
    }
    ~TripRecording() { finish(); }
    void finish()
    {
        if (!m_capture)
            return;
        m_hub.unsubscribe(m_capture.get());
        m_capture->stop();
        m_capture.reset();
    }

private:
    ReadingHub &m_hub;
    std::unique_ptr<TripCapture> m_capture;
};

std::set<std::string> DayFiles(const std::string &folder)
{
    const auto names = ListDayFileNames(folder);
    return {names.begin(), names.end()};
}

} // namespace

int RecordCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err,
                  TraceFile *trace)
{
    const std::string folder = inv.dir ? *inv.dir : QFile::encodeName(DatabaseFolderPath()).toStdString();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        std::error_code statError;
        const bool taken = std::filesystem::exists(folder, statError) &&
                           !std::filesystem::is_directory(folder, statError);
        const std::string cause = taken ? "Под этим именем уже есть файл" : SystemErrorText(ec ? ec.value() : ENOTDIR);
        err << "Невозможно создать каталог базы данных \"" << folder << "\": " << cause << "." << '\n';
        return 1;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        err << "Невозможно записывать в каталог базы данных \"" << folder << "\": " << SystemErrorText(errno) << "."
            << '\n';
        return 1;
    }
    const int interval = inv.interval.value_or(1);
    const std::optional<Clock::time_point> endAt = inv.seconds ? std::optional(Clock::now() +
                                                                               std::chrono::seconds(*inv.seconds))
                                                               : std::nullopt;

    // Before any thread starts, so that they all leave the signals to us.
    SignalMask mask;

    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> recorderDead{false};
    auto wake = [&] {
        std::lock_guard lock(wakeMutex);
        wakeCv.notify_all();
    };

    TimedLog log(err);
    MonitorState state;
    // A relay that stays away would repeat the same message at every attempt.
    CliSink sink([&](const MessageBoxRequest &m) { log.once(MessageText(m)); });
    // The panel's own reconnection: the monitor's worker finds the link lost,
    // waits out the back-off and opens it again; here it is only told.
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
    timing.disconnectPause = 0ms; // nothing waits on the window here
    timing.workerStartWait = 2000ms;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    monitor.setAutoReconnect(true);
    TripRecording trips(monitor.readings(), folder, log);

    // The relay's events go to the journal beside the day files and, when
    // asked, to the user's command; each on a thread of its own, so neither
    // holds up the poll.
    EventJournal journal(folder + "/events", ThisProcessAuthor("orni415ctl"));
    bool journalFailed = false;
    EventQueue journalQueue(10000, [&](const RelayEvent &e, uint64_t) {
        std::string why;
        if (journal.append(e, &why))
            journalFailed = false;
        else if (!journalFailed) {
            journalFailed = true;
            log(why);
        }
    });
    std::optional<EventHook> hook;
    std::optional<EventQueue> hookQueue;
    if (!inv.onEvent.empty()) {
        hook.emplace(inv.onEvent, [&](const std::string &t) { log(t); });
        hookQueue.emplace(1000, [&](const RelayEvent &e, uint64_t dropped) { hook->run(e, dropped); });
        monitor.readings().subscribe(&*hookQueue);
    }
    monitor.readings().subscribe(&journalQueue);
    // No listener outlives its place in the hub, whichever way this ends.
    struct Unsubscribe {
        ReadingHub &hub;
        std::vector<ReadingListener *> listeners;
        ~Unsubscribe()
        {
            for (ReadingListener *l : listeners)
                hub.unsubscribe(l);
        }
    } unsubscribe{monitor.readings(), {&journalQueue}};
    if (hookQueue)
        unsubscribe.listeners.push_back(&*hookQueue);

    // The recorder, once it runs; the signal thread files its day file.
    std::mutex recorderMutex;
    Recorder *liveRecorder = nullptr;
    // Watching from before the first connection attempt, so that a stop
    // during it is not held up by the attempts still to come. Filing happens
    // on the signal's own thread, so that a connection attempt under way on
    // this thread cannot hold it up.
    SignalThread signalWatch(mask, [&](int) {
        stopRequested = true;
        monitor.abandonConnecting();
        {
            std::lock_guard lock(recorderMutex);
            if (liveRecorder)
                liveRecorder->shutdown();
        }
        wake();
    });

    // With --mqtt the same readings go to the broker as well.
    CommandPublisher publisher;
    if (!publisher.start(
            inv.mqtt, s.nDevAddr & 0xFF, monitor.readings(), [&](const std::string &t) { log(t); }, err))
        return 1;

    // The first attempt comes before the first record, so that a relay that
    // answers at once is on record from the start; one that does not is
    // tried again until it does, and recorded with link state 0 meanwhile.
    monitor.connectPersistently();
    const std::chrono::milliseconds workerBound(45 * (int64_t(s.nIOTimeout) + 50) + 5000);
    if (stopRequested.load()) {
        // Stopped before anything was recorded: no day file to file.
        monitor.stopPolling();
        monitor.waitPollingStopped(workerBound);
        if (state.connected.load())
            monitor.connectCommand(); // disconnects and closes the link
        return 0;
    }
    const bool connectedAtStart = state.connected.load() && !state.linkDown.load();
    if (connectedAtStart)
        log("Подключен, прошивка " + std::to_string(state.firmwareVersion.load()));
    // Let one whole pass fill the snapshot: the one under way now may be half done.
    const uint64_t filledAfter = monitor.passCount() + 2;
    const auto firstPassBy = Clock::now() + workerBound;
    while (connectedAtStart && monitor.passCount() < filledAfter && !state.linkDown.load() &&
           Clock::now() < firstPassBy && !stopRequested.load())
        std::this_thread::sleep_for(2ms);

    const std::set<std::string> before = DayFiles(folder);
    RecorderLog recorderLog(log, folder, [&] {
        recorderDead = true;
        wake();
    });
    RecorderOptions options;
    options.folder = folder;
    options.sample = [&state](DayRecord &r) { FillRecordSample(state, r); };
    options.settings = [interval] {
        _tagSTRUCT_PDB pdb = DefaultPdb();
        pdb.bAutoRecord = 1;
        pdb.nRecordInterval = interval;
        return pdb;
    };
    options.sink = &recorderLog;
    // Unattended, a full disk must not end the recording for good.
    options.writeRetrySeconds = kRecordRetrySeconds;
    Recorder recorder(options);
    if (!recorder.start() || !recorder.waitUntilActive(5s)) {
        err << kRecorderThreadFailedText << '\n';
        return 1;
    }
    // Gone from the signal thread's reach before it is destroyed.
    struct Published {
        std::mutex &m;
        Recorder *&p;
        ~Published()
        {
            std::lock_guard lock(m);
            p = nullptr;
        }
    } published{recorderMutex, liveRecorder};
    {
        std::lock_guard lock(recorderMutex);
        // A stop that came before the recorder has nothing to file: no empty day.
        if (!stopRequested.load()) {
            liveRecorder = &recorder;
            recorder.record();
        }
    }

    Clock::time_point nextTick = Clock::now() + 1s;
    auto finished = [&] { return stopRequested.load() || recorderDead.load() || (endAt && Clock::now() >= *endAt); };
    while (!finished()) {
        // The window's one-second timer: the outage lines and the trace's news.
        // The link watchdog is the poll worker's own.
        if (Clock::now() >= nextTick) {
            monitor.oneSecondTick();
            nextTick += 1s;
            if (trace)
                if (const std::string failed = trace->newFailure(); !failed.empty())
                    log(failed);
        }
        auto until = nextTick;
        if (endAt)
            until = std::min(until, *endAt);
        std::unique_lock lock(wakeMutex);
        wakeCv.wait_until(lock, until, finished);
    }

    const bool filed = recorder.shutdown();
    monitor.stopPolling();
    monitor.waitPollingStopped(workerBound);
    publisher.stop();
    if (state.connected.load())
        monitor.connectCommand(); // disconnects and closes the link
    trips.finish();
    monitor.readings().unsubscribe(&journalQueue);
    journalQueue.stop();
    if (hookQueue) {
        monitor.readings().unsubscribe(&*hookQueue);
        hookQueue->stop(std::chrono::seconds(12));
    }

    const std::set<std::string> after = DayFiles(folder);
    for (const std::string &name : after)
        if (!before.count(name))
            out << (std::filesystem::path(folder) / name).string() << '\n';
    out.flush();
    if (!filed)
        err << "Не удалось дождаться сохранения файла базы данных." << '\n';
    return recorderDead.load() || !filed ? 1 : 0;
}
