// How long the scan takes on the simulated relay paced as a real line, beside
// what the wire itself needs. Prints figures; asserts nothing.
//
//   build/scan/orni_scan_bench
#include "LineScan.h"
#include "SimProcess.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class Quiet : public ScanObserver {};

double Seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// 247 addresses: each the request (8 characters), 3.5 characters of silence and the budget.
double WireSeconds(const LineSetting &s, std::chrono::milliseconds budget)
{
    const LineTiming t = TimingFor(s, budget, 0us);
    return 247 * std::chrono::duration<double>(t.firstByte).count();
}

std::string PtyName(const char *what)
{
    return "/tmp/orni-scan-bench-" + std::string(what) + "-" + std::to_string(::getpid());
}

void SilentLine(const LineSetting &s)
{
    SimProcess sim({"--pty", PtyName("silent"), "--line-pace", "--silent", "--baud", std::to_string(s.baud), "--parity",
                    "none", "--stop", std::to_string(s.stopBits)});
    ScanRequest req;
    req.serialPort = sim.ptyPath();
    req.settings = {s};
    req.latency = 0us;
    Quiet quiet;
    ScanStop stop;
    const auto start = std::chrono::steady_clock::now();
    const ScanOutcome out = RunScan(req, quiet, stop);
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    std::printf("silent line 1-247 at %-10s %6.2f s   (wire %5.2f s; found %zu)\n", LineSettingText(s).c_str(), took,
                WireSeconds(s, req.answerBudget), out.found.size());
}

void FourRelays(std::chrono::milliseconds budget)
{
    SimProcess sim({"--pty", PtyName("four"), "--line-pace", "--addr", "1,7,12,247", "--baud", "19200", "--parity",
                    "even", "--stop", "1"});
    ScanRequest req;
    req.serialPort = sim.ptyPath();
    req.settings = SweepOrder(LineSetting{9600, ScanParity::None, 2}, ScanLists{});
    req.latency = 0us;
    req.answerBudget = budget;
    double wire = 0;
    for (const LineSetting &s : req.settings) {
        wire += WireSeconds(s, budget);
        if (s == LineSetting{19200, ScanParity::Even, 1})
            break;
    }
    Quiet quiet;
    ScanStop stop;
    const auto start = std::chrono::steady_clock::now();
    const ScanOutcome out = RunScan(req, quiet, stop);
    const double took = Seconds(std::chrono::steady_clock::now() - start);
    std::string found;
    for (const FoundDevice &d : out.found)
        found += " " + std::to_string(d.address) + "@" + LineSettingText(*d.line);
    std::printf("relays 1,7,12,247 at 19200 8E1 from 9600 8N2, budget %2lld ms: %6.2f s   (wire %5.2f s; found%s)\n",
                static_cast<long long>(budget.count()), took, wire, found.c_str());
}

} // namespace

int main()
{
    SilentLine({9600, ScanParity::None, 1});
    SilentLine({19200, ScanParity::None, 1});
    FourRelays(20ms);
    return 0;
}
