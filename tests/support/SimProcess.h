// SimProcess: runs the simulated relay orni415-sim for a test and talks to its
// command line. Header-only; needs only POSIX, so Qt tests and gtests share it.
//
//   SimProcess sim({"--firmware", "31"});          // TCP on a free local port
//   modbus_new_tcp("127.0.0.1", sim.port());
//   EXPECT_EQ(sim.command("set 217 40"), "OK");
//
// Without --tcp, --pty or --rtu among the arguments, "--tcp 127.0.0.1:0" is added.
// The constructor throws std::runtime_error when the relay is not READY within
// 10 s; the destructor sends "quit", waits up to 3 s, then kills.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ORNI_SIM_PATH
#error "ORNI_SIM_PATH must be defined (link the orni_test_support target)"
#endif

extern char **environ;

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {}) { start(std::move(args)); }
    SimProcess(std::initializer_list<std::string> args) { start(std::vector<std::string>(args)); }
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess() { stop(); }

    static std::string path() { return ORNI_SIM_PATH; }

    int port() const { return m_port; }
    const std::string &host() const { return m_host; }
    const std::string &ptyPath() const { return m_pty; }
    const std::string &readyLine() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    // Sends one command line and returns the reply line without its newline,
    // or "ERR no reply" when none arrives within the bound.
    std::string command(const std::string &line, int timeoutMs = 5000)
    {
        std::string out = line + "\n";
        const char *p = out.data();
        size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::send(m_fd, p, left, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return "ERR no reply";
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        std::string reply;
        if (!readLine(reply, timeoutMs))
            return "ERR no reply";
        return reply;
    }

    // Asks the relay to end with a signal and waits for it; returns the wait
    // status, or -1 when it had to be killed.
    int terminate(int sig = SIGTERM, int timeoutMs = 3000)
    {
        if (m_pid <= 0)
            return m_status;
        ::kill(m_pid, sig);
        return reap(timeoutMs);
    }

    // Waits for the relay to end by itself (after "quit" or stdin closed).
    int waitExit(int timeoutMs = 3000) { return m_pid > 0 ? reap(timeoutMs) : m_status; }

    // Closes the relay's stdin (it reads end of file).
    void closeInput()
    {
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_WR);
    }

    bool running() const { return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    void start(std::vector<std::string> args)
    {
        bool hasLink = false;
        for (const auto &a : args)
            if (a == "--tcp" || a == "--pty" || a == "--rtu")
                hasLink = true;
        if (!hasLink) {
            args.push_back("--tcp");
            args.push_back("127.0.0.1:0");
        }
        std::vector<std::string> all;
        all.push_back(path());
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // One socket pair carries the relay's stdin and stdout; a socket lets us
        // write with MSG_NOSIGNAL, so a dead relay never raises SIGPIPE here.
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
        posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
        int rc = ::posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        m_fd = sv[0];
        if (rc != 0) {
            m_pid = -1;
            ::close(m_fd);
            m_fd = -1;
            throw std::runtime_error("cannot start " + path() + ": " + std::strerror(rc));
        }
        if (!readLine(m_ready, 10000) || m_ready.rfind("READY", 0) != 0) {
            std::string got = m_ready;
            stop();
            throw std::runtime_error("orni415-sim not READY within 10 s (got \"" + got + "\")");
        }
        parseReady();
    }

    // READY tcp HOST:PORT [pty LINK] | READY pty LINK [tcp HOST:PORT] | READY rtu DEVICE
    void parseReady()
    {
        std::istringstream in(m_ready);
        std::string word, kind, what;
        in >> word;
        while (in >> kind >> what) {
            if (kind == "tcp") {
                auto colon = what.rfind(':');
                m_host = what.substr(0, colon);
                m_port = std::stoi(what.substr(colon + 1));
            } else if (kind == "pty" || kind == "rtu") {
                m_pty = what;
            }
        }
    }

    bool readLine(std::string &line, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                            .count();
            if (left <= 0 || m_fd < 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            char chunk[512];
            ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_buf.append(chunk, static_cast<size_t>(n));
        }
    }

    int reap(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(m_pid, &st, WNOHANG);
            if (r == m_pid || (r < 0 && errno != EINTR)) {
                m_pid = -1;
                m_status = r == -1 ? -1 : st;
                return m_status;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {}
                m_pid = -1;
                m_status = -1;
                return m_status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void stop()
    {
        if (m_pid > 0) {
            if (m_fd >= 0)
                ::send(m_fd, "quit\n", 5, MSG_NOSIGNAL);
            reap(3000);
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_status = -1;
    int m_port = 0;
    std::string m_host;
    std::string m_pty;
    std::string m_ready;
    std::string m_buf;
};
