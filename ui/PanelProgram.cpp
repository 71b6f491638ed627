#include "PanelProgram.h"

#include "CPL_ORNI415Dlg.h"
#include "PanelWindows.h"
#include "settings/PasswordDlg.h"
#include "settings/Startup.h"
#include "ui/controls/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTranslator>

#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void loadTranslations(QApplication &app)
{
    auto *qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
}

// A window the user sees and closes: not a tool tip, a pop-up or the like.
bool IsShownWindow(const QWidget *w)
{
    const Qt::WindowType type = w->windowType();
    return w->isVisible() && (type == Qt::Window || type == Qt::Dialog);
}

// Ends the program at the end of its main window, or at a signal.
//
// The application's own quit is not used: it asks every window to close and
// gives up when one refuses (an editor with unsaved changes, a busy one, the
// version choice without a close box), leaving a process without a main
// window that nothing ends.
class ProgramEnd : public QObject {
public:
    ProgramEnd()
    {
        if (g_signalPipe[0] >= 0) {
            m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
            connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
                char buf[16];
                [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], buf, sizeof buf);
                terminate();
            });
        }
    }

    bool terminated() const { return m_terminated; }
    void setOpening(bool opening) { m_opening = opening; }

    void watch(CCPL_ORNI415Dlg *window)
    {
        m_window = window;
        if (window)
            connect(window, &CCPL_ORNI415Dlg::closed, this, &ProgramEnd::mainWindowEnded);
    }

    // SIGTERM, SIGINT, the end of the session.
    void terminate()
    {
        m_terminated = true;
        // From here on nothing waits for the user: later boxes take their
        // escape answer and a password prompt counts as cancelled.
        SetMessageHook([](const MessageRequest &r) { return MessageEscapeAnswer(r.buttons); });
        SetPasswordPromptHook([](int, QWidget *) { return std::optional<QString>(); });
        // A box waiting for an answer would hold the close back.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isModal()) {
                if (auto *dialog = qobject_cast<QDialog *>(w))
                    dialog->reject();
                else
                    w->close();
            }
        }
        if (m_window && !m_window->isClosed()) {
            // Closes now, or as soon as the command or question in progress
            // has ended; its end then ends the program.
            m_window->closeProcedure(false);
            return;
        }
        // A window still opening is closed as soon as it is made.
        if (!m_opening)
            QCoreApplication::exit(0);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow())
            QMetaObject::invokeMethod(this, &ProgramEnd::endWhenAlone, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    void mainWindowEnded()
    {
        if (m_terminated) {
            QCoreApplication::exit(0);
            return;
        }
        if (m_ended)
            return;
        m_ended = true;
        qApp->installEventFilter(this);
        // After the main window's close has returned, so that a window asked
        // to close may ask its own question.
        QMetaObject::invokeMethod(this, &ProgramEnd::closeOtherWindows, Qt::QueuedConnection);
    }

    void closeOtherWindows()
    {
        // Boxes first, each taking its escape answer, so that a window is not
        // asked to close from within one of its own boxes. Closing one window
        // may delete another.
        QList<QPointer<QWidget>> others;
        for (bool modal : {true, false})
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w != m_window && IsShownWindow(w) && w->isModal() == modal)
                    others.append(w);
        for (const QPointer<QWidget> &w : others)
            if (w && IsShownWindow(w))
                w->close();
        endWhenAlone();
    }

    void endWhenAlone()
    {
        if (!m_ended)
            return;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != m_window && IsShownWindow(w))
                return;
        QCoreApplication::exit(0);
    }

    std::unique_ptr<QSocketNotifier> m_notifier;
    CCPL_ORNI415Dlg *m_window = nullptr;
    bool m_opening = false; // the main window is being made (it may be auto-connecting)
    bool m_terminated = false;
    bool m_ended = false; // the main window has ended
};

} // namespace

void InstallEndSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

int RunPanelProgram(QApplication &app)
{
    // Numbers are written with a point whatever the user's locale.
    // Before any thread of ours starts.
    std::setlocale(LC_NUMERIC, "C"); // NOLINT(concurrency-mt-unsafe)
    QLocale::setDefault(QLocale::c());
    app.setQuitOnLastWindowClosed(false);
    loadTranslations(app);

    ProgramEnd end;
    StartupState startup;
    if (!RunStartup(app.arguments(), startup)) {
        // A signal that ended the splash or the password prompt is an end, not a failure.
        return end.terminated() && startup.refused ? 0 : startup.exitStatus;
    }
    if (end.terminated())
        return 0;

    end.setOpening(true);
    CCPL_ORNI415Dlg window(startup.settings, startup.store);
    end.setOpening(false);
    PanelWindows windows(window);
    if (end.terminated() ||
        window.isClosed()) { // a signal, or a link that could not be served, while it was being made
        window.closeProcedure(false);
        return end.terminated() ? 0 : kExitNotStarted;
    }
    end.watch(&window);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &end, [&end](QSessionManager &) { end.terminate(); });

    window.show();
    const int status = app.exec();
    window.closeProcedure(false);
    end.watch(nullptr);
    return status;
}
