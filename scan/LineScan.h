// Finding relays on a line: every address of a range is asked for the
// firmware-version register, at each line setting to try, with a wait per
// address that the line's own physics sets rather than the connection's
// time-out. Plain C++ for the panel and orni415ctl alike; it never writes to
// a device and holds the port exclusively while it runs.
//
//   ScanRequest req;
//   req.serialPort = "/dev/ttyUSB0";
//   req.settings = SweepOrder(LineSetting{9600, ScanParity::None, 2}, ScanLists{});
//   ScanStop stop;                                   // stop.request() from any thread
//   ScanOutcome out = RunScan(req, observer, stop);  // observer.found(...) as they come
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ScanParity { None, Even, Odd };

// One serial line setting. Modbus RTU uses 8 data bits; others are not tried.
struct LineSetting {
    int baud = 9600;
    ScanParity parity = ScanParity::None;
    int stopBits = 1;
    int dataBits = 8;
    bool operator==(const LineSetting &) const = default;
};

// "none", "even", "odd".
const char *ParityName(ScanParity p);
// "19200 8E1".
std::string LineSettingText(const LineSetting &s);

// What to sweep: speeds outermost, then parities, then stop bits.
struct ScanLists {
    std::vector<int> bauds{9600, 19200};
    std::vector<ScanParity> parities{ScanParity::None, ScanParity::Even, ScanParity::Odd};
    std::vector<int> stopBits{1, 2};
};

// The settings in the order tried: `current` first when the lists hold it,
// then the others, speed outermost and stop bits innermost.
std::vector<LineSetting> SweepOrder(const std::optional<LineSetting> &current, const ScanLists &lists);

// The waits of one line setting.
struct LineTiming {
    std::chrono::microseconds character; // one character with its start, parity and stop bits
    std::chrono::microseconds request;   // the 8 bytes of a read request on the wire
    std::chrono::microseconds silence;   // 3.5 characters: the end of a frame
    std::chrono::microseconds firstByte; // from the request's start until a reply must have come
    std::chrono::microseconds gap;       // silence within a reply that ends it
};

// budget: the relay's answer delay with its reply; latency: what the adapter
// adds before received bytes reach us.
LineTiming TimingFor(const LineSetting &s, std::chrono::microseconds budget, std::chrono::microseconds latency);

inline constexpr int kOrniFirmwareMin = 10, kOrniFirmwareMax = 55;

enum class DeviceKind { Orni, Other };

struct FoundDevice {
    int address = 0;
    std::optional<LineSetting> line; // none over TCP
    std::optional<int> firmware;     // none when no version was read (an exception, a garbled reply)
    DeviceKind kind = DeviceKind::Other;
};

// "orni415-07" or "other".
const char *DeviceKindName(DeviceKind k);

struct ScanRequest {
    std::string serialPort; // a name as the settings keep it; empty: TCP
    uint32_t ipAddr = 0;    // TCP: first octet in the high byte
    int tcpPort = 502;
    std::vector<LineSetting> settings; // serial: in the order to try
    int firstAddress = 1, lastAddress = 247;
    bool all = false; // go on with the other settings after one that found a device
    std::chrono::milliseconds answerBudget{20};
    std::chrono::milliseconds tcpTimeout{300};        // TCP: wait for each unit's answer
    std::optional<std::chrono::microseconds> latency; // none: the adapter's own, from sysfs
};

struct ScanProgress {
    size_t settingIndex = 0, settingCount = 1;
    std::optional<LineSetting> setting;
    int address = 0;
    double done = 0; // 0..1 of the whole sweep
    std::chrono::milliseconds left{0};
};

class ScanObserver {
public:
    virtual ~ScanObserver() = default;
    // On the scanning thread; must return quickly.
    virtual void progress(const ScanProgress &) {}
    virtual void found(const FoundDevice &) {}
};

enum class ScanEnd {
    Finished,    // the sweep ran to its end
    Stopped,     // stop was requested
    OpenFailed,  // the port would not open (openError) or the TCP connection failed
    SetupFailed, // the port refused a line setting
    PortFailed   // the port or the connection failed during the scan
};

struct ScanOutcome {
    ScanEnd end = ScanEnd::Finished;
    std::vector<FoundDevice> found;
    int openError = 0; // errno of a failed open or connect
};

// Ends a scan at once from any thread: the scan's waits watch it.
class ScanStop {
public:
    ScanStop();
    ~ScanStop();
    ScanStop(const ScanStop &) = delete;
    ScanStop &operator=(const ScanStop &) = delete;
    void request();
    bool requested() const { return m_requested.load(); }
    int fd() const { return m_fd; } // readable once requested

private:
    std::atomic<bool> m_requested{false};
    int m_fd;
};

// The USB adapter latency of a serial port (its latency timer), zero for
// ports without one.
std::chrono::microseconds AdapterLatency(const std::string &portName, const std::string &root = "/");

ScanOutcome RunScan(const ScanRequest &req, ScanObserver &observer, ScanStop &stop);
