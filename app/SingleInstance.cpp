#include "SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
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
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 0077) == 0;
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

namespace {

// A lock on the file's first byte, held by this open file description.
int LockByte(int fd, short type)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

bool Contended(int err)
{
    return err == EAGAIN || err == EACCES;
}

} // namespace

SingleInstanceLock::Result SingleInstanceLock::acquire()
{
    if (m_fd >= 0)
        return m_first ? Acquired : Busy;
    if (m_path.isEmpty())
        return Failed;
    // Close-on-exec: a program we launch must not keep the lock after we end.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Failed;
    // A write lock is had only when no copy holds its read lock; turning it
    // into a read lock is one step, so two starts never both count as first.
    int err = LockByte(fd, F_WRLCK);
    bool first = err == 0;
    if (first) {
        err = LockByte(fd, F_RDLCK);
    } else if (Contended(err)) {
        // Another start may hold the write lock for the moment of its own check.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Contended(err = LockByte(fd, F_RDLCK)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (err != 0) {
        ::close(fd);
        // Held against us all that while: a copy is there, though we could not register.
        return !first && Contended(err) ? Busy : Failed;
    }
    m_fd = fd;
    m_first = first;
    return first ? Acquired : Busy;
}

void SingleInstanceLock::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // drops the lock with the last reference to the description
    m_fd = -1;
    m_first = false;
}
