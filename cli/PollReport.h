// What `orni415ctl poll` prints: one JSON object, or a table for people.
#pragma once

#include "MonitorState.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct PollResult {
    int firmware = 0;
    std::array<int32_t, kMeasureCount> snapshot{};
    std::array<std::string, kMeasureCount> measureTexts;  // what the panel shows for each row
    AlarmListCopy alarms;               // mask and rows, newest first
    std::map<int, std::string> texts;   // control number -> its last text
    bool connected = false;             // the last pass read the relay: the values are live
    // Milliseconds since each block of kPollBlocks was last read; none: not read in this connection.
    std::array<std::optional<int64_t>, kPollBlocks.size()> blockAgeMs{};
};

// The poll result of a monitored relay as it stands now.
PollResult CollectPollResult(const MonitorState &state, const std::map<int, std::string> &texts, bool lastPassRead);

// A JSON string literal. UTF-8 passes through; control characters, quotes
// and backslashes are escaped; a byte that is not valid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view utf8);

// {"firmware":31,"snapshot":[...49...],"alarmMask":0,"alarms":[{"n":..,"code":..,"name":..,"value":..}],
//  "connected":true,"blocks":[{"first":100,"count":10,"ageMs":12},...],"texts":{"1061":"12.50 А",...}}
std::string PollJson(const PollResult &r);

// The readable form: firmware, the 49 measurements as the panel shows them, the alarm list.
std::string PollTable(const PollResult &r);
