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

    int port() const { return port_; }
    const std::string &host() const { return host_; }
    const std::string &ptyPath() const { return pty_; }
    const std::string &readyLine() const { return ready_; }
    pid_t pid() const { return pid_; }

    // Sends one command line and returns the reply line without its newline,
    // or "ERR no reply" when none arrives within the bound.
    std::string command(const std::string &line, int timeoutMs = 5000)
    {
        std::string out = line + "\n";
        const char *p = out.data();
        size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::send(fd_, p, left, MSG_NOSIGNAL);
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
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, sig);
        return reap(timeoutMs);
    }

    // Waits for the relay to end by itself (after "quit" or stdin closed).
    int waitExit(int timeoutMs = 3000) { return pid_ > 0 ? reap(timeoutMs) : status_; }

    // Closes the relay's stdin (it reads end of file).
    void closeInput()
    {
        if (fd_ >= 0)
            ::shutdown(fd_, SHUT_WR);
    }

    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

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
        int rc = ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        fd_ = sv[0];
        if (rc != 0) {
            pid_ = -1;
            ::close(fd_);
            fd_ = -1;
            throw std::runtime_error("cannot start " + path() + ": " + std::strerror(rc));
        }
        if (!readLine(ready_, 10000) || ready_.rfind("READY", 0) != 0) {
            std::string got = ready_;
            stop();
            throw std::runtime_error("orni415-sim not READY within 10 s (got \"" + got + "\")");
        }
        parseReady();
    }

    // READY tcp HOST:PORT [pty LINK] | READY pty LINK [tcp HOST:PORT] | READY rtu DEVICE
    void parseReady()
    {
        std::istringstream in(ready_);
        std::string word, kind, what;
        in >> word;
        while (in >> kind >> what) {
            if (kind == "tcp") {
                auto colon = what.rfind(':');
                host_ = what.substr(0, colon);
                port_ = std::stoi(what.substr(colon + 1));
            } else if (kind == "pty" || kind == "rtu") {
                pty_ = what;
            }
        }
    }

    bool readLine(std::string &line, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0 || fd_ < 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            char chunk[512];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    int reap(int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) {
                pid_ = -1;
                status_ = r == -1 ? -1 : st;
                return status_;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
                }
                pid_ = -1;
                status_ = -1;
                return status_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void stop()
    {
        if (pid_ > 0) {
            if (fd_ >= 0)
                ::send(fd_, "quit\n", 5, MSG_NOSIGNAL);
            reap(3000);
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
    int port_ = 0;
    std::string host_;
    std::string pty_;
    std::string ready_;
    std::string buf_;
};
