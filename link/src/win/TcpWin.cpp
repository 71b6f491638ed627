// TCP transport and Modbus TCP transactions on Windows sockets. The frames,
// the scan of the received stream and the turn order are the ones Linux uses.
#include "Frames.h"
#include "LinkState.h"
#include "ORNI415DLL.h"
#include "Utf16.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace orni::link {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReceiveChunk = 100;

// One connection. The receiver thread waits on the socket's event and a stop
// event, appends what arrives to the receive buffer and wakes the waiting
// transaction; a close sets the stop event and joins it before the socket
// is closed, so no thread touches a closed or reused socket.
class TcpLink final : public Transport {
public:
    TcpLink(SOCKET s, uint32_t receiveTimeout) : m_sock(s), m_receiveTimeout(receiveTimeout)
    {
        m_stop = WSACreateEvent();
        m_ready = WSACreateEvent();
    }
    ~TcpLink() override { close(); }

    bool startReceiver()
    {
        if (m_stop == WSA_INVALID_EVENT || m_ready == WSA_INVALID_EVENT ||
            WSAEventSelect(m_sock, m_ready, FD_READ | FD_CLOSE) != 0)
            return false;
        try {
            m_receiver = std::thread([this] { receive(); });
            return true;
        } catch (...) {
            return false;
        }
    }

    void close()
    {
        if (m_closed.exchange(true))
            return;
        if (m_stop != WSA_INVALID_EVENT)
            WSASetEvent(m_stop);
        {
            std::lock_guard lk(m_rxMutex);
        }
        m_arrived.notify_all();
        std::lock_guard io(m_io); // the transaction under way lets go first
        if (m_receiver.joinable())
            m_receiver.join();
        ::shutdown(m_sock, SD_BOTH);
        ::closesocket(m_sock);
        if (m_stop != WSA_INVALID_EVENT)
            WSACloseEvent(m_stop);
        if (m_ready != WSA_INVALID_EVENT)
            WSACloseEvent(m_ready);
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
        }
        const bool observed = observingFrames();
        const uint64_t sentAt = observed ? frameTime() : 0;
        if (!sendAll(reinterpret_cast<const char *>(req.frame), sizeof req.frame))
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
            if (Clock::now() >= deadline || m_closed) {
                r = ORNI_ERR_TIMEOUT;
                break;
            }
            const size_t seenCount = m_rxCount;
            m_arrived.wait_until(lk, deadline, [&] { return m_rxCount != seenCount || m_closed; });
        }
        if (seen)
            seen->take(m_rx, m_rxCount, offset, r != ORNI_ERR_TIMEOUT);
        return r;
    }

    // The socket is non-blocking while its event is selected: a full send
    // queue is waited out up to the I/O time-out, as the socket's own send
    // time-out would.
    bool sendAll(const char *p, int size)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ioTimeout());
        while (size > 0) {
            const int n = ::send(m_sock, p, size, 0);
            if (n > 0) {
                p += n;
                size -= n;
                continue;
            }
            if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK && Clock::now() < deadline && !m_closed) {
                fd_set w;
                FD_ZERO(&w);
                FD_SET(m_sock, &w);
                timeval tv{0, 10000};
                ::select(0, nullptr, &w, nullptr, &tv);
                continue;
            }
            return false;
        }
        return true;
    }

    void receive()
    {
        const DWORD wait = m_receiveTimeout == 0 ? WSA_INFINITE : m_receiveTimeout;
        WSAEVENT events[2] = {m_stop, m_ready};
        for (;;) {
            const DWORD r = WSAWaitForMultipleEvents(2, events, FALSE, wait, FALSE);
            if (m_closed || r == WSA_WAIT_EVENT_0)
                break;
            if (r == WSA_WAIT_TIMEOUT)
                continue; // the receive time-out only paces an idle link
            if (r != WSA_WAIT_EVENT_0 + 1)
                break;
            WSANETWORKEVENTS happened{};
            if (WSAEnumNetworkEvents(m_sock, m_ready, &happened) != 0)
                break;
            bool ended = false;
            // Drain what is queued; FD_CLOSE may come with the last bytes.
            for (;;) {
                char chunk[kReceiveChunk];
                const int n = ::recv(m_sock, chunk, sizeof chunk, 0);
                if (n > 0) {
                    {
                        std::lock_guard lk(m_rxMutex);
                        if (m_rxCount + static_cast<size_t>(n) < kReceiveBufferSize) {
                            std::copy(chunk, chunk + n, m_rx + m_rxCount);
                            m_rxCount += static_cast<size_t>(n);
                        }
                    }
                    m_arrived.notify_all();
                    continue;
                }
                if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
                    ended = true;
                break;
            }
            if (ended || (happened.lNetworkEvents & FD_CLOSE))
                break;
        }
    }

    const SOCKET m_sock;
    const uint32_t m_receiveTimeout;
    WSAEVENT m_stop = WSA_INVALID_EVENT;
    WSAEVENT m_ready = WSA_INVALID_EVENT;
    std::mutex m_io; // held by a transaction for as long as it uses the socket
    std::atomic<bool> m_closed{false};
    std::thread m_receiver;

    std::mutex m_rxMutex;
    std::condition_variable m_arrived;
    uint8_t m_rx[kReceiveBufferSize] = {};
    size_t m_rxCount = 0;
};

// Guarded by controlMutex(). Never destroyed, as on Linux.
std::shared_ptr<TcpLink> &g_link = *new std::shared_ptr<TcpLink>;
std::atomic<bool> g_socketHeld{false};
// WSAStartup calls not yet matched by WSACleanup: a caller's own use of
// Windows sockets is never released by ours.
int g_networkStarted = 0;

void closeTcpLocked()
{
    std::shared_ptr<TcpLink> link = std::move(g_link);
    g_link.reset();
    g_socketHeld = false;
    unbindAndReset();
    if (link)
        link->close();
    if (g_networkStarted > 0) {
        --g_networkStarted;
        WSACleanup();
    }
}

void TcpLink::closeAfterFailure()
{
    std::lock_guard control(controlMutex());
    if (g_link.get() == this)
        closeTcpLocked();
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

        WSADATA wsa{};
        if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
            return ORNI_ERR_START;
        ++g_networkStarted;
        const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET)
            return ORNI_ERR_SOCKET;
        auto link = std::make_shared<TcpLink>(s, ioTimeout());
        g_link = link;
        g_socketHeld = true;

        const BOOL one = TRUE;
        const DWORD ms = ioTimeout();
        if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one), sizeof one) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms) != 0 ||
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof ms) != 0)
            return ORNI_ERR_CONNECT;

        // A dotted address only; no name is looked up.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(port));
        addr.sin_addr.s_addr = inet_addr(utf16ToNarrow(host).c_str());
        if (addr.sin_addr.s_addr == INADDR_NONE)
            return ORNI_ERR_CONNECT;
        if (::connect(s, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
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
