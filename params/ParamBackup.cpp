#include "ParamBackup.h"

#include "CFormat.h"
#include "ParamTexts.h"
#include "ProfileFile.h"
#include "SaveTarget.h"
#include "SystemErrorText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <ctime>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "backup_";
constexpr char kAddressMark[] = "_addr";
// Serial numbers tried for backups taken within one second.
constexpr int kMaxSerial = 1000;

bool WriteWhole(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool AllDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

BackupTime LocalBackupTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string BackupFileName(const BackupTime &t, int32_t address, int serial)
{
    std::string name = CFormat("%s%.4d%.2d%.2d_%.2d%.2d%.2d%s%d", kPrefix, t.year, t.month, t.day, t.hour, t.minute,
                               t.second, kAddressMark, address);
    if (serial > 1)
        name += CFormat("_%d", serial);
    return name + "." + ParamTexts::kFileExtension;
}

bool BackupKey::operator<(const BackupKey &o) const
{
    if (stamp != o.stamp)
        return stamp < o.stamp;
    if (serial != o.serial)
        return serial < o.serial;
    return address < o.address;
}

std::optional<BackupKey> ParseBackupFileName(const std::string &name)
{
    const std::string ext = std::string(".") + ParamTexts::kFileExtension;
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0 ||
        name.rfind(kPrefix, 0) != 0)
        return std::nullopt;
    // "20260131_140509_addr7[_2]"
    const std::string body = name.substr(std::strlen(kPrefix), name.size() - std::strlen(kPrefix) - ext.size());
    if (body.size() < 15 || body[8] != '_' || !AllDigits(body.substr(0, 8)) || !AllDigits(body.substr(9, 6)))
        return std::nullopt;
    std::string rest = body.substr(15);
    if (rest.rfind(kAddressMark, 0) != 0)
        return std::nullopt;
    rest = rest.substr(std::strlen(kAddressMark));
    BackupKey key;
    key.stamp = body.substr(0, 15);
    const size_t underscore = rest.find('_');
    const std::string address = rest.substr(0, underscore);
    if (!AllDigits(address) || address.size() > 3)
        return std::nullopt;
    key.address = int32_t(std::stoi(address));
    if (underscore != std::string::npos) {
        const std::string serial = rest.substr(underscore + 1);
        if (!AllDigits(serial) || serial.size() > 4)
            return std::nullopt;
        key.serial = std::stoi(serial);
    }
    return key;
}

std::vector<fs::path> ListParamBackups(const fs::path &folder)
{
    std::vector<std::pair<BackupKey, fs::path>> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::regular)
            continue;
        if (const auto key = ParseBackupFileName(it->path().filename().string()))
            found.emplace_back(*key, it->path());
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return b.first < a.first; });
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto &f : found)
        out.push_back(std::move(f.second));
    return out;
}

void PruneParamBackups(const fs::path &folder, int keep, const fs::path &justMade)
{
    // By the files' own times, not the dates in their names: a name dated
    // ahead (a clock once set wrong, files copied in) must not push out the
    // backup just taken. That one is kept whatever, and counts as the newest.
    struct Found {
        fs::file_time_type time;
        BackupKey key;
        fs::path path;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() != fs::file_type::regular)
            continue;
        if (!justMade.empty() && it->path().filename() == justMade.filename())
            continue;
        const auto key = ParseBackupFileName(it->path().filename().string());
        const fs::file_time_type time = it->last_write_time(sec);
        if (key && !sec)
            found.push_back({time, *key, it->path()});
    }
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) {
        if (a.time != b.time)
            return b.time < a.time;
        return b.key < a.key;
    });
    const size_t kept = size_t(std::max(keep, 0)) - (justMade.empty() || keep <= 0 ? 0 : 1);
    for (size_t i = kept; i < found.size(); ++i) {
        std::error_code rec;
        fs::remove(found[i].path, rec);
    }
}

std::string ParamValuesFileText(const ParamValues &values)
{
    ProfileFile file;
    for (const auto &[reg, value] : values)
        file.setString(ParamTexts::kFileSection, CFormat("%d", reg), CFormat("%d", value));
    return file.text();
}

ParamBackupResult SaveParamBackup(const fs::path &folder, const ParamValues &values, const BackupTime &t,
                                  int32_t address, int keep)
{
    ParamBackupResult result;
    result.path = folder / BackupFileName(t, address);
    if (values.empty()) {
        result.error = "Значения параметров еще не прочитаны из устройства";
        return result;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        result.error = SystemErrorText(ec.value());
        return result;
    }
    // The name is taken by creating the file exclusively, so two writers in
    // the same second each get a file of their own, and nothing that exists
    // (a file, a link) is ever written through.
    const std::string text = ParamValuesFileText(values);
    for (int serial = 1;; ++serial) {
        result.path = folder / BackupFileName(t, address, serial);
        if (const std::string refused = SaveRefusal(result.path.string()); !refused.empty()) {
            result.error = refused;
            return result;
        }
        const int fd = ::open(result.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST && serial < kMaxSerial)
            continue;
        if (fd < 0) {
            result.error = SystemErrorText(errno);
            return result;
        }
        const bool written = WriteWhole(fd, text) && ::fsync(fd) == 0;
        const int writeErrno = errno;
        if (::close(fd) != 0 || !written) {
            result.error = SystemErrorText(written ? errno : writeErrno);
            ::unlink(result.path.c_str());
            return result;
        }
        break;
    }
    result.ok = true;
    PruneParamBackups(folder, keep, result.path);
    return result;
}

MessageBoxRequest BackupFailedBox(const ParamBackupResult &result)
{
    const std::string text = "Невозможно сохранить резервную копию параметров в файл \"" + result.path.string() +
                             "\": " + result.error + ".\r\nПродолжить запись без резервной копии?";
    return {.text = text,
            .caption = ParamTexts::kAttentionCaption,
            .icon = MsgIcon::Warning,
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::No,
            .topmost = true};
}
