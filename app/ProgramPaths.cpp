#include "ProgramPaths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

QString ProgramFilePath()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || size_t(n) >= sizeof buf)
        return {};
    return QFile::decodeName(QByteArray(buf, n));
}

QString ProgramFolder()
{
    const QString file = ProgramFilePath();
    return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

QString SettingsFolderPath()
{
    return ProgramFolder() + '/' + kSettingsFolderName;
}

QString DatabaseFolderPath()
{
    return ProgramFolder() + '/' + kDatabaseFolderName;
}

bool MakeWorkingFolder(const QString &parent, const QString &name)
{
    if (parent.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(parent + '/' + name);
    if (::mkdir(path.constData(), 0777) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
