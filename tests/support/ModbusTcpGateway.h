// A Modbus TCP gateway for tests: one listening port in front of several
// simulated relays, each request passed to the relay of its unit id and the
// answer passed back, as a gateway in front of an RS-485 line does. A unit
// without a relay (or one switched off) gets no answer, as a silent relay
// on the line. Serves one client at a time, one request at a time.
//
//   SimProcess a({"--addr", "1"}), b({"--addr", "2"});
//   ModbusTcpGateway gw({{1, a.port()}, {2, b.port()}});
//   orni415ctl --tcp 127.0.0.1:<gw.port()> --addr 1,2,5 publish ...
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ModbusTcpGateway {
public:
    explicit ModbusTcpGateway(std::map<int, int> unitPorts) : m_unitPorts(std::move(unitPorts))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0)
            throw std::runtime_error("gateway: cannot listen");
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~ModbusTcpGateway()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    ModbusTcpGateway(const ModbusTcpGateway &) = delete;
    ModbusTcpGateway &operator=(const ModbusTcpGateway &) = delete;

    int port() const { return m_port; }
    // A unit that stops answering (its relay stays as it is).
    void silence(int unit, bool on)
    {
        std::lock_guard lock(m_mutex);
        if (on)
            m_silent.insert(unit);
        else
            m_silent.erase(unit);
    }
    // Requests that reached each unit.
    int requests(int unit) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_requests.find(unit);
        return it == m_requests.end() ? 0 : it->second;
    }

private:
    // Reads exactly n bytes within `ms`; false on a close, an error or time-out.
    bool readExactly(int fd, uint8_t *p, size_t n, int ms)
    {
        while (n > 0) {
            pollfd pf{fd, POLLIN, 0};
            const int r = ::poll(&pf, 1, ms);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || m_stop)
                return false;
            const ssize_t got = ::read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    static bool writeAll(int fd, const uint8_t *p, size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }
    int upstream(int unit)
    {
        const auto port = m_unitPorts.find(unit);
        if (port == m_unitPorts.end())
            return -1;
        int &fd = m_upstreams[unit];
        if (fd > 0)
            return fd;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port->second));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    }
    void dropUpstream(int unit)
    {
        if (m_upstreams[unit] > 0)
            ::close(m_upstreams[unit]);
        m_upstreams[unit] = -1;
    }
    void serve(int client)
    {
        for (;;) {
            uint8_t head[7];
            if (!readExactly(client, head, 7, 100)) {
                if (m_stop)
                    return;
                pollfd pf{client, POLLIN, 0};
                if (::poll(&pf, 1, 0) > 0) {
                    char c;
                    if (::recv(client, &c, 1, MSG_PEEK) <= 0)
                        return; // closed
                }
                continue;
            }
            const int len = head[4] << 8 | head[5];
            if (len < 1 || len > 260)
                return;
            std::vector<uint8_t> frame(head, head + 7);
            frame.resize(size_t(6 + len));
            if (!readExactly(client, frame.data() + 7, size_t(len - 1), 1000))
                return;
            const int unit = head[6];
            {
                std::lock_guard lock(m_mutex);
                ++m_requests[unit];
                if (m_silent.count(unit))
                    continue;
            }
            const int up = upstream(unit);
            if (up < 0)
                continue;
            uint8_t rhead[7];
            if (!writeAll(up, frame.data(), frame.size()) || !readExactly(up, rhead, 7, 1000)) {
                dropUpstream(unit);
                continue;
            }
            const int rlen = rhead[4] << 8 | rhead[5];
            std::vector<uint8_t> reply(rhead, rhead + 7);
            reply.resize(size_t(6 + rlen));
            if (rlen < 1 || !readExactly(up, reply.data() + 7, size_t(rlen - 1), 1000)) {
                dropUpstream(unit);
                continue;
            }
            if (!writeAll(client, reply.data(), reply.size()))
                return;
        }
    }
    void run()
    {
        while (!m_stop) {
            pollfd pf{m_listen, POLLIN, 0};
            if (::poll(&pf, 1, 100) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serve(client);
            ::close(client);
        }
        for (auto &[unit, fd] : m_upstreams)
            if (fd > 0)
                ::close(fd);
    }

    std::map<int, int> m_unitPorts;
    std::map<int, int> m_upstreams;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::set<int> m_silent;
    std::map<int, int> m_requests;
    std::thread m_thread;
};
