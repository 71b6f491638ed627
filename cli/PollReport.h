// What `orni415ctl poll` prints: one JSON object, or a table for people.
#pragma once

#include "FrameLog.h"
#include "JsonText.h"
#include "MonitorState.h"
#include "PollSchedule.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct PollResult {
    std::string time; // ISO-8601 local time with offset, when it was taken
    int address = 0;  // the relay's Modbus address
    int firmware = 0;
    std::array<int32_t, kMeasureCount> snapshot{};
    std::array<std::string, kMeasureCount> measureTexts; // what the panel shows for each row
    AlarmListCopy alarms;                                // mask and rows, newest first
    std::map<int, std::string> texts;                    // control number -> its last text
    bool connected = false;                              // the last pass read the relay: the values are live
    // Milliseconds since each block of kPollBlocks was last read; none: not read in this connection.
    std::array<std::optional<int64_t>, kPollBlocks.size()> blockAgeMs{};
    LinkStatistics link; // the frame log's statistics
    int ioTimeoutMs = 0;
};

// The poll result of a monitored relay as it stands now.
PollResult CollectPollResult(const MonitorState &state, const std::map<int, std::string> &texts, bool lastPassRead);

// One line: {"firmware":31,"snapshot":[...49...],"alarmMask":0,
//  "alarms":[{"n":..,"code":..,"name":..,"value":..}],"time":"...","address":1,"connected":true,
//  "blocks":[{"first":100,"count":10,"ageMs":12},...],
//  "measures":[{"index":0,"name":"...","code":"iF1","unit":"А","value":12.5,"text":"12.50 А"},...],
//  "texts":{"1061":"12.50 А",...},"link":{...LinkJson...}}
// A measure's value is the number its text shows, null where the text is a word ("Нет").
std::string PollJson(const PollResult &r);

// The link statistics: counts as integers, times in milliseconds (null
// without a sample):
// {"timeoutMs":300,"suggestedTimeoutMs":60,"reconnects":0,"outages":0,"echo":false,
//  "sinceConnect":{"durationMs":..,"requests":..,"replies":..,"timeouts":..,"crcErrors":..,
//                  "exceptions":{"02":..},"foreign":..,"short":..,"echoes":..,"otherErrors":..,
//                  "rttMedianMs":..,"rttP99Ms":..,"rttMaxMs":..},
//  "lastMinute":{...the same without durationMs...}}
std::string LinkJson(const LinkStatistics &st, int ioTimeoutMs);

// The readable form: firmware, the 49 measurements as the panel shows them, the alarm list.
std::string PollTable(const PollResult &r);
