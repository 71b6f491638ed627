#include "Server.h"

#include "Console.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxClients = 32;
constexpr auto kTick = milliseconds(100);
constexpr auto kRtuGap = milliseconds(50);    // silence that ends a frame of unknown length
constexpr auto kRtuStale = milliseconds(500); // a partial frame older than this is noise
constexpr auto kRebootQuiet = milliseconds(2000);
constexpr size_t kRtuMaxFrame = 256;

uint16_t crc16(const uint8_t *p, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Length of an RTU request from its first bytes; 0 when it cannot be told.
size_t rtuRequestLength(const std::vector<uint8_t> &b)
{
    if (b.size() < 2)
        return 0;
    switch (b[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 15:
    case 16: return b.size() < 7 ? 0 : 9u + b[6];
    default: return 0;
    }
}

void setCloexec(int fd)
{
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

} // namespace

Server::Server(const ServerConfig &cfg, Relay &relay) : m_cfg(cfg), m_relay(relay) {}

Server::~Server()
{
    close();
}

std::string Server::open()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signalFd < 0)
        return std::string("signalfd: ") + std::strerror(errno);
    if (m_cfg.tcp) {
        std::string err = openTcp();
        if (!err.empty())
            return err;
    }
    if (!m_cfg.rtuDevice.empty())
        return openRtu();
    return {};
}

std::string Server::openTcp()
{
    std::string host = m_cfg.tcpHost;
    if (host == "localhost")
        host = "127.0.0.1";
    if (host == "*")
        host = "0.0.0.0";
    in_addr probe{};
    if (::inet_pton(AF_INET, host.c_str(), &probe) != 1)
        return "bad TCP host '" + m_cfg.tcpHost + "' (give an IPv4 address)";
    m_cfg.tcpHost = host;
    m_tcpCtx = modbus_new_tcp(host.c_str(), m_cfg.tcpPort);
    if (!m_tcpCtx)
        return std::string("modbus_new_tcp: ") + modbus_strerror(errno);
    m_listenFd = modbus_tcp_listen(m_tcpCtx, kMaxClients);
    if (m_listenFd < 0)
        return "cannot listen on " + host + ":" + std::to_string(m_cfg.tcpPort) + ": " + std::strerror(errno);
    setCloexec(m_listenFd);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&sa), &len);
    m_boundPort = ntohs(sa.sin_port);
    return {};
}

std::string Server::openRtu()
{
    std::string device = m_cfg.rtuDevice;
    if (m_cfg.pty) {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        const char *slave = ::ptsname(master);
        if (!slave)
            return std::string("ptsname: ") + std::strerror(errno);
        m_ptyTarget = slave;
        m_ptySlaveFd = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_ptySlaveFd < 0)
            return "cannot open " + m_ptyTarget + ": " + std::strerror(errno);
        termios t{};
        ::tcgetattr(m_ptySlaveFd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_ptySlaveFd, TCSANOW, &t);
        // Replace a stale link of an earlier run, never a real file.
        struct stat st {};
        if (::lstat(device.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                return device + " exists and is not a symbolic link";
            ::unlink(device.c_str());
        }
        if (::symlink(slave, device.c_str()) != 0)
            return "cannot make the link " + device + ": " + std::strerror(errno);
        m_rtuFd = master;
        m_rtuCtx = modbus_new_rtu(slave, m_cfg.baud, m_cfg.parity, m_cfg.dataBits, m_cfg.stopBits);
        if (!m_rtuCtx)
            return std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        modbus_set_socket(m_rtuCtx, master);
    } else {
        m_rtuCtx = modbus_new_rtu(device.c_str(), m_cfg.baud, m_cfg.parity, m_cfg.dataBits, m_cfg.stopBits);
        if (!m_rtuCtx)
            return std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        if (modbus_connect(m_rtuCtx) != 0)
            return "cannot open " + device + ": " + modbus_strerror(errno);
        m_rtuFd = modbus_get_socket(m_rtuCtx);
        setCloexec(m_rtuFd);
    }
    modbus_set_slave(m_rtuCtx, m_relay.address());
    return {};
}

void Server::close()
{
    dropClients();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_tcpCtx) {
        modbus_set_socket(m_tcpCtx, -1);
        modbus_free(m_tcpCtx);
        m_tcpCtx = nullptr;
    }
    if (m_rtuCtx) {
        if (m_cfg.pty) {
            modbus_set_socket(m_rtuCtx, -1);
            if (m_rtuFd >= 0)
                ::close(m_rtuFd);
        } else {
            modbus_close(m_rtuCtx);
        }
        modbus_free(m_rtuCtx);
        m_rtuCtx = nullptr;
        m_rtuFd = -1;
    }
    if (m_ptySlaveFd >= 0) {
        ::close(m_ptySlaveFd);
        m_ptySlaveFd = -1;
        // Remove our link unless someone has pointed it elsewhere meanwhile.
        char target[PATH_MAX];
        ssize_t n = ::readlink(m_cfg.rtuDevice.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == m_ptyTarget)
            ::unlink(m_cfg.rtuDevice.c_str());
    }
    if (m_signalFd >= 0) {
        ::close(m_signalFd);
        m_signalFd = -1;
    }
}

void Server::dropClients()
{
    for (int fd : m_clients)
        ::close(fd);
    m_clients.clear();
}

void Server::acceptClient()
{
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (m_clients.size() >= kMaxClients) {
        ::close(fd);
        return;
    }
    m_clients.push_back(fd);
}

void Server::serveClient(size_t index)
{
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(m_tcpCtx, m_clients[index]);
    int rc = modbus_receive(m_tcpCtx, req);
    if (rc > 0) {
        dispatch(m_tcpCtx, req, rc, false);
    } else if (rc < 0) {
        ::close(m_clients[index]);
        m_clients.erase(m_clients.begin() + static_cast<long>(index));
    }
    modbus_set_socket(m_tcpCtx, -1);
}

void Server::readRtu()
{
    uint8_t chunk[512];
    ssize_t n = ::read(m_rtuFd, chunk, sizeof chunk);
    if (n <= 0)
        return;
    if (m_rtuBuf.empty())
        m_rtuFirst = Clock::now();
    m_rtuBuf.insert(m_rtuBuf.end(), chunk, chunk + n);
    m_rtuLast = Clock::now();
    flushRtu(false);
}

// Cuts complete frames off the receive buffer and serves those addressed to us.
void Server::flushRtu(bool gapElapsed)
{
    while (!m_rtuBuf.empty()) {
        size_t need = rtuRequestLength(m_rtuBuf);
        if (need == 0) {
            if (!gapElapsed || m_rtuBuf.size() < 4)
                return;
            need = m_rtuBuf.size();
        }
        if (need > kRtuMaxFrame) {
            m_rtuBuf.clear();
            return;
        }
        if (m_rtuBuf.size() < need) {
            if (gapElapsed)
                m_rtuBuf.clear();
            return;
        }
        std::vector<uint8_t> frame(m_rtuBuf.begin(), m_rtuBuf.begin() + static_cast<long>(need));
        uint16_t crc = crc16(frame.data(), need - 2);
        if (frame[need - 2] != (crc & 0xFF) || frame[need - 1] != (crc >> 8)) {
            m_rtuBuf.clear(); // lost sync: wait for the line to go quiet
            return;
        }
        m_rtuBuf.erase(m_rtuBuf.begin(), m_rtuBuf.begin() + static_cast<long>(need));
        if (m_cfg.linePace && !masterLineMatches())
            continue; // at another speed or framing the request is noise to a UART
        if (m_echo) {
            for (size_t done = 0; done < need;) {
                const ssize_t n = ::write(m_rtuFd, frame.data() + done, need - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
        }
        dispatch(m_rtuCtx, frame.data(), static_cast<int>(need), true);
    }
}

void Server::dispatch(modbus_t *ctx, const uint8_t *req, int len, bool rtu)
{
    const int h = rtu ? 1 : 7;
    if (len < h + 1)
        return;
    if (m_silent || Clock::now() < m_quietUntil)
        return;
    const int slave = req[h - 1];
    const int fc = req[h];
    const bool broadcast = slave == 0;
    if (!answers(slave) && !broadcast) {
        // A gateway answers for the units behind it that do not answer.
        if (!rtu && m_cfg.gateway)
            modbus_reply_exception(ctx, req, MODBUS_EXCEPTION_GATEWAY_TARGET);
        return;
    }
    if (broadcast && fc != MODBUS_FC_WRITE_SINGLE_REGISTER)
        return;
    if (m_answersLeft == 0) {
        m_silent = true;
        m_answersLeft = -1;
        return;
    }
    if (m_answersLeft > 0)
        --m_answersLeft;
    if (rtu && m_cfg.linePace) {
        // The reply leaves once the request, 3.5 characters of silence, the
        // answer delay and the reply itself would have passed on the wire.
        const int count = len >= h + 5 ? (req[h + 3] << 8) | req[h + 4] : 0;
        int replyLength = 5;
        if (!m_exception && fc == MODBUS_FC_READ_HOLDING_REGISTERS)
            replyLength = 5 + 2 * count;
        else if (!m_exception && fc == MODBUS_FC_WRITE_SINGLE_REGISTER)
            replyLength = 8;
        std::this_thread::sleep_until(m_rtuFirst + wireTime(len + 3.5 + replyLength) + milliseconds(m_delayMs));
    } else if (m_delayMs > 0) {
        std::this_thread::sleep_for(milliseconds(m_delayMs));
    }
    if (rtu)
        modbus_set_slave(ctx, slave == 0 ? m_relay.address() : slave);
    if (!broadcast)
        ++m_answered;
    auto fail = [&](int code) {
        if (!broadcast)
            modbus_reply_exception(ctx, req, static_cast<unsigned>(code));
    };
    // Every write request served is logged, also one refused as a whole.
    if (fc == MODBUS_FC_WRITE_SINGLE_REGISTER && len >= h + 5) {
        // A relay left running for days keeps the newest writes only.
        if (m_writeLog.size() >= kWriteLogKept)
            m_writeLog.erase(m_writeLog.begin(), m_writeLog.begin() + kWriteLogKept / 2);
        m_writeLog.emplace_back((req[h + 1] << 8) | req[h + 2], (req[h + 3] << 8) | req[h + 4]);
    }
    if (m_exception) {
        fail(m_exception);
        return;
    }
    if ((fc == MODBUS_FC_READ_HOLDING_REGISTERS || fc == MODBUS_FC_WRITE_SINGLE_REGISTER) && len < h + 5) {
        fail(MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE);
        return;
    }
    const int addr = (req[h + 1] << 8) | req[h + 2];
    const int word = (req[h + 3] << 8) | req[h + 4];
    switch (fc) {
    case MODBUS_FC_READ_HOLDING_REGISTERS: {
        int exc = m_relay.checkRead(addr, word);
        if (exc)
            fail(exc);
        else
            modbus_reply(ctx, req, len, m_relay.mapping());
        break;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        const uint16_t before = m_relay.get(addr);
        int exc = m_relay.write(addr, word);
        if (exc)
            fail(exc);
        else if (!broadcast)
            modbus_reply(ctx, req, len, m_relay.mapping());
        m_relay.afterWriteReply(addr, before);
        if (m_rtuCtx && modbus_get_slave(m_rtuCtx) != m_relay.address())
            modbus_set_slave(m_rtuCtx, m_relay.address());
        if (m_relay.takeRestartRequest()) {
            m_quietUntil = Clock::now() + kRebootQuiet;
            m_rtuBuf.clear();
        }
        break;
    }
    default: fail(MODBUS_EXCEPTION_ILLEGAL_FUNCTION); break;
    }
}

bool Server::answers(int slave) const
{
    if (slave == m_relay.address())
        return true;
    return std::find(m_cfg.moreAddresses.begin(), m_cfg.moreAddresses.end(), slave) != m_cfg.moreAddresses.end();
}

// A pseudo-terminal keeps the speed and stop bits it is given, and the
// master's parity shows in its input parity check and odd flag (the parity
// bit itself a pty drops). A real device is set to our line by the driver.
bool Server::masterLineMatches() const
{
    if (m_ptySlaveFd < 0)
        return true;
    termios t{};
    if (::tcgetattr(m_ptySlaveFd, &t) != 0)
        return true;
    const speed_t ours = m_cfg.baud == 19200 ? B19200 : B9600;
    const char parity = (t.c_cflag & PARODD) ? 'O' : (t.c_iflag & INPCK) ? 'E' : 'N';
    const int stop = (t.c_cflag & CSTOPB) ? 2 : 1;
    return cfgetospeed(&t) == ours && parity == m_cfg.parity && stop == m_cfg.stopBits;
}

Clock::duration Server::wireTime(double characters) const
{
    const int bits = 1 + m_cfg.dataBits + (m_cfg.parity == 'N' ? 0 : 1) + m_cfg.stopBits;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(characters * bits / m_cfg.baud));
}

int Server::run(Console *console)
{
    std::string input;
    auto nextTick = Clock::now() + kTick;
    while (!m_quit) {
        std::vector<pollfd> fds;
        fds.push_back({m_signalFd, POLLIN, 0});
        const size_t consoleAt = fds.size();
        if (console)
            fds.push_back({0, POLLIN, 0});
        const size_t listenAt = fds.size();
        if (m_listenFd >= 0)
            fds.push_back({m_listenFd, POLLIN, 0});
        const size_t rtuAt = fds.size();
        if (m_rtuFd >= 0)
            fds.push_back({m_rtuFd, POLLIN, 0});
        const size_t clientsAt = fds.size();
        for (int fd : m_clients)
            fds.push_back({fd, POLLIN, 0});

        auto now = Clock::now();
        auto wake = nextTick;
        if (!m_rtuBuf.empty())
            wake = std::min(wake, m_rtuLast + kRtuGap);
        int timeout = static_cast<int>(std::max<long>(0, std::chrono::duration_cast<milliseconds>(wake - now).count()));
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::perror("orni415-sim: poll");
            return 1;
        }
        now = Clock::now();
        if (n > 0) {
            if (fds[0].revents) {
                signalfd_siginfo si{};
                while (::read(m_signalFd, &si, sizeof si) == sizeof si) {}
                return 0;
            }
            if (console && fds[consoleAt].revents) {
                char buf[1024];
                ssize_t got = ::read(0, buf, sizeof buf);
                if (got <= 0 && !(got < 0 && errno == EINTR))
                    return 0; // end of input ends the relay
                if (got > 0)
                    input.append(buf, static_cast<size_t>(got));
                for (auto nl = input.find('\n'); nl != std::string::npos && !m_quit; nl = input.find('\n')) {
                    std::string line = input.substr(0, nl);
                    input.erase(0, nl + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    std::string reply = console->handle(line) + "\n";
                    if (::write(1, reply.data(), reply.size()) < 0) {
                        // Nobody reads our replies any more; keep serving.
                    }
                }
            }
            if (m_listenFd >= 0 && (fds[listenAt].revents & POLLIN))
                acceptClient();
            if (m_rtuFd >= 0 && (fds[rtuAt].revents & POLLIN))
                readRtu();
            // Serve from the back so that closing a client keeps earlier indexes.
            for (size_t i = fds.size(); i-- > clientsAt;) {
                size_t c = i - clientsAt;
                if (c < m_clients.size() && fds[i].revents && m_clients[c] == fds[i].fd)
                    serveClient(c);
            }
        }
        if (!m_rtuBuf.empty()) {
            if (now - m_rtuLast >= kRtuStale)
                m_rtuBuf.clear();
            else if (now - m_rtuLast >= kRtuGap)
                flushRtu(true);
        }
        if (now >= nextTick) {
            m_relay.tick(std::chrono::duration<double>(kTick).count());
            nextTick += kTick;
            if (nextTick < now)
                nextTick = now + kTick;
        }
    }
    return 0;
}

} // namespace sim
