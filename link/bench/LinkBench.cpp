// Reads 10 registers over and over from orni415-sim, over TCP loopback and
// over a pseudo-terminal, with ORNI415DLL and with libmodbus's own client, and
// prints transactions per second and our ratio to libmodbus. Then the same
// reads with a frame observer that only counts, against none.
//
//   orni415-link-bench [seconds-per-run] [rounds]
#include "ORNI415DLL.h"
#include "SimProcess.h"

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirst = 100;
constexpr int kCount = 10;

struct Result {
    double perSecond = 0;
    long failures = 0;
};

template <class Read>
Result measure(double seconds, Read &&read)
{
    for (int i = 0; i < 50; ++i)   // warm up
        read();
    Result r;
    long done = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    Clock::time_point now;
    do {
        for (int i = 0; i < 100; ++i, ++done)
            if (!read())
                ++r.failures;
        now = Clock::now();
    } while (now < end);
    r.perSecond = done / std::chrono::duration<double>(now - start).count();
    return r;
}

Result ours(double seconds)
{
    uint8_t buf[2 * kCount];
    return measure(seconds, [&] { return MODBUS_Read03(1, kFirst, kCount, buf, sizeof buf) == 2 * kCount; });
}

Result theirs(modbus_t *ctx, double seconds)
{
    uint16_t regs[kCount];
    return measure(seconds, [&] { return modbus_read_registers(ctx, kFirst, kCount, regs) == kCount; });
}

void print(const char *link, double ours, long oursFailed, double theirs, long theirsFailed, double ratio)
{
    std::printf("%-4s ORNI415DLL %8.0f /s (%ld failed)   libmodbus %8.0f /s (%ld failed)   ratio %.2f\n", link, ours,
                oursFailed, theirs, theirsFailed, ratio);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the two clients in turn, `rounds` times each, so that a change in the
// machine's load touches both alike; reports the medians of the rates and of
// the per-round ratios.
template <class Ours, class Theirs>
void compare(const char *link, int rounds, Ours &&ours, Theirs &&theirs)
{
    std::vector<double> a, b, ratio;
    long failedA = 0, failedB = 0;
    for (int i = 0; i < rounds; ++i) {
        const Result x = ours();
        const Result y = theirs();
        a.push_back(x.perSecond);
        b.push_back(y.perSecond);
        ratio.push_back(y.perSecond > 0 ? x.perSecond / y.perSecond : 0);
        failedA += x.failures;
        failedB += y.failures;
    }
    print(link, median(a), failedA, median(b), failedB, median(ratio));
}

// Each frame the counting observer is shown.
std::atomic<long> g_frames{0};

void countFrame(void *, int32_t, const uint8_t *, uint32_t, uint64_t, int32_t)
{
    g_frames.fetch_add(1, std::memory_order_relaxed);
}

// Alternates rounds without and with a counting observer on a link that
// open() opens and close() closes; prints the medians and the median ratio.
template <class Open, class Close>
void compareObserver(const char *link, int rounds, double seconds, Open &&open, Close &&close)
{
    std::vector<double> bare, observed, ratio;
    long failed = 0;
    for (int i = 0; i < rounds; ++i) {
        Result x, y;
        if (open()) {
            // Which goes first alternates, so that a drift in the machine's
            // load does not favour one side.
            if (i % 2 == 0)
                x = ours(seconds);
            DLL_SetFrameObserver(countFrame, nullptr);
            y = ours(seconds);
            DLL_SetFrameObserver(nullptr, nullptr);
            if (i % 2 != 0)
                x = ours(seconds);
        }
        close();
        bare.push_back(x.perSecond);
        observed.push_back(y.perSecond);
        ratio.push_back(x.perSecond > 0 ? y.perSecond / x.perSecond : 0);
        failed += x.failures + y.failures;
    }
    std::printf("%-4s no observer %8.0f /s   counting observer %8.0f /s (%ld frames)   ratio %.3f   (%ld failed)\n",
                link, median(bare), median(observed), g_frames.exchange(0), median(ratio), failed);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const std::string pty = "/tmp/orni415-link-bench-" + std::to_string(getpid());
    try {
        SimProcess sim({"--tcp", "127.0.0.1:0", "--pty", pty});
        sim.command("freeze on");
        DLL_SetIOTimeout(1000);
        std::printf("reading %d registers, %d rounds of %.1f s each per client, medians\n", kCount, rounds, seconds);

        compare(
            "tcp", rounds,
            [&] {
                Result r;
                if (TCP_Open(u"127.0.0.1", static_cast<uint32_t>(sim.port())) == 0)
                    r = ours(seconds);
                TCP_Close();
                return r;
            },
            [&] {
                Result r;
                modbus_t *ctx = modbus_new_tcp("127.0.0.1", sim.port());
                modbus_set_slave(ctx, 1);
                modbus_set_response_timeout(ctx, 1, 0);
                if (modbus_connect(ctx) == 0)
                    r = theirs(ctx, seconds);
                modbus_close(ctx);
                modbus_free(ctx);
                return r;
            });

        const std::u16string wide(sim.ptyPath().begin(), sim.ptyPath().end());
        compare(
            "pty", rounds,
            [&] {
                Result r;
                if (COM_Open(wide.c_str()) == 0 && COM_Setup(1, 3, 0, 0) == 0)
                    r = ours(seconds);
                COM_Close();
                return r;
            },
            [&] {
                Result r;
                modbus_t *ctx = modbus_new_rtu(sim.ptyPath().c_str(), 19200, 'N', 8, 1);
                modbus_set_slave(ctx, 1);
                modbus_set_response_timeout(ctx, 1, 0);
                if (modbus_connect(ctx) == 0)
                    r = theirs(ctx, seconds);
                modbus_close(ctx);
                modbus_free(ctx);
                return r;
            });

        std::printf("\nframe observer: the same reads without one and with one that counts\n");
        compareObserver(
            "tcp", rounds, seconds,
            [&] { return TCP_Open(u"127.0.0.1", static_cast<uint32_t>(sim.port())) == 0; }, [] { TCP_Close(); });
        compareObserver(
            "pty", rounds, seconds, [&] { return COM_Open(wide.c_str()) == 0 && COM_Setup(1, 3, 0, 0) == 0; },
            [] { COM_Close(); });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
