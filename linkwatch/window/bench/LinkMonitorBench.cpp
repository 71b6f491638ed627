// Polls orni415-sim over TCP loopback flat out from the main window, with the
// frame monitor window open and following the newest frame, with it closed,
// and with the frame log itself detached from the library, in rounds whose
// order turns; prints the poll rates, their medians and the medians of the
// per-round ratios (open / closed, and closed with the log / without it).
//
//   orni_linkmonitor_bench [seconds-per-round] [rounds]
#include "LinkMonitorDlg.h"

#include "FrameLog.h"
#include "CPL_ORNI415Dlg.h"
#include "SettingsStore.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"
#include "settings/PasswordDlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Passes of the poll loop per second while the event loop runs for `seconds`.
double passRate(CCPL_ORNI415Dlg &window, double seconds)
{
    const uint64_t before = window.monitor().passCount();
    const auto start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return double(window.monitor().passCount() - before) / elapsed;
}

// The frame log's own cost: nanoseconds per frame recorded, on frames made
// here (a request and a 25-byte reply by turns), the CPU time a transacting
// thread gives to it.
double RecordCostNs()
{
    FrameLog log;
    log.linkOpened();
    const uint8_t request[8] = {1, 3, 0, 100, 0, 10, 0x85, 0xD2};
    uint8_t reply[25] = {1, 3, 20};
    constexpr int kFrames = 400000;
    uint64_t t = 1000000;
    const auto start = Clock::now();
    for (int i = 0; i < kFrames / 2; ++i) {
        log.record(FrameDir::Request, request, t, 0);
        log.record(FrameDir::Reply, reply, t + 50, 20);
        t += 100;
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFrames;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("runtime")));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    try {
        SimProcess sim({"--firmware", "31"});
        sim.command("freeze on");
        SetPasswordPromptHook([](int, QWidget *) { return std::nullopt; });
        SettingsStore store(home.filePath("CPL_ORNI415.ini"));
        _tagSTRUCT_SETTINGS settings = DefaultSettings();
        UseSimTcp(settings, sim.port());
        settings.nIOTimeout = 1000;
        CCPL_ORNI415Dlg::Options o;
        o.databaseFolder = home.filePath("db").toStdString();
        o.trayIcon = false;
        o.startRecorder = false;
        o.timing.workerStartWait = std::chrono::milliseconds(5000);
        CCPL_ORNI415Dlg window(settings, store, o);
        window.show();
        CLinkMonitorDlg monitor(
            ProcessFrameLog(), [] { return 1000; }, &window);
        window.connectCommand();
        if (!window.state().connected.load()) {
            std::fprintf(stderr, "not connected to the simulated relay\n");
            return 1;
        }
        passRate(window, 1.0); // warm up
        std::printf("polling the simulated relay over TCP loopback, %d rounds of %.1f s each way, medians\n", rounds,
                    seconds);
        std::vector<double> bare, closed, open, ratioOpen, ratioLog;
        for (int i = 0; i < rounds; ++i) {
            double b = 0, c = 0, f = 0;
            bool followed = false;
            // The order turns each round, so that a drift in the machine's
            // load does not favour one side.
            for (int step = 0; step < 3; ++step) {
                switch ((i + step) % 3) {
                case 0:
                    ProcessFrameLog().detachFromLibrary();
                    b = passRate(window, seconds);
                    ProcessFrameLog().attachToLibrary();
                    break;
                case 1: c = passRate(window, seconds); break;
                default:
                    monitor.showMonitor();
                    f = passRate(window, seconds);
                    followed = monitor.model().rowCount() > 0;
                    monitor.hide();
                    break;
                }
            }
            bare.push_back(b);
            closed.push_back(c);
            open.push_back(f);
            ratioOpen.push_back(c > 0 ? f / c : 0);
            ratioLog.push_back(b > 0 ? c / b : 0);
            std::printf("round %2d  no frame log %8.1f   closed %8.1f   open and following %8.1f passes/s%s\n", i + 1,
                        b, c, f, followed ? "" : " (the list stayed empty!)");
        }
        std::printf("frame log detached  %8.1f passes/s\n", median(bare));
        std::printf("monitor closed      %8.1f passes/s\n", median(closed));
        std::printf("monitor open        %8.1f passes/s\n", median(open));
        std::printf("ratio open/closed   %8.3f\n", median(ratioOpen));
        std::printf("ratio log/no log    %8.3f\n", median(ratioLog));
        const LinkStatistics st = ProcessFrameLog().statistics();
        std::printf("frame log record    %8.0f ns per frame (%d frames made here)\n", RecordCostNs(), 400000);
        std::printf("frames logged       %8llu requests, round trip median %.3f ms\n",
                    static_cast<unsigned long long>(st.sinceConnect.counts.requests),
                    double(st.sinceConnect.rtt.medianUs) / 1000.0);
        window.closeProcedure(false);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
