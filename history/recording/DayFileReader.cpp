#include "DayFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint16_t Be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint16_t Le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads up to n bytes, riding over interruptions and short reads.
size_t ReadFully(int fd, uint8_t *buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(fd, buf + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

} // namespace

DayFile ReadDayFile(const std::string &path, size_t maxRecords, uint16_t expectedVersion)
{
    DayFile f;
    // Not blocking on open: a pipe or device named "*.db" must not hang the
    // file list.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return f;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return f;
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    f.status = DayFileStatus::Damaged;
    uint8_t head[kFileHeaderSize];
    if (st.st_size < kFileHeaderSize || ReadFully(fd.get(), head, sizeof head) != sizeof head)
        return f;
    if (head[0] != 'D' || head[1] != 'B')
        return f;

    f.version = Be16(head + 6);
    f.date = {Be16(head + 10), Be16(head + 12), Be16(head + 14)};
    const uint32_t alarmSize = Le16(head + 16);
    const uint32_t valueSize = Le16(head + 20);
    f.recordSize = 8 + alarmSize + valueSize;
    if (f.version != expectedVersion) {
        f.status = DayFileStatus::ForeignVersion;
        return f;
    }
    const uint64_t count = uint64_t(st.st_size - kFileHeaderSize) / f.recordSize;
    if (count > kMaxDayRecords) {
        // Zeros after a header, size fields of 0 or a sparse file of
        // gigabytes: no recording of one day is that long.
        f.status = DayFileStatus::Damaged;
        return f;
    }
    f.status = DayFileStatus::Ok;
    f.recordCount = count;

    const uint64_t wanted = std::min<uint64_t>(f.recordCount, maxRecords);
    if (wanted == 0)
        return f;
    try {
        f.records.reserve(size_t(wanted));
        // Read in batches of whole records: a day at one-second intervals is
        // some 18 MB, too much to hold twice. The file list wants one record of
        // each file, so the batch is no larger than what is asked for.
        const size_t perBatch = size_t(std::min<uint64_t>(wanted, std::max<size_t>(1, (1u << 20) / f.recordSize)));
        std::vector<uint8_t> buf(perBatch * f.recordSize);
        uint64_t left = wanted;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, perBatch));
            const size_t got = ReadFully(fd.get(), buf.data(), n * f.recordSize) / f.recordSize;
            for (size_t i = 0; i < got; ++i)
                f.records.push_back(DecodeRecord(buf.data() + i * f.recordSize, alarmSize, valueSize));
            if (got < n)
                break; // the file shrank while being read
            left -= n;
        }
    } catch (const std::bad_alloc &) {
        f.records = {};
        f.status = DayFileStatus::OutOfMemory;
    }
    return f;
}

std::vector<std::string> ListDayFileNames(const std::string &folder)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    // The stream is this call's own, which is all readdir needs to be safe on any thread.
    while (const dirent *e = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe)
        const std::string name = e->d_name;
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".db") != 0 || name == kTempDayFileName)
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    return names;
}
