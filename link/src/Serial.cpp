// Serial port and Modbus RTU transactions.
#include "Frames.h"
#include "LinkState.h"
#include "LinkTesting.h"
#include "ORNI415DLL.h"
#include "Utf16.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace orni::link {
namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for the request to leave, as the port's write time-out.
constexpr auto kWriteTimeout = std::chrono::milliseconds(1000);
constexpr size_t kMaxNameLength = 249;
// The device numbers of the far ends of pseudo-terminals.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

std::mutex g_requestedMutex;
bool g_haveRequested = false;
struct termios g_requested {};

timespec until(Clock::time_point deadline)
{
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero())
        left = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

class SerialPort final : public Transport {
public:
    SerialPort(int fd, int wake, bool pseudo) : m_fd(fd), m_wake(wake), m_pseudo(pseudo) {}
    ~SerialPort() override { close(); }

    static int32_t open(const std::string &path, std::shared_ptr<SerialPort> &out)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return ORNI_ERR_PORT;
        // flock first: TIOCEXCL belongs to the terminal, not to this descriptor,
        // so it is set only once the port is known to be ours.
        if (!isatty(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
            ::close(fd);
            return ORNI_ERR_PORT;
        }
        // A serial port carries bytes as they are: no echo, no line editing,
        // no translation, even before COM_Setup. Speed and framing stay as
        // the driver had them.
        struct termios t {};
        if (tcgetattr(fd, &t) == 0) {
            t.c_iflag = 0;
            t.c_oflag = 0;
            t.c_lflag = 0;
            t.c_cflag |= CREAD | CLOCAL;
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            tcsetattr(fd, TCSANOW, &t);
        }
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            ioctl(fd, TIOCNXCL);
            ::close(fd);
            return ORNI_ERR_PORT;
        }
        // A pseudo-terminal has no line whose sending could be waited for.
        struct stat st {};
        const bool pseudo = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajorFirst &&
                            major(st.st_rdev) <= kPtySlaveMajorLast;
        out = std::make_shared<SerialPort>(fd, wake, pseudo);
        return ORNI_OK;
    }

    int32_t setup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx)
    {
        std::lock_guard io(m_io);
        if (m_closed)
            return ORNI_ERR_PORT;
        // The line is held in break while it is reconfigured; a failure leaves it
        // so until the port is closed.
        ioctl(m_fd, TIOCSBRK);
        tcflush(m_fd, TCIOFLUSH);
        struct termios t {};
        if (tcgetattr(m_fd, &t) != 0)
            return ORNI_ERR_SETUP;

        t.c_iflag = 0; // no parity check, no flow control, no translation
        t.c_oflag = 0;
        t.c_lflag = 0;
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
        t.c_cflag |= CREAD | CLOCAL;
        static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= dataBitsIdx < 4 ? sizes[dataBitsIdx] : CS8;
        if (parityIdx == 1)
            t.c_cflag |= PARENB | PARODD;
        else if (parityIdx == 2)
            t.c_cflag |= PARENB;
        // A UART gives 1.5 stop bits for the long setting with 5 data bits and
        // 2 otherwise; there is no separate 1.5 setting.
        if (stopBitsIdx != 0)
            t.c_cflag |= CSTOPB;
        for (cc_t &c : t.c_cc)
            c = 0; // every special character off; reads return what is queued
        const speed_t speed = baudIdx == 1 ? B19200 : B9600;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        {
            std::lock_guard lk(g_requestedMutex);
            g_requested = t;
            g_haveRequested = true;
        }
        // A pseudo-terminal carries bytes of 8 bits without parity whatever it
        // is asked; the C library refuses a set-up whose parity or size did not
        // stick once nothing else changes, so the second set-up with parity
        // on the same pty would fail. It is given what it can hold.
        if (m_pseudo) {
            t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
            t.c_cflag |= CS8;
        }
        if (tcsetattr(m_fd, TCSANOW, &t) != 0)
            return ORNI_ERR_SETUP;
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(m_fd, TIOCMBIC, &lines); // DTR and RTS held low; a pseudo-terminal has neither

        ioctl(m_fd, TIOCCBRK);
        tcflush(m_fd, TCIOFLUSH);
        return ORNI_OK;
    }

    // Ends a transaction under way (it returns "no link") and releases the port
    // once that transaction has let go of it.
    void close()
    {
        if (m_closed.exchange(true))
            return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(m_wake, &one, sizeof one);
        std::lock_guard io(m_io);
        tcflush(m_fd, TCIOFLUSH);
        ioctl(m_fd, TIOCCBRK);
        // Without this the terminal stays refused to other users after close.
        ioctl(m_fd, TIOCNXCL);
        ::close(m_fd);
        ::close(m_wake);
    }

    int32_t read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize) override
    {
        return transact(makeRtuRead(slave, firstReg, count), buf, bufSize);
    }

    int32_t write06(uint32_t slave, uint32_t reg, int32_t value) override
    {
        return transact(makeRtuWrite(slave, reg, value), nullptr, 0);
    }

private:
    int32_t transact(const RtuRequest &req, uint8_t *buf, uint32_t bufSize)
    {
        std::lock_guard io(m_io);
        if (m_closed)
            return ORNI_ERR_NOT_OPEN;
        setDeviceError(0);
        // Bytes of an earlier, late reply must not be taken for this one.
        tcflush(m_fd, TCIOFLUSH);
        const bool observed = observingFrames();
        const uint64_t sentAt = observed ? frameTime() : 0;
        if (!writeRequest(req.frame, sizeof req.frame))
            return ORNI_ERR_NO_LINK;
        if (!m_pseudo)
            tcdrain(m_fd);

        m_rx.clear();
        return awaitReported(
            observed, sentAt, req.frame, sizeof req.frame, [&] { return awaitReply(req, buf, bufSize); },
            [&] { return std::pair(m_rx.data(), m_rx.size()); });
    }

    int32_t awaitReply(const RtuRequest &req, uint8_t *buf, uint32_t bufSize)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ioTimeout());
        // Nothing can be queued yet: wait before asking how much is.
        if (!waitForInput(deadline))
            return ORNI_ERR_NO_LINK;
        for (;;) {
            // The port never blocks a read: one of all the room left takes
            // what is queued, and filling the room means the queue would not
            // have fitted.
            const ssize_t n = ::read(m_fd, m_rx.tail(), m_rx.room());
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return ORNI_ERR_NO_LINK;
            if (n <= 0) {
                if (!waitForInput(deadline))
                    return ORNI_ERR_NO_LINK;
            } else {
                if (!m_rx.fits(static_cast<size_t>(n)))
                    return ORNI_ERR_OVERFLOW;
                m_rx.grow(static_cast<size_t>(n));
                uint32_t deviceError = 0;
                const int32_t r = m_rx.check(req, buf, bufSize, &deviceError);
                if (r != kNeedMore) {
                    if (r == ORNI_ERR_EXCEPTION)
                        setDeviceError(deviceError);
                    return r;
                }
            }
            if (Clock::now() >= deadline)
                return ORNI_ERR_TIMEOUT;
        }
    }

    // false when the port failed or is being closed. A write that times out
    // still counts as done: the reply's wait then decides.
    bool writeRequest(const uint8_t *p, size_t size)
    {
        const auto deadline = Clock::now() + kWriteTimeout;
        while (size > 0) {
            const ssize_t n = ::write(m_fd, p, size);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return false;
            pollfd fds[2] = {{m_fd, POLLOUT, 0}, {m_wake, POLLIN, 0}};
            const timespec left = until(deadline);
            const int r = ppoll(fds, 2, &left, nullptr);
            if (fds[1].revents)
                return false;
            if (r == 0)
                return true;
        }
        return true;
    }

    // Waits until input is queued, the deadline passes, or the port is closed
    // or fails (false).
    bool waitForInput(Clock::time_point deadline)
    {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const timespec left = until(deadline);
        ppoll(fds, 2, &left, nullptr);
        if (fds[1].revents)
            return false;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            // A port that cannot say what it holds is gone.
            int queued = 0;
            if (ioctl(m_fd, FIONREAD, &queued) != 0)
                return false;
            // A hung-up line reports itself at once and forever; pace the
            // loop as the port's own sleep would.
            pollfd wake{m_wake, POLLIN, 0};
            const timespec ms{0, 1000000};
            ppoll(&wake, 1, &ms, nullptr);
            if (wake.revents)
                return false;
        }
        return true;
    }

    int m_fd;
    int m_wake;
    bool m_pseudo;   // the far end of a pseudo-terminal
    std::mutex m_io; // held by a transaction or a set-up for as long as it uses the port
    std::atomic<bool> m_closed{false};
    RtuReply m_rx;
};

// Guarded by controlMutex(). Never destroyed: the library leaves a port the
// program did not close as it is when the process ends.
std::shared_ptr<SerialPort> &g_port = *new std::shared_ptr<SerialPort>;
std::atomic<bool> g_portHeld{false};

void closeSerialLocked()
{
    std::shared_ptr<SerialPort> port = std::move(g_port);
    g_port.reset();
    g_portHeld = false;
    unbindAndReset();
    if (port)
        port->close();
}

std::string portPath(const char16_t *name)
{
    std::string path = utf16ToUtf8(name);
    if (path.find('/') == std::string::npos)
        path = "/dev/" + path;
    return path;
}

} // namespace

namespace testing {

bool lastRequestedTermios(struct termios *out)
{
    std::lock_guard lk(g_requestedMutex);
    if (g_haveRequested)
        *out = g_requested;
    return g_haveRequested;
}

} // namespace testing
} // namespace orni::link

using namespace orni::link;

extern "C" {

int32_t COM_Open(const char16_t *port)
{
    try {
        if (!port)
            return ORNI_ERR_PORT;
        std::lock_guard control(controlMutex());
        closeSerialLocked();
        if (utf16Length(port) > kMaxNameLength)
            return ORNI_ERR_TOO_LONG;
        std::shared_ptr<SerialPort> opened;
        const int32_t r = SerialPort::open(portPath(port), opened);
        if (r != ORNI_OK)
            return r;
        g_port = opened;
        g_portHeld = true;
        bindTransport(std::move(opened));
        return ORNI_OK;
    } catch (...) {
        return ORNI_ERR_PORT;
    }
}

int32_t COM_Setup(uint32_t baudIdx, uint32_t dataBitsIdx, uint32_t parityIdx, uint32_t stopBitsIdx)
{
    try {
        std::lock_guard control(controlMutex());
        if (!g_port)
            return ORNI_ERR_PORT;
        return g_port->setup(baudIdx, dataBitsIdx, parityIdx, stopBitsIdx);
    } catch (...) {
        return ORNI_ERR_SETUP;
    }
}

int32_t COM_Close(void)
{
    try {
        std::lock_guard control(controlMutex());
        closeSerialLocked();
    } catch (...) {
    }
    return ORNI_OK;
}

int32_t COM_IsOpen(void)
{
    return g_portHeld ? 1 : 0;
}

} // extern "C"
