#include "ParamBackup.h"

#include "CFormat.h"
#include "ParamTexts.h"
#include "ProfileFile.h"
#include "SystemErrorText.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "backup_";
constexpr char kAddressMark[] = "_addr";
// Serial numbers tried for backups taken within one second.
constexpr int kMaxSerial = 1000;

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

void PruneParamBackups(const fs::path &folder, int keep)
{
    const std::vector<fs::path> backups = ListParamBackups(folder);
    for (size_t i = size_t(std::max(keep, 0)); i < backups.size(); ++i) {
        std::error_code ec;
        fs::remove(backups[i], ec);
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
    for (int serial = 2; fs::exists(fs::symlink_status(result.path, ec)) && serial <= kMaxSerial; ++serial)
        result.path = folder / BackupFileName(t, address, serial);

    std::string why;
    if (!ProfileFile::FromText(ParamValuesFileText(values)).save(result.path, &why)) {
        result.error = why;
        return result;
    }
    result.ok = true;
    PruneParamBackups(folder, keep);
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
