// Runs the built orni415ctl as a child process with its own settings folder,
// collecting stdout and stderr, with a bound on every wait.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

struct CtlResult {
    int exitCode = -1; // -1: did not end by itself
    std::string out, err;
};

// Where the program's standard output goes.
struct CtlStdout {
    std::string file;        // empty: a pipe the test reads
    bool closedPipe = false; // a pipe whose reading end is already closed
};

class CtlProcess {
public:
    // env: extra "NAME=value" entries (they replace inherited ones of that name).
    // program: another copy of orni415ctl (an installed one) instead of the built one.
    CtlProcess(const std::vector<std::string> &args, const std::vector<std::string> &env, CtlStdout to = {},
               const std::string &program = ORNI415CTL_PATH)
    {
        int o[2], e[2];
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0)
            return;
        if (to.closedPipe || !to.file.empty()) {
            // The test reads nothing there: an end-of-file on its side stands in.
            ::close(o[0]);
            o[0] = -1;
        }
        if (!to.file.empty()) {
            ::close(o[1]);
            o[1] = ::open(to.file.c_str(), O_WRONLY | O_CLOEXEC);
        }
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> envStore = env;
        for (char **p = environ; *p; ++p) {
            const std::string kv = *p;
            const std::string name = kv.substr(0, kv.find('='));
            bool replaced = false;
            for (const auto &x : env)
                if (x.substr(0, x.find('=')) == name)
                    replaced = true;
            if (!replaced)
                envStore.push_back(kv);
        }
        std::vector<char *> envp;
        for (auto &x : envStore)
            envp.push_back(x.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (o[1] >= 0)
            ::close(o[1]);
        ::close(e[1]);
        m_out = o[0];
        m_err = e[0];
    }
    ~CtlProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        closeFd(m_out);
        closeFd(m_err);
    }
    CtlProcess(const CtlProcess &) = delete;
    CtlProcess &operator=(const CtlProcess &) = delete;

    bool started() const { return m_pid > 0; }
    void signal(int sig)
    {
        if (m_pid > 0)
            ::kill(m_pid, sig);
    }

    // Collects output while the process runs until `seen` holds for what has
    // come so far; false when the output ended or `bound` passed first.
    bool waitFor(const std::function<bool(const CtlResult &)> &seen, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!seen(m_collected)) {
            if (!collect(deadline))
                return seen(m_collected);
        }
        return true;
    }
    const CtlResult &soFar() const { return m_collected; }

    // Collects the output until the process ends or `bound` passes (then kills it).
    CtlResult wait(std::chrono::milliseconds bound)
    {
        CtlResult r;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (collect(deadline)) {}
        r = m_collected;
        if (m_pid > 0) {
            if (m_out >= 0 || m_err >= 0)
                ::kill(m_pid, SIGKILL);
            int st = 0;
            while (::waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {}
            m_pid = -1;
            r.exitCode = (WIFEXITED(st) && (m_out < 0 && m_err < 0)) ? WEXITSTATUS(st) : -1;
        }
        return r;
    }

private:
    // Reads what arrives within a short slice before the deadline; false once
    // both outputs ended or time is up.
    bool collect(std::chrono::steady_clock::time_point deadline)
    {
        while (m_out >= 0 || m_err >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            // Sliced, so that a caller waiting for something besides the output looks again.
            const int n = ::poll(p, 2, int(std::min<long long>(left.count(), 50)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                return true;
            if (n < 0)
                return false;
            drain(p[0], m_out, m_collected.out);
            drain(p[1], m_err, m_collected.err);
            return true;
        }
        return false;
    }

    static void closeFd(int &fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    static void drain(const pollfd &p, int &fd, std::string &into)
    {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            into.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            closeFd(fd);
    }

    pid_t m_pid = -1;
    int m_out = -1, m_err = -1;
    CtlResult m_collected;
};
