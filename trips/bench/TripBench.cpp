// What a trip capture costs: the CPU the poll worker spends handing a reading
// to the capture (per pass), the capture thread's CPU per pass, and the time
// to write a 60-second capture at the poll rate. Prints figures; not a test.
//
//     build/trips/orni_trip_bench [PASSES_PER_SECOND]
#include "Comtrade.h"
#include "TripCapture.h"
#include "TripFiles.h"
#include "TripReport.h"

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
    std::printf("ring memory: %zu bytes a sample; at %d passes/s, 30 s hold %.1f MB, 600 s %.1f MB\n",
                sizeof(TripSample), rate, 30.0 * rate * sizeof(TripSample) / 1e6,
                600.0 * rate * sizeof(TripSample) / 1e6);
    std::filesystem::remove_all(dir);
    return 0;
}
