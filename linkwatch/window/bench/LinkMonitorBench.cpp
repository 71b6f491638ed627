// Polls orni415-sim over TCP loopback flat out from the main window, with the
// frame monitor window open and following the newest frame, and with it
// closed, in alternating rounds; prints the poll rates, their medians and the
// median of the per-round ratios (open / closed).
//
//   orni_linkmonitor_bench [seconds-per-round] [rounds]
#include "LinkMonitorDlg.h"

#include "FrameLog.h"
#include "CPL_ORNI415Dlg.h"
#include "SettingsStore.h"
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
        std::fill(std::begin(settings.szPort), std::end(settings.szPort), u'\0');
        std::copy(std::begin(kModbusTcpPortName), std::end(kModbusTcpPortName) - 1, settings.szPort);
        settings.nIpAddr = 0x7F000001;
        settings.nTcpPort = sim.port();
        settings.nIOTimeout = 1000;
        CCPL_ORNI415Dlg::Options o;
        o.databaseFolder = home.filePath("db").toStdString();
        o.trayIcon = false;
        o.startRecorder = false;
        o.timing.workerStartWait = std::chrono::milliseconds(5000);
        CCPL_ORNI415Dlg window(settings, store, o);
        window.show();
        CLinkMonitorDlg monitor(ProcessFrameLog(), [] { return 1000; }, &window);
        window.connectCommand();
        if (!window.state().connected.load()) {
            std::fprintf(stderr, "not connected to the simulated relay\n");
            return 1;
        }
        passRate(window, 1.0);  // warm up
        std::printf("polling the simulated relay over TCP loopback, %d rounds of %.1f s each way, medians\n", rounds,
                    seconds);
        std::vector<double> closed, open, ratio;
        for (int i = 0; i < rounds; ++i) {
            double c = 0, f = 0;
            // Which goes first alternates, so that a drift in the machine's
            // load does not favour one side.
            if (i % 2 == 0)
                c = passRate(window, seconds);
            monitor.showMonitor();
            f = passRate(window, seconds);
            const bool followed = monitor.model().rowCount() > 0;
            monitor.hide();
            if (i % 2 != 0)
                c = passRate(window, seconds);
            closed.push_back(c);
            open.push_back(f);
            ratio.push_back(c > 0 ? f / c : 0);
            std::printf("round %2d  closed %8.1f passes/s   open and following %8.1f passes/s%s\n", i + 1, c, f,
                        followed ? "" : " (the list stayed empty!)");
        }
        const LinkStatistics st = ProcessFrameLog().statistics();
        std::printf("monitor closed      %8.1f passes/s\n", median(closed));
        std::printf("monitor open        %8.1f passes/s\n", median(open));
        std::printf("ratio open/closed   %8.3f\n", median(ratio));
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
