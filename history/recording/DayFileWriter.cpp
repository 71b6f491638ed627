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
    : folder_(std::move(folder)), fs_(fs), version_(libraryVersion)
{
}

DayFileWriter::~DayFileWriter()
{
    closeFd();
}

std::string DayFileWriter::tempPath() const
{
    return Join(folder_, kTempDayFileName);
}

void DayFileWriter::closeFd()
{
    if (fd_ >= 0)
        fs_.close(fd_);
    fd_ = -1;
}

bool DayFileWriter::writeAll(const uint8_t *data, size_t n, off_t offset)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = fs_.pwrite(fd_, data + done, n - done, offset + off_t(done));
        if (r == -EINTR)
            continue;
        if (r <= 0) {
            lastError_ = r < 0 ? int(-r) : EIO;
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
    const int fd = fs_.openOrCreate(tempPath(), created);
    if (fd < 0) {
        lastError_ = -fd;
        return TempOpen::Failed;
    }
    fd_ = fd;
    if (!created) {
        const off_t size = fs_.size(fd_);
        size_ = size < 0 ? 0 : size;
        date_ = {};
        return TempOpen::Leftover;
    }
    uint8_t head[kFileHeaderSize];
    EncodeHeader(today, version_, head);
    if (!writeAll(head, sizeof head, 0)) {
        closeFd();
        fs_.remove(tempPath());
        return TempOpen::Failed;
    }
    date_ = today;
    size_ = kFileHeaderSize;
    return TempOpen::Created;
}

bool DayFileWriter::append(const DayRecord &record)
{
    if (fd_ < 0)
        return false;
    uint8_t bytes[kRecordSize];
    EncodeRecord(record, bytes);
    if (writeAll(bytes, sizeof bytes, size_)) {
        size_ += kRecordSize;
        return true;
    }
    // A part of the record may have reached the disk; readers would skip it
    // anyway, but the file should hold whole records only.
    fs_.ftruncate(fd_, size_);
    return false;
}

FilingResult DayFileWriter::file(std::string *finalName)
{
    if (fd_ < 0)
        return FilingResult::Damaged;
    uint8_t head[kFileHeaderSize] = {};
    const ssize_t got = fs_.pread(fd_, head, sizeof head, 0);
    // The letters and the version, as far as the file reaches: a header the
    // crash cut short is no damaged one.
    const uint8_t sign[8] = {'D', 'B', 0, 0, 0, 0, uint8_t(version_ >> 8), uint8_t(version_)};
    bool valid = got >= 0;
    for (ssize_t i : {0, 1, 6, 7})
        valid = valid && (i >= got || head[i] == sign[i]);
    if (!valid || got < kDateEnd) {
        closeFd();
        fs_.remove(tempPath());
        return valid ? FilingResult::Discarded : FilingResult::Damaged;
    }
    const DayDate date{head[10] << 8 | head[11], head[12] << 8 | head[13], head[14] << 8 | head[15]};

    // A file left by a crash may end in part of a record.
    const off_t size = fs_.size(fd_);
    const off_t recordSize = 8 + (head[16] | head[17] << 8) + (head[20] | head[21] << 8);
    if (size > kFileHeaderSize) {
        const off_t whole = kFileHeaderSize + (size - kFileHeaderSize) / recordSize * recordSize;
        if (whole != size)
            fs_.ftruncate(fd_, whole);
    }
    // Best effort: the records are already in the system's hands, and a
    // failed flush must not cost the user the file.
    fs_.fsync(fd_);
    closeFd();

    for (int n = 0; n <= kMaxDayFileNumber; ++n) {
        const std::string name = DayFileName(date, n);
        const std::string path = Join(folder_, name);
        if (fs_.exists(path))
            continue;
        const int r = fs_.renameNoReplace(tempPath(), path);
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
