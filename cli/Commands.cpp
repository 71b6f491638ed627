#include "Commands.h"

#include "CliSink.h"
#include "Connection.h"
#include "DeviceIo.h"
#include "DeviceLink.h"
#include "Monitor.h"
#include "MonitorState.h"
#include "ParamDevice.h"
#include "ParamFile.h"
#include "ParamTexts.h"
#include "PollReport.h"
#include "SettingsStore.h"
#include "AlarmJournalJob.h"
#include "RemoteCommand.h"

#ifdef ORNI_CLI_EXPORT
#include "DayExport.h"
#include "history/recording/DayFileReader.h"
#endif

#include <QFile>

#include <algorithm>
#include <filesystem>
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
        m_open = true;  // a half-open link (setup failed) is closed too
        if (OpenDeviceLink(link, m_s, &step) != 0) {
            err << ExplainedOpenLinkFailure(link, step, m_s).text << '\n';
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
    out << link.firmware() << '\n';
    return 0;
}

int PollCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    const int passes = inv.passes.value_or(12);
    MonitorState state;
    CliSink sink([&err](const MessageBoxRequest &m) { err << m.text << '\n'; });
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), CliMonitorTiming());
    monitor.connectCommand();
    if (!state.connected.load())
        return 1;  // the connect command has printed why

    // A pass reads at most 10 blocks and 32 alarm values, each bounded by the I/O time-out.
    const auto perPass = std::chrono::milliseconds(45 * (int64_t(s.nIOTimeout) + 50));
    const auto deadline = std::chrono::steady_clock::now() + perPass * (passes + 1) + 10s;
    // The connection clears the display once its worker runs, possibly in the
    // middle of a pass: count whole passes from after that clearing.
    const uint64_t enough = monitor.passCount() + 1 + uint64_t(passes);
    while (monitor.passCount() < enough && state.connected.load() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    const bool lost = !state.connected.load();
    monitor.stopPolling();
    monitor.waitPollingStopped(std::chrono::milliseconds(2 * (int64_t(s.nIOTimeout) + 50)) + 5s);
    if (lost)
        return 1;  // "Подключение потеряно!" has been printed

    PollResult r;
    r.firmware = state.firmwareVersion.load();
    r.snapshot = state.snapshot.copy();
    r.alarms = state.alarms.copy();
    r.texts = sink.texts();
    if (state.connected.load())
        monitor.connectCommand();  // disconnect: closes the link
    out << (inv.json ? PollJson(r) + "\n" : PollTable(r));
    return 0;
}

int ParamsCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &out, std::ostream &err)
{
    const std::filesystem::path file = inv.args[1];
    // Every failure is reported and ends the command: a partial set of
    // parameters is never saved or half-written without saying so.
    bool failed = false;
    TransferHooks stopAtFailure;
    stopAtFailure.askOnFailure = [&](const UserMessage &m) {
        err << m.text << '\n';
        failed = true;
        return MessageAnswer::Cancel;
    };
    CommandLink link(s);
    if (!link.open(err))
        return 1;
    ParamList list(link.firmware());

    if (inv.args[0] == "read") {
        ReadAllParams(list, LibraryDeviceIo(), s, stopAtFailure);
        link.close();
        if (failed)
            return 1;
        const TransferResult saved = SaveParamFile(list, file, stopAtFailure);
        if (!saved.refused.empty())
            err << saved.refused << '\n';
        if (failed || saved.cancelled)
            return 1;
        out << ParamTexts::kSaveDone << '\n';
        return 0;
    }

    const ParamFileLoad loaded = LoadParamFile(list, file, {});
    if (!loaded.ok) {
        err << (loaded.error ? loaded.error : ParamTexts::kLoadCannotOpen) << '\n';
        return 1;
    }
    TransferHooks goOn;
    goOn.askOnFailure = [&](const UserMessage &m) {
        err << m.text << '\n';
        return MessageAnswer::Continue;
    };
    const TransferResult r = WriteAllParams(list, LibraryDeviceIo(), s, false, goOn);
    if (!r.failed.empty() || r.cancelled)
        return 1;
    out << ParamTexts::kWriteDone << '\n';
    return 0;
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
    hooks.show = [&](const UserMessage &m) { err << m.text << '\n'; };
    const AlarmJournalJobResult r = RunAlarmJournalJob(LibraryDeviceIo(), s, inv.args[0], hooks);
    if (!r.saved)
        return 1;
    out << r.fullPath << '\n';
    return 0;
}

int MotorCommand(const CliInvocation &inv, const _tagSTRUCT_SETTINGS &s, std::ostream &, std::ostream &err)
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
    return 0;
}

int ExportCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err)
{
#ifdef ORNI_CLI_EXPORT
    const std::string &db = inv.args[0];
    const std::string &target = inv.args[1];
    std::string ext = std::filesystem::path(target).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    ExportFormat format;
    if (ext == ".xls") {
        format = ExportFormat::Xls;
    } else if (ext == ".xlsx") {
        format = ExportFormat::Xlsx;
    } else {
        PrintUsageError(err, "export: файл таблицы должен иметь расширение .xls или .xlsx");
        return 2;
    }
    const DayFile day = ReadDayFile(db);
    if (day.status == DayFileStatus::CannotOpen) {
        err << "Невозможно открыть файл базы данных." << '\n';
        return 1;
    }
    if (day.status == DayFileStatus::OutOfMemory) {
        err << kOutOfMemoryText << '\n';
        return 1;
    }
    if (day.status != DayFileStatus::Ok) {
        err << "Файл \"" << std::filesystem::path(db).filename().string() << "\" поврежден." << '\n';
        return 1;
    }
    const RecordingDate date{day.date.day, day.date.month, day.date.year};
    const ExportResult r = ExportDayWorkbook(target, format, date, day.records);
    if (!r.ok()) {
        err << ExportErrorMessage(r, target) << '\n';
        return 1;
    }
    out << target << '\n';
    return 0;
#else
    (void)inv;
    (void)out;
    err << "orni415ctl: экспорт не входит в эту сборку\n";
    return 1;
#endif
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
    if (inv.command == "export")
        return ExportCommand(inv, out, err);

    _tagSTRUCT_SETTINGS stored;
    SettingsStore().load(stored);  // the defaults when nothing usable is stored
    const _tagSTRUCT_SETTINGS s = EffectiveSettings(stored, inv.link);
    if (inv.command == "identify")
        return IdentifyCommand(s, out, err);
    if (inv.command == "poll")
        return PollCommand(inv, s, out, err);
    if (inv.command == "record")
        return RecordCommand(inv, s, out, err);
    if (inv.command == "params")
        return ParamsCommand(inv, s, out, err);
    if (inv.command == "journal")
        return JournalCommand(inv, s, out, err);
    return MotorCommand(inv, s, out, err);
}
