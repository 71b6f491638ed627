#include "LineScan.h"

#include "RtuProbe.h"
#include "SerialPortList.h"

#include <cmath>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr int kFirmwareRegister = 217;
constexpr auto kConnectWait = std::chrono::seconds(5);
constexpr auto kCloseWait = milliseconds(500);
// A garbled answer is asked again with this much more time to answer.
constexpr int kRetryBudgetFactor = 5;

std::string DevicePath(const std::string &name)
{
    return name.find('/') == std::string::npos ? "/dev/" + name : name;
}

DeviceKind KindOf(const std::optional<int> &firmware)
{
    return firmware && *firmware >= kOrniFirmwareMin && *firmware <= kOrniFirmwareMax ? DeviceKind::Orni
                                                                                      : DeviceKind::Other;
}

// Waits until fd is ready for `events`, the deadline passes (0) or stop (-1).
int WaitFd(int fd, short events, int stopFd, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() < 0)
            left = left.zero();
        const timespec ts{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = ::ppoll(fds, 2, &ts, nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (fds[1].revents)
            return -1;
        if (n <= 0)
            return 0;
        return 1;
    }
}

// Progress with the time left, as if every address still to ask stays silent.
class Progress {
public:
    Progress(const ScanRequest &req, const std::vector<microseconds> &perAddress) : m_req(req), m_perAddress(perAddress)
    {
        m_addresses = req.lastAddress - req.firstAddress + 1;
        for (microseconds c : perAddress)
            m_total += c * m_addresses;
    }
    void report(ScanObserver &o, size_t index, int address)
    {
        ScanProgress p;
        p.settingIndex = index;
        p.settingCount = m_perAddress.size();
        if (index < m_req.settings.size())
            p.setting = m_req.settings[index];
        p.address = address;
        microseconds left = m_perAddress[index] * (m_req.lastAddress - address + 1);
        for (size_t i = index + 1; i < m_perAddress.size(); ++i)
            left += m_perAddress[i] * m_addresses;
        p.left = std::chrono::duration_cast<milliseconds>(left);
        p.done = m_total.count() > 0 ? 1.0 - double(left.count()) / double(m_total.count()) : 1.0;
        o.progress(p);
    }

private:
    const ScanRequest &m_req;
    std::vector<microseconds> m_perAddress;
    int m_addresses = 0;
    microseconds m_total{0};
};

ScanOutcome ScanSerial(const ScanRequest &req, ScanObserver &observer, ScanStop &stop)
{
    ScanOutcome out;
    const microseconds latency = req.latency ? *req.latency : AdapterLatency(req.serialPort);
    std::vector<LineTiming> timings;
    std::vector<microseconds> perAddress;
    for (const LineSetting &s : req.settings) {
        timings.push_back(TimingFor(s, req.answerBudget, latency));
        perAddress.push_back(timings.back().firstByte);
    }
    Progress progress(req, perAddress);
    RtuProbe probe;
    if (const int e = probe.open(DevicePath(req.serialPort)); e != 0) {
        out.end = ScanEnd::OpenFailed;
        out.openError = e;
        return out;
    }
    for (size_t i = 0; i < req.settings.size(); ++i) {
        const LineSetting &s = req.settings[i];
        if (stop.requested()) {
            out.end = ScanEnd::Stopped;
            return out;
        }
        if (!probe.setup(s)) {
            out.end = ScanEnd::SetupFailed;
            return out;
        }
        LineTiming patient = timings[i];
        patient.firstByte += req.answerBudget * (kRetryBudgetFactor - 1);
        patient.gap *= 2;
        bool foundHere = false;
        auto add = [&](int address, const std::optional<int> &firmware) {
            FoundDevice d;
            d.address = address;
            d.line = s;
            d.firmware = firmware;
            d.kind = KindOf(firmware);
            out.found.push_back(d);
            observer.found(d);
            foundHere = true;
        };
        // A relay slower than the budget answers while the next address is
        // asked: its reply still counts for it.
        int silentBefore = 0;
        auto lateAnswer = [&](microseconds wait) {
            if (silentBefore == 0)
                return;
            const ProbeResult late = probe.late(silentBefore, wait, stop.fd());
            if (late.answer == ProbeAnswer::Reply)
                add(silentBefore, late.firmware);
            silentBefore = 0;
        };
        for (int a = req.firstAddress; a <= req.lastAddress; ++a) {
            progress.report(observer, i, a);
            lateAnswer(microseconds(0));
            ProbeResult r = probe.ask(a, timings[i], stop.fd());
            if (r.otherAddress && *r.otherAddress == a - 1 && (out.found.empty() || out.found.back().address != a - 1))
                add(a - 1, r.otherFirmware);
            if (r.answer == ProbeAnswer::Garbled && !stop.requested())
                r = probe.ask(a, patient, stop.fd());
            if (stop.requested()) {
                out.end = ScanEnd::Stopped;
                return out;
            }
            if (r.answer == ProbeAnswer::Failed) {
                out.end = ScanEnd::PortFailed;
                return out;
            }
            if (r.answer == ProbeAnswer::Silent) {
                silentBefore = a;
                continue;
            }
            add(a, r.firmware);
        }
        // The last address has no next one to show its late answer.
        lateAnswer(std::chrono::duration_cast<microseconds>(req.answerBudget));
        if (stop.requested()) {
            out.end = ScanEnd::Stopped;
            return out;
        }
        if (foundHere && !req.all)
            break;
    }
    return out;
}

// One Modbus TCP connection; every unit asked in turn.
class TcpProbe {
public:
    ~TcpProbe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // errno, 0 when connected; -1 when stopped.
    int connect(uint32_t ip, int port, int stopFd)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return errno;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(ip);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            if (errno != EINPROGRESS)
                return errno;
            const int w = WaitFd(m_fd, POLLOUT, stopFd, Clock::now() + kConnectWait);
            if (w < 0)
                return -1;
            if (w == 0)
                return ETIMEDOUT;
            int e = 0;
            socklen_t len = sizeof e;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &e, &len);
            if (e != 0)
                return e;
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return 0;
    }

    // Silent for no device (no answer, or a gateway's "no target" exception).
    ProbeResult ask(int unit, milliseconds wait, int stopFd)
    {
        ProbeResult failed;
        failed.answer = ProbeAnswer::Failed;
        const uint16_t tid = ++m_tid;
        const uint8_t req[12] = {
            uint8_t(tid >> 8), uint8_t(tid), 0, 0, 0, 6, uint8_t(unit), 0x03, 0, uint8_t(kFirmwareRegister), 0, 1};
        const auto deadline = Clock::now() + wait;
        for (size_t sent = 0; sent < sizeof req;) {
            const ssize_t n = ::send(m_fd, req + sent, sizeof req - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += size_t(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return failed;
            const int w = WaitFd(m_fd, POLLOUT, stopFd, deadline);
            if (w <= 0)
                return w < 0 ? ProbeResult{} : failed;
        }
        for (;;) {
            // Frames of earlier units that came late are passed over.
            while (m_rx.size() >= 7) {
                const size_t length = 6u + size_t(m_rx[4] << 8 | m_rx[5]);
                if (length < 8 || length > 260)
                    return failed; // the stream lost its framing
                if (m_rx.size() < length)
                    break;
                std::vector<uint8_t> f(m_rx.begin(), m_rx.begin() + long(length));
                m_rx.erase(m_rx.begin(), m_rx.begin() + long(length));
                if ((f[0] << 8 | f[1]) != tid || f[6] != unit)
                    continue;
                ProbeResult r;
                r.answer = ProbeAnswer::Reply;
                if (f[7] == 0x83 && f.size() >= 9 && (f[8] == 0x0A || f[8] == 0x0B))
                    r.answer = ProbeAnswer::Silent;
                else if (f[7] == 0x03 && f.size() >= 11 && f[8] == 2)
                    r.firmware = f[9] << 8 | f[10];
                else if (f[7] != 0x03 && f[7] != 0x83)
                    r.answer = ProbeAnswer::Garbled;
                return r;
            }
            const int w = WaitFd(m_fd, POLLIN, stopFd, deadline);
            if (w <= 0)
                return {};
            uint8_t chunk[512];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return failed;
            if (n > 0)
                m_rx.insert(m_rx.end(), chunk, chunk + n);
        }
    }

    // Tells the peer we are done and waits briefly for its side to close, so
    // that a gateway frees its connection slot at once.
    void closeCleanly()
    {
        if (m_fd < 0)
            return;
        ::shutdown(m_fd, SHUT_WR);
        const auto deadline = Clock::now() + kCloseWait;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                break;
            uint8_t sink[256];
            if (::recv(m_fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    uint16_t m_tid = 0;
    std::vector<uint8_t> m_rx;
};

ScanOutcome ScanTcp(const ScanRequest &req, ScanObserver &observer, ScanStop &stop)
{
    ScanOutcome out;
    TcpProbe tcp;
    if (const int e = tcp.connect(req.ipAddr, req.tcpPort, stop.fd()); e != 0) {
        out.end = e < 0 ? ScanEnd::Stopped : ScanEnd::OpenFailed;
        out.openError = e < 0 ? 0 : e;
        return out;
    }
    ScanRequest plan = req;
    plan.settings.clear();
    Progress progress(plan, {std::chrono::duration_cast<microseconds>(req.tcpTimeout)});
    for (int a = req.firstAddress; a <= req.lastAddress; ++a) {
        progress.report(observer, 0, a);
        ProbeResult r = tcp.ask(a, req.tcpTimeout, stop.fd());
        if (stop.requested()) {
            out.end = ScanEnd::Stopped;
            break;
        }
        if (r.answer == ProbeAnswer::Failed) {
            out.end = ScanEnd::PortFailed;
            break;
        }
        if (r.answer == ProbeAnswer::Silent)
            continue;
        FoundDevice d;
        d.address = a;
        d.firmware = r.firmware;
        d.kind = KindOf(r.firmware);
        out.found.push_back(d);
        observer.found(d);
    }
    tcp.closeCleanly();
    return out;
}

} // namespace

const char *ParityName(ScanParity p)
{
    switch (p) {
    case ScanParity::Even: return "even";
    case ScanParity::Odd: return "odd";
    default: return "none";
    }
}

std::string LineSettingText(const LineSetting &s)
{
    const char parity = s.parity == ScanParity::Even ? 'E' : s.parity == ScanParity::Odd ? 'O' : 'N';
    return std::to_string(s.baud) + " " + std::to_string(s.dataBits) + parity + std::to_string(s.stopBits);
}

const char *DeviceKindName(DeviceKind k)
{
    return k == DeviceKind::Orni ? "orni415-07" : "other";
}

std::vector<LineSetting> SweepOrder(const std::optional<LineSetting> &current, const ScanLists &lists)
{
    std::vector<LineSetting> all;
    for (int baud : lists.bauds)
        for (ScanParity parity : lists.parities)
            for (int stop : lists.stopBits) {
                const LineSetting s{baud, parity, stop, 8};
                if (std::find(all.begin(), all.end(), s) == all.end())
                    all.push_back(s);
            }
    if (current) {
        const auto at = std::find(all.begin(), all.end(), *current);
        if (at != all.end())
            std::rotate(all.begin(), at, at + 1);
    }
    return all;
}

LineTiming TimingFor(const LineSetting &s, microseconds budget, microseconds latency)
{
    const int bits = 1 + s.dataBits + (s.parity == ScanParity::None ? 0 : 1) + s.stopBits;
    const auto chars = [&](double n) { return microseconds(std::llround(n * bits * 1e6 / s.baud)); };
    LineTiming t;
    t.character = chars(1);
    t.request = chars(8);
    t.silence = chars(3.5);
    t.firstByte = t.request + t.silence + budget + latency;
    // Within a reply: the end-of-frame silence, the adapter's hold, and a
    // character for bytes still on their way.
    t.gap = t.silence + latency + t.character;
    return t;
}

ScanStop::ScanStop() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScanStop::~ScanStop()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ScanStop::request()
{
    m_requested = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(m_fd, &one, sizeof one);
}

microseconds AdapterLatency(const std::string &portName, const std::string &root)
{
    const std::vector<SerialPortInfo> ports = ListSerialPorts(root);
    const SerialPortInfo *p = FindSerialPort(ports, portName, root);
    return p && p->latencyTimerMs > 0 ? microseconds(p->latencyTimerMs * 1000) : microseconds(0);
}

ScanOutcome RunScan(const ScanRequest &req, ScanObserver &observer, ScanStop &stop)
{
    return req.serialPort.empty() ? ScanTcp(req, observer, stop) : ScanSerial(req, observer, stop);
}
