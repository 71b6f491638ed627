// Prints what the main window costs while the simulated relay is polled flat
// out over loopback TCP (auto-connect, auto-record): CPU time of the GUI
// thread, of the poll worker and of the whole process per second of wall
// time, and the display latency of the phase current 1061 from the worker's
// read of a new value to the painting of its text (median and maximum).
//
//   orni_panel_bench [SECONDS]        (20 by default)
#include "CPL_ORNI415Dlg.h"

#include "DayFileReader.h"
#include "SettingsStore.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "ui/controls/XLabel.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t currentTid()
{
    return pid_t(::syscall(SYS_gettid));
}

// utime + stime of /proc/self/task/<tid>/stat (or /proc/self/stat), in seconds.
double cpuSeconds(const std::string &statPath)
{
    std::ifstream in(statPath);
    std::string line;
    if (!std::getline(in, line))
        return 0.0;
    // The command name may hold spaces: fields are counted after its ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::string taskStat(pid_t tid)
{
    return "/proc/self/task/" + std::to_string(tid) + "/stat";
}

std::map<pid_t, double> allTasks()
{
    std::map<pid_t, double> out;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &t : tasks)
        out[pid_t(t.toInt())] = cpuSeconds(taskStat(pid_t(t.toInt())));
    return out;
}

// The library's link, noting when each new value of register 100 (phase
// current 1) arrives and which thread polls it.
class TimedIo : public DeviceIo {
public:
    explicit TimedIo(DeviceIo &inner) : m_inner(inner) {}

    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        const int rc = m_inner.read03(slave, firstReg, count, buf, bufSize);
        if (rc >= 2 * count)
            m_registers.fetch_add(uint64_t(count), std::memory_order_relaxed);
        if (firstReg == 100 && rc >= 2) {
            m_pollTid.store(currentTid());
            const int value = buf[0] << 8 | buf[1];
            std::lock_guard lock(m_mutex);
            if (m_changes.empty() || m_changes.back().second != value) {
                m_changes.emplace_back(Clock::now(), value);
                if (m_changes.size() > 4096)
                    m_changes.pop_front();
            }
        }
        return rc;
    }
    int write06(int slave, int reg, int32_t value) override { return m_inner.write06(slave, reg, value); }

    // When the shown value first arrived; nothing when it is not among the recent ones.
    bool arrivalOf(int value, Clock::time_point &when) const
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
            if (it->second == value) {
                when = it->first;
                return true;
            }
        }
        return false;
    }
    pid_t pollTid() const { return m_pollTid.load(); }
    uint64_t registers() const { return m_registers.load(); }

private:
    DeviceIo &m_inner;
    mutable std::mutex m_mutex;
    std::deque<std::pair<Clock::time_point, int>> m_changes;
    std::atomic<pid_t> m_pollTid{0};
    std::atomic<uint64_t> m_registers{0};
};

// Notes the latency of every new text that label 1061 paints.
class PaintWatch : public QObject {
public:
    PaintWatch(const TimedIo &io, CXLabel *label) : m_io(io), m_label(label) { label->installEventFilter(this); }

    bool measuring = false;
    std::vector<double> latenciesMs;
    int unmatched = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::Paint && measuring) {
            const QString text = m_label->text();
            if (text != m_lastText) {
                m_lastText = text;
                // "12.34 А": hundredths of an ampere, as register 100 holds them (scale 1).
                bool ok = false;
                const double amps = text.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
                Clock::time_point arrived;
                if (ok && m_io.arrivalOf(int(std::lround(amps * 100.0)), arrived))
                    latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - arrived).count());
                else
                    ++unmatched;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const TimedIo &m_io;
    CXLabel *m_label;
    QString m_lastText;
};

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    const pid_t guiTid = currentTid();

    SimProcess sim{"--demo"};
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("CPL_ORNI415.ini")));
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    UseSimTcp(settings, sim.port());
    settings.bAutoConnect = 1;
    _tagSTRUCT_PDB pdb = DefaultPdb();
    pdb.bAutoRecord = 1;
    store.savePdb(pdb);
    QDir(dir.path()).mkpath(QStringLiteral("db"));

    TimedIo io(LibraryDeviceIo());
    CCPL_ORNI415Dlg::Options options;
    options.databaseFolder = dir.filePath(QStringLiteral("db")).toStdString();
    options.io = &io;
    options.trayIcon = false;
    CCPL_ORNI415Dlg window(settings, store, options);
    if (!window.state().connected.load()) {
        std::fprintf(stderr, "the panel did not connect to the simulated relay\n");
        return 1;
    }
    window.show();
    PaintWatch watch(io, window.control<CXLabel>(1061));

    // A second to settle (window shown, first values drawn), then the measurement.
    QTimer::singleShot(1000, &app, [&] { app.exit(); });
    app.exec();

    const pid_t pollTid = io.pollTid();
    const uint64_t passes0 = window.monitor().passCount();
    const uint64_t registers0 = io.registers();
    const auto tasks0 = allTasks();
    const double process0 = cpuSeconds("/proc/self/stat");
    const auto wall0 = Clock::now();
    watch.measuring = true;
    QTimer::singleShot(int(seconds * 1000), &app, [&] { app.exit(); });
    app.exec();
    watch.measuring = false;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const auto tasks1 = allTasks();
    const double process1 = cpuSeconds("/proc/self/stat");
    const uint64_t passes = window.monitor().passCount() - passes0;
    const uint64_t registers = io.registers() - registers0;

    auto taskShare = [&](pid_t tid) {
        const auto a = tasks0.find(tid), b = tasks1.find(tid);
        return a == tasks0.end() || b == tasks1.end() ? 0.0 : (b->second - a->second) / wall * 100.0;
    };
    double others = 0.0;
    for (const auto &[tid, cpu] : tasks1)
        if (tid != guiTid && tid != pollTid)
            others += taskShare(tid);

    std::printf("panel on orni415-sim --demo over loopback TCP, %.1f s of wall time\n", wall);
    std::printf("poll passes: %.0f per second; %.0f registers read per second\n", double(passes) / wall,
                double(registers) / wall);
    std::printf("CPU per second of wall time (GUI thread %d, poll worker %d):\n", int(guiTid), int(pollTid));
    std::printf("  GUI thread     %6.1f %%\n", taskShare(guiTid));
    std::printf("  poll worker    %6.1f %%\n", taskShare(pollTid));
    std::printf("  other threads  %6.1f %%\n", others);
    std::printf("  whole process  %6.1f %%\n", (process1 - process0) / wall * 100.0);

    std::vector<double> &lat = watch.latenciesMs;
    std::sort(lat.begin(), lat.end());
    if (lat.empty()) {
        std::printf("display latency of 1061: no new value painted\n");
    } else {
        const double median = lat.size() % 2 ? lat[lat.size() / 2]
                                             : (lat[lat.size() / 2 - 1] + lat[lat.size() / 2]) / 2;
        std::printf("display latency of 1061, arrival to paint: median %.1f ms, max %.1f ms (%zu new values painted",
                    median, lat.back(), lat.size());
        if (watch.unmatched)
            std::printf(", %d not matched", watch.unmatched);
        std::printf(")\n");
    }

    window.closeProcedure(false);
    const std::string folder = dir.filePath(QStringLiteral("db")).toStdString();
    size_t records = 0;
    for (const std::string &name : ListDayFileNames(folder))
        records += ReadDayFile(folder + "/" + name).records.size();
    std::printf("records in the day files written meanwhile: %zu\n", records);
    return 0;
}
