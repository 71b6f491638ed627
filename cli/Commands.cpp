#include "Commands.h"

#include "CliSink.h"
#include "MessagePrinter.h"
#include "Connection.h"
#include "DeviceIo.h"
#include "DeviceLink.h"
#include "Monitor.h"
#include "MonitorState.h"
#include "ParamBackup.h"
#include "ParamDevice.h"
#include "ParamDiff.h"
#include "ParamFile.h"
#include "ParamReview.h"
#include "ParamWriteCheck.h"
#include "EventJournal.h"
#include "ParamsAudit.h"
#include "ProgramPaths.h"
#include "ParamTexts.h"
#include "FrameLog.h"
#include "FrameText.h"
#include "LinkStatsText.h"
#include "PollReport.h"
#include "SettingsStore.h"
#include "SignalWatch.h"
#include "TraceFile.h"
#include "AlarmJournalJob.h"
#include "RemoteCommand.h"
#include "SerialPortList.h"

#include "DayExport.h"
#include "trips/Comtrade.h"
#include "trips/DayComtrade.h"
#include "trips/TripFiles.h"
#include "history/recording/DayFileReader.h"

#include "SaveTarget.h"
#include "app/SystemErrorText.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <ostream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A link opened and identified for one command, closed when it goes.
class CommandLink {
public:
    explicit CommandLink(const _tagSTRUCT_SETTINGS &s) : m_s(s) {}
    ~CommandLink()
    {
        if (m_open)
            CloseDeviceLink(LibraryDeviceLink(), m_s);
    }
    CommandLink(const CommandLink &) = delete;
    CommandLink &operator=(const CommandLink &) = delete;

    // Opens the link and identifies the relay; on failure prints the
    // panel's message for the failing step.
    bool open(std::ostream &err)
    {
        DeviceLink &link = LibraryDeviceLink();
        link.setIOTimeout(uint32_t(m_s.nIOTimeout));
        OpenLinkStep step = OpenLinkStep::None;
        m_open = true; // a half-open link (setup failed) is closed too
        if (OpenDeviceLink(link, m_s, &step) != 0) {
            PrintMessage(err, ExplainedOpenLinkFailure(link, step, m_s));
            close();
            return false;
        }
        if (!IdentifyDevice(LibraryDeviceIo(), m_s, m_state)) {
            err << kIdentifyFailedText << '\n';
            close();
            return false;
        }
        return true;
    }
    void close()
    {
        if (m_open)
            CloseDeviceLink(LibraryDeviceLink(), m_s);
        m_open = false;
    }
    int firmware() const { return m_state.firmwareVersion.load(); }

private:
    const _tagSTRUCT_SETTINGS &m_s;
    MonitorState m_state;
    bool m_open = false;
};

void PrintUsageError(std::ostream &err, const std::string &why)
{
    err << "orni415ctl: " << why << "\n"
        << "Использование: orni415ctl [параметры связи] КОМАНДА [аргументы]\n"
        << "Справка: orni415ctl --help\n";
}

// "Невозможно открыть файл базы данных." with the file and the cause:
// "Невозможно открыть файл базы данных \"a.db\": Файл не найден."
std::string NamedFileError(std::string_view text, const std::string &path, const std::string &cause)
{
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    return std::string(text) + " \"" + path + "\": " + cause + ".";
}

// Why a file cannot be read, or empty when it opens as a plain file.
std::string ReadProblem(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileOpenErrorText(errno);
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (stated && S_ISDIR(st.st_mode))
        return FileOpenErrorText(EISDIR);
    if (stated && !S_ISREG(st.st_mode))
        return "Это не обычный файл";
    return {};
}

// Why a file cannot be made or rewritten at `path`, or empty when nothing
// speaks against it (a full disk shows only when writing).
std::string WriteProblem(const std::string &path)
{
    const std::filesystem::path p(path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
        return SystemErrorText(EISDIR);
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return SystemErrorText(errno == ENOTDIR ? ENOENT : errno);
    if (::access(p.c_str(), F_OK) == 0 && ::access(p.c_str(), W_OK) != 0)
        return SystemErrorText(errno);
    return {};
}

MonitorTiming CliMonitorTiming()
{
    MonitorTiming t;
    // The command line waits for the worker itself before it reconnects or ends.
    t.disconnectPause = 0ms;
    // A loaded machine may take longer than the window's 100 ms to start a thread.
    t.workerStartWait = 2000ms;
    return t;
}

} // namespace

std::string OutputFailedText(int err)
{
    return "orni415ctl: невозможно записать результат в стандартный вывод: " + SystemErrorText(err) + ".";
}

_tagSTRUCT_SETTINGS EffectiveSettings(const _tagSTRUCT_SETTINGS &stored, const LinkOptions &link)
{
    _tagSTRUCT_SETTINGS s = stored;
    ApplyLinkOptions(link, s);
    // A stored time-out outside what the panel's window offers must not make
    // a wait endless (it goes to the library as an unsigned number).
    s.nIOTimeout = std::clamp(s.nIOTimeout, 0, 60000);
    return s;
}

int IdentifyCommand(const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    CommandLink link(s);
    if (!link.open(err))
        return 1;
    out << "Устройство идентифицировано, версия прошивки " << link.firmware() << "." << '\n';
    return 0;
}

int PollCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    const int passes = inv.passes.value_or(12);
    // With a number of passes, JSON comes as one line per pass, as it completes.
    const bool jsonLines = inv.json && inv.passes.has_value();
    MonitorTiming timing = CliMonitorTiming();
    if (inv.interval)
        timing.passSleep = std::chrono::milliseconds(*inv.interval);
    MonitorState state;
    CliSink sink([&err](const MessageBoxRequest &m) { PrintMessage(err, m); });
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    // Every pass of this connection is whole and counts: the first starts at
    // once, the pause comes between passes.
    const uint64_t base = monitor.passCount();
    monitor.connectCommand();
    if (!state.connected.load())
        return 1; // the connect command has printed why

    // A pass reads at most 10 blocks and 32 alarm values, each bounded by the I/O time-out.
    const auto perPass = std::chrono::milliseconds(45 * (int64_t(s.nIOTimeout) + 50)) + timing.passSleep;
    const auto deadline = std::chrono::steady_clock::now() + perPass * (passes + 1) + 10s;
    uint64_t seen = base;
    auto collect = [&] {
        PollResult r = CollectPollResult(state, sink.texts(), monitor.lastPassRead());
        r.link = ProcessFrameLog().statistics();
        r.ioTimeoutMs = s.nIOTimeout;
        return r;
    };
    int reported = 0;
    bool outputFailed = false;
    bool live = false;
    while (reported < passes && state.connected.load() && std::chrono::steady_clock::now() < deadline) {
        const uint64_t n = monitor.passCount();
        if (n <= seen) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // Lines go out one per pass seen; otherwise every pass done counts.
        reported = jsonLines ? reported + 1 : int(std::min<uint64_t>(n - base, uint64_t(passes)));
        seen = n;
        if (jsonLines) {
            const PollResult r = collect();
            live = r.connected;
            out << PollJson(r) << '\n' << std::flush;
            if (!out) {
                outputFailed = true; // nobody reads on: stop polling for them
                break;
            }
        }
    }
    const bool lost = !state.connected.load();
    monitor.stopPolling();
    monitor.waitPollingStopped(std::chrono::milliseconds(2 * (int64_t(s.nIOTimeout) + 50)) + 5s);
    if (lost)
        return 1; // "Подключение потеряно!" has been printed
    const PollResult r = collect();
    if (state.connected.load())
        monitor.connectCommand(); // disconnect: closes the link
    if (outputFailed)
        return 1;
    if (!jsonLines) {
        live = r.connected;
        // A relay that answers identification and then nothing (or garbage)
        // has given no values: saying so is the whole report.
        const bool anyRead = std::any_of(r.blockAgeMs.begin(), r.blockAgeMs.end(),
                                         [](auto &a) { return a.has_value(); });
        if (inv.json && anyRead)
            out << PollJson(r) << '\n';
        else if (r.connected)
            out << PollTable(r);
    }
    if (!live) {
        err << kConnectionLostText << '\n';
        return 1;
    }
    return 0;
}

int TraceCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    // Before the poll worker starts, so that the signals are left to us.
    SignalMask mask;
    std::atomic<bool> stopRequested{false};
    SignalThread signalWatch(mask, [&](int) { stopRequested = true; });

    FrameFollower follow(ProcessFrameLog(), ProcessFrameLog().lastSeq());
    std::mutex printMutex;
    auto print = [&] {
        std::lock_guard lock(printMutex);
        follow.pull([&](const FrameLine &l) { out << FrameLineText(l, TimeStyle::Clock) << '\n'; });
        out.flush();
    };
    MonitorState state;
    CliSink sink([&](const MessageBoxRequest &m) {
        print(); // the frames that led to the message come first
        PrintMessage(err, m);
    });
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), CliMonitorTiming());
    // Passes to poll; 0: as many as --seconds allows. The worker itself stops
    // after the last one, so that no frame of a further pass is printed.
    const int passes = inv.passes ? *inv.passes : inv.seconds ? 0 : 12;
    monitor.setPassLimit(uint64_t(passes));
    monitor.connectCommand();
    if (!state.connected.load()) {
        print();
        return 1; // the connect command has printed why
    }

    using Clock = std::chrono::steady_clock;
    const auto perPass = std::chrono::milliseconds(45 * (int64_t(s.nIOTimeout) + 50));
    std::optional<Clock::time_point> endAt;
    if (inv.seconds)
        endAt = Clock::now() + std::chrono::seconds(*inv.seconds);
    if (passes > 0) {
        const auto bound = Clock::now() + perPass * (passes + 1) + 10s;
        endAt = endAt ? std::min(*endAt, bound) : bound;
    }
    // The first pass of a connection starts with its first block: each one is whole.
    while (!stopRequested.load() && state.connected.load() && Clock::now() < *endAt &&
           (passes == 0 || monitor.passCount() < uint64_t(passes)) && out) {
        print();
        std::this_thread::sleep_for(50ms);
    }
    const bool lost = !state.connected.load();
    // As poll judges: a relay whose last pass read nothing is not answering,
    // whether it fell silent after identification or later.
    const bool live = !lost && monitor.lastPassRead();
    monitor.stopPolling();
    monitor.waitPollingStopped(std::chrono::milliseconds(2 * (int64_t(s.nIOTimeout) + 50)) + 5s);
    if (state.connected.load())
        monitor.connectCommand(); // disconnect: closes the link
    print();
    out << '\n' << LinkStatisticsText(ProcessFrameLog().statistics(), s.nIOTimeout);
    out.flush();
    if (!lost && !live)
        err << kConnectionLostText << '\n'; // a lost link has said so already
    return live && out ? 0 : 1;
}

namespace {

// Every failure is reported and ends the command.
struct StopAtFailure {
    explicit StopAtFailure(std::ostream &err)
    {
        hooks.askOnFailure = PrintAndAnswer(err, MsgResult::Cancel, [this] { failed = true; });
    }
    TransferHooks hooks;
    bool failed = false;
};

// A parameter file that cannot be loaded, named with the cause when it is known.
std::string LoadProblemText(const char *text, const std::string &path)
{
    if (text == std::string_view(ParamTexts::kLoadTooLarge))
        return NamedFileError(ParamTexts::kLoadCannotOpen, path, ParamTexts::kTooLargeCause);
    if (const std::string cause = ReadProblem(path); !cause.empty())
        return NamedFileError(text, path, cause);
    std::string_view what = text; // "Файл не содержит настроек ОРНИ-415-07 \"a.orni41507\"."
    if (!what.empty() && what.back() == '.')
        what.remove_suffix(1);
    return std::string(what) + " \"" + path + "\".";
}

int ParamsRead(const std::filesystem::path &file, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    // A file that cannot be written is refused before the relay is read.
    if (const std::string refused = SaveRefusal(file.string()); !refused.empty()) {
        err << refused << '\n';
        return 1;
    }
    if (const std::string cause = WriteProblem(file.string()); !cause.empty()) {
        err << NamedFileError("Невозможно сохранить файл настроек.", file.string(), cause) << '\n';
        return 1;
    }
    // A partial set of parameters is never saved without saying so.
    StopAtFailure stop(err);
    CommandLink link(s);
    if (!link.open(err))
        return 1;
    ParamList list(link.firmware());
    ReadAllParams(list, LibraryDeviceIo(), s, stop.hooks);
    link.close();
    if (stop.failed)
        return 1;
    const TransferResult saved = SaveParamFile(list, file, stop.hooks);
    if (!saved.refused.empty())
        PrintMessage(err, SaveRefusedBox(saved.refused));
    if (stop.failed || saved.cancelled) {
        if (saved.refused.empty())
            err << NamedFileError("Файл настроек не сохранен.", file.string(), "запись прервана") << '\n';
        return 1;
    }
    out << ParamTexts::kSaveDone << '\n';
    return 0;
}

// Who wrote what to which relay goes to the event journal beside the day
// files; a journal that cannot be written is said, the write stands.
void JournalParamsWritten(const ParamList &list, const ParamValues &before, const CheckedWrite &w,
                          const std::string &backup, int address, std::ostream &err)
{
    if (w.written.empty())
        return;
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EventJournal journal(QFile::encodeName(DatabaseFolderPath()).toStdString() + "/events",
                         ThisProcessAuthor("orni415ctl"));
    std::string why;
    RelayEvent e = ParamsWrittenEvent(address, now, WrittenRegisters(list, before, w), backup, WriteConfirmed(w));
    e.seq = 1; // the one event of this command
    if (!journal.append(e, &why))
        err << why << '\n';
}

int ParamsWrite(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &stored, std::ostream &out, std::ostream &err)
{
    const std::filesystem::path file = inv.args[1];
    // The whole file is judged, by the rules params diff tells, before the
    // relay is touched: one wrong line and nothing is written.
    const ParamSourceLoad judged = SourceFromFile(file);
    if (!judged.ok) {
        err << LoadProblemText(judged.error, file.string()) << '\n';
        return 1;
    }
    if (!judged.source.faults.empty()) {
        err << "Файл настроек \"" << file.string() << "\" содержит ошибки, параметры не записаны:" << '\n';
        for (const std::string &fault : judged.source.faults)
            err << "  " << fault << '\n';
        return 1;
    }
    for (const std::string &note : judged.source.notes)
        err << note << '\n';

    _tagSTRUCT_SETTINGS s = stored; // follows a written address for the rest of the command
    CommandLink link(stored);
    if (!link.open(err))
        return 1;
    // A file of another firmware describes other registers.
    if (const auto it = judged.source.cells.find(kParamVersionReg);
        it != judged.source.cells.end() && it->second.kind == CellKind::Value && it->second.value != link.firmware()) {
        err << "Файл настроек \"" << file.string() << "\" сделан для прошивки версии " << it->second.value
            << ", а прошивка ОРНИ — версии " << link.firmware() << ". Параметры не записаны." << '\n';
        return 1;
    }
    // As in the editor, a key the file lacks keeps the item's value, and the
    // items hold what the relay holds: read them first, so that a partial
    // file changes only what it names. The relay's values are also the
    // backup and what --changed compares with.
    ParamList list(link.firmware());
    StopAtFailure stop(err);
    ReadAllParams(list, LibraryDeviceIo(), s, stop.hooks);
    if (stop.failed)
        return 1;
    const ParamValues device = ValuesOf(list);
    const std::filesystem::path folder = inv.backupDir ? std::filesystem::path(*inv.backupDir)
                                                       : std::filesystem::path(SettingsFolderPath().toStdString());
    const ParamBackupResult backup = SaveParamBackup(folder, device, LocalBackupTime(), s.nDevAddr);
    if (!backup.ok) {
        err << NamedFileError("Невозможно сохранить резервную копию параметров.", backup.path.string(), backup.error)
            << " Параметры не записаны." << '\n';
        return 1;
    }
    out << "Резервная копия параметров реле: " << backup.path.string() << '\n';

    // The values judged above, not the file read again: it may have changed since.
    for (const auto &[reg, cell] : judged.source.cells)
        if (ParamItem *item = list.find(reg); item && cell.kind == CellKind::Value)
            item->setFromRegister(cell.value);
    const std::vector<int32_t> regs = inv.changed ? DifferingRegisters(list, device) : RegistersToWrite(list, false);
    CheckedWriteHooks hooks;
    hooks.transfer.askOnFailure = PrintAndAnswer(err, MsgResult::Continue);
    hooks.linkFollowed = [&](int32_t reg, int32_t value) {
        if (reg == 212)
            out << "Адрес ОРНИ изменен на " << value << " (далее --addr " << value << ")." << '\n';
        else
            out << "Скорость передачи ОРНИ после повторного включения питания: " << (value == 1 ? "19200" : "9600")
                << " бит/с." << '\n';
    };
    const CheckedWrite w = WriteAndVerify(list, regs, LibraryDeviceIo(), s, hooks);
    out << "Записано параметров: " << w.written.size() << '\n';
    JournalParamsWritten(list, device, w, backup.path.string(), stored.nDevAddr, err);
    const MessageBoxRequest report = WriteReportBox(list, w.transfer, w.mismatches, w.addressNotTaken);
    if (report.text != ParamTexts::kWriteDone) {
        PrintMessage(err, report);
        return 1;
    }
    out << ParamTexts::kWriteDone << '\n';
    return 0;
}

// params diff: 0 alike, 1 different, 3 a side that could not be read.
constexpr int kDiffFailed = 3;
constexpr char kDeviceSide[] = "device";

int ParamsDiff(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    std::optional<ParamValues> device;
    auto source = [&](const std::string &arg, ParamSource &into) {
        if (arg != kDeviceSide) {
            ParamSourceLoad l = SourceFromFile(arg);
            if (!l.ok) {
                err << LoadProblemText(l.error, arg) << '\n';
                return false;
            }
            into = std::move(l.source);
            return true;
        }
        if (!device) {
            CommandLink link(s);
            if (!link.open(err))
                return false;
            StopAtFailure stop(err);
            ParamList list(link.firmware());
            ReadAllParams(list, LibraryDeviceIo(), s, stop.hooks);
            if (stop.failed)
                return false;
            device = ValuesOf(list);
        }
        into = SourceFromValues(*device, "устройство");
        return true;
    };
    ParamSource a, b;
    if (!source(inv.args[1], a) || !source(inv.args[2], b))
        return kDiffFailed;
    for (const auto &[side, src] : {std::pair{"A", &a}, std::pair{"B", &b}})
        for (const std::string &note : src->notes)
            err << side << ": " << note << '\n';
    const std::vector<DiffRow> rows = CompareParamSources(a, b);
    const int n = DifferenceCount(rows);
    out << "A: " << a.name << '\n' << "B: " << b.name << '\n';
    if (n == 0)
        out << "Различий нет." << '\n';
    else
        out << DiffTableText(rows) << "Различается параметров: " << n << " из " << rows.size() << "." << '\n';
    // A comparison nobody could read is no answer: not "they differ" either
    // (the cause is said once the output is closed).
    if (!out.flush())
        return kDiffFailed;
    return n == 0 ? 0 : 1;
}

} // namespace

int ParamsCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    if (inv.args[0] == "diff")
        return ParamsDiff(inv, s, out, err);
    if (inv.args[0] == "write")
        return ParamsWrite(inv, s, out, err);
    return ParamsRead(inv.args[1], s, out, err);
}

int JournalCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    MonitorState state;
    AlarmJournalJobHooks hooks;
    hooks.openLink = [&] {
        DeviceLink &link = LibraryDeviceLink();
        link.setIOTimeout(uint32_t(s.nIOTimeout));
        return OpenDeviceLink(link, s) == 0 && IdentifyDevice(LibraryDeviceIo(), s, state);
    };
    hooks.closeLink = [&] { CloseDeviceLink(LibraryDeviceLink(), s); };
    std::vector<MessageBoxRequest> messages;
    hooks.show = [&](const MessageBoxRequest &m) { messages.push_back(m); };
    const AlarmJournalJobResult r = RunAlarmJournalJob(LibraryDeviceIo(), s, inv.args[0], hooks);
    if (r.fileError) {
        // The panel's box guesses at the cause; here it is known.
        err << NamedFileError("Невозможно создать файл отчета.", inv.args[0], SystemErrorText(r.fileError)) << '\n';
        return 1;
    }
    for (const MessageBoxRequest &m : messages)
        PrintMessage(err, m);
    if (!r.saved)
        return 1;
    out << r.fullPath << '\n';
    return 0;
}

int MotorCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    const int value = RemoteCommandValue(inv.args[0]);
    // Identified first, so that the command register of some other device is never written.
    CommandLink link(s);
    if (!link.open(err))
        return 1;
    if (LibraryDeviceIo().write06(s.nDevAddr, kCommandRegister, value) != 1) {
        err << kCommandWriteFailedText << '\n';
        return 1;
    }
    out << RemoteCommandDoneText(inv.args[0]) << '\n';
    return 0;
}

namespace {

// The records of DAY.db within --from/--to, for export and comtrade. 0, or
// the exit code after saying why not.
int ReadDayPart(const CliInvocation &inv, const std::string &command, ExportRange &range, DayFile &day,
                std::vector<DayRecord> &part, size_t &skipped, std::ostream &err)
{
    const std::string &db = inv.args[0];
    for (const auto &[given, bound, name] :
         {std::tuple{&inv.from, &range.from, "--from"}, std::tuple{&inv.to, &range.to, "--to"}}) {
        if (*given && !ParseExportTime(**given, *bound)) {
            PrintUsageError(err, std::string(name) + ": ожидается время ЧЧ:ММ или ЧЧ:ММ:СС, а не \"" + **given + "\"");
            return 2;
        }
    }
    if (inv.to && !inv.to->empty() && inv.to->size() == 5)
        range.to += 59; // "--to 10:30" takes in the whole minute
    if (range.from > range.to) {
        PrintUsageError(err, command + ": интервал не может переходить через полночь: начало " +
                                 ExportRangeTimeText(range.from) + " позже конца " + ExportRangeTimeText(range.to) +
                                 ". Экспортируйте каждый день отдельно.");
        return 2;
    }
    day = ReadDayFile(db);
    if (day.status == DayFileStatus::CannotOpen) {
        const std::string cause = ReadProblem(db);
        err << NamedFileError("Невозможно открыть файл базы данных.", db, cause.empty() ? SystemErrorText(EIO) : cause)
            << '\n';
        return 1;
    }
    if (day.status == DayFileStatus::OutOfMemory) {
        err << kOutOfMemoryText << '\n';
        return 1;
    }
    const std::string fileName = std::filesystem::path(db).filename().string();
    if (day.status == DayFileStatus::ForeignVersion) {
        err << "Файл \"" << fileName << "\" несоответствует текущей версии программы (версия файла " << day.version
            << ", программы " << RunningLibraryVersion() << ")." << '\n';
        return 1;
    }
    if (day.status != DayFileStatus::Ok) {
        err << "Файл \"" << fileName << "\" поврежден." << '\n';
        return 1;
    }
    const RecordingDate date{day.date.day, day.date.month, day.date.year};
    skipped = DropImpossibleRecords(day.records, date);
    if (!range.wholeDay())
        part = RecordsInRange(day.records, range);
    return 0;
}

} // namespace

int ExportCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err)
{
    const std::string &target = inv.args[1];
    const std::optional<ExportFormat> format = ExportFormatOfPath(target);
    if (!format) {
        PrintUsageError(err, "export: файл таблицы должен иметь расширение .xls, .xlsx или .csv");
        return 2;
    }
    ExportRange range;
    DayFile day;
    std::vector<DayRecord> part;
    size_t skipped = 0;
    if (const int rc = ReadDayPart(inv, "export", range, day, part, skipped, err))
        return rc;
    const RecordingDate date{day.date.day, day.date.month, day.date.year};
    const std::span<const DayRecord> records = range.wholeDay() ? std::span<const DayRecord>(day.records)
                                                                : std::span<const DayRecord>(part);
    const ExportResult r = ExportDayWorkbook(target, *format, date, records);
    if (!r.ok()) {
        err << ExportErrorMessage(r, target) << '\n';
        return 1;
    }
    if (skipped > 0)
        err << SkippedRecordsText(skipped) << '\n';
    if (records.empty() && !range.wholeDay())
        err << "С " << ExportRangeTimeText(range.from) << " по " << ExportRangeTimeText(range.to)
            << " записей нет: таблица содержит только заголовок." << '\n';
    out << target << '\n';
    return 0;
}

int ComtradeCommand(const CliInvocation &inv, int address, std::ostream &out, std::ostream &err)
{
    const std::filesystem::path target = inv.args[1];
    std::string ext = target.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".cfg" || target.stem().empty()) {
        PrintUsageError(err, "comtrade: файл COMTRADE должен иметь расширение .cfg (рядом будет записан .dat)");
        return 2;
    }
    ExportRange range;
    DayFile day;
    std::vector<DayRecord> part;
    size_t skipped = 0;
    if (const int rc = ReadDayPart(inv, "comtrade", range, day, part, skipped, err))
        return rc;
    const std::span<const DayRecord> records = range.wholeDay() ? std::span<const DayRecord>(day.records)
                                                                : std::span<const DayRecord>(part);
    const TripRecord rec = DayRecordsToTripRecord(day.date, records, address);
    ComtradeFiles files = BuildComtrade(rec, inv.ascii ? ComtradeFormat::Ascii : ComtradeFormat::Binary);
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    const std::string stem = target.stem().string();
    const TripWriteResult w = WriteTripFileSet(
        folder, {stem, {{".dat", std::move(files.dat)}, {target.extension().string(), files.cfg}}});
    if (!w.ok) {
        err << w.message << '\n';
        return 1;
    }
    if (records.empty())
        err << "С " << ExportRangeTimeText(range.from) << " по " << ExportRangeTimeText(range.to)
            << " записей нет: записаны только описания каналов." << '\n';
    if (skipped > 0)
        err << SkippedRecordsText(skipped) << '\n';
    out << (std::filesystem::path(folder) / (stem + target.extension().string())).string() << '\n';
    return 0;
}

int DemoProfileCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    ApplyLinkOptions(inv.link, s);
    s.bAutoConnect = 1;
    const std::filesystem::path folder = std::filesystem::path(*inv.dir) / "Tarvel";
    const std::filesystem::path file = folder / "CPL_ORNI415.ini";
    // The store makes the missing folders itself, for its owner only.
    SettingsStore store(QFile::decodeName(QByteArray::fromStdString(file.string())));
    if (!store.save(s)) {
        err << "Невозможно сохранить настройки в файл \"" << file.string() << "\"." << '\n';
        return 1;
    }
    out << file.string() << '\n';
    return 0;
}

int PortsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err)
{
    // Read once on the main thread before anything else sets the environment.
    const char *root = std::getenv("ORNI_PORTS_ROOT"); // NOLINT(concurrency-mt-unsafe)
    const std::vector<SerialPortInfo> ports = ListSerialPorts(root && *root ? root : "/");
    if (inv.json) {
        out << '[';
        for (size_t i = 0; i < ports.size(); ++i) {
            const SerialPortInfo &p = ports[i];
            out << (i ? "," : "") << "\n  {\"name\": " << JsonString(p.name) << ", \"device\": " << JsonString(p.device)
                << ", \"stableName\": " << JsonString(p.stableName)
                << ", \"description\": " << JsonString(p.description) << ", \"maker\": " << JsonString(p.maker)
                << ", \"model\": " << JsonString(p.model) << ", \"serialNumber\": " << JsonString(p.serialNumber)
                << ", \"usbId\": " << JsonString(p.usbId) << ", \"driver\": " << JsonString(p.driver)
                << ", \"latencyTimerMs\": " << (p.latencyTimerMs < 0 ? "null" : std::to_string(p.latencyTimerMs))
                << '}';
        }
        out << (ports.empty() ? "]\n" : "\n]\n");
        return 0;
    }
    if (ports.empty()) {
        err << "Последовательные порты не найдены." << '\n';
        return 0;
    }
    // Columns: the kernel name, the stable name ("-" when udev made none), what it is.
    // The names and descriptor strings come from the device: shown escaped.
    size_t nameWidth = 0, stableWidth = 1;
    for (const SerialPortInfo &p : ports) {
        nameWidth = std::max(nameWidth, TerminalText(p.name).size());
        stableWidth = std::max(stableWidth, TerminalText(p.stableName).size());
    }
    for (const SerialPortInfo &p : ports) {
        const std::string name = TerminalText(p.name);
        const std::string stable = p.stableName.empty() ? "-" : TerminalText(p.stableName);
        out << name << std::string(nameWidth - name.size() + 2, ' ') << stable
            << std::string(stableWidth - stable.size() + 2, ' ') << TerminalText(p.description)
            << (p.latencyTimerMs < 0 ? "" : ", таймер задержки " + std::to_string(p.latencyTimerMs) + " мс") << '\n';
        // The adapter holds received bytes this long: every answer waits for it.
        if (p.latencyTimerMs > 1)
            out << "  поиск и опрос будут быстрее при таймере задержки 1 мс: echo 1 | sudo tee /sys/bus/usb-serial/devices/"
                << name << "/latency_timer (постоянно - правилом udev, см. README)\n";
    }
    return 0;
}

namespace {

// Whether the command talks to the relay: everything but the file-only ones
// (a diff of two files included).
bool NeedsLink(const CliInvocation &inv)
{
    if (inv.command != "params")
        return true;
    if (inv.args.empty() || inv.args[0] != "diff")
        return true;
    return std::any_of(inv.args.begin() + 1, inv.args.end(), [](const std::string &a) { return a == kDeviceSide; });
}

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    CliInvocation inv;
    std::string why;
    if (!ParseCommandLine(args, inv, why)) {
        PrintUsageError(err, why);
        return 2;
    }
    if (inv.help) {
        out << UsageText();
        return 0;
    }
    if (inv.command == "demo-profile")
        return DemoProfileCommand(inv, out, err);
    if (inv.command == "ports")
        return PortsCommand(inv, out, err);
    if (inv.command == "export")
        return ExportCommand(inv, out, err);
    if (inv.command == "events")
        return EventsCommand(inv, out, err);
    if (inv.command == "trips")
        return TripsCommand(inv, out, err);

    _tagSTRUCT_SETTINGS stored;
    SettingsStore().load(stored); // the defaults when nothing usable is stored
    const _tagSTRUCT_SETTINGS s = EffectiveSettings(stored, inv.link);
    if (inv.command == "comtrade") // the station's address is the relay's
        return ComtradeCommand(inv, s.nDevAddr, out, err);

    // No port given and none stored: the panel sends the user to its settings
    // window; a command line can name the link itself.
    // publish says first what it cannot read, then this.
    if (s.szPort[0] == u'\0' && NeedsLink(inv) && inv.command != "publish") {
        err << kNoPortChosenText << '\n';
        const bool diff = inv.command == "params" && !inv.args.empty() && inv.args[0] == "diff";
        return diff ? kDiffFailed : 1;
    }

    if (inv.command == "scan")
        return ScanCommand(inv, s, out, err);

    TraceFile trace;
    if (inv.traceFile) {
        std::string error;
        if (!trace.open(*inv.traceFile,
                        "# orni415ctl " + inv.command + ": обмен с реле, начат " +
                            TimeText(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count(),
                                     TimeStyle::Iso) +
                            "\n",
                        error)) {
            err << error << '\n';
            return 1;
        }
        trace.start(ProcessFrameLog());
    }
    int rc;
    if (inv.command == "identify")
        rc = IdentifyCommand(s, out, err);
    else if (inv.command == "poll")
        rc = PollCommand(inv, s, out, err);
    else if (inv.command == "trace")
        rc = TraceCommand(inv, s, out, err);
    else if (inv.command == "record")
        rc = inv.addresses.size() > 1 ? RecordLineCommand(inv, s, out, err)
                                      : RecordCommand(inv, s, out, err, inv.traceFile ? &trace : nullptr);
    else if (inv.command == "publish")
        rc = PublishCommand(inv, s, out, err);
    else if (inv.command == "params")
        rc = ParamsCommand(inv, s, out, err);
    else if (inv.command == "journal")
        rc = JournalCommand(inv, s, out, err);
    else
        rc = MotorCommand(inv, s, out, err);
    if (inv.traceFile) {
        std::string error;
        if (!trace.finish(ProcessFrameLog().statistics(), s.nIOTimeout, error) && inv.command == "record") {
            // The recording's result is the command's; the trace is said once.
            if (!trace.failureSaid())
                err << error << '\n';
        } else if (!error.empty()) {
            err << error << '\n';
            // params diff answers 1 for "they differ"; its failures are 3.
            const bool diff = inv.command == "params" && !inv.args.empty() && inv.args[0] == "diff";
            if (diff && rc != 3)
                rc = 3;
            else if (rc == 0)
                rc = 1;
        }
    }
    return rc;
}
