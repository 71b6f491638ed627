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
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ExportFile::create(const std::string &path)
{
    m_path = path;
    m_refusedLink = RefusedLinkOnPath(path);
    if (!m_refusedLink.empty()) {
        m_error = EACCES;
        m_path.clear(); // nothing of ours to discard there
        return false;
    }
    struct stat st {};
    // Replace a regular file, never a folder or a device; a symbolic link is
    // replaced, not written through.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            m_error = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            m_error = EEXIST;
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            m_error = errno;
            return false;
        }
    }
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_error = errno;
        return false;
    }
    m_buf.resize(kBufferSize);
    return true;
}

bool ExportFile::flush()
{
    size_t done = 0;
    while (done < m_used) {
        ssize_t n = ::write(m_fd, m_buf.data() + done, m_used - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            return false;
        }
        if (n == 0) {
            m_error = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    m_used = 0;
    return true;
}

uint8_t *ExportFile::reserve(size_t n)
{
    if (m_error || m_fd < 0)
        return nullptr;
    if (m_used + n > m_buf.size() && !flush())
        return nullptr;
    return m_buf.data() + m_used;
}

bool ExportFile::write(const void *data, size_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        size_t chunk = n < m_buf.size() ? n : m_buf.size();
        uint8_t *dst = reserve(chunk);
        if (!dst)
            return false;
        std::memcpy(dst, p, chunk);
        commit(chunk);
        p += chunk;
        n -= chunk;
    }
    return m_error == 0;
}

bool ExportFile::writeZeros(size_t n)
{
    while (n > 0) {
        size_t chunk = n < m_buf.size() ? n : m_buf.size();
        uint8_t *dst = reserve(chunk);
        if (!dst)
            return false;
        std::memset(dst, 0, chunk);
        commit(chunk);
        n -= chunk;
    }
    return m_error == 0;
}

bool ExportFile::close()
{
    if (m_fd < 0)
        return false;
    bool ok = m_error == 0 && flush();
    if (::close(m_fd) != 0 && ok) {
        m_error = errno;
        ok = false;
    }
    m_fd = -1;
    return ok;
}

void ExportFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

std::string ExportFile::errorText() const
{
    return m_refusedLink.empty() ? SystemErrorText(m_error) : RefusedLinkCause(m_refusedLink);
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
