#include "DayFileWriter.h"

#include <cerrno>

namespace {

// The date lies in bytes 10-15 of the header.
constexpr ssize_t kDateEnd = 16;

std::string Join(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + '/' + name;
}

} // namespace

DayFileWriter::DayFileWriter(std::string folder, RecordingFs &fs, uint16_t libraryVersion)
    : m_folder(std::move(folder)), m_fs(fs), m_version(libraryVersion)
{
}

DayFileWriter::~DayFileWriter()
{
    closeFd();
}

std::string DayFileWriter::tempPath() const
{
    return Join(m_folder, kTempDayFileName);
}

void DayFileWriter::closeFd()
{
    if (m_fd >= 0)
        m_fs.close(m_fd);
    m_fd = -1;
}

bool DayFileWriter::writeAll(const uint8_t *data, size_t n, off_t offset)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = m_fs.pwrite(m_fd, data + done, n - done, offset + off_t(done));
        if (r == -EINTR)
            continue;
        if (r <= 0) {
            m_lastError = r < 0 ? int(-r) : EIO;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

TempOpen DayFileWriter::open(const DayDate &today)
{
    closeFd();
    bool created = false;
    const int fd = m_fs.openOrCreate(tempPath(), created);
    if (fd < 0) {
        m_lastError = -fd;
        return TempOpen::Failed;
    }
    m_fd = fd;
    if (!created) {
        const off_t size = m_fs.size(m_fd);
        m_size = size < 0 ? 0 : size;
        m_date = {};
        return TempOpen::Leftover;
    }
    uint8_t head[kFileHeaderSize];
    EncodeHeader(today, m_version, head);
    if (!writeAll(head, sizeof head, 0)) {
        closeFd();
        m_fs.remove(tempPath());
        return TempOpen::Failed;
    }
    m_date = today;
    m_size = kFileHeaderSize;
    return TempOpen::Created;
}

bool DayFileWriter::append(const DayRecord &record)
{
    if (m_fd < 0)
        return false;
    uint8_t bytes[kRecordSize];
    EncodeRecord(record, bytes);
    if (writeAll(bytes, sizeof bytes, m_size)) {
        m_size += kRecordSize;
        return true;
    }
    // A part of the record may have reached the disk; readers would skip it
    // anyway, but the file should hold whole records only.
    m_fs.ftruncate(m_fd, m_size);
    return false;
}

FilingResult DayFileWriter::file(std::string *finalName)
{
    if (m_fd < 0)
        return FilingResult::Damaged;
    uint8_t head[kFileHeaderSize] = {};
    const ssize_t got = m_fs.pread(m_fd, head, sizeof head, 0);
    // The letters and the version, as far as the file reaches: a header the
    // crash cut short is no damaged one.
    const uint8_t sign[8] = {'D', 'B', 0, 0, 0, 0, uint8_t(m_version >> 8), uint8_t(m_version)};
    bool valid = got >= 0;
    for (ssize_t i : {0, 1, 6, 7})
        valid = valid && (i >= got || head[i] == sign[i]);
    if (!valid || got < kDateEnd) {
        closeFd();
        m_fs.remove(tempPath());
        return valid ? FilingResult::Discarded : FilingResult::Damaged;
    }
    const DayDate date{head[10] << 8 | head[11], head[12] << 8 | head[13], head[14] << 8 | head[15]};

    // A file left by a crash may end in part of a record.
    const off_t size = m_fs.size(m_fd);
    const off_t recordSize = 8 + (head[16] | head[17] << 8) + (head[20] | head[21] << 8);
    if (size > kFileHeaderSize) {
        const off_t whole = kFileHeaderSize + (size - kFileHeaderSize) / recordSize * recordSize;
        if (whole != size)
            m_fs.ftruncate(m_fd, whole);
    }
    // Best effort: the records are already in the system's hands, and a
    // failed flush must not cost the user the file.
    m_fs.fsync(m_fd);
    closeFd();

    for (int n = 0; n <= kMaxDayFileNumber; ++n) {
        const std::string name = DayFileName(date, n);
        const std::string path = Join(m_folder, name);
        if (m_fs.exists(path))
            continue;
        const int r = m_fs.renameNoReplace(tempPath(), path);
        if (r == -EEXIST)
            continue;
        if (r != 0)
            return FilingResult::RenameFailed;
        if (finalName)
            *finalName = name;
        return FilingResult::Filed;
    }
    return FilingResult::NoFreeName;
}
