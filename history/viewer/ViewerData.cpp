#include "ViewerData.h"

#include "history/export/MeasureScale.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

int32_t ChannelValue(int row, int32_t raw)
{
    switch (row) {
    case 29: return raw > 600 ? 0 : raw;
    case 30: return raw > 900 ? 0 : raw;
    case 31: return raw >= 900 ? 0 : raw;
    default: return raw;
    }
}

int ChannelGroup(int row)
{
    // First row of each group of three, in the order the groups are merged.
    static constexpr int kGroupStarts[] = {0, 4, 7, 14, 17, 37, 40, 43, 46};
    for (int g = 0; g < int(std::size(kGroupStarts)); ++g)
        if (row >= kGroupStarts[g] && row < kGroupStarts[g] + 3)
            return g;
    return -1;
}

ChannelRanges ComputeChannelRanges(std::span<const DayRecord> records, const std::array<int, kViewerChannels> &rows)
{
    ChannelRanges r;
    for (int k = 0; k < kViewerChannels; ++k) {
        const int row = rows[size_t(k)];
        if (row < 0 || row >= kMeasureCount)
            continue;
        int32_t hi = 0, lo = 0;
        for (const DayRecord &rec : records) {
            const int32_t v = ChannelValue(row, rec.values[row]);
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        r.ownLargest[size_t(k)] = hi;
        r.smallest[size_t(k)] = lo;
    }
    r.largest = r.ownLargest;
    for (int g = 0; g < 9; ++g) {
        int32_t shared = 0;
        bool any = false;
        for (int k = 0; k < kViewerChannels; ++k)
            if (rows[size_t(k)] >= 0 && ChannelGroup(rows[size_t(k)]) == g) {
                shared = std::max(shared, r.ownLargest[size_t(k)]);
                any = true;
            }
        if (!any)
            continue;
        for (int k = 0; k < kViewerChannels; ++k)
            if (rows[size_t(k)] >= 0 && ChannelGroup(rows[size_t(k)]) == g)
                r.largest[size_t(k)] = shared;
    }
    return r;
}

int ChannelDivisor(int row)
{
    return row >= 0 && row < kMeasureCount ? MeasureDivisor(row) : 1;
}

std::string MaxText(int row, int32_t largest)
{
    if (row < 0 || row >= kMeasureCount)
        return "0";
    const float v = MeasureValue(row, largest);
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

std::vector<AlarmAppearance> BuildAlarmHistory(std::span<const DayRecord> records)
{
    std::vector<AlarmAppearance> rows;
    uint32_t previous = 0;
    for (const DayRecord &rec : records) {
        const uint32_t changed = previous ^ rec.alarmMask;
        if (changed == 0)
            continue;
        for (int bit = 0; bit < 32; ++bit) {
            const uint32_t m = uint32_t(1) << bit;
            if (!(changed & m))
                continue;
            if (rec.alarmMask & m) {
                rows.push_back({bit, rec.hour, rec.minute, rec.second});
                previous |= m;
            } else {
                previous &= ~m;
            }
        }
    }
    return rows;
}

std::string ChannelItemText(const std::string &name, const std::string &code, const std::string &unit)
{
    std::string item;
    for (const std::string *part : {&name, &code, &unit}) {
        if (part->empty())
            continue;
        if (!item.empty())
            item += ", ";
        item += *part;
    }
    return item;
}

std::string TimeOfDayText(int hour, int minute, int second)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", hour, minute, second);
    return buf;
}

std::string DayDateText(const DayDate &date)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2d.%.2d.%.4d", date.day, date.month, date.year);
    return buf;
}

bool ParseHistoryTime(const std::string &text, int &hour, int &minute, int &second)
{
    int h = 0, m = 0, s = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3)
        return false;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59)
        return false;
    hour = h;
    minute = m;
    second = s;
    return true;
}
