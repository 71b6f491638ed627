// The day file: a 48-byte header followed by 208-byte records, one per
// recording interval. The recorder writes it, the viewer and the export read
// it back (DayFileReader.h).
//
//     uint8_t head[kFileHeaderSize];
//     EncodeHeader({5, 3, 2024}, RunningLibraryVersion(), head);
//     DayFileName({5, 3, 2024});      // "05032024.db"
//     DayFileName({5, 3, 2024}, 2);   // "05032024p2.db"
//
// Byte order matters to other readers of these files: header fields and the
// record's time and alarm mask are big-endian, the two size fields of the
// header and the 49 values are little-endian.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kMeasureCount = 49;
inline constexpr int kFileHeaderSize = 48;
inline constexpr int kAlarmFieldSize = 4;
inline constexpr int kValueBlockSize = kMeasureCount * 4;                 // 196
inline constexpr int kRecordSize = 8 + kAlarmFieldSize + kValueBlockSize; // 208

// The file of the day being recorded, in the recording folder.
inline constexpr char kTempDayFileName[] = "~$V.db";
// Numbered names "DDMMYYYYpN.db" run from 1 to this.
inline constexpr int kMaxDayFileNumber = 65534;
// The most records one day file can hold: one a second, the interval's
// least, over the longest local day (25 hours, when the clocks go back).
inline constexpr uint64_t kMaxDayRecords = 25 * 3600;

struct DayRecord {
    uint8_t linkState = 0; // 1 while a device was connected
    uint16_t hour = 0, minute = 0, second = 0;
    uint32_t alarmMask = 0;
    int32_t values[kMeasureCount] = {};
};

struct DayDate {
    int day = 0, month = 0, year = 0;
    friend bool operator==(const DayDate &, const DayDate &) = default;
};

// "%.2d%.2d%.4d.db" (day, month, year); with number > 0, "%.2d%.2d%.4dp%d.db".
std::string DayFileName(const DayDate &date, int number = 0);

// Header with the date and the library version; the rest is fixed.
void EncodeHeader(const DayDate &date, uint16_t libraryVersion, uint8_t out[kFileHeaderSize]);
void EncodeRecord(const DayRecord &record, uint8_t out[kRecordSize]);

// Decodes one record of `recordSize` bytes laid out with the given field sizes
// (taken from a file header); at most 4 alarm bytes and 196 value bytes count,
// missing ones are 0.
DayRecord DecodeRecord(const uint8_t *bytes, uint32_t alarmSize, uint32_t valueSize);

// The version stamped into files and required of files read: dll_nVerDll.
uint16_t RunningLibraryVersion();
