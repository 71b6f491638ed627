// The panel program with a remote control on its standard input, so that a
// test can run it as a process and act as its operator: press buttons,
// answer boxes, close windows, type a parameter value. Everything else is
// the program itself. One command a line, after a tag of the caller's
// choosing; the answer is one line after the same tag, so that an answer
// that came late is not taken for the next one's:
//
//   7 windows               7 OK Панель Управления ОРНИ-415-07
//
//   windows                 OK and the shown windows, tab-separated; a box
//                           reads "caption: text" (line breaks as spaces), a
//                           parameter editor at work ends with " [busy]"
//   click TITLE|BUTTON      presses a button, named by its text or control
//                           number, of the shown window whose title starts so
//   close TITLE             asks that window (not a box) to close, as its
//                           close box does
//   edit REGISTER TEXT      types a value into the open parameter editor
//
// A click or close is queued and answered at once: it may open a box that
// waits, and "windows" tells what happened.
#include "PanelProgram.h"
#include "params/editor/CSettDevDlg.h"
#include "params/editor/ParamGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

bool Shown(const QWidget *w)
{
    return w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
}

// The shown windows whose titles start with title; a box may share its
// window's title.
QList<QWidget *> WindowsTitled(const QString &title)
{
    QList<QWidget *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (Shown(w) && w->windowTitle().startsWith(title))
            found << w;
    return found;
}

QWidget *WindowTitled(const QString &title)
{
    for (QWidget *w : WindowsTitled(title))
        if (!qobject_cast<QMessageBox *>(w))
            return w;
    return nullptr;
}

QString Describe(const QWidget *w)
{
    if (auto *box = qobject_cast<const QMessageBox *>(w)) {
        QString text = box->text();
        text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return box->windowTitle() + QStringLiteral(": ") + text;
    }
    if (auto *editor = qobject_cast<const CSettDevDlg *>(w); editor && editor->busy())
        return w->windowTitle() + QStringLiteral(" [busy]");
    return w->windowTitle();
}

QString Run(const QString &line)
{
    const QString command = line.section(QLatin1Char(' '), 0, 0);
    const QString rest = line.section(QLatin1Char(' '), 1);
    if (command == QLatin1String("windows")) {
        QStringList shown;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (Shown(w))
                shown << Describe(w);
        return QStringLiteral("OK ") + shown.join(QLatin1Char('\t'));
    }
    if (command == QLatin1String("click")) {
        const QString name = rest.section(QLatin1Char('|'), 1);
        for (QWidget *window : WindowsTitled(rest.section(QLatin1Char('|'), 0, 0))) {
            for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
                if ((b->objectName() == name || b->text() == name) && b->isVisible() && b->isEnabled()) {
                    QTimer::singleShot(0, b, &QAbstractButton::click);
                    return QStringLiteral("OK");
                }
            }
        }
        return QStringLiteral("ERR no button");
    }
    if (command == QLatin1String("close")) {
        QWidget *window = WindowTitled(rest);
        if (!window)
            return QStringLiteral("ERR no window");
        QTimer::singleShot(0, window, &QWidget::close);
        return QStringLiteral("OK");
    }
    if (command == QLatin1String("edit")) {
        auto *editor = qobject_cast<CSettDevDlg *>(WindowTitled(QString::fromUtf8(kEditorWindowCaption)));
        if (!editor || editor->busy())
            return QStringLiteral("ERR no idle editor");
        ParamItem *item = editor->list().find(rest.section(QLatin1Char(' '), 0, 0).toInt());
        if (!item || !item->commitEdit(rest.section(QLatin1Char(' '), 1).toStdString()))
            return QStringLiteral("ERR not taken");
        editor->grid()->refreshValues();
        return QStringLiteral("OK");
    }
    return QStringLiteral("ERR unknown command");
}

} // namespace

int main(int argc, char **argv)
{
    InstallEndSignals();
    QApplication app(argc, argv);
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buf, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            const QString tag = line.section(QLatin1Char(' '), 0, 0);
            const QByteArray reply = (tag + QLatin1Char(' ') + Run(line.section(QLatin1Char(' '), 1))).toUtf8() + '\n';
            std::fwrite(reply.constData(), 1, size_t(reply.size()), stdout);
            std::fflush(stdout);
        }
    });
    return RunPanelProgram(app);
}
