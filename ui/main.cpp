// CPL_ORNI415-07: the control panel of the ORNI-415-07 motor protection relay.
#include "MainWindow.h"
#include "PanelWindows.h"
#include "settings/PasswordDlg.h"
#include "settings/Startup.h"
#include "ui/controls/MessageBox.h"

#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTranslator>

#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void installSignalPipe()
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

void loadTranslations(QApplication &app)
{
    auto *qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
}

} // namespace

int main(int argc, char **argv)
{
    installSignalPipe();
    QApplication app(argc, argv);
    // Ties the windows to the menu entry that the package installs.
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.tarvel.orni415"));
    // Numbers are written with a point whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    app.setQuitOnLastWindowClosed(false);
    loadTranslations(app);

    // SIGTERM, SIGINT and the end of the session close in order, without
    // questions; before the main window exists they end every waiting box.
    bool terminated = false;
    bool opening = false;  // the main window is being made (it may be auto-connecting)
    CCPL_ORNI415Dlg *running = nullptr;
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], buf, sizeof buf);
        terminated = true;
        // From here on nothing waits for the user: later boxes take their
        // escape answer and a password prompt counts as cancelled.
        SetMessageHook([](const MessageRequest &r) { return MessageEscapeAnswer(r.buttons); });
        SetPasswordPromptHook([](int, QWidget *) { return std::optional<QString>(); });
        if (!running && !opening) {
            QCoreApplication::exit(0);
            return;
        }
        // A box waiting for an answer would hold the close back.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isModal()) {
                if (auto *dialog = qobject_cast<QDialog *>(w))
                    dialog->reject();
                else
                    w->close();
            }
        }
        // A window still opening is closed as soon as it is made.
        if (running)
            running->closeProcedure(false);
    });

    StartupState startup;
    if (!RunStartup(app.arguments(), startup) || terminated)
        return 0;

    opening = true;
    CCPL_ORNI415Dlg window(startup.settings, startup.store);
    opening = false;
    PanelWindows windows(window);
    QObject::connect(&window, &CCPL_ORNI415Dlg::closed, &app, &QApplication::quit);
    running = &window;
    if (terminated || window.isClosed()) {  // a signal, or a failed auto-connect, while it was being made
        window.closeProcedure(false);
        return 0;
    }
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     [&](QSessionManager &) { window.closeProcedure(false); });

    window.show();
    const int rc = app.exec();
    window.closeProcedure(false);
    running = nullptr;
    return rc;
}
