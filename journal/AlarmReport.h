// The HTML report of the alarm journal: the embedded Windows-1251 template
// with its eight-byte field markers replaced by the field texts.
#pragma once

#include "AlarmJournal.h"

#include <functional>
#include <string>
#include <string_view>

struct ReportDateTime {
    unsigned year, month, day, hour, minute, second;
};

// Local time now.
ReportDateTime LocalReportTime();

// The template bytes as carried by the program.
std::string_view AlarmReportTemplate();

// The report bytes. The clock is asked when the date and the time fields are
// written. Rows are numbered from 1 over the entries that have a code.
std::string BuildAlarmReport(const AlarmJournal &journal, uint32_t deviceAddress,
                             const std::function<ReportDateTime()> &clock);
