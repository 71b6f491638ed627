#include "TraceFile.h"

#include "app/SystemErrorText.h"
#include "FrameText.h"
#include "LinkStatsText.h"
#include "SaveTarget.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <unistd.h>

TraceFile::TraceFile() = default;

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
    // The frames name the relay's registers and values: the trace is the user's alone.
    const SaveOpening opening = OpenSaveTarget(path);
    if (opening.fd < 0) {
        error = !opening.cause.empty()
                    ? SaveOpeningText(path, opening)
                    : "Невозможно создать файл \"" + path + "\": " + SystemErrorText(opening.error) + ".";
        return false;
    }
    m_file = ::fdopen(opening.fd, "w");
    if (!m_file) {
        const int err = errno;
        ::close(opening.fd);
        error = "Невозможно создать файл \"" + path + "\": " + SystemErrorText(err) + ".";
        return false;
    }
    put(heading);
    return true;
}

void TraceFile::put(const std::string &text)
{
    if (m_error != 0 || text.empty())
        return;
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
        m_error = errno ? errno : EIO;
}

void TraceFile::writeNew()
{
    std::string text;
    m_follower->pull([&](const FrameLine &l) { text += FrameLineText(l, TimeStyle::Iso) + "\n"; });
    put(text);
    if (m_error == 0 && std::fflush(m_file) != 0)
        m_error = errno ? errno : EIO;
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

bool TraceFile::finish(const LinkStatistics &statistics, int ioTimeoutMs, std::string &error)
{
    if (!m_file)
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
    if (std::fclose(m_file) != 0 && m_error == 0)
        m_error = errno ? errno : EIO;
    m_file = nullptr;
    if (m_error != 0) {
        error = "Невозможно записать файл \"" + m_path + "\": " + SystemErrorText(m_error) + ".";
        return false;
    }
    return true;
}
