#include "FileViewer.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

QString NoViewerText(const QString &path)
{
    return QStringLiteral("Не найдена программа для просмотра файла:\r\n%1\r\nОткройте его вручную.")
        .arg(QDir::toNativeSeparators(path));
}

void OpenFileForViewing(const QString &path, std::function<void()> failed)
{
    // Said after the question that led here has gone.
    auto fail = [failed = std::move(failed)] {
        if (failed)
            QTimer::singleShot(0, QCoreApplication::instance(), failed);
    };
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Qt's own choice of opener, which reports only that none was found.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            fail();
        return;
    }
    // xdg-open ends with a non-zero status when it finds no program for the
    // file. It hands the file to the viewer and ends, so the program can own
    // it (and end one still running when the program ends): the viewer it
    // started is not its child to end.
    auto *process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, fail](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            fail();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fail](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            fail();
            process->deleteLater();
        }
    });
    process->start(opener, {path});
}
