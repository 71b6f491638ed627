#include "Autostart.h"

#include "StartupTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

QString AutostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

// Quoted for the Exec key: inside double quotes, '"', '`', '$' and '\' take a
// backslash; '%' is doubled so it is not read as a field code. The key's
// string escaping then doubles every backslash once more.
QString QuoteExec(const QString &path)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    quoted.replace('\\', QStringLiteral("\\\\"));
    return quoted;
}

bool WritableFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

// Whether entries could be written or removed in `folder`, without making it:
// an existing folder must be writable, a missing one must be makeable in its
// nearest existing parent.
bool FolderAccessible(const QString &folder)
{
    QString path = QDir::cleanPath(folder);
    for (;;) {
        const QFileInfo info(path);
        if (info.exists() || info.isSymLink())
            return WritableFolder(path);
        const QString parent = info.absolutePath();
        if (parent == path)
            return false;
        path = parent;
    }
}

} // namespace

QString AutostartEntryPath()
{
    return AutostartFolder() + QStringLiteral("/CPL_ORNI415.desktop");
}

QString AutostartEntryText(const QString &programPath)
{
    if (programPath.isEmpty())
        return {};
    for (const QChar c : programPath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    }
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=CPL_ORNI415\n"
                          "Comment=ОРНИ-415-07\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(QuoteExec(programPath));
}

AutostartResult ApplyAutostart(bool on, const QString &programPath)
{
    const QString folder = AutostartFolder();
    const QString entry = AutostartEntryPath();
    // As with the system's own start-up list, no access is reported whether
    // the choice is on or off.
    if (!FolderAccessible(folder))
        return AutostartResult::NoAccess;
    if (!on) {
        QFileInfo info(entry);
        if (!info.exists() && !info.isSymLink())
            return AutostartResult::Ok;
        return QFile::remove(entry) ? AutostartResult::Ok : AutostartResult::NoAccess;
    }
    if (!QDir().mkpath(folder) || !WritableFolder(folder))
        return AutostartResult::NoAccess;
    const QString text = AutostartEntryText(programPath);
    if (text.isEmpty())
        return AutostartResult::WriteFailed;
    QSaveFile file(entry);
    if (!file.open(QIODevice::WriteOnly))
        return AutostartResult::WriteFailed;
    file.write(text.toUtf8());
    return file.commit() ? AutostartResult::Ok : AutostartResult::WriteFailed;
}

QString AutostartWarningText(AutostartResult r)
{
    switch (r) {
    case AutostartResult::NoAccess: return QString::fromUtf8(kAutostartNoAccessText);
    case AutostartResult::WriteFailed: return QString::fromUtf8(kAutostartWriteFailedText);
    case AutostartResult::Ok: break;
    }
    return {};
}
