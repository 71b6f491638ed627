// Prints the poll loop's CPU time per pass against the simulated relay over
// TCP loopback: the worker and the library's threads together, from the
// process's own CPU clock. A pass that grows costlier shows here. Not a test.
//
//   orni_poll_bench [seconds-per-round] [rounds]
#include "DisplaySink.h"
#include "Monitor.h"
#include "ORNI415DLL.h"
#include "SimProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    SimProcess sim({"--firmware", "31"});
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    std::fill(std::begin(s.szPort), std::end(s.szPort), u'\0');
    const std::u16string port = kModbusTcpPortName;
    std::copy(port.begin(), port.end(), s.szPort);
    s.nTcpPort = sim.port();
    s.nIOTimeout = 300;

    MonitorState state;
    RecordingSink sink;
    MonitorTiming timing;
    timing.workerStartWait = std::chrono::milliseconds(5000);
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    monitor.connectCommand();
    if (state.connected.load() != 1) {
        std::fprintf(stderr, "no connection to the simulated relay\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // settle
    std::printf("poll loop against orni415-sim over TCP loopback, %d rounds of %.1f s\n", rounds, seconds);
    for (int r = 1; r <= rounds; ++r) {
        const uint64_t passes0 = monitor.passCount();
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const uint64_t passes = monitor.passCount() - passes0;
        const double cpu = processCpuSeconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        std::printf("round %d: %llu passes, %.1f passes/s, CPU %.1f us per pass, wall %.1f us per pass\n", r,
                    static_cast<unsigned long long>(passes), double(passes) / wall,
                    passes ? cpu / double(passes) * 1e6 : 0.0, passes ? wall / double(passes) * 1e6 : 0.0);
    }
    monitor.connectCommand(); // disconnects
    monitor.waitPollingStopped(std::chrono::seconds(10));
    return 0;
}
