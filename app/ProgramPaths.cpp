#include "ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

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

QString UserDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + '/' + kUserDataFolderName;
}

namespace {

bool UnderUsr(const QString &folder)
{
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return clean == QLatin1String("/usr") || clean.startsWith(QLatin1String("/usr/"));
}

// The program's folder may take the working folders at all.
bool ProgramFolderEligible(const QString &programFolder)
{
    return !programFolder.isEmpty() && !UnderUsr(programFolder);
}

bool HoldsBoth(const QString &root)
{
    return !root.isEmpty() && QFileInfo(root + '/' + kSettingsFolderName).isDir() &&
           QFileInfo(root + '/' + kDatabaseFolderName).isDir();
}

bool Writable(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 && QFileInfo(folder).isDir();
}

// Writable, with nothing but folders where the working folders go.
bool CanHoldBoth(const QString &root)
{
    for (const char *name : {kSettingsFolderName, kDatabaseFolderName}) {
        const QFileInfo info(root + '/' + name);
        if (info.exists() && !info.isDir())
            return false;
    }
    return Writable(root);
}

} // namespace

QString WorkingFolderRoot(const QString &programFolder, const QString &dataFolder)
{
    // A program in a folder it may write keeps its folders beside it, as a
    // copy carried from machine to machine expects, whatever an installed
    // copy made in the data folder.
    const bool eligible = ProgramFolderEligible(programFolder);
    if (eligible && (HoldsBoth(programFolder) || CanHoldBoth(programFolder)))
        return programFolder;
    return dataFolder.isEmpty() && eligible ? programFolder : dataFolder;
}

QStringList WorkingFolderPlaces(const QString &programFolder, const QString &dataFolder)
{
    QStringList places{WorkingFolderRoot(programFolder, dataFolder)};
    if (ProgramFolderEligible(programFolder) && !places.contains(programFolder))
        places << programFolder;
    if (!dataFolder.isEmpty() && !places.contains(dataFolder))
        places << dataFolder;
    places.removeAll(QString());
    return places;
}

QString SettingsFolderPath()
{
    return WorkingFolderRoot(ProgramFolder(), UserDataFolder()) + '/' + kSettingsFolderName;
}

QString DatabaseFolderPath()
{
    return WorkingFolderRoot(ProgramFolder(), UserDataFolder()) + '/' + kDatabaseFolderName;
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
