// `orni415ctl --addr 1,2,5 record`: several relays on one line recorded by
// one process that owns the port, each into a sub-folder of its own
// (addr1/, addr2/, ...), each with its own reconnection; with --mqtt each is
// published as well.
#include "Commands.h"
#include "TimedLog.h"

#include "LinePoller.h"
#include "MessagePrinter.h"
#include "MqttCli.h"
#include "ProgramPaths.h"
#include "SignalWatch.h"
#include "app/SystemErrorText.h"
#include "history/recording/DayFileReader.h"
#include "history/recording/Recorder.h"

#include <QFile>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRecordRetrySeconds = 10;

class RelayRecorderLog : public RecorderSink {
public:
    RelayRecorderLog(TimedLog &log, std::string folder, std::function<void()> onFatal)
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
            m_log("Запись базы данных в каталог \"" + m_folder + "\" возобновлена.");
    }

private:
    TimedLog &m_log;
    std::string m_folder;
    std::function<void()> m_onFatal;
};

// Why the folder cannot take day files, or empty.
std::string FolderProblem(const std::string &folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder))
        return "Невозможно создать каталог базы данных \"" + folder +
               "\": " + SystemErrorText(ec ? ec.value() : ENOTDIR) + ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "Невозможно записывать в каталог базы данных \"" + folder + "\": " + SystemErrorText(errno) + ".";
    return {};
}

} // namespace

int RecordLineCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    const std::string base = inv.dir ? *inv.dir : QFile::encodeName(DatabaseFolderPath()).toStdString();
    std::vector<std::string> folders;
    for (const int a : inv.addresses) {
        folders.push_back((std::filesystem::path(base) / ("addr" + std::to_string(a))).string());
        if (const std::string problem = FolderProblem(folders.back()); !problem.empty()) {
            err << problem << '\n';
            return 1;
        }
    }
    MqttConfig mqttBase;
    if (inv.mqtt.url && !MqttConfigFromOptions(inv.mqtt, mqttBase, err))
        return 1;
    const int interval = inv.interval.value_or(1);
    const std::optional<Clock::time_point> endAt = inv.seconds ? std::optional(Clock::now() +
                                                                               std::chrono::seconds(*inv.seconds))
                                                               : std::nullopt;

    SignalMask mask;
    std::mutex wakeMutex;
    std::condition_variable wakeCv;
    bool stopRequested = false, recorderDead = false;
    auto wake = [&](bool dead) {
        std::lock_guard lock(wakeMutex);
        (dead ? recorderDead : stopRequested) = true;
        wakeCv.notify_all();
    };

    TimedLog log(err);
    LinePoller line(s, inv.addresses, [&](const std::string &t) { log(t); });
    std::vector<std::unique_ptr<MqttPublisher>> publishers;
    if (inv.mqtt.url)
        for (size_t i = 0; i < line.size(); ++i) {
            const MqttConfig c = MqttConfigForRelay(mqttBase, inv.mqtt, line.address(i));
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

    std::vector<std::set<std::string>> before;
    std::vector<std::unique_ptr<RelayRecorderLog>> sinks;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (size_t i = 0; i < line.size(); ++i) {
        const auto names = ListDayFileNames(folders[i]);
        before.emplace_back(names.begin(), names.end());
        sinks.push_back(std::make_unique<RelayRecorderLog>(log, folders[i], [&] { wake(true); }));
        RecorderOptions options;
        options.folder = folders[i];
        options.sample = [&line, i](DayRecord &r) { FillRecordSample(line.state(i), r); };
        options.settings = [interval] {
            _tagSTRUCT_PDB pdb = DefaultPdb();
            pdb.bAutoRecord = 1;
            pdb.nRecordInterval = interval;
            return pdb;
        };
        options.sink = sinks.back().get();
        options.writeRetrySeconds = kRecordRetrySeconds;
        recorders.push_back(std::make_unique<Recorder>(options));
    }
    line.start();
    for (auto &rec : recorders) {
        if (!rec->start() || !rec->waitUntilActive(5s)) {
            err << kRecorderThreadFailedText << '\n';
            return 1;
        }
        rec->record();
    }
    SignalThread signalWatch(mask, [&](int) {
        for (auto &rec : recorders)
            rec->shutdown();
        wake(false);
    });
    {
        std::unique_lock lock(wakeMutex);
        auto finished = [&] { return stopRequested || recorderDead || (endAt && Clock::now() >= *endAt); };
        while (!finished()) {
            if (endAt)
                wakeCv.wait_until(lock, *endAt, finished);
            else
                wakeCv.wait(lock, finished);
        }
    }
    bool filed = true;
    for (auto &rec : recorders)
        filed = rec->shutdown() && filed;
    line.stop();
    for (size_t i = 0; i < publishers.size(); ++i) {
        line.readings(i).unsubscribe(publishers[i].get());
        publishers[i]->stop();
    }
    for (size_t i = 0; i < folders.size(); ++i)
        for (const std::string &name : ListDayFileNames(folders[i]))
            if (!before[i].count(name))
                out << (std::filesystem::path(folders[i]) / name).string() << '\n';
    out.flush();
    if (!filed)
        err << "Не удалось дождаться сохранения файла базы данных." << '\n';
    std::lock_guard lock(wakeMutex);
    return recorderDead || !filed ? 1 : 0;
}
