#include "JournalLauncher.h"

#include "AlarmJournalJob.h"
#include "JournalLink.h"
#include "MessageBox.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

#include <chrono>

namespace {
// How long closing the program waits for a running job.
constexpr int kJobStopWaitMs = 30000;

void OpenInViewer(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
    return ExecOwned(dialog, [](QFileDialog &shown, int result) {
               const QStringList chosen = shown.selectedFiles();
               return result == QDialog::Accepted && !chosen.isEmpty() ? chosen.constFirst() : QString();
           })
        .value_or(QString());
}

JournalLauncher::JournalLauncher(QWidget *mainWindow, _tagSTRUCT_SETTINGS &settings, MonitorState &state,
                                 DeviceIo &io)
    : m_mainWindow(mainWindow), m_settings(settings), m_state(state), m_io(io), m_chooser(ChooseJournalFile),
      m_viewer(OpenInViewer)
{
}

JournalLauncher::~JournalLauncher()
{
    // Boxes the job waits for are served meanwhile.
    QDeadlineTimer deadline(kJobStopWaitMs);
    while (!m_jobDone && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_worker.joinable()) {
        if (m_jobDone)
            m_worker.join();
        else
            m_worker.detach();  // still waiting on the relay; the process is ending
    }
}

void JournalLauncher::run()
{
    if (m_busy.exchange(1) != 0)
        return;  // one job at a time
    const QString path = m_chooser ? m_chooser() : QString();
    if (path.isEmpty()) {
        m_busy = 0;
        return;
    }
    if (m_worker.joinable())
        m_worker.join();
    // The worker reads its own copy: the settings may change on this thread meanwhile.
    const bool ownLink = m_state.pollingActive.load() == 0;
    m_jobDone = false;
    m_worker = std::thread(&JournalLauncher::job, this, m_settings, ownLink, path.toStdString());
}

void JournalLauncher::job(_tagSTRUCT_SETTINGS settings, bool ownLink, std::string path)
{
    AlarmJournalJobHooks hooks;
    hooks.show = [](const MessageBoxRequest &m) { ShowMessageBox(nullptr, m); };
    hooks.pause = m_pause;
    if (ownLink) {
        hooks.openLink = [&] { return OpenJournalLink(settings, m_io, m_state); };
        hooks.closeLink = [&] { CloseJournalLink(settings); };
    }
    const AlarmJournalJobResult result = RunAlarmJournalJob(m_io, settings, path, hooks);
    if (result.saved &&
        ShowMessageBox(nullptr, SavedReportQuestion(result.fullPath)) == MsgResult::Yes) {
        const QString full = QString::fromStdString(result.fullPath);
        QMetaObject::invokeMethod(qApp, [viewer = m_viewer, full] {
            if (viewer)
                viewer(full);
        }, Qt::QueuedConnection);
    }
    m_busy = 0;
    m_jobDone = true;
}
