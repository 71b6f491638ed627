// `orni415ctl record`: a headless logger. It polls the relay as the panel
// does and records at the chosen interval; when the link is lost (closed, or
// silent past the link watchdog) the panel's automatic reconnection brings it
// back, and records carry link state 0 meanwhile. SIGTERM, SIGINT and SIGHUP
// file the day file first.
#include "Commands.h"

#include "CliSink.h"
#include "Connection.h"
#include "MessagePrinter.h"
#include "Monitor.h"
#include "MonitorState.h"
#include "MqttCli.h"
#include "ProgramPaths.h"
#include "SignalWatch.h"
#include "app/SystemErrorText.h"
#include "history/recording/DayFileReader.h"
#include "history/recording/Recorder.h"

#include <QFile>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// While the disk refuses records, the next one is tried this often.
constexpr int kRecordRetrySeconds = 10;

std::string Timestamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Log lines on stderr, one writer at a time.
class Log {
public:
    explicit Log(std::ostream &err) : m_err(err) {}
    void operator()(const std::string &text)
    {
        std::lock_guard lock(m_mutex);
        m_err << '[' << Timestamp() << "] " << text << std::endl;
    }

private:
    std::ostream &m_err;
    std::mutex m_mutex;
};

class RecorderLog : public RecorderSink {
public:
    RecorderLog(Log &log, std::string folder, std::function<void()> onFatal)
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
    Log &m_log;
    std::string m_folder;
    std::function<void()> m_onFatal;
};

std::set<std::string> DayFiles(const std::string &folder)
{
    const auto names = ListDayFileNames(folder);
    return {names.begin(), names.end()};
}

} // namespace

int RecordCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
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

    Log log(err);
    MonitorState state;
    // A relay that stays away would repeat the same message at every attempt.
    std::mutex repeatMutex;
    std::string lastMessage;
    auto logOnce = [&](const std::string &text) {
        {
            std::lock_guard lock(repeatMutex);
            if (text == lastMessage)
                return;
            lastMessage = text;
        }
        log(text);
    };
    CliSink sink([&](const MessageBoxRequest &m) { logOnce(MessageText(m)); });
    // The panel's own reconnection: the monitor's worker finds the link lost,
    // waits out the back-off and opens it again; here it is only told.
    sink.setLinkHandlers({
        [&](const LinkOutage &o) {
            if (o.cause == OutageCause::Silence)
                log("Устройство не отвечает");
            else if (o.cause != OutageCause::NotOpened)
                log(kConnectionLostText);
        },
        logOnce,
        [&](const LinkOutage &o) {
            if (o.cause == OutageCause::Silence)
                log("Устройство снова отвечает");
            log("Подключен, прошивка " + std::to_string(o.firmwareAfter));
            std::lock_guard lock(repeatMutex);
            lastMessage.clear();
        },
    });
    MonitorTiming timing;
    timing.disconnectPause = 0ms; // nothing waits on the window here
    timing.workerStartWait = 2000ms;
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    monitor.setAutoReconnect(true);
    // With --mqtt the same readings go to the broker as well.
    CommandPublisher publisher;
    if (!publisher.start(
            inv.mqtt, s.nDevAddr & 0xFF, monitor.readings(), [&](const std::string &t) { log(t); }, err))
        return 1;

    // The first attempt comes before the first record, so that a relay that
    // answers at once is on record from the start; one that does not is
    // tried again until it does, and recorded with link state 0 meanwhile.
    monitor.connectPersistently();
    const bool connectedAtStart = state.connected.load() && !state.linkDown.load();
    if (connectedAtStart)
        log("Подключен, прошивка " + std::to_string(state.firmwareVersion.load()));
    const std::chrono::milliseconds workerBound(45 * (int64_t(s.nIOTimeout) + 50) + 5000);
    // Let one whole pass fill the snapshot: the one under way now may be half done.
    const uint64_t filledAfter = monitor.passCount() + 2;
    const auto firstPassBy = Clock::now() + workerBound;
    while (connectedAtStart && monitor.passCount() < filledAfter && !state.linkDown.load() &&
           Clock::now() < firstPassBy)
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
    recorder.record();

    // Filing happens on the signal's own thread, so that a connection attempt
    // under way on this thread cannot hold it up.
    SignalThread signalWatch(mask, [&](int) {
        stopRequested = true;
        recorder.shutdown();
        wake();
    });

    Clock::time_point nextTick = Clock::now() + 1s;
    auto finished = [&] { return stopRequested.load() || recorderDead.load() || (endAt && Clock::now() >= *endAt); };
    while (!finished()) {
        // The window's one-second timer: the link watchdog finds a silent relay.
        if (Clock::now() >= nextTick) {
            monitor.oneSecondTick();
            nextTick += 1s;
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

    const std::set<std::string> after = DayFiles(folder);
    for (const std::string &name : after)
        if (!before.count(name))
            out << (std::filesystem::path(folder) / name).string() << '\n';
    out.flush();
    if (!filed)
        err << "Не удалось дождаться сохранения файла базы данных." << '\n';
    return recorderDead.load() || !filed ? 1 : 0;
}
