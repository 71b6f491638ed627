#include "DayComtrade.h"

#include "MeasureScale.h"

#include <ctime>
#include <limits>

TripRecord DayRecordsToTripRecord(const DayDate &date, std::span<const DayRecord> records, int address)
{
    TripRecord rec;
    rec.address = address;
    rec.stateKnown = false;
    rec.channels = DayFileTripChannels();
    rec.samples.reserve(records.size());
    for (const DayRecord &r : records) {
        std::tm tm{};
        tm.tm_year = date.year - 1900;
        tm.tm_mon = date.month - 1;
        tm.tm_mday = date.day;
        tm.tm_hour = r.hour;
        tm.tm_min = r.minute;
        tm.tm_sec = r.second;
        tm.tm_isdst = -1;
        TripSample s;
        s.wallMs = int64_t(std::mktime(&tm)) * 1000;
        // The hour the clocks go back comes twice: the second pass keeps its order.
        if (!rec.samples.empty() && s.wallMs <= rec.samples.back().wallMs)
            s.wallMs = rec.samples.back().wallMs + 1000;
        for (int i = 0; i < kMeasureCount; ++i)
            s.values[size_t(i)] = r.linkState ? float(MeasureCellValue(i, r.values[i]))
                                              : std::numeric_limits<float>::quiet_NaN();
        s.alarmMask = r.alarmMask;
        rec.samples.push_back(s);
    }
    if (!rec.samples.empty())
        rec.utcOffsetMinutes = UtcOffsetMinutesAt(rec.samples.front().wallMs);
    return rec;
}
