// One record of a day file as the recorder writes it and the viewer and the
// export read it back.
#pragma once

#include <cstdint>

inline constexpr int kMeasureCount = 49;
inline constexpr int kFileHeaderSize = 48;
inline constexpr int kRecordSize = 208;

struct DayRecord {
    uint8_t linkState = 0;     // 1 while a device was connected
    uint16_t hour = 0, minute = 0, second = 0;
    uint32_t alarmMask = 0;
    int32_t values[kMeasureCount] = {};
};

// Day file name for a date: "%.2d%.2d%.4d.db" (day, month, year).
