#include "DayFileReader.h"
#include "RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rectest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

std::vector<uint8_t> FileWith(const DayDate &date, int records, uint16_t version = RunningLibraryVersion())
{
    std::vector<uint8_t> f = Header(date, version);
    for (int i = 0; i < records; ++i)
        AppendRecord(f, MakeRecord(i + 1));
    return f;
}

// A header followed by `size - 48` bytes of zeros that take no room on disk.
void WriteSparse(const std::string &path, const std::vector<uint8_t> &header, uint64_t size)
{
    WriteBytes(path, header);
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0) << path;
}

} // namespace

TEST(DayFileReader, SortsFilesIntoUsableDamagedAndForeign)
{
    auto validHeader = Header({5, 3, 2024});
    const std::vector<uint8_t> shortByOne(validHeader.begin(), validHeader.end() - 1);
    auto wrongLetters = validHeader;
    wrongLetters[1] = 'C';
    auto withTail = FileWith({5, 3, 2024}, 2);
    withTail.insert(withTail.end(), 100, 0x55);

    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        DayFileStatus status;
        uint64_t records;
    } cases[] = {
        {"empty file", {}, DayFileStatus::Damaged, 0},
        {"47 bytes", shortByOne, DayFileStatus::Damaged, 0},
        {"not DB", wrongLetters, DayFileStatus::Damaged, 0},
        {"older library", FileWith({5, 3, 2024}, 3, 30), DayFileStatus::ForeignVersion, 0},
        {"newer library", FileWith({5, 3, 2024}, 1, 0x0120), DayFileStatus::ForeignVersion, 0},
        {"header only", validHeader, DayFileStatus::Ok, 0},
        {"three records", FileWith({5, 3, 2024}, 3), DayFileStatus::Ok, 3},
        {"partial record after two", withTail, DayFileStatus::Ok, 2},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("f.db");
        WriteBytes(path, c.bytes);
        const DayFile f = ReadDayFile(path);
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.recordCount, c.records);
        EXPECT_EQ(f.records.size(), c.records);
        if (c.status != DayFileStatus::Damaged) {
            EXPECT_EQ(f.date, (DayDate{5, 3, 2024}));
        }
    }
}

TEST(DayFileReader, MissingFileFolderOrPipeCannotBeOpened)
{
    TempDir dir;
    EXPECT_EQ(ReadDayFile(dir.file("nothing.db")).status, DayFileStatus::CannotOpen);
    fs::create_directory(dir.file("folder.db"));
    EXPECT_EQ(ReadDayFile(dir.file("folder.db")).status, DayFileStatus::CannotOpen);
    ASSERT_EQ(::mkfifo(dir.file("pipe.db").c_str(), 0600), 0);
    EXPECT_EQ(ReadDayFile(dir.file("pipe.db")).status, DayFileStatus::CannotOpen); // and does not hang
}

TEST(DayFileReader, ReadsDateVersionAndRecordsInFileOrder)
{
    TempDir dir;
    const std::string path = dir.file("29022024.db");
    WriteBytes(path, FileWith({29, 2, 2024}, 5));

    const DayFile f = ReadDayFile(path);
    ASSERT_EQ(f.status, DayFileStatus::Ok);
    EXPECT_EQ(f.date, (DayDate{29, 2, 2024}));
    EXPECT_EQ(f.version, 31);
    EXPECT_EQ(f.recordSize, uint32_t(kRecordSize));
    ASSERT_EQ(f.records.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const DayRecord want = MakeRecord(i + 1);
        EXPECT_EQ(f.records[i].hour, want.hour);
        EXPECT_EQ(f.records[i].second, want.second);
        EXPECT_EQ(f.records[i].linkState, want.linkState);
        EXPECT_EQ(f.records[i].alarmMask, want.alarmMask);
        EXPECT_EQ(0, std::memcmp(f.records[i].values, want.values, sizeof want.values));
    }

    const DayFile first = ReadDayFile(path, 1);
    EXPECT_EQ(first.recordCount, 5u);
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(first.records[0].hour, MakeRecord(1).hour);
}

TEST(DayFileReader, TakesTheRecordSizeFromTheLowHalvesOfTheSizeFields)
{
    // Alarm field 4 and value block 200 (with junk in the high halves):
    // records of 212 bytes, of which 196 value bytes are used.
    std::vector<uint8_t> f = Header({1, 6, 2023});
    f[18] = 0x77;
    f[20] = 200;
    f[23] = 0x01;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> rec(212, 0);
        rec[1] = 1;
        rec[3] = uint8_t(10 + i); // hour
        rec[11] = 0x09;           // alarm mask 9
        rec[12] = uint8_t(i + 1); // value 0
        rec[208] = 0xEE;          // past the 196 value bytes
        f.insert(f.end(), rec.begin(), rec.end());
    }
    f.insert(f.end(), 211, 0); // not a whole record

    TempDir dir;
    WriteBytes(dir.file("x.db"), f);
    const DayFile r = ReadDayFile(dir.file("x.db"));
    ASSERT_EQ(r.status, DayFileStatus::Ok);
    EXPECT_EQ(r.recordSize, 212u);
    ASSERT_EQ(r.records.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.records[i].hour, 10 + i);
        EXPECT_EQ(r.records[i].alarmMask, 9u);
        EXPECT_EQ(r.records[i].values[0], i + 1);
        EXPECT_EQ(r.records[i].values[48], 0);
    }
}

TEST(DayFileReader, ListsDayFilesButNotTheFileBeingRecorded)
{
    TempDir dir;
    for (const char *name : {"05032024.db", "05032024p1.db", "~$V.db", "notes.txt", "db"})
        WriteBytes(dir.file(name), {});
    auto names = ListDayFileNames(dir.str());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"05032024.db", "05032024p1.db"}));
    EXPECT_TRUE(ListDayFileNames(dir.file("missing")).empty());
}

TEST(DayFileReader, ReadsPastTheFirstBatchAndStopsAtTheLimit)
{
    // Over a megabyte of records, so that whole reads come in several batches.
    constexpr int kRecords = 6000;
    TempDir dir;
    const std::string path = dir.file("x.db");
    WriteBytes(path, FileWith({1, 1, 2025}, kRecords));

    struct Case {
        size_t maxRecords;
        size_t expected;
    } cases[] = {
        {std::numeric_limits<size_t>::max(), kRecords},
        {kRecords, kRecords},
        {5041, 5041}, // one whole batch
        {5042, 5042},
        {2, 2},
        {0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxRecords);
        const DayFile f = ReadDayFile(path, c.maxRecords);
        ASSERT_EQ(f.status, DayFileStatus::Ok);
        EXPECT_EQ(f.recordCount, uint64_t(kRecords));
        ASSERT_EQ(f.records.size(), c.expected);
        for (size_t i : {size_t(0), c.expected / 2, c.expected - 1}) {
            if (i >= c.expected)
                continue;
            const DayRecord want = MakeRecord(int(i) + 1);
            EXPECT_EQ(f.records[i].alarmMask, want.alarmMask) << i;
            EXPECT_EQ(f.records[i].values[48], want.values[48]) << i;
        }
    }
}

TEST(DayFileReader, RefusesFilesLongerThanADayWithoutReadingThem)
{
    const auto header = Header({5, 3, 2024});
    auto noSizes = header;
    std::fill(noSizes.begin() + 16, noSizes.begin() + 24, uint8_t(0));
    constexpr uint64_t kMiB = 1 << 20;
    const uint64_t fullDay = kFileHeaderSize + kMaxDayRecords * kRecordSize;

    struct Case {
        const char *what;
        const std::vector<uint8_t> &head;
        uint64_t size;
        DayFileStatus status;
        uint64_t records;
    } cases[] = {
        {"a day at one record a second", header, kFileHeaderSize + 86400 * kRecordSize, DayFileStatus::Ok, 86400},
        {"the longest day, clocks going back", header, fullDay, DayFileStatus::Ok, kMaxDayRecords},
        {"the longest day and a bit", header, fullDay + 1, DayFileStatus::Ok, kMaxDayRecords},
        {"one record more than a day", header, fullDay + kRecordSize, DayFileStatus::Damaged, 0},
        {"20 MiB of records", header, 20 * kMiB, DayFileStatus::Damaged, 0},
        {"1 GiB of zeros after a header", header, 1024 * kMiB, DayFileStatus::Damaged, 0},
        {"4 GiB sparse file", header, 4096 * kMiB, DayFileStatus::Damaged, 0},
        {"size fields 0, a few records", noSizes, kFileHeaderSize + 8 * 10, DayFileStatus::Ok, 10},
        {"size fields 0, 200 MiB", noSizes, 200 * kMiB, DayFileStatus::Damaged, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("big.db");
        WriteSparse(path, c.head, c.size);
        // The whole day, and the first record only as the file list asks.
        for (size_t max : {std::numeric_limits<size_t>::max(), size_t(1)}) {
            const DayFile f = ReadDayFile(path, max);
            EXPECT_EQ(f.status, c.status);
            EXPECT_EQ(f.recordCount, c.records);
            EXPECT_EQ(f.records.size(), std::min<uint64_t>(c.records, max));
        }
        std::remove(path.c_str());
    }
}

// A failing allocation, made certain by a limit on the address space of a
// child process, is a status to report, not an abort.
TEST(DayFileReaderDeathTest, ReportsMemoryShortageInsteadOfAborting)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's operator new ends the program instead of throwing std::bad_alloc";
    TempDir dir;
    const std::string path = dir.file("day.db");
    WriteSparse(path, Header({5, 3, 2024}), kFileHeaderSize + 86400 * kRecordSize);
    EXPECT_EXIT(
        {
            // Room for a few megabytes more than the child holds now; a day
            // needs some 18.
            long pages = 0;
            if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1)
                    pages = 0;
                std::fclose(statm);
            }
            if (pages <= 0)
                std::_Exit(3);
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (4u << 20);
            if (::setrlimit(RLIMIT_AS, &limit) != 0)
                std::_Exit(4);
            const DayFile f = ReadDayFile(path);
            std::_Exit(f.status == DayFileStatus::OutOfMemory && f.records.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
