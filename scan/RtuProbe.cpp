#include "RtuProbe.h"

#include "Crc16Modbus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The device numbers of the far ends of pseudo-terminals.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr int kFirmwareRegister = 217;
constexpr size_t kLongestFrame = 256;

timespec Until(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero())
        left = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

bool CrcHolds(const std::vector<uint8_t> &b, size_t length)
{
    const uint16_t crc = Crc16Modbus(b.data(), length - 2);
    return b[length - 2] == (crc & 0xFF) && b[length - 1] == (crc >> 8);
}

} // namespace

std::vector<uint8_t> RtuReadRequest(int address, int reg)
{
    std::vector<uint8_t> f{uint8_t(address), 0x03, uint8_t(reg >> 8), uint8_t(reg & 0xFF), 0x00, 0x01};
    const uint16_t crc = Crc16Modbus(f.data(), f.size());
    f.push_back(uint8_t(crc & 0xFF));
    f.push_back(uint8_t(crc >> 8));
    return f;
}

ProbeResult JudgeReply(const std::vector<uint8_t> &b, int address, bool &complete)
{
    complete = false;
    ProbeResult r;
    if (b.empty())
        return r;
    r.answer = ProbeAnswer::Garbled;
    if (b.size() > kLongestFrame) {
        complete = true;
        return r;
    }
    if (b.size() < 3)
        return r;
    size_t length = 0;
    if (b[1] == 0x83)
        length = 5;
    else if (b[1] == 0x03)
        length = 5u + b[2];
    else
        return r; // no frame of ours: the silence after it decides
    if (b.size() < length)
        return r;
    complete = true;
    if (!CrcHolds(b, length))
        return r;
    std::optional<int> firmware;
    if (b[1] == 0x03 && b[2] == 2)
        firmware = b[3] * 256 + b[4];
    if (b[0] != address) {
        r.otherAddress = b[0];
        r.otherFirmware = firmware;
        return r;
    }
    r.answer = ProbeAnswer::Reply;
    r.firmware = firmware;
    return r;
}

int RtuProbe::open(const std::string &path)
{
    close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    if (!::isatty(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    // flock first: TIOCEXCL belongs to the terminal, so it is set only once
    // the port is known to be ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    struct stat st {};
    m_pseudo = ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajorFirst &&
               major(st.st_rdev) <= kPtySlaveMajorLast;
    m_fd = fd;
    return 0;
}

bool RtuProbe::setup(const LineSetting &s)
{
    if (m_fd < 0)
        return false;
    struct termios t {};
    if (::tcgetattr(m_fd, &t) != 0)
        return false;
    // Raw bytes; with parity the port checks it, so that a byte with a wrong
    // parity bit reads as 0 and the reply shows as garbled.
    t.c_iflag = s.parity == ScanParity::None ? 0 : INPCK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    t.c_cflag |= CREAD | CLOCAL | CS8;
    if (s.parity == ScanParity::Odd)
        t.c_cflag |= PARENB | PARODD;
    else if (s.parity == ScanParity::Even)
        t.c_cflag |= PARENB;
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    // A pseudo-terminal holds no parity bit; the C library refuses a set-up
    // whose parity did not stick, so it is not asked for one.
    if (m_pseudo)
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB);
    for (cc_t &c : t.c_cc)
        c = 0;
    const speed_t speed = s.baud == 19200 ? B19200 : B9600;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(m_fd, TCSANOW, &t) != 0)
        return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(m_fd, TIOCMBIC, &lines); // as the link holds them; a pseudo-terminal has neither
    ::tcflush(m_fd, TCIOFLUSH);
    return true;
}

ProbeResult RtuProbe::ask(int address, const LineTiming &t, int stopFd)
{
    ProbeResult failed;
    failed.answer = ProbeAnswer::Failed;
    if (m_fd < 0)
        return failed;
    // A late answer to the address before must not count for this one.
    ::tcflush(m_fd, TCIOFLUSH);
    const std::vector<uint8_t> req = RtuReadRequest(address, kFirmwareRegister);
    const Clock::time_point start = Clock::now();
    // The wait is counted from the request's start with its own wire time,
    // not from the driver's word that it left: a USB adapter says so early.
    Clock::time_point deadline = start + t.firstByte;
    for (size_t sent = 0; sent < req.size();) {
        const ssize_t n = ::write(m_fd, req.data() + sent, req.size() - sent);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return failed;
        pollfd fds[2] = {{m_fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        const timespec left = Until(deadline);
        if (::ppoll(fds, 2, &left, nullptr) == 0 || fds[1].revents)
            return {};
    }

    std::vector<uint8_t> got;
    bool echoChecked = false;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const timespec left = Until(deadline);
        const int n = ::ppoll(fds, 2, &left, nullptr);
        if (n < 0 && errno != EINTR)
            return failed;
        if (fds[1].revents)
            return {};
        if (n == 0) {
            bool complete = false;
            return JudgeReply(got, address, complete); // Silent when nothing came, else Garbled
        }
        if (fds[0].revents & POLLIN) {
            uint8_t chunk[512];
            const ssize_t r = ::read(m_fd, chunk, sizeof chunk);
            if (r < 0 && errno != EAGAIN && errno != EINTR)
                return failed;
            if (r > 0) {
                got.insert(got.end(), chunk, chunk + r);
                // A two-wire adapter hears its own request first.
                if (!echoChecked) {
                    const size_t n = std::min(got.size(), req.size());
                    const bool echoSoFar = std::equal(got.begin(), got.begin() + long(n), req.begin());
                    if (echoSoFar && got.size() < req.size())
                        continue;
                    echoChecked = true;
                    if (echoSoFar)
                        got.erase(got.begin(), got.begin() + long(req.size()));
                }
                bool complete = false;
                const ProbeResult judged = JudgeReply(got, address, complete);
                if (complete)
                    return judged;
                // More may follow; a silence of the frame's end closes it.
                deadline = std::max(deadline, Clock::now() + t.gap);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return failed;
        }
    }
}

ProbeResult RtuProbe::late(int address, std::chrono::microseconds wait, int stopFd)
{
    std::vector<uint8_t> got;
    const Clock::time_point deadline = Clock::now() + wait;
    for (;;) {
        uint8_t chunk[512];
        const ssize_t r = m_fd < 0 ? -1 : ::read(m_fd, chunk, sizeof chunk);
        if (r > 0) {
            got.insert(got.end(), chunk, chunk + r);
            bool complete = false;
            const ProbeResult judged = JudgeReply(got, address, complete);
            if (complete)
                return judged.answer == ProbeAnswer::Reply ? judged : ProbeResult{};
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return {};
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const timespec left = Until(deadline);
        if (::ppoll(fds, 2, &left, nullptr) <= 0 || fds[1].revents || !(fds[0].revents & POLLIN))
            return {};
    }
}

void RtuProbe::close()
{
    if (m_fd < 0)
        return;
    ::tcflush(m_fd, TCIOFLUSH);
    // Without this the terminal stays refused to other users after close.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
    m_fd = -1;
}
