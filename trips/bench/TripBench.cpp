// What a trip capture costs: the CPU the poll worker spends handing a reading
// to the capture (per pass), the capture thread's CPU per pass, a whole poll
// pass against the simulated relay with and without the capture listening,
// and the time to write a 60-second capture at the poll rate. Prints figures;
// not a test.
//
//     build/trips/orni_trip_bench [PASSES_PER_SECOND]
#include "Comtrade.h"
#include "TripCapture.h"
#include "TripFiles.h"
#include "TripReport.h"

#include "DisplaySink.h"
#include "Monitor.h"
#include "SimLinkSettings.h"
#include "SimProcess.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LiveReadingPtr Reading(int64_t wallMs, int i)
{
    auto r = std::make_shared<LiveReading>();
    r->wallMs = wallMs;
    r->address = 1;
    r->firmware = 31;
    r->connected = r->linkUp = true;
    for (int k = 0; k < kMeasureCount; ++k) {
        char text[32];
        std::snprintf(text, sizeof text, "%d.%02d А", 10 + (i + k) % 7, (i * 13 + k) % 100);
        r->measureTexts[size_t(k)] = text;
    }
    r->stateKnown = true;
    r->stateWord = kStateMotorRelay;
    return r;
}

// Process CPU per poll pass against the simulated relay, over `rounds` rounds
// of a second, with the capture subscribed or not (alternating, so that a
// drift of the machine falls on both).
void PassCost()
{
    SimProcess sim({"--firmware", "31", "--demo"});
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    UseSimTcp(s, sim.port());
    s.nIOTimeout = 300;
    MonitorState state;
    NullDisplaySink sink;
    MonitorTiming timing;
    timing.workerStartWait = std::chrono::milliseconds(5000);
    Monitor monitor(state, sink, s, LibraryDeviceIo(), LibraryDeviceLink(), timing);
    monitor.connectCommand();
    if (state.connected.load() != 1) {
        std::printf("no connection to the simulated relay: pass cost not measured\n");
        return;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orni_trip_bench_pass";
    TripCaptureOptions o;
    o.folder = (dir / "trips").string();
    TripCapture capture(o);
    capture.start();
    double cpu[2] = {0, 0};
    uint64_t passes[2] = {0, 0};
    for (int round = 0; round < 8; ++round) {
        const int with = round % 2;
        if (with)
            monitor.readings().subscribe(&capture);
        const uint64_t p0 = monitor.passCount();
        const double c0 = ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double c = ProcessCpuSeconds() - c0;
        const uint64_t p = monitor.passCount() - p0;
        cpu[with] += c;
        passes[with] += p;
        std::printf("  round %d %s: %llu passes, %.1f µs per pass\n", round + 1, with ? "with   " : "without",
                    static_cast<unsigned long long>(p), p ? c / double(p) * 1e6 : 0.0);
        if (with)
            monitor.readings().unsubscribe(&capture);
    }
    capture.stop();
    monitor.connectCommand();
    monitor.waitPollingStopped(std::chrono::seconds(10));
    std::filesystem::remove_all(dir);
    const double without = passes[0] ? cpu[0] / double(passes[0]) * 1e6 : 0;
    const double withCapture = passes[1] ? cpu[1] / double(passes[1]) * 1e6 : 0;
    std::printf("poll pass against orni415-sim (process CPU): %.1f µs without the capture, %.1f µs with it "
                "(%+.1f %%), %.0f passes/s\n",
                without, withCapture, without > 0 ? (withCapture - without) / without * 100 : 0.0,
                double(passes[0] + passes[1]) / 8.0);
}

} // namespace

int main(int argc, char **argv)
{
    const int rate = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orni_trip_bench";
    std::filesystem::remove_all(dir);

    // 1. The listener's part on the poll worker, per pass.
    constexpr int kPasses = 200000;
    std::vector<LiveReadingPtr> readings;
    for (int i = 0; i < 1000; ++i)
        readings.push_back(Reading(NowMs() + i, i));
    {
        TripCaptureOptions o;
        o.folder = (dir / "trips").string();
        o.maxQueued = size_t(kPasses) + 1;
        TripCapture capture(o);
        capture.start();
        const double proc0 = ProcessCpuSeconds();
        const double cpu0 = ThreadCpuSeconds();
        for (int i = 0; i < kPasses; ++i)
            capture.onReading(readings[size_t(i % 1000)]);
        const double cpu1 = ThreadCpuSeconds();
        while (capture.passesSeen() + capture.dropped() < uint64_t(kPasses))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double proc1 = ProcessCpuSeconds();
        capture.stop();
        // The capture thread's share: the process's CPU less this thread's.
        const double sleeper = ThreadCpuSeconds() - cpu1;
        std::printf("poll worker, handing a reading over: %.2f µs per pass\n", (cpu1 - cpu0) / kPasses * 1e6);
        std::printf("capture thread, ring and sample:     %.2f µs per pass\n",
                    ((proc1 - proc0) - (cpu1 - cpu0) - sleeper) / kPasses * 1e6);
    }

    // 2. A 60-second capture at the poll rate, its four files written.
    TripRecord rec;
    rec.address = 1;
    rec.firmware = 31;
    const int64_t t0 = NowMs() - 60000;
    for (int i = 0; i < 60 * rate; ++i)
        rec.samples.push_back(TripSampleFromReading(*Reading(t0 + int64_t(i) * 1000 / rate, i)));
    rec.triggerMs = t0 + 30000;
    rec.utcOffsetMinutes = UtcOffsetMinutesAt(rec.triggerMs);
    for (ComtradeFormat format : {ComtradeFormat::Binary, ComtradeFormat::Ascii}) {
        const auto start = std::chrono::steady_clock::now();
        ComtradeFiles f = BuildComtrade(rec, format);
        const size_t datBytes = f.dat.size();
        TripFileSet set{TripBaseName(rec.triggerMs, format == ComtradeFormat::Binary ? 1 : 2),
                        {{".dat", std::move(f.dat)},
                         {".hdr", TripHeaderText(rec)},
                         {".html", TripReportHtml(rec)},
                         {".cfg", std::move(f.cfg)}}};
        const TripWriteResult w = WriteTripFileSet((dir / "trips").string(), set);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "60-second capture, %d samples, %s: %.1f ms to build and write (fsync included), .dat %zu bytes%s\n",
            int(rec.samples.size()), format == ComtradeFormat::Binary ? "BINARY" : "ASCII", ms, datBytes,
            w.ok ? "" : " — write failed");
    }
    PassCost();
    std::printf("ring memory: %zu bytes a sample; at %d passes/s, 30 s hold %.1f MB, 600 s %.1f MB\n",
                sizeof(TripSample), rate, 30.0 * rate * sizeof(TripSample) / 1e6,
                600.0 * rate * sizeof(TripSample) / 1e6);
    std::filesystem::remove_all(dir);
    return 0;
}
