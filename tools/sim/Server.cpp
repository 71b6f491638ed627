#include "Server.h"

#include "Console.h"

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
constexpr auto kRtuGap = milliseconds(50);      // silence that ends a frame of unknown length
constexpr auto kRtuStale = milliseconds(500);   // a partial frame older than this is noise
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
    case 1: case 2: case 3: case 4: case 5: case 6:
        return 8;
    case 15: case 16:
        return b.size() < 7 ? 0 : 9u + b[6];
    default:
        return 0;
    }
}

void setCloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

} // namespace

Server::Server(const ServerConfig &cfg, Relay &relay) : cfg_(cfg), relay_(relay) {}

Server::~Server() { close(); }

std::string Server::open()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0)
        return std::string("signalfd: ") + std::strerror(errno);
    if (cfg_.tcp) {
        std::string err = openTcp();
        if (!err.empty())
            return err;
    }
    if (!cfg_.rtuDevice.empty())
        return openRtu();
    return {};
}

std::string Server::openTcp()
{
    std::string host = cfg_.tcpHost;
    if (host == "localhost")
        host = "127.0.0.1";
    if (host == "*")
        host = "0.0.0.0";
    in_addr probe{};
    if (::inet_pton(AF_INET, host.c_str(), &probe) != 1)
        return "bad TCP host '" + cfg_.tcpHost + "' (give an IPv4 address)";
    cfg_.tcpHost = host;
    tcpCtx_ = modbus_new_tcp(host.c_str(), cfg_.tcpPort);
    if (!tcpCtx_)
        return std::string("modbus_new_tcp: ") + modbus_strerror(errno);
    listenFd_ = modbus_tcp_listen(tcpCtx_, kMaxClients);
    if (listenFd_ < 0)
        return "cannot listen on " + host + ":" + std::to_string(cfg_.tcpPort) + ": " + std::strerror(errno);
    setCloexec(listenFd_);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&sa), &len);
    boundPort_ = ntohs(sa.sin_port);
    return {};
}

std::string Server::openRtu()
{
    std::string device = cfg_.rtuDevice;
    if (cfg_.pty) {
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        const char *slave = ::ptsname(master);
        if (!slave)
            return std::string("ptsname: ") + std::strerror(errno);
        ptyTarget_ = slave;
        ptySlaveFd_ = ::open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (ptySlaveFd_ < 0)
            return "cannot open " + ptyTarget_ + ": " + std::strerror(errno);
        termios t{};
        ::tcgetattr(ptySlaveFd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(ptySlaveFd_, TCSANOW, &t);
        // Replace a stale link of an earlier run, never a real file.
        struct stat st{};
        if (::lstat(device.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode))
                return device + " exists and is not a symbolic link";
            ::unlink(device.c_str());
        }
        if (::symlink(slave, device.c_str()) != 0)
            return "cannot make the link " + device + ": " + std::strerror(errno);
        rtuFd_ = master;
        rtuCtx_ = modbus_new_rtu(slave, cfg_.baud, cfg_.parity, cfg_.dataBits, cfg_.stopBits);
        if (!rtuCtx_)
            return std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        modbus_set_socket(rtuCtx_, master);
    } else {
        rtuCtx_ = modbus_new_rtu(device.c_str(), cfg_.baud, cfg_.parity, cfg_.dataBits, cfg_.stopBits);
        if (!rtuCtx_)
            return std::string("modbus_new_rtu: ") + modbus_strerror(errno);
        if (modbus_connect(rtuCtx_) != 0)
            return "cannot open " + device + ": " + modbus_strerror(errno);
        rtuFd_ = modbus_get_socket(rtuCtx_);
        setCloexec(rtuFd_);
    }
    modbus_set_slave(rtuCtx_, relay_.address());
    return {};
}

void Server::close()
{
    dropClients();
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (tcpCtx_) {
        modbus_set_socket(tcpCtx_, -1);
        modbus_free(tcpCtx_);
        tcpCtx_ = nullptr;
    }
    if (rtuCtx_) {
        if (cfg_.pty) {
            modbus_set_socket(rtuCtx_, -1);
            if (rtuFd_ >= 0)
                ::close(rtuFd_);
        } else {
            modbus_close(rtuCtx_);
        }
        modbus_free(rtuCtx_);
        rtuCtx_ = nullptr;
        rtuFd_ = -1;
    }
    if (ptySlaveFd_ >= 0) {
        ::close(ptySlaveFd_);
        ptySlaveFd_ = -1;
        // Remove our link unless someone has pointed it elsewhere meanwhile.
        char target[PATH_MAX];
        ssize_t n = ::readlink(cfg_.rtuDevice.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == ptyTarget_)
            ::unlink(cfg_.rtuDevice.c_str());
    }
    if (signalFd_ >= 0) {
        ::close(signalFd_);
        signalFd_ = -1;
    }
}

void Server::dropClients()
{
    for (int fd : clients_)
        ::close(fd);
    clients_.clear();
}

void Server::acceptClient()
{
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (clients_.size() >= kMaxClients) {
        ::close(fd);
        return;
    }
    clients_.push_back(fd);
}

void Server::serveClient(size_t index)
{
    uint8_t req[MODBUS_TCP_MAX_ADU_LENGTH];
    modbus_set_socket(tcpCtx_, clients_[index]);
    int rc = modbus_receive(tcpCtx_, req);
    if (rc > 0) {
        dispatch(tcpCtx_, req, rc, false);
    } else if (rc < 0) {
        ::close(clients_[index]);
        clients_.erase(clients_.begin() + static_cast<long>(index));
    }
    modbus_set_socket(tcpCtx_, -1);
}

void Server::readRtu()
{
    uint8_t chunk[512];
    ssize_t n = ::read(rtuFd_, chunk, sizeof chunk);
    if (n <= 0)
        return;
    rtuBuf_.insert(rtuBuf_.end(), chunk, chunk + n);
    rtuLast_ = Clock::now();
    flushRtu(false);
}

// Cuts complete frames off the receive buffer and serves those addressed to us.
void Server::flushRtu(bool gapElapsed)
{
    while (!rtuBuf_.empty()) {
        size_t need = rtuRequestLength(rtuBuf_);
        if (need == 0) {
            if (!gapElapsed || rtuBuf_.size() < 4)
                return;
            need = rtuBuf_.size();
        }
        if (need > kRtuMaxFrame) {
            rtuBuf_.clear();
            return;
        }
        if (rtuBuf_.size() < need) {
            if (gapElapsed)
                rtuBuf_.clear();
            return;
        }
        std::vector<uint8_t> frame(rtuBuf_.begin(), rtuBuf_.begin() + static_cast<long>(need));
        uint16_t crc = crc16(frame.data(), need - 2);
        if (frame[need - 2] != (crc & 0xFF) || frame[need - 1] != (crc >> 8)) {
            rtuBuf_.clear(); // lost sync: wait for the line to go quiet
            return;
        }
        rtuBuf_.erase(rtuBuf_.begin(), rtuBuf_.begin() + static_cast<long>(need));
        dispatch(rtuCtx_, frame.data(), static_cast<int>(need), true);
    }
}

void Server::dispatch(modbus_t *ctx, const uint8_t *req, int len, bool rtu)
{
    const int h = rtu ? 1 : 7;
    if (len < h + 1)
        return;
    if (silent_ || Clock::now() < quietUntil_)
        return;
    const int slave = req[h - 1];
    const int fc = req[h];
    const bool broadcast = slave == 0;
    if (slave != relay_.address() && !broadcast)
        return;
    if (broadcast && fc != MODBUS_FC_WRITE_SINGLE_REGISTER)
        return;
    if (answersLeft_ == 0) {
        silent_ = true;
        answersLeft_ = -1;
        return;
    }
    if (answersLeft_ > 0)
        --answersLeft_;
    if (delayMs_ > 0)
        std::this_thread::sleep_for(milliseconds(delayMs_));
    auto fail = [&](int code) {
        if (!broadcast)
            modbus_reply_exception(ctx, req, static_cast<unsigned>(code));
    };
    // Every write request served is logged, also one refused as a whole.
    if (fc == MODBUS_FC_WRITE_SINGLE_REGISTER && len >= h + 5) {
        // A relay left running for days keeps the newest writes only.
        if (writeLog_.size() >= kWriteLogKept)
            writeLog_.erase(writeLog_.begin(), writeLog_.begin() + kWriteLogKept / 2);
        writeLog_.emplace_back((req[h + 1] << 8) | req[h + 2], (req[h + 3] << 8) | req[h + 4]);
    }
    if (exception_) {
        fail(exception_);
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
        int exc = relay_.checkRead(addr, word);
        if (exc)
            fail(exc);
        else
            modbus_reply(ctx, req, len, relay_.mapping());
        break;
    }
    case MODBUS_FC_WRITE_SINGLE_REGISTER: {
        const uint16_t before = relay_.get(addr);
        int exc = relay_.write(addr, word);
        if (exc)
            fail(exc);
        else if (!broadcast)
            modbus_reply(ctx, req, len, relay_.mapping());
        relay_.afterWriteReply(addr, before);
        if (rtuCtx_ && modbus_get_slave(rtuCtx_) != relay_.address())
            modbus_set_slave(rtuCtx_, relay_.address());
        if (relay_.takeRestartRequest()) {
            quietUntil_ = Clock::now() + kRebootQuiet;
            rtuBuf_.clear();
        }
        break;
    }
    default:
        fail(MODBUS_EXCEPTION_ILLEGAL_FUNCTION);
        break;
    }
}

int Server::run(Console *console)
{
    std::string input;
    auto nextTick = Clock::now() + kTick;
    while (!quit_) {
        std::vector<pollfd> fds;
        fds.push_back({signalFd_, POLLIN, 0});
        const size_t consoleAt = fds.size();
        if (console)
            fds.push_back({0, POLLIN, 0});
        const size_t listenAt = fds.size();
        if (listenFd_ >= 0)
            fds.push_back({listenFd_, POLLIN, 0});
        const size_t rtuAt = fds.size();
        if (rtuFd_ >= 0)
            fds.push_back({rtuFd_, POLLIN, 0});
        const size_t clientsAt = fds.size();
        for (int fd : clients_)
            fds.push_back({fd, POLLIN, 0});

        auto now = Clock::now();
        auto wake = nextTick;
        if (!rtuBuf_.empty())
            wake = std::min(wake, rtuLast_ + kRtuGap);
        int timeout = static_cast<int>(
            std::max<long>(0, std::chrono::duration_cast<milliseconds>(wake - now).count()));
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) {
            std::perror("orni415-sim: poll");
            return 1;
        }
        now = Clock::now();
        if (n > 0) {
            if (fds[0].revents) {
                signalfd_siginfo si{};
                while (::read(signalFd_, &si, sizeof si) == sizeof si) {
                }
                return 0;
            }
            if (console && fds[consoleAt].revents) {
                char buf[1024];
                ssize_t got = ::read(0, buf, sizeof buf);
                if (got <= 0 && !(got < 0 && errno == EINTR))
                    return 0; // end of input ends the relay
                if (got > 0)
                    input.append(buf, static_cast<size_t>(got));
                for (auto nl = input.find('\n'); nl != std::string::npos && !quit_; nl = input.find('\n')) {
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
            if (listenFd_ >= 0 && (fds[listenAt].revents & POLLIN))
                acceptClient();
            if (rtuFd_ >= 0 && (fds[rtuAt].revents & POLLIN))
                readRtu();
            // Serve from the back so that closing a client keeps earlier indexes.
            for (size_t i = fds.size(); i-- > clientsAt;) {
                size_t c = i - clientsAt;
                if (c < clients_.size() && fds[i].revents && clients_[c] == fds[i].fd)
                    serveClient(c);
            }
        }
        if (!rtuBuf_.empty()) {
            if (now - rtuLast_ >= kRtuStale)
                rtuBuf_.clear();
            else if (now - rtuLast_ >= kRtuGap)
                flushRtu(true);
        }
        if (now >= nextTick) {
            relay_.tick(std::chrono::duration<double>(kTick).count());
            nextTick += kTick;
            if (nextTick < now)
                nextTick = now + kTick;
        }
    }
    return 0;
}

} // namespace sim
