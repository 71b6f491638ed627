#include "RecordingFs.h"

#include "SaveTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail()
{
    return -errno;
}

} // namespace

int RecordingFs::openOrCreate(const std::string &path, bool &created)
{
    created = false;
    if (!RefusedLinkOnPath(path).empty())
        return -EACCES;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0)
        return Fail();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return -err;
    }
    return fd;
}

ssize_t RecordingFs::pwrite(int fd, const void *buf, size_t n, off_t offset)
{
    const ssize_t r = ::pwrite(fd, buf, n, offset);
    return r < 0 ? Fail() : r;
}

ssize_t RecordingFs::pread(int fd, void *buf, size_t n, off_t offset)
{
    const ssize_t r = ::pread(fd, buf, n, offset);
    return r < 0 ? Fail() : r;
}

int RecordingFs::ftruncate(int fd, off_t length)
{
    return ::ftruncate(fd, length) == 0 ? 0 : Fail();
}

int RecordingFs::fsync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : Fail();
}

off_t RecordingFs::size(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : Fail();
}

int RecordingFs::close(int fd)
{
    return ::close(fd) == 0 ? 0 : Fail();
}

bool RecordingFs::exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int RecordingFs::renameNoReplace(const std::string &from, const std::string &to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return Fail();
    // File systems without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return Fail();
    // Nor hard links (some network and FUSE mounts): the recorder is the
    // folder's only writer, so a name seen free just now is still free.
    if (exists(to))
        return -EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : Fail();
}

int RecordingFs::remove(const std::string &path)
{
    return ::unlink(path.c_str()) == 0 ? 0 : Fail();
}

RecordingFs &SystemRecordingFs()
{
    static RecordingFs fs;
    return fs;
}
