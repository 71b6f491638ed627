// The link statistics in words: rows of the frame monitor window's table
// (since connect, last minute), the time-out advice, the echo warning, and
// the same as plain text for orni415ctl and saved files.
//
//   for (const StatRow &r : LinkStatisticsRows(st)) show(r.name, r.sinceConnect, r.lastMinute);
//   show(TimeoutAdviceText(st, settings.nIOTimeout));
#pragma once

#include "FrameLog.h"

#include <string>
#include <vector>

struct StatRow {
    std::string name;
    std::string sinceConnect;
    std::string lastMinute; // "" where the row counts only since connect
};

std::vector<StatRow> LinkStatisticsRows(const LinkStatistics &st);
// "Время ожидания ответа: 500 мс; предлагается 60 мс (3 × 99-й процентиль)".
std::string TimeoutAdviceText(const LinkStatistics &st, int ioTimeoutMs);
// The plain words about an echoing RS-485 adapter, when echoes were seen; else "".
std::string EchoWarningText(const LinkStatistics &st);
// "С подключения (00:12:34)".
std::string SinceConnectTitle(const LinkStatistics &st);
// Everything above as lines of text, each ending in a line break.
std::string LinkStatisticsText(const LinkStatistics &st, int ioTimeoutMs);
