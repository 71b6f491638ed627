// Reads 10 registers over and over from orni415-sim, over TCP loopback and
// over a pseudo-terminal, with ORNI415DLL and with libmodbus's own client, and
// prints transactions per second, the CPU time this process spends on each
// (the simulated relay's not counted), and our ratio to libmodbus. A bare
// client making only the calls a transaction cannot do without (over the
// serial line that includes discarding both queues before the request) runs
// in the same rounds: its ratio is the floor the system calls set. Then the
// same reads with a frame observer that only counts, against none.
//
//   orni415-link-bench [seconds-per-run] [rounds]
#include "ORNI415DLL.h"
#include "SimProcess.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirst = 100;
constexpr int kCount = 10;

struct Result {
    double perSecond = 0;
    double cpuMicros = 0; // per transaction, user and system
    long failures = 0;
};

double processCpuMicros()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

template <class Read>
Result measure(double seconds, Read &&read)
{
    for (int i = 0; i < 50; ++i) // warm up
        read();
    Result r;
    long done = 0;
    const double cpuStart = processCpuMicros();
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
    r.cpuMicros = (processCpuMicros() - cpuStart) / double(done);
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

// Bare Modbus TCP: send, wait, receive until the whole reply is in.
Result bareTcp(int port, double seconds)
{
    Result r;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        uint16_t id = 0;
        r = measure(seconds, [&] {
            ++id;
            const uint8_t req[12] = {uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 6, 1, 3, 0, kFirst, 0, kCount};
            if (::send(fd, req, sizeof req, MSG_NOSIGNAL) != sizeof req)
                return false;
            uint8_t reply[64];
            size_t got = 0;
            while (got < 9 + 2 * kCount) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
                const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, MSG_DONTWAIT);
                if (n <= 0)
                    return false;
                got += size_t(n);
            }
            return reply[0] == uint8_t(id >> 8) && reply[1] == uint8_t(id);
        });
    }
    ::close(fd);
    return r;
}

// Bare Modbus RTU: discard both queues, write, wait, read until the whole
// reply is in.
Result bareSerial(const std::string &path, double seconds)
{
    Result r;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
        const uint8_t req[8] = {1, 3, 0, kFirst, 0, kCount, 0x84, 0x12};
        r = measure(seconds, [&] {
            tcflush(fd, TCIOFLUSH);
            if (::write(fd, req, sizeof req) != sizeof req)
                return false;
            uint8_t reply[64];
            size_t got = 0;
            while (got < 5 + 2 * kCount) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0)
                    return false;
                const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
                if (n < 0)
                    return false;
                got += size_t(n);
            }
            return true;
        });
    }
    if (fd >= 0)
        ::close(fd);
    return r;
}

void print(const char *link, double ours, double oursCpu, long oursFailed, double theirs, double theirsCpu,
           long theirsFailed, double ratio)
{
    std::printf("%-4s ORNI415DLL %8.0f /s %5.1f us CPU (%ld failed)   libmodbus %8.0f /s %5.1f us CPU (%ld failed)"
                "   ratio %.2f\n",
                link, ours, oursCpu, oursFailed, theirs, theirsCpu, theirsFailed, ratio);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the clients in turn, `rounds` times each, so that a change in the
// machine's load touches all alike; reports the medians of the rates and of
// the per-round ratios.
template <class Ours, class Theirs, class Bare>
void compare(const char *link, int rounds, Ours &&ours, Theirs &&theirs, Bare &&bare)
{
    std::vector<double> a, b, cpuA, cpuB, ratio, bareRate, bareCpu, bareRatio;
    long failedA = 0, failedB = 0, failedBare = 0;
    for (int i = 0; i < rounds; ++i) {
        // Which client goes first turns round, so that none always runs
        // right after the simulated relay has been idle or busy.
        Result x, y, z;
        for (int j = 0; j < 3; ++j) {
            switch ((i + j) % 3) {
            case 0: x = ours(); break;
            case 1: y = theirs(); break;
            default: z = bare(); break;
            }
        }
        bareRate.push_back(z.perSecond);
        bareCpu.push_back(z.cpuMicros);
        bareRatio.push_back(y.perSecond > 0 ? z.perSecond / y.perSecond : 0);
        failedBare += z.failures;
        a.push_back(x.perSecond);
        b.push_back(y.perSecond);
        cpuA.push_back(x.cpuMicros);
        cpuB.push_back(y.cpuMicros);
        ratio.push_back(y.perSecond > 0 ? x.perSecond / y.perSecond : 0);
        failedA += x.failures;
        failedB += y.failures;
    }
    print(link, median(a), median(cpuA), failedA, median(b), median(cpuB), failedB, median(ratio));
    std::printf("%-4s bare client %8.0f /s %5.1f us CPU (%ld failed)   ratio to libmodbus %.2f (the floor)\n", link,
                median(bareRate), median(bareCpu), failedBare, median(bareRatio));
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
            },
            [&] { return bareTcp(sim.port(), seconds); });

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
            },
            [&] { return bareSerial(sim.ptyPath(), seconds); });

        std::printf("\nframe observer: the same reads without one and with one that counts\n");
        compareObserver(
            "tcp", rounds, seconds, [&] { return TCP_Open(u"127.0.0.1", static_cast<uint32_t>(sim.port())) == 0; },
            [] { TCP_Close(); });
        compareObserver(
            "pty", rounds, seconds, [&] { return COM_Open(wide.c_str()) == 0 && COM_Setup(1, 3, 0, 0) == 0; },
            [] { COM_Close(); });
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
