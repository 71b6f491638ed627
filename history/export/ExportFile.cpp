#include "ExportFile.h"

#include "SaveTarget.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kBufferSize = 1 << 20;
}

ExportFile::~ExportFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ExportFile::create(const std::string &path)
{
    path_ = path;
    refusedLink_ = RefusedLinkOnPath(path);
    if (!refusedLink_.empty()) {
        error_ = EACCES;
        path_.clear();  // nothing of ours to discard there
        return false;
    }
    struct stat st {};
    // Replace a regular file, never a folder or a device; a symbolic link is
    // replaced, not written through.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error_ = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            error_ = EEXIST;
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            error_ = errno;
            return false;
        }
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    buf_.resize(kBufferSize);
    return true;
}

bool ExportFile::flush()
{
    size_t done = 0;
    while (done < used_) {
        ssize_t n = ::write(fd_, buf_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            return false;
        }
        if (n == 0) {
            error_ = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return true;
}

uint8_t *ExportFile::reserve(size_t n)
{
    if (error_ || fd_ < 0)
        return nullptr;
    if (used_ + n > buf_.size() && !flush())
        return nullptr;
    return buf_.data() + used_;
}

bool ExportFile::write(const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        size_t chunk = n < buf_.size() ? n : buf_.size();
        uint8_t *dst = reserve(chunk);
        if (!dst)
            return false;
        std::memcpy(dst, p, chunk);
        commit(chunk);
        p += chunk;
        n -= chunk;
    }
    return error_ == 0;
}

bool ExportFile::writeZeros(size_t n)
{
    while (n > 0) {
        size_t chunk = n < buf_.size() ? n : buf_.size();
        uint8_t *dst = reserve(chunk);
        if (!dst)
            return false;
        std::memset(dst, 0, chunk);
        commit(chunk);
        n -= chunk;
    }
    return error_ == 0;
}

bool ExportFile::close()
{
    if (fd_ < 0)
        return false;
    bool ok = error_ == 0 && flush();
    if (::close(fd_) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    fd_ = -1;
    return ok;
}

void ExportFile::discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty())
        ::unlink(path_.c_str());
}

std::string ExportFile::errorText() const
{
    return refusedLink_.empty() ? SystemErrorText(error_) : RefusedLinkCause(refusedLink_);
}

ExportResult ExportFailure(ExportStatus status, std::string source, std::string description, int osError)
{
    ExportResult r;
    r.status = status;
    r.source = std::move(source);
    r.description = std::move(description);
    r.osError = osError;
    return r;
}
