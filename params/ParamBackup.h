// Backups of the relay's parameters taken before a write: the values as last
// read, as a parameter file in the settings working folder, named by date,
// time and relay address; the newest ones are kept, older ones removed. Only
// files named as backups are ever removed.
//
//     ParamBackupResult b = SaveParamBackup(folder, device, LocalBackupTime(), settings.nDevAddr);
//     if (!b.ok) ask(BackupFailedBox(b));   // the file and why
#pragma once

#include "ParamValues.h"
#include "app/MessageKinds.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kParamBackupsKept = 50;

struct BackupTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The local time now.
BackupTime LocalBackupTime();

// "backup_20260131_140509_addr7.orni41507"; a second backup within the same
// second for the same relay gets "_2" before the extension, and so on. The
// file is created under its name exclusively (mode 0600: it holds the
// relay's access codes), so no two writers share a name.
std::string BackupFileName(const BackupTime &t, int32_t address, int serial = 1);

// The order of a backup's name among backups (date and time, then the
// serial), or nothing for a name that is not a backup's.
struct BackupKey {
    std::string stamp; // "20260131_140509"
    int32_t address = 0;
    int serial = 1;
    bool operator<(const BackupKey &o) const;
};
std::optional<BackupKey> ParseBackupFileName(const std::string &name);

// The backups in the folder, newest first.
std::vector<std::filesystem::path> ListParamBackups(const std::filesystem::path &folder);
// Removes all but the newest `keep` backups by their files' times (newest
// last written first); `justMade`, when given, is always kept and counts
// among them. Other files are left alone.
void PruneParamBackups(const std::filesystem::path &folder, int keep = kParamBackupsKept,
                       const std::filesystem::path &justMade = {});

// The parameter file text of the values: the section, then "register=value"
// in register order, CR LF line ends.
std::string ParamValuesFileText(const ParamValues &values);

struct ParamBackupResult {
    bool ok = false;
    std::filesystem::path path; // the file written, or the one that could not be
    std::string error;          // why not, when not ok
};

// Makes the folder when missing, writes the backup, then keeps the newest
// `keep`. Nothing known (no value read yet) writes nothing and is not ok.
ParamBackupResult SaveParamBackup(const std::filesystem::path &folder, const ParamValues &values, const BackupTime &t,
                                  int32_t address, int keep = kParamBackupsKept);

// A backup that could not be written: "Продолжить запись без резервной копии?", Yes / No (default).
MessageBoxRequest BackupFailedBox(const ParamBackupResult &result);
