#include "AlarmJournalJob.h"

#include "SaveTarget.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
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

void Show(const AlarmJournalJobHooks &hooks, const MessageBoxRequest &m)
{
    if (hooks.show)
        hooks.show(m);
}

MessageBoxRequest FailureBox()
{
    return {.text = JournalTexts::kFailed,
            .caption = JournalTexts::kErrorCaption,
            .icon = MsgIcon::Error,
            .defaultButton = MsgResult::Ok,
            .ownedByWindow = false,
            .topmost = true};
}

MessageBoxRequest UnsupportedBox()
{
    return {.text = JournalTexts::kUnsupported,
            .caption = JournalTexts::kErrorCaption,
            .icon = MsgIcon::Warning,
            .defaultButton = MsgResult::Ok,
            .ownedByWindow = false};
}

} // namespace

bool WriteReportFile(const std::filesystem::path &path, const std::string &bytes, int *error)
{
    int failure = 0;
    // Checked and opened in one step: another user cannot turn the name into a
    // link between the two. The report is the user's alone.
    const SaveOpening opening = OpenSaveTarget(path.string());
    if (opening.fd < 0) {
        if (error)
            *error = opening.cause.empty() ? opening.error : EACCES;
        return false;
    }
    const int fd = opening.fd;
    // Only a plain file is removed after a failure: never a device or a pipe named as the report.
    struct stat st {};
    const bool plain = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    size_t done = 0;
    while (failure == 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += size_t(n);
    }
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0 && plain)
        ::unlink(path.c_str());
    if (error)
        *error = failure;
    return failure == 0;
}

MessageBoxRequest SavedReportQuestion(const std::string &fullPath)
{
    return {.text = "Журнал аварий ОРНИ-415-07 сохранен в:\r\n" + fullPath + "\r\n\r\nОткрыть его для просмотра?",
            .caption = JournalTexts::kProgramTitle,
            .icon = MsgIcon::Question,
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::Yes,
            .ownedByWindow = false};
}

AlarmJournalJobResult RunAlarmJournalJob(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings,
                                         const std::filesystem::path &reportPath, const AlarmJournalJobHooks &hooks)
{
    BusyFlag busy(hooks.busy);
    // A report that may not be written there is refused before the relay is asked.
    if (const std::string refused = SaveRefusal(reportPath.string()); !refused.empty()) {
        Show(hooks, {.text = refused,
                     .caption = JournalTexts::kErrorCaption,
                     .icon = MsgIcon::Warning,
                     .defaultButton = MsgResult::Ok,
                     .ownedByWindow = false});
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
    int fileError = 0;
    if (!WriteReportFile(reportPath, report, &fileError)) {
        // Reported rather than ending in silence: the user asked for a file and got none.
        Show(hooks, FailureBox());
        AlarmJournalJobResult failed;
        failed.fileError = fileError ? fileError : EIO;
        return failed;
    }
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(reportPath, ec);
    if (ec)
        full = reportPath;
    return {true, full.string(), 0};
}
