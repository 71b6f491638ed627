// A day file of any content: the reader must answer with a status and, for a
// readable file, exactly the whole records it holds.
#include "DayFileReader.h"
#include "FuzzInput.h"
#include "history/viewer/ViewerData.h"

namespace {

bool SameRecord(const DayRecord &a, const DayRecord &b)
{
    if (a.linkState != b.linkState || a.hour != b.hour || a.minute != b.minute || a.second != b.second ||
        a.alarmMask != b.alarmMask)
        return false;
    for (int i = 0; i < kMeasureCount; ++i)
        if (a.values[i] != b.values[i])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemFile file;
    const std::string &path = file.write(data, size);
    // The file's own version, so that its records are read at all.
    const uint16_t version = size >= 8 ? uint16_t(data[6] << 8 | data[7]) : 0;

    const DayFile all = ReadDayFile(path, SIZE_MAX, version);
    if (all.status != DayFileStatus::Ok) {
        FUZZ_CHECK(all.records.empty());
        return 0;
    }
    FUZZ_CHECK(size >= size_t(kFileHeaderSize));
    FUZZ_CHECK(all.recordSize >= 8);
    FUZZ_CHECK(all.recordCount <= kMaxDayRecords);
    FUZZ_CHECK(all.recordCount == (size - kFileHeaderSize) / all.recordSize);
    FUZZ_CHECK(all.records.size() == all.recordCount);

    // The file list reads only the first record; it must be the same one.
    const DayFile head = ReadDayFile(path, 1, version);
    FUZZ_CHECK(head.status == DayFileStatus::Ok);
    FUZZ_CHECK(head.records.size() == (all.recordCount > 0 ? 1u : 0u));
    if (!head.records.empty())
        FUZZ_CHECK(SameRecord(head.records[0], all.records[0]));

    // What the history window makes of the records: the channel rows come
    // from the window's choice, here from the date bytes.
    std::array<int, kViewerChannels> rows{};
    for (int i = 0; i < kViewerChannels; ++i)
        rows[size_t(i)] = size > size_t(10 + i) ? data[10 + i] % (kMeasureCount + 1) - 1 : kNoRow;
    const ChannelRanges ranges = ComputeChannelRanges(all.records, rows);
    for (int i = 0; i < kViewerChannels; ++i) {
        FUZZ_CHECK(ranges.ownLargest[size_t(i)] >= 0 && ranges.smallest[size_t(i)] <= 0);
        MaxText(rows[size_t(i)], ranges.largest[size_t(i)]);
        ChannelDivisor(rows[size_t(i)]);
    }
    for (const AlarmAppearance &a : BuildAlarmHistory(all.records)) {
        FUZZ_CHECK(a.alarm >= 0 && a.alarm < 32);
        TimeOfDayText(a.hour, a.minute, a.second);
    }
    DayDateText(all.date);

    const DayFile foreign = ReadDayFile(path, SIZE_MAX, uint16_t(version ^ 1));
    FUZZ_CHECK(foreign.status == DayFileStatus::ForeignVersion && foreign.records.empty());
    return 0;
}
