// A part of a recording day as a COMTRADE record: one sample per day-file
// record, at the record's local time, the values at the day file's resolution,
// no values while the relay was not connected. Day files keep the alarm word
// but not the state word, so the relay and remote-control channels are left out.
//
//     TripRecord rec = DayRecordsToTripRecord(day.date, RecordsInRange(day.records, range), address);
//     ComtradeFiles f = BuildComtrade(rec, ComtradeFormat::Ascii);
#pragma once

#include "TripRecord.h"

#include <span>

TripRecord DayRecordsToTripRecord(const DayDate &date, std::span<const DayRecord> records, int address);
