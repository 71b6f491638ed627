#include "RecordFormat.h"

#include <ORNI415DLL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void PutBe16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void PutBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void PutLe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint16_t GetBe16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint32_t GetLe32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::string DayFileName(const DayDate &date, int number)
{
    char buf[64];
    if (number > 0)
        std::snprintf(buf, sizeof buf, "%.2d%.2d%.4dp%d.db", date.day, date.month, date.year, number);
    else
        std::snprintf(buf, sizeof buf, "%.2d%.2d%.4d.db", date.day, date.month, date.year);
    return buf;
}

void EncodeHeader(const DayDate &date, uint16_t libraryVersion, uint8_t out[kFileHeaderSize])
{
    std::memset(out, 0, kFileHeaderSize);
    out[0] = 'D';
    out[1] = 'B';
    PutBe16(out + 6, libraryVersion);
    PutBe16(out + 10, uint16_t(date.day));
    PutBe16(out + 12, uint16_t(date.month));
    PutBe16(out + 14, uint16_t(date.year));
    PutLe32(out + 16, kAlarmFieldSize);
    PutLe32(out + 20, kValueBlockSize);
}

void EncodeRecord(const DayRecord &record, uint8_t out[kRecordSize])
{
    out[0] = 0;
    out[1] = record.linkState;
    PutBe16(out + 2, record.hour);
    PutBe16(out + 4, record.minute);
    PutBe16(out + 6, record.second);
    PutBe32(out + 8, record.alarmMask);
    for (int i = 0; i < kMeasureCount; ++i)
        PutLe32(out + 12 + 4 * i, uint32_t(record.values[i]));
}

DayRecord DecodeRecord(const uint8_t *bytes, uint32_t alarmSize, uint32_t valueSize)
{
    DayRecord r;
    r.linkState = bytes[1];
    r.hour = GetBe16(bytes + 2);
    r.minute = GetBe16(bytes + 4);
    r.second = GetBe16(bytes + 6);
    // A narrower alarm field holds the high-order bytes, as a big-endian
    // number cut short would.
    const uint32_t nAlarm = std::min<uint32_t>(alarmSize, kAlarmFieldSize);
    for (uint32_t i = 0; i < nAlarm; ++i)
        r.alarmMask |= uint32_t(bytes[8 + i]) << (24 - 8 * i);
    const uint8_t *values = bytes + 8 + alarmSize;
    const uint32_t nValueBytes = std::min<uint32_t>(valueSize, kValueBlockSize);
    uint8_t block[kValueBlockSize] = {};
    std::memcpy(block, values, nValueBytes);
    for (int i = 0; i < kMeasureCount; ++i)
        r.values[i] = int32_t(GetLe32(block + 4 * i));
    return r;
}

uint16_t RunningLibraryVersion()
{
    return uint16_t(dll_nVerDll);
}
