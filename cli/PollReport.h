// What `orni415ctl poll` prints: one JSON object, or a table for people.
#pragma once

#include "FrameLog.h"
#include "MonitorState.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct PollResult {
    int firmware = 0;
    std::array<int32_t, kMeasureCount> snapshot{};
    AlarmListCopy alarms;               // mask and rows, newest first
    std::map<int, std::string> texts;   // control number -> its last text
    LinkStatistics link;                // the frame log's statistics
    int ioTimeoutMs = 0;
};

// A JSON string literal. UTF-8 passes through; control characters, quotes
// and backslashes are escaped; a byte that is not valid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view utf8);

// {"firmware":31,"snapshot":[...49...],"alarmMask":0,"alarms":[{"n":..,"code":..,"name":..,"value":..}],
//  "texts":{"1061":"12.50 А",...},"link":{...LinkJson...}}
std::string PollJson(const PollResult &r);

// The link statistics: counts as integers, times in milliseconds (null
// without a sample):
// {"timeoutMs":300,"suggestedTimeoutMs":60,"reconnects":0,"outages":0,"echo":false,
//  "sinceConnect":{"durationMs":..,"requests":..,"replies":..,"timeouts":..,"crcErrors":..,
//                  "exceptions":{"02":..},"foreign":..,"short":..,"echoes":..,"otherErrors":..,
//                  "rttMedianMs":..,"rttP99Ms":..,"rttMaxMs":..},
//  "lastMinute":{...the same without durationMs...}}
std::string LinkJson(const LinkStatistics &st, int ioTimeoutMs);

// The readable form: firmware, the 49 values in their units, the alarm list.
std::string PollTable(const PollResult &r);
