// The files of one capture, written as a set: every file goes to a hidden
// temporary name first, is flushed to the disk, and only then is renamed; the
// .cfg comes last, so a set whose .cfg is there is whole. A set that cannot be
// written whole (a full disk) leaves nothing behind and says why.
//
//     TripFileSet set{"20260305_100002_123_addr1", {{".cfg", cfg}, {".dat", dat}}};
//     TripWriteResult r = WriteTripFileSet("/…/orni_db/trips", set);
//     if (!r.ok) log(r.message);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The folder of captures inside a recording folder.
inline constexpr char kTripFolderName[] = "trips";

struct TripFileSet {
    std::string baseName;                                   // without extension
    std::vector<std::pair<std::string, std::string>> files; // extension (".dat"), contents; ".cfg" is renamed last
};

struct TripWriteResult {
    bool ok = false;
    std::string cfgPath; // the set's .cfg once written
    int error = 0;       // errno of the failure
    std::string message; // Russian, naming the file and the cause
};

// Makes the folder (mode 0700) when missing; files get mode 0600.
TripWriteResult WriteTripFileSet(const std::string &folder, const TripFileSet &set);

// "20260305_100002_123_addr1": the local time of `wallMs` and the address.
std::string TripBaseName(int64_t wallMs, int address);

struct TripListEntry {
    std::string cfgPath;
    std::string baseName;
    std::string station;    // the .cfg's first field
    int address = 0;        // from the name
    int64_t triggerMs = 0;  // from the name (local time)
    uint64_t samples = 0;   // from the .cfg
    double seconds = 0;     // from the first to the last sample (the .dat's time stamps)
    std::string format;     // "BINARY" or "ASCII"
    bool hasReport = false; // the .html is there
    std::string alarm;      // "Ai^ Максимальный ток фазы 12.50 А" from the .hdr, or empty
};

// The captures of a folder, newest first; a name that is not a capture's, a
// hidden temporary and a .cfg that cannot be read are passed over.
std::vector<TripListEntry> ListTrips(const std::string &folder);
