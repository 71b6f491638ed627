// Reading a day file back: its date, version and records, or why it cannot
// be used.
//
//     DayFile f = ReadDayFile(folder + "/05032024.db");
//     if (f.status == DayFileStatus::Ok)
//         for (const DayRecord &r : f.records) ...
//     DayFile head = ReadDayFile(path, 1);   // the file list needs only the first record
//
// The record size is taken from the header (8 + alarm field + value block,
// low 16 bits of each size), so files with other field sizes still read;
// bytes after the last whole record are ignored. A file that holds more
// records than a day can have is damaged, whatever its header says: its
// size is known before a single record is read or a byte of memory taken.
#pragma once

#include "RecordFormat.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

enum class DayFileStatus {
    Ok,
    CannotOpen,     // missing or unreadable
    Damaged,        // shorter than a header, not starting with "DB", or more records than a day has
    ForeignVersion, // written by another library version
    OutOfMemory,    // the records could not be held in memory
};

struct DayFile {
    DayFileStatus status = DayFileStatus::CannotOpen;
    DayDate date;                   // from the header (valid for Ok and ForeignVersion)
    uint16_t version = 0;           // bytes 6-7 of the header
    uint32_t recordSize = 0;        // from the header
    uint64_t recordCount = 0;       // whole records in the file
    std::vector<DayRecord> records; // the first `maxRecords` of them, in file order
};

// The user's text for an allocation that failed.
inline constexpr char kOutOfMemoryText[] = "Недостаточно памяти";

DayFile ReadDayFile(const std::string &path, size_t maxRecords = std::numeric_limits<size_t>::max(),
                    uint16_t expectedVersion = RunningLibraryVersion());

// Lists the names of the "*.db" files of a folder in the order the folder
// returns them, without the temporary file of the day being recorded.
std::vector<std::string> ListDayFileNames(const std::string &folder);
