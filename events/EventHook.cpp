#include "EventHook.h"

#include "EventLine.h"
#include "Format.h"
#include "JsonText.h"
#include "app/SystemErrorText.h"

#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<long long>(left, 1000));
}

// Writes what the command will read, without waiting past the deadline for a
// command that does not read.
void feed(int fd, const std::string &data, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (Clock::now() >= deadline)
                return;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, msLeft(deadline));
            continue;
        }
        return; // EPIPE: the command ended or closed its input
    }
}

} // namespace

EventHook::EventHook(std::vector<std::string> argv, std::function<void(const std::string &)> log,
                     std::chrono::milliseconds limit)
    : m_argv(std::move(argv)), m_log(std::move(log)), m_limit(limit)
{
}

void EventHook::logOnce(const std::string &text)
{
    if (m_told.insert(text).second && m_log)
        m_log(text);
}

void EventHook::run(const RelayEvent &e, uint64_t dropped)
{
    if (m_argv.empty())
        return;
    // A command that closes its input must not end this process.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        logOnce("Невозможно запустить команду для событий: " + SystemErrorText(errno) + ".");
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    std::vector<std::string> env;
    for (char **p = environ; p && *p; ++p) {
        const std::string v = *p;
        if (v.rfind("ORNI_EVENT_", 0) != 0)
            env.push_back(v);
    }
    env.push_back(std::string("ORNI_EVENT_KIND=") + EventKindName(e.kind));
    env.push_back("ORNI_EVENT_TIME=" + IsoLocalTimeMs(e.timeMs));
    env.push_back("ORNI_EVENT_ADDRESS=" + FormatInt(e.address));
    env.push_back("ORNI_EVENT_TEXT=" + EventText(e));
    if (dropped)
        env.push_back("ORNI_EVENT_DROPPED=" + FormatInt(int64_t(dropped)));
    std::vector<char *> envp, argv;
    for (std::string &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    for (std::string &a : m_argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that a time-out ends whatever it started too;
    // and the signals as a fresh program expects them.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        logOnce("Невозможно запустить команду для событий \"" + m_argv[0] + "\": " + SystemErrorText(rc) + ".");
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return;
    }
    const auto deadline = Clock::now() + m_limit;
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    feed(fds[1], EventJson(e) + "\n", deadline);
    ::close(fds[1]);
    // A SIGPIPE the write raised is this thread's; it is taken here, unseen.
    timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {}
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            ended = true;
            break;
        }
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        ::kill(-pid, SIGTERM);
        const auto grace = Clock::now() + std::chrono::seconds(1);
        while (::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < grace)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        logOnce("Команда для событий \"" + m_argv[0] + "\" не завершилась за " +
                FormatInt(std::chrono::duration_cast<std::chrono::seconds>(m_limit).count()) + " с и остановлена.");
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        logOnce("Команда для событий \"" + m_argv[0] + "\" завершилась с кодом " + FormatInt(WEXITSTATUS(status)) +
                ".");
    else if (WIFSIGNALED(status))
        logOnce("Команда для событий \"" + m_argv[0] + "\" завершилась по сигналу " + FormatInt(WTERMSIG(status)) +
                ".");
}
