#include "SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLockName[] = "__CPL_ORNI415_INITIAL_OWNER__";

// A folder only this user may write: the shared temp folder is open to
// everybody, so a lock file there could be planted or held by someone else.
bool PrivateFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
           && (st.st_mode & 0077) == 0;
}

} // namespace

QString DefaultLockFilePath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QFile::decodeName(runtime) + '/' + kLockName;
    const QString folder = QDir::tempPath() + QStringLiteral("/CPL_ORNI415-%1").arg(::geteuid());
    if (!PrivateFolder(QFile::encodeName(folder)))
        return {};
    return folder + '/' + kLockName;
}

SingleInstanceLock::SingleInstanceLock() : m_path(DefaultLockFilePath()) {}

SingleInstanceLock::SingleInstanceLock(const QString &lockFile) : m_path(lockFile) {}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

SingleInstanceLock::Result SingleInstanceLock::acquire()
{
    if (m_fd >= 0)
        return Acquired;
    if (m_path.isEmpty())
        return Failed;
    // Close-on-exec: a program we launch must not keep the lock after we end.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Failed;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? Busy : Failed;
    }
    m_fd = fd;
    return Acquired;
}

void SingleInstanceLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
