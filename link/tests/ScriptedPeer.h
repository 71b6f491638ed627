// The far end of a link for the library's tests: a pseudo-terminal master or
// an accepted loopback connection. It collects the requests and answers each
// with a script that may reply in pieces, late, wrongly, or not at all.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace peer {

using Bytes = std::vector<uint8_t>;

inline uint16_t crc16(const Bytes &b)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// An RTU frame: the bytes followed by their CRC, low byte first.
inline Bytes rtu(Bytes b)
{
    const uint16_t crc = crc16(b);
    b.push_back(static_cast<uint8_t>(crc));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

// A Modbus TCP frame: header with the given identifier and protocol, then pdu
// (unit first).
inline Bytes tcp(uint16_t id, const Bytes &pdu, uint16_t protocol = 0)
{
    Bytes b = {static_cast<uint8_t>(id >> 8),         static_cast<uint8_t>(id),
               static_cast<uint8_t>(protocol >> 8),   static_cast<uint8_t>(protocol),
               static_cast<uint8_t>(pdu.size() >> 8), static_cast<uint8_t>(pdu.size())};
    b.insert(b.end(), pdu.begin(), pdu.end());
    return b;
}

inline uint16_t tcpId(const Bytes &request)
{
    return static_cast<uint16_t>(request[0] << 8 | request[1]);
}

// Register data 0x0100, 0x0302, ... for n registers.
inline Bytes registers(int n)
{
    Bytes b;
    for (int i = 0; i < 2 * n; ++i)
        b.push_back(static_cast<uint8_t>(i + 1));
    return b;
}

inline Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ScriptedPeer {
public:
    using Script = std::function<void(const Bytes &request, ScriptedPeer &peer)>;

    // Serial: a pseudo-terminal pair; the library opens path(). A cooked
    // terminal keeps the line discipline's defaults (echo, line editing).
    static std::unique_ptr<ScriptedPeer> pty(Script script, bool cooked = false)
    {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        struct termios t {};
        tcgetattr(slave, &t);
        if (!cooked)
            cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        std::unique_ptr<ScriptedPeer> p(new ScriptedPeer(8, std::move(script)));
        p->m_path = ttyname(slave);
        p->m_fd = master;
        p->m_slave = slave; // kept open so the master never sees a hang-up
        p->m_thread = std::thread([q = p.get()] { q->run(); });
        return p;
    }

    // TCP: a listener on 127.0.0.1; the library connects to port().
    static std::unique_ptr<ScriptedPeer> tcp(Script script)
    {
        std::unique_ptr<ScriptedPeer> p(new ScriptedPeer(12, std::move(script)));
        p->m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(p->m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(p->m_listener, 4) != 0 ||
            ::getsockname(p->m_listener, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("cannot listen on loopback");
        p->m_port = ntohs(a.sin_port);
        p->m_thread = std::thread([q = p.get()] { q->run(); });
        return p;
    }

    ~ScriptedPeer()
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(m_stop, &one, sizeof one);
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_fd, m_slave, m_listener, m_stop})
            if (fd >= 0)
                ::close(fd);
    }

    const std::string &path() const { return m_path; }
    char16_t const *widePath()
    {
        m_wide.assign(m_path.begin(), m_path.end());
        return m_wide.c_str();
    }
    int port() const { return m_port; }
    int slaveFd() const { return m_slave; }

    void setScript(Script s)
    {
        std::lock_guard lk(m_mutex);
        m_script = std::move(s);
    }

    // For scripts: send bytes now.
    void send(const Bytes &b)
    {
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = ::write(m_fd, b.data() + done, b.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    // For scripts: wait, unless the peer is being stopped.
    void pause(int ms)
    {
        pollfd p{m_stop, POLLIN, 0};
        ::poll(&p, 1, ms);
    }

    // For scripts: the peer closes its end of the connection; the far end
    // of a pseudo-terminal is then hung up.
    void hangUp()
    {
        std::lock_guard lk(m_mutex);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    std::vector<Bytes> requests()
    {
        std::lock_guard lk(m_mutex);
        return m_requests;
    }

    bool waitForRequests(size_t n, int timeoutMs = 10000)
    {
        std::unique_lock lk(m_mutex);
        return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_requests.size() >= n; });
    }

    // Waits until the script has sent its replies to n requests.
    bool waitForAnswers(size_t n, int timeoutMs = 10000)
    {
        std::unique_lock lk(m_mutex);
        return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_answered >= n; });
    }

private:
    ScriptedPeer(size_t requestSize, Script script)
        : m_requestSize(requestSize), m_script(std::move(script)), m_stop(eventfd(0, EFD_CLOEXEC))
    {
    }

    void run()
    {
        if (m_listener >= 0) {
            pollfd p[2] = {{m_listener, POLLIN, 0}, {m_stop, POLLIN, 0}};
            ::poll(p, 2, -1);
            if (p[1].revents)
                return;
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lk(m_mutex);
            m_fd = c;
        }
        Bytes pending;
        for (;;) {
            int fd;
            {
                std::lock_guard lk(m_mutex);
                fd = m_fd;
            }
            if (fd < 0)
                return;
            pollfd p[2] = {{fd, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                return;
            if (p[1].revents)
                return;
            uint8_t chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                return;
            }
            pending.insert(pending.end(), chunk, chunk + n);
            while (pending.size() >= m_requestSize) {
                Bytes request(pending.begin(), pending.begin() + static_cast<long>(m_requestSize));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(m_requestSize));
                Script script;
                {
                    std::lock_guard lk(m_mutex);
                    m_requests.push_back(request);
                    script = m_script;
                }
                m_cv.notify_all();
                if (script)
                    script(request, *this);
                {
                    std::lock_guard lk(m_mutex);
                    ++m_answered;
                }
                m_cv.notify_all();
            }
        }
    }

    const size_t m_requestSize;
    Script m_script;
    int m_stop;
    int m_fd = -1;
    int m_slave = -1;
    int m_listener = -1;
    int m_port = 0;
    std::string m_path;
    std::u16string m_wide;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Bytes> m_requests;
    size_t m_answered = 0;
};

inline std::u16string wide(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

} // namespace peer
