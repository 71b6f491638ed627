#include "RecordFormat.h"
#include "RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace rectest;

TEST(RecordFormat, HeaderMatchesHandBuiltBytes)
{
    // 5 March 2024, library version 31.
    const std::vector<uint8_t> expected = {0x44, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x05,
                                           0x00, 0x03, 0x07, 0xE8, 0x04, 0x00, 0x00, 0x00, 0xC4, 0x00, 0x00, 0x00,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
    ASSERT_EQ(expected.size(), size_t(kFileHeaderSize));
    EXPECT_EQ(Header({5, 3, 2024}, 31), expected);
}

TEST(RecordFormat, HeaderCarriesTheRunningLibraryVersion)
{
    EXPECT_EQ(RunningLibraryVersion(), 31);
    const auto h = Header({1, 1, 2025});
    EXPECT_EQ(h[6], 0x00);
    EXPECT_EQ(h[7], 0x1F);
}

TEST(RecordFormat, RecordMatchesHandBuiltBytes)
{
    DayRecord r;
    r.linkState = 1;
    r.hour = 13;
    r.minute = 45;
    r.second = 7;
    r.alarmMask = 0x80000005;
    r.values[0] = 1234;
    r.values[1] = -2;
    r.values[48] = 0x01020304;

    std::vector<uint8_t> expected(kRecordSize, 0);
    const uint8_t head[] = {0x00, 0x01, 0x00, 0x0D, 0x00, 0x2D, 0x00, 0x07, 0x80, 0x00,
                            0x00, 0x05, 0xD2, 0x04, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF};
    std::memcpy(expected.data(), head, sizeof head);
    const uint8_t last[] = {0x04, 0x03, 0x02, 0x01};
    std::memcpy(expected.data() + 204, last, sizeof last);

    std::vector<uint8_t> bytes(kRecordSize);
    EncodeRecord(r, bytes.data());
    EXPECT_EQ(bytes, expected);
}

TEST(RecordFormat, DecodeReadsBackWhatEncodeWrote)
{
    const DayRecord r = MakeRecord(17);
    uint8_t bytes[kRecordSize];
    EncodeRecord(r, bytes);
    const DayRecord back = DecodeRecord(bytes, kAlarmFieldSize, kValueBlockSize);
    EXPECT_EQ(back.linkState, r.linkState);
    EXPECT_EQ(back.hour, r.hour);
    EXPECT_EQ(back.minute, r.minute);
    EXPECT_EQ(back.second, r.second);
    EXPECT_EQ(back.alarmMask, r.alarmMask);
    EXPECT_EQ(0, std::memcmp(back.values, r.values, sizeof r.values));
}

TEST(RecordFormat, DecodeTakesAtMostTheKnownValueBytes)
{
    // A wider value block: the extra bytes are skipped, not read as values.
    std::vector<uint8_t> wide(8 + 4 + 200, 0xAA);
    wide[12] = 7;
    wide[13] = wide[14] = wide[15] = 0;
    DayRecord r = DecodeRecord(wide.data(), 4, 200);
    EXPECT_EQ(r.values[0], 7);
    EXPECT_EQ(uint32_t(r.values[48]), 0xAAAAAAAAu);

    // A narrower one: values past it are 0.
    std::vector<uint8_t> narrow(8 + 4 + 8, 0);
    narrow[12] = 1;
    narrow[16] = 2;
    r = DecodeRecord(narrow.data(), 4, 8);
    EXPECT_EQ(r.values[0], 1);
    EXPECT_EQ(r.values[1], 2);
    EXPECT_EQ(r.values[2], 0);
    EXPECT_EQ(r.values[48], 0);
}

TEST(RecordFormat, DayFileNames)
{
    struct Case {
        DayDate date;
        int number;
        const char *name;
    } cases[] = {
        {{5, 3, 2024}, 0, "05032024.db"},
        {{5, 3, 2024}, 1, "05032024p1.db"},
        {{5, 3, 2024}, 2, "05032024p2.db"},
        {{31, 12, 1999}, 0, "31121999.db"},
        {{1, 1, 2024}, kMaxDayFileNumber, "01012024p65534.db"},
        {{1, 1, 999}, 0, "01010999.db"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DayFileName(c.date, c.number), c.name);
    EXPECT_STREQ(kTempDayFileName, "~$V.db");
}
