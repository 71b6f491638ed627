// What the history window computes from a loaded day, apart from any widget:
// the value a channel shows, the channel groups and their shared scale, the
// alarm history, and the texts of the lists. Plain C++ so that it is tested
// without a screen.
//
//     std::array<int, 5> rows = {0, 1, -1, 28, -1};     // -1: "Нет"
//     ChannelRanges r = ComputeChannelRanges(day.records, rows);
//     r.ownLargest[0];   // for the "Макс:" edit
//     r.largest[0];      // the chart's upper scale end, shared within a group
#pragma once

#include "history/recording/RecordFormat.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int kViewerChannels = 5;
// A channel showing nothing ("Нет").
inline constexpr int kNoRow = -1;

// Row r's value in a record as the chart and the maxima use it: the timer
// rows 29, 30 and 31 hold large numbers while their timer is not running,
// which count as 0.
int32_t ChannelValue(int row, int32_t raw);

// Index of the group of channels that share one scale (phase currents,
// average currents, ...), or -1 for a row of no group.
int ChannelGroup(int row);

struct ChannelRanges {
    std::array<int32_t, kViewerChannels> ownLargest{}; // each channel's own greatest value (>= 0)
    std::array<int32_t, kViewerChannels> largest{};    // upper scale end, shared within a group
    std::array<int32_t, kViewerChannels> smallest{};   // least value (<= 0)
};

// Ranges of the five channels over a day; a channel of row kNoRow gets 0 and 0.
ChannelRanges ComputeChannelRanges(std::span<const DayRecord> records, const std::array<int, kViewerChannels> &rows);

// Divisor of a row's values as the history window, its chart and the export
// show them (1 for kNoRow).
int ChannelDivisor(int row);

// The "Макс:" text: the largest value in the row's unit, in single
// precision, general notation with at most six significant digits; "0" for
// kNoRow. Always with a point.
std::string MaxText(int row, int32_t largest);

// One row of the alarm history: alarm `alarm` (bit of the mask) appeared in
// the record at that time.
struct AlarmAppearance {
    int alarm = 0;
    uint16_t hour = 0, minute = 0, second = 0;
};

// The moments alarms appeared, in record order; an alarm that stays active
// over several records gives one row.
std::vector<AlarmAppearance> BuildAlarmHistory(std::span<const DayRecord> records);

// A channel list's item for a measurement: its name, mnemonic and unit, each
// followed by ", " when there is a next one; empty parts are left out, so the
// heating row reads "Нагрев, %", not "Нагрев, , %".
std::string ChannelItemText(const std::string &name, const std::string &code, const std::string &unit);

// "%.2d:%.2d:%.2d".
std::string TimeOfDayText(int hour, int minute, int second);
// "%.2d.%.2d.%.4d" (day, month, year).
std::string DayDateText(const DayDate &date);

// Reads an alarm history time "%d:%d:%d"; false unless three numbers were
// read with hour 0..23 and minute and second 0..59.
bool ParseHistoryTime(const std::string &text, int &hour, int &minute, int &second);

// Seconds of the day of a record.
inline int32_t RecordSeconds(const DayRecord &r)
{
    return int32_t(r.hour) * 3600 + int32_t(r.minute) * 60 + int32_t(r.second);
}
