// TCP transport and Modbus TCP transactions.
#include "Frames.h"
#include "LinkState.h"
#include "ORNI415DLL.h"
#include "Utf16.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace orni::link {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReceiveChunk = 100;
constexpr auto kStandAside = std::chrono::milliseconds(20);

// One connection. Between transactions the receiver thread collects whatever
// arrives (it is dropped when the next transaction starts) and notices the
// peer hanging up. A transaction reads its reply itself: the receiver stands
// aside while one is under way, so a caller never waits for a hand-off from
// another thread. Both receive under the buffer's lock, so the stream keeps
// its order.
class TcpLink final : public Transport {
public:
    TcpLink(int fd, int notify, uint32_t receiveTimeout) : m_fd(fd), m_notify(notify), m_receiveTimeout(receiveTimeout)
    {
    }
    ~TcpLink() override { close(); }

    bool startReceiver()
    {
        try {
            m_receiver = std::thread([this] { receive(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    // Wakes the receiver and a transaction under way, waits for both to let
    // go of the socket, then closes it.
    void close()
    {
        if (m_closed.exchange(true))
            return;
        signal();
        {
            std::lock_guard lk(m_rxMutex);
        }
        m_standAside.notify_all();
        ::shutdown(m_fd, SHUT_RDWR);
        std::lock_guard io(m_io);
        if (m_receiver.joinable())
            m_receiver.join();
        ::close(m_fd);
        ::close(m_notify);
    }

    int32_t read03(uint32_t slave, uint32_t firstReg, uint32_t count, uint8_t *buf, uint32_t bufSize) override
    {
        return transact(false, slave, firstReg, count, buf, bufSize);
    }

    int32_t write06(uint32_t slave, uint32_t reg, int32_t value) override
    {
        return transact(true, slave, reg, static_cast<uint32_t>(value), nullptr, 0);
    }

    void closeAfterFailure() override;

private:
    int32_t transact(bool write, uint32_t slave, uint32_t a, uint32_t b, uint8_t *buf, uint32_t bufSize)
    {
        std::lock_guard io(m_io);
        if (m_closed)
            return ORNI_ERR_NOT_OPEN;
        setDeviceError(0);
        const uint16_t id = nextTransactionId();
        const TcpRequest req = write ? makeTcpWrite(id, slave, a, static_cast<int32_t>(b))
                                     : makeTcpRead(id, slave, a, b);
        {
            std::lock_guard lk(m_rxMutex);
            m_rxCount = 0; // whatever came between transactions is dropped
            m_transacting = true;
        }
        struct Done {
            TcpLink &link;
            ~Done()
            {
                std::lock_guard lk(link.m_rxMutex);
                link.m_transacting = false;
            }
        } done{*this};
        const bool observed = observingFrames();
        const uint64_t sentAt = observed ? frameTime() : 0;
        if (!sendAll(req.frame, sizeof req.frame))
            return kCloseLink;
        TcpReplySeen seen;
        return awaitReported(
            observed, sentAt, req.frame, sizeof req.frame,
            [&] { return awaitReply(req, buf, bufSize, observed ? &seen : nullptr); },
            [&] { return std::pair<const uint8_t *, size_t>(seen.bytes, seen.size); });
    }

    int32_t awaitReply(const TcpRequest &req, uint8_t *buf, uint32_t bufSize, TcpReplySeen *seen)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ioTimeout());
        size_t offset = 0;
        std::unique_lock lk(m_rxMutex);
        int32_t r;
        for (;;) {
            uint32_t deviceError = 0;
            r = scanTcpReply(m_rx, m_rxCount, offset, req, buf, bufSize, &deviceError);
            if (r == kSkipped) {
                if (Clock::now() >= deadline) {
                    r = ORNI_ERR_TIMEOUT;
                    break;
                }
                continue;
            }
            if (r != kNeedMore) {
                if (r == ORNI_ERR_EXCEPTION)
                    setDeviceError(deviceError);
                break;
            }
            // A peer that has hung up still costs the caller the whole
            // time-out, as any silent relay does; only a close cuts it short.
            if (Clock::now() >= deadline || m_closed) {
                r = ORNI_ERR_TIMEOUT;
                break;
            }
            const bool ended = m_receiverEnded;
            lk.unlock();
            waitForBytes(deadline, ended);
            lk.lock();
        }
        if (seen)
            seen->take(m_rx, m_rxCount, offset, r != ORNI_ERR_TIMEOUT);
        return r;
    }

    // Waits until bytes are on the socket or in the buffer, the link is being
    // closed, or the deadline passes. Once the stream has ended the socket
    // stays readable for ever, so then only the wake-up is watched.
    void waitForBytes(Clock::time_point deadline, bool streamEnded)
    {
        pollfd fds[2] = {{m_notify, POLLIN, 0}, {m_fd, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        if (left < 0)
            left = 0;
        const timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        ppoll(fds, streamEnded ? 1 : 2, &ts, nullptr);
        if (fds[0].revents) {
            uint64_t v;
            [[maybe_unused]] ssize_t r = ::read(m_notify, &v, sizeof v);
        }
        if (!streamEnded && fds[1].revents)
            takeBytes(MSG_DONTWAIT);
    }

    // One receive of up to a chunk, appended unless it would fill the buffer.
    // Returns recv's result; the receiver takes nothing while a transaction
    // is under way (-1, EAGAIN).
    ssize_t takeBytes(int flags, int *error = nullptr, bool forReceiver = false)
    {
        uint8_t chunk[kReceiveChunk];
        std::lock_guard lk(m_rxMutex);
        if (forReceiver && m_transacting) {
            if (error)
                *error = EAGAIN;
            return -1;
        }
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, flags);
        const int err = errno;
        if (error)
            *error = err;
        if (n > 0 && m_rxCount + static_cast<size_t>(n) < kReceiveBufferSize) {
            std::copy(chunk, chunk + n, m_rx + m_rxCount);
            m_rxCount += static_cast<size_t>(n);
        }
        // End of stream or a broken connection: nothing more will arrive.
        if (n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR))
            m_receiverEnded = true;
        return n;
    }

    bool sendAll(const uint8_t *p, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(m_fd, p, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void receive()
    {
        const uint32_t ms = m_receiveTimeout;
        for (;;) {
            {
                // Not woken when a transaction ends: back-to-back callers
                // would pay for it. The pause is short enough for what the
                // receiver does between transactions.
                std::unique_lock lk(m_rxMutex);
                while (m_transacting && !m_closed)
                    m_standAside.wait_for(lk, kStandAside);
            }
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, ms == 0 ? -1 : static_cast<int>(std::min<uint32_t>(ms, 1u << 30)));
            if (m_closed)
                break;
            if (r <= 0) {
                // The receive time-out only paces an idle link.
                if (r == 0 || errno == EINTR)
                    continue;
                break;
            }
            int err = 0;
            // Bytes taken here came before any transaction, which drops them:
            // nobody waits for them.
            const ssize_t n = takeBytes(MSG_DONTWAIT, &err, true);
            if (n > 0)
                continue;
            if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR))
                continue; // a transaction is reading its reply
            break;
        }
        {
            std::lock_guard lk(m_rxMutex);
            m_receiverEnded = true;
        }
        signal();
    }

    void signal()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(m_notify, &one, sizeof one);
    }

    const int m_fd;
    const int m_notify; // the receiver's and close's wake-up for a waiting transaction
    const uint32_t m_receiveTimeout;
    std::mutex m_io; // held by a transaction for as long as it uses the socket
    std::atomic<bool> m_closed{false};
    std::thread m_receiver;

    std::mutex m_rxMutex;
    std::condition_variable m_standAside; // the receiver waits here during a transaction
    uint8_t m_rx[kReceiveBufferSize] = {};
    size_t m_rxCount = 0;
    bool m_receiverEnded = false;
    bool m_transacting = false;
};

// Guarded by controlMutex(). Never destroyed: the library leaves a socket
// the program did not close as it is when the process ends.
std::shared_ptr<TcpLink> &g_link = *new std::shared_ptr<TcpLink>;
std::atomic<bool> g_socketHeld{false};

void closeTcpLocked()
{
    std::shared_ptr<TcpLink> link = std::move(g_link);
    g_link.reset();
    g_socketHeld = false;
    unbindAndReset();
    if (link)
        link->close();
}

void TcpLink::closeAfterFailure()
{
    std::lock_guard control(controlMutex());
    if (g_link.get() == this)
        closeTcpLocked();
}

timeval toTimeval(uint32_t ms)
{
    return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// A blocking connect that a signal interrupted goes on in the background.
bool connectTo(int fd, const sockaddr_in &addr)
{
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
        return true;
    if (errno != EINTR)
        return false;
    const uint32_t ms = ioTimeout();
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int wait = -1;
        if (ms != 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
        }
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        int err = 0;
        socklen_t len = sizeof err;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
}

} // namespace
} // namespace orni::link

using namespace orni::link;

extern "C" {

int32_t TCP_Open(const char16_t *host, uint32_t port)
{
    try {
        if (!host)
            return ORNI_ERR_SOCKET;
        std::lock_guard control(controlMutex());
        closeTcpLocked();

        const int notify = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (notify < 0)
            return ORNI_ERR_START;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            ::close(notify);
            return ORNI_ERR_SOCKET;
        }
        auto link = std::make_shared<TcpLink>(fd, notify, ioTimeout());
        g_link = link;
        g_socketHeld = true;

        const int one = 1;
        const timeval tv = toTimeval(ioTimeout());
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return ORNI_ERR_CONNECT;

        // A dotted address only; no name is looked up.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = inet_addr(utf16ToNarrow(host).c_str());
        if (addr.sin_addr.s_addr == INADDR_NONE)
            return ORNI_ERR_CONNECT;
        if (!connectTo(fd, addr))
            return ORNI_ERR_CONNECT;

        if (!link->startReceiver())
            return ORNI_ERR_START;
        bindTransport(std::move(link));
        return ORNI_OK;
    } catch (...) {
        return ORNI_ERR_START;
    }
}

int32_t TCP_Close(void)
{
    try {
        std::lock_guard control(controlMutex());
        closeTcpLocked();
    } catch (...) {
    }
    return ORNI_OK;
}

int32_t TCP_IsOpen(void)
{
    return g_socketHeld ? 1 : 0;
}

} // extern "C"
