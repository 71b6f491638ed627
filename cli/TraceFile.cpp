#include "TraceFile.h"

#include "app/SystemErrorText.h"
#include "FrameText.h"
#include "LinkStatsText.h"
#include "SaveTarget.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

TraceFile::TraceFile(uint64_t sizeLimit) : m_limit(sizeLimit) {}

TraceFile::~TraceFile()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_file)
        std::fclose(m_file);
}

bool TraceFile::open(const std::string &path, const std::string &heading, std::string &error)
{
    m_path = path;
    m_heading = heading;
    if (!create(error))
        return false;
    put(heading);
    return true;
}

bool TraceFile::create(std::string &error)
{
    // The frames name the relay's registers and values: the trace is the user's alone.
    const SaveOpening opening = OpenSaveTarget(m_path);
    if (opening.fd < 0) {
        error = !opening.cause.empty()
                    ? SaveOpeningText(m_path, opening)
                    : "Невозможно создать файл \"" + m_path + "\": " + SystemErrorText(opening.error) + ".";
        errno = opening.error;
        return false;
    }
    m_file = ::fdopen(opening.fd, "w");
    if (!m_file) {
        const int err = errno;
        ::close(opening.fd);
        error = "Невозможно создать файл \"" + m_path + "\": " + SystemErrorText(err) + ".";
        errno = err;
        return false;
    }
    struct stat st {};
    m_rotates = ::fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
    m_size = 0;
    return true;
}

void TraceFile::failWith(int error)
{
    int none = 0;
    m_error.compare_exchange_strong(none, error ? error : EIO);
}

void TraceFile::rotate()
{
    // The previous part stays beside it; the one before that goes.
    if (std::fclose(m_file) != 0) {
        m_file = nullptr;
        failWith(errno);
        return;
    }
    m_file = nullptr;
    const std::string previous = m_path + ".1";
    if (std::rename(m_path.c_str(), previous.c_str()) != 0) {
        failWith(errno);
        return;
    }
    std::string error;
    if (!create(error)) {
        failWith(errno ? errno : EACCES);
        return;
    }
    const std::string name = previous.substr(previous.find_last_of('/') + 1);
    put(m_heading + "# продолжение, предыдущая часть в \"" + name + "\"\n");
}

void TraceFile::put(const std::string &text)
{
    if (m_error.load() != 0 || text.empty() || !m_file)
        return;
    // A part never exceeds the limit, unless one piece alone does.
    if (m_rotates && m_size > 0 && m_size + text.size() > m_limit) {
        rotate();
        if (m_error.load() != 0)
            return;
    }
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) {
        failWith(errno);
        return;
    }
    m_size += text.size();
}

void TraceFile::writeNew()
{
    // Line by line, so that a part ends on a whole line at the limit.
    m_follower->pull([&](const FrameLine &l) { put(FrameLineText(l, TimeStyle::Iso) + "\n"); });
    if (m_error.load() == 0 && m_file && std::fflush(m_file) != 0)
        failWith(errno);
}

void TraceFile::start(const FrameLog &log)
{
    m_follower = std::make_unique<FrameFollower>(log, log.lastSeq());
    m_thread = std::thread([this] {
        // Signals are the command's to take (record and trace end in order on them).
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_stop; });
            writeNew();
        }
    });
}

std::string TraceFile::newFailure()
{
    const int error = m_error.load();
    if (error == 0 || m_said.exchange(true))
        return {};
    return "Невозможно записать файл \"" + m_path + "\": " + SystemErrorText(error) +
           ". Журнал обмена дальше не пишется, работа продолжается.";
}

bool TraceFile::failureSaid() const
{
    return m_said.load();
}

bool TraceFile::finish(const LinkStatistics &statistics, int ioTimeoutMs, std::string &error)
{
    if (m_path.empty())
        return true;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_follower)
        writeNew();
    put("\n" + LinkStatisticsText(statistics, ioTimeoutMs));
    if (m_file && std::fclose(m_file) != 0)
        failWith(errno);
    m_file = nullptr;
    if (m_error.load() != 0) {
        error = "Невозможно записать файл \"" + m_path + "\": " + SystemErrorText(m_error.load()) + ".";
        return false;
    }
    return true;
}
