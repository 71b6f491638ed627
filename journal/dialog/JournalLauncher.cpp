#include "JournalLauncher.h"

#include "AlarmJournalJob.h"
#include "FileViewer.h"
#include "JournalLink.h"
#include "MessageBox.h"
#include "WindowPlacement.h"

#include <QFileDialog>

#include <chrono>

namespace {
// How long closing the program waits for a running job before it joins it.
constexpr std::chrono::seconds kJobStopWait{30};

// The saved report in the desktop's program, or why not.
void OpenInViewer(const QString &path)
{
    OpenFileForViewing(path, [path] {
        ShowMessageBox(OwnerOrActiveWindow(nullptr), NoViewerText(path), QString::fromUtf8(JournalTexts::kProgramTitle),
                       MsgIcon::Warning);
    });
}
} // namespace

QString ChooseJournalFile()
{
    const QString filter = QString::fromUtf8(JournalTexts::kFileFilter).section(QLatin1Char('|'), 0, 0);
    auto *dialog = new QFileDialog(OwnerOrActiveWindow(nullptr), QString(), QString(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(QString::fromUtf8(JournalTexts::kDefaultExtension));
    dialog->selectFile(QString::fromUtf8(JournalTexts::kDefaultFileName) + QLatin1Char('.') +
                       QString::fromUtf8(JournalTexts::kDefaultExtension));
    return ExecOwned(dialog,
                     [](QFileDialog &shown, int result) {
                         const QStringList chosen = shown.selectedFiles();
                         return result == QDialog::Accepted && !chosen.isEmpty() ? chosen.constFirst() : QString();
                     })
        .value_or(QString());
}

JournalLauncher::JournalLauncher(QWidget *mainWindow, _tagSTRUCT_SETTINGS &settings, MonitorState &state, DeviceIo &io)
    : m_settings(settings), m_state(state), m_io(io), m_chooser(ChooseJournalFile), m_viewer(OpenInViewer),
      m_job(mainWindow, kJobStopWait)
{
}

JournalLauncher::~JournalLauncher()
{
    m_job.stop();
}

void JournalLauncher::run()
{
    if (busy())
        return; // one job at a time
    m_choosing = true;
    const QString path = m_chooser ? m_chooser() : QString();
    m_choosing = false;
    if (path.isEmpty())
        return;
    // The job reads its own copy: the settings may change on this thread meanwhile.
    const bool ownLink = m_state.pollingActive.load() == 0;
    m_job.start(
        [settings = m_settings, ownLink, path = path.toStdString(), &io = m_io, &state = m_state,
         pause = m_pause](const WorkerJob::Token &job) -> QString {
            // Once the launcher stops, nobody is left to answer a box.
            auto show = [&job](const MessageBoxRequest &box) {
                return job.stopRequested() ? MsgResult::None : ShowMessageBox(nullptr, box);
            };
            AlarmJournalJobHooks hooks;
            hooks.show = [&show](const MessageBoxRequest &m) { show(m); };
            hooks.pause = pause;
            // The link the job opens is closed also when the job throws.
            bool linkOpened = false;
            if (ownLink) {
                hooks.openLink = [&] {
                    linkOpened = true;
                    return OpenJournalLink(settings, io, state);
                };
                hooks.closeLink = [&] {
                    linkOpened = false;
                    CloseJournalLink(settings);
                };
            }
            AlarmJournalJobResult result;
            try {
                result = RunAlarmJournalJob(io, settings, path, hooks);
            } catch (...) {
                if (linkOpened)
                    CloseJournalLink(settings);
                throw;
            }
            if (result.saved && show(SavedReportQuestion(result.fullPath)) == MsgResult::Yes)
                return QString::fromStdString(result.fullPath);
            return {};
        },
        [this](const QString &toOpen) {
            if (!toOpen.isEmpty() && m_viewer)
                m_viewer(toOpen);
        },
        [](const std::string &what) {
            ShowMessageBox(nullptr, MessageBoxRequest{.text = JobFailureText("при сохранении журнала аварий", what),
                                                      .caption = JournalTexts::kErrorCaption,
                                                      .icon = MsgIcon::Error,
                                                      .defaultButton = MsgResult::Ok,
                                                      .ownedByWindow = false});
        });
}
