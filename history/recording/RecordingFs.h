// The few file-system calls the recorder makes, behind virtual functions so
// that tests can make any of them fail (a full disk, a refused rename)
// without a real failing disk. Results follow the system calls, except that
// a failure is returned as minus errno instead of -1.
#pragma once

#include <sys/types.h>

#include <string>

class RecordingFs {
public:
    virtual ~RecordingFs() = default;

    // Opens `path` for reading and writing, creating it when missing, and
    // takes an exclusive lock so that a second panel cannot write into the
    // same file. `created` tells whether the file is new. Descriptor or -errno;
    // -EACCES for a path through a link planted in a shared folder (SaveTarget.h).
    virtual int openOrCreate(const std::string &path, bool &created);
    virtual ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset);
    virtual ssize_t pread(int fd, void *buf, size_t n, off_t offset);
    virtual int ftruncate(int fd, off_t length);
    virtual int fsync(int fd);
    virtual off_t size(int fd);
    virtual int close(int fd);
    virtual bool exists(const std::string &path);
    // Renames without ever replacing: -EEXIST when `to` is taken.
    virtual int renameNoReplace(const std::string &from, const std::string &to);
    virtual int remove(const std::string &path);
};

// The real file system.
RecordingFs &SystemRecordingFs();
