#include "AlarmJournalJob.h"

#include "SaveTarget.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

class BusyFlag {
public:
    explicit BusyFlag(std::atomic<int32_t> *flag) : m_flag(flag)
    {
        if (m_flag)
            m_flag->store(1);
    }
    ~BusyFlag()
    {
        if (m_flag)
            m_flag->store(0);
    }
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

private:
    std::atomic<int32_t> *m_flag;
};

void Show(const AlarmJournalJobHooks &hooks, const UserMessage &m)
{
    if (hooks.show)
        hooks.show(m);
}

UserMessage FailureBox()
{
    return {JournalTexts::kFailed, JournalTexts::kErrorCaption, MessageIcon::Error, MessageButtons::Ok,
            MessageAnswer::Ok, true};
}

UserMessage UnsupportedBox()
{
    return {JournalTexts::kUnsupported, JournalTexts::kErrorCaption, MessageIcon::Warning, MessageButtons::Ok,
            MessageAnswer::Ok, false};
}

} // namespace

bool WriteReportFile(const std::filesystem::path &path, const std::string &bytes)
{
    if (!RefusedLinkOnPath(path.string()).empty())
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

UserMessage SavedReportQuestion(const std::string &fullPath)
{
    return {"Журнал аварий ОРНИ-415-07 сохранен в:\r\n" + fullPath + "\r\n\r\nОткрыть его для просмотра?",
            JournalTexts::kProgramTitle, MessageIcon::Question, MessageButtons::YesNo, MessageAnswer::Yes, false};
}

AlarmJournalJobResult RunAlarmJournalJob(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings,
                                         const std::filesystem::path &reportPath,
                                         const AlarmJournalJobHooks &hooks)
{
    BusyFlag busy(hooks.busy);
    // A report that may not be written there is refused before the relay is asked.
    if (const std::string refused = SaveRefusal(reportPath.string()); !refused.empty()) {
        Show(hooks, {refused, JournalTexts::kErrorCaption, MessageIcon::Warning, MessageButtons::Ok,
                     MessageAnswer::Ok, false});
        return {};
    }
    const bool ownLink = bool(hooks.openLink);
    auto closeOwnLink = [&] {
        if (ownLink && hooks.closeLink)
            hooks.closeLink();
    };
    // The link the job opened is closed also when opening it failed half way.
    auto failure = [&] {
        Show(hooks, FailureBox());
        closeOwnLink();
        return AlarmJournalJobResult{};
    };

    if (ownLink && !hooks.openLink())
        return failure();

    std::function<void(int)> pause = hooks.pause;
    if (!pause)
        pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

    AlarmJournal journal;
    if (ReadAlarmJournal(io, settings.nDevAddr, pause, journal) != JournalReadStatus::Ok) {
        Show(hooks, UnsupportedBox());
        return failure();
    }
    closeOwnLink();

    const std::string report = BuildAlarmReport(journal, uint32_t(settings.nDevAddr), hooks.clock);
    if (!WriteReportFile(reportPath, report)) {
        // Reported rather than ending in silence: the user asked for a file and got none.
        Show(hooks, FailureBox());
        return {};
    }
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(reportPath, ec);
    if (ec)
        full = reportPath;
    return {true, full.string()};
}
