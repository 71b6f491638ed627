#include "DayFileReader.h"
#include "DayFileWriter.h"
#include "RecordingTestSupport.h"
#include "SharedFolderLink.h"

#include <gtest/gtest.h>

using namespace rectest;

namespace {

constexpr DayDate kMarch5{5, 3, 2024};

std::string RecordOnce(DayFileWriter &w, const DayDate &date, int records)
{
    EXPECT_EQ(w.open(date), TempOpen::Created);
    for (int i = 0; i < records; ++i)
        EXPECT_TRUE(w.append(MakeRecord(i)));
    std::string name;
    EXPECT_EQ(w.file(&name), FilingResult::Filed);
    return name;
}

} // namespace

TEST(DayFileWriter, WritesHeaderAndRecordsThenFilesUnderTheDate)
{
    TempDir dir;
    DayFileWriter w(dir.str());
    ASSERT_EQ(w.open(kMarch5), TempOpen::Created);
    EXPECT_EQ(ReadBytes(dir.file("~$V.db")), Header(kMarch5));
    ASSERT_TRUE(w.append(MakeRecord(1)));
    ASSERT_TRUE(w.append(MakeRecord(2)));

    std::string name;
    ASSERT_EQ(w.file(&name), FilingResult::Filed);
    EXPECT_EQ(name, "05032024.db");
    EXPECT_FALSE(w.isOpen());
    EXPECT_EQ(SortedNames(dir.str()), std::vector<std::string>{"05032024.db"});

    std::vector<uint8_t> expected = Header(kMarch5);
    AppendRecord(expected, MakeRecord(1));
    AppendRecord(expected, MakeRecord(2));
    EXPECT_EQ(ReadBytes(dir.file("05032024.db")), expected);
}

TEST(DayFileWriter, TakenNamesGetTheFirstFreeNumber)
{
    TempDir dir;
    DayFileWriter w(dir.str());
    EXPECT_EQ(RecordOnce(w, kMarch5, 1), "05032024.db");
    EXPECT_EQ(RecordOnce(w, kMarch5, 0), "05032024p1.db");
    EXPECT_EQ(RecordOnce(w, kMarch5, 2), "05032024p2.db");

    // A gap left by a deleted file is filled first; other dates are apart.
    fs::remove(dir.file("05032024p1.db"));
    EXPECT_EQ(RecordOnce(w, kMarch5, 1), "05032024p1.db");
    EXPECT_EQ(RecordOnce(w, kMarch5, 1), "05032024p3.db");
    EXPECT_EQ(RecordOnce(w, {6, 3, 2024}, 1), "06032024.db");
    // Every file still reads as its own recording.
    EXPECT_EQ(ReadDayFile(dir.file("05032024p2.db")).recordCount, 2u);
}

TEST(DayFileWriter, LeftoverIsFiledUnderItsOwnDateWithoutItsPartialRecord)
{
    TempDir dir;
    std::vector<uint8_t> left = Header({28, 2, 2024});
    AppendRecord(left, MakeRecord(1));
    AppendRecord(left, MakeRecord(2));
    const size_t whole = left.size();
    left.insert(left.end(), 100, 0x33); // the crash came mid-record
    WriteBytes(dir.file("~$V.db"), left);

    DayFileWriter w(dir.str());
    ASSERT_EQ(w.open(kMarch5), TempOpen::Leftover);
    std::string name;
    ASSERT_EQ(w.file(&name), FilingResult::Filed);
    EXPECT_EQ(name, "28022024.db");
    left.resize(whole);
    EXPECT_EQ(ReadBytes(dir.file("28022024.db")), left);
    EXPECT_EQ(SortedNames(dir.str()), std::vector<std::string>{"28022024.db"});
}

TEST(DayFileWriter, LeftoverWithAHeaderCutShortIsFiledOnceItHoldsTheDate)
{
    const auto header = Header({28, 2, 2024});
    const auto cut = [&](size_t n) { return std::vector<uint8_t>(header.begin(), header.begin() + ptrdiff_t(n)); };
    auto cutForeign = Header({28, 2, 2024}, 30);
    cutForeign.resize(12);
    auto cutNotDb = cut(5);
    cutNotDb[1] = 'X';
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        FilingResult result;
    } cases[] = {
        {"47 bytes", cut(47), FilingResult::Filed},
        {"20 bytes", cut(20), FilingResult::Filed},
        {"up to the end of the date", cut(16), FilingResult::Filed},
        {"one byte short of the date", cut(15), FilingResult::Discarded},
        {"letters and version", cut(8), FilingResult::Discarded},
        {"the letters", cut(2), FilingResult::Discarded},
        {"empty", {}, FilingResult::Discarded},
        {"cut, of another library version", cutForeign, FilingResult::Damaged},
        {"cut, not DB", cutNotDb, FilingResult::Damaged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.file("~$V.db"), c.bytes);
        DayFileWriter w(dir.str());
        ASSERT_EQ(w.open(kMarch5), TempOpen::Leftover);
        std::string name;
        EXPECT_EQ(w.file(&name), c.result);
        EXPECT_FALSE(w.isOpen());
        if (c.result == FilingResult::Filed) {
            EXPECT_EQ(name, "28022024.db");
            EXPECT_EQ(SortedNames(dir.str()), std::vector<std::string>{"28022024.db"});
            EXPECT_EQ(ReadBytes(dir.file("28022024.db")), c.bytes);
        } else {
            EXPECT_TRUE(SortedNames(dir.str()).empty());
        }
    }
}

TEST(DayFileWriter, DamagedLeftoverIsDeleted)
{
    auto foreign = Header(kMarch5, 30);
    auto wrongLetters = Header(kMarch5);
    wrongLetters[0] = 'X';
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not DB", wrongLetters},
        {"other library version", foreign},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WriteBytes(dir.file("~$V.db"), c.bytes);
        DayFileWriter w(dir.str());
        ASSERT_EQ(w.open(kMarch5), TempOpen::Leftover);
        EXPECT_EQ(w.file(), FilingResult::Damaged);
        EXPECT_TRUE(SortedNames(dir.str()).empty());
    }
}

TEST(DayFileWriter, LeftoverThroughAStrangersLinkInASharedFolderIsNotOpened)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    TempDir victim;
    std::vector<uint8_t> precious = Header({28, 2, 2024});
    AppendRecord(precious, MakeRecord(1));
    precious.insert(precious.end(), 7, 0x11); // what filing would cut away
    WriteBytes(victim.file("28022024.db"), precious);
    ASSERT_FALSE(shared.plantLink(kTempDayFileName, victim.file("28022024.db")).empty());

    DayFileWriter w(shared.folder());
    EXPECT_EQ(w.open(kMarch5), TempOpen::Failed);
    EXPECT_FALSE(w.isOpen());
    EXPECT_EQ(ReadBytes(victim.file("28022024.db")), precious);
    EXPECT_EQ(SortedNames(victim.str()), std::vector<std::string>{"28022024.db"});
}

TEST(DayFileWriter, FullDiskKeepsOnlyWholeRecords)
{
    TempDir dir;
    FaultyFs faulty;
    faulty.bytesLeft = kFileHeaderSize + 2 * kRecordSize + 100;
    DayFileWriter w(dir.str(), faulty);
    ASSERT_EQ(w.open(kMarch5), TempOpen::Created);
    EXPECT_TRUE(w.append(MakeRecord(1)));
    EXPECT_TRUE(w.append(MakeRecord(2)));
    EXPECT_FALSE(w.append(MakeRecord(3))); // 100 bytes reach the disk, then ENOSPC
    EXPECT_EQ(fs::file_size(dir.file("~$V.db")), uintmax_t(kFileHeaderSize + 2 * kRecordSize));
    EXPECT_FALSE(w.append(MakeRecord(4)));
    EXPECT_EQ(fs::file_size(dir.file("~$V.db")), uintmax_t(kFileHeaderSize + 2 * kRecordSize));

    std::string name;
    ASSERT_EQ(w.file(&name), FilingResult::Filed);
    const DayFile f = ReadDayFile(dir.file(name));
    ASSERT_EQ(f.status, DayFileStatus::Ok);
    EXPECT_EQ(f.records.size(), 2u);
}

TEST(DayFileWriter, CreationFailures)
{
    TempDir dir;
    FaultyFs faulty;
    DayFileWriter w(dir.str(), faulty);

    faulty.failOpen = true;
    EXPECT_EQ(w.open(kMarch5), TempOpen::Failed);
    faulty.failOpen = false;

    faulty.bytesLeft = 20; // the header does not fit: no half file remains
    EXPECT_EQ(w.open(kMarch5), TempOpen::Failed);
    EXPECT_FALSE(w.isOpen());
    EXPECT_TRUE(SortedNames(dir.str()).empty());

    // Another panel holding the file keeps this one out.
    faulty.bytesLeft = -1;
    DayFileWriter other(dir.str());
    ASSERT_EQ(other.open(kMarch5), TempOpen::Created);
    EXPECT_EQ(w.open(kMarch5), TempOpen::Failed);
}

TEST(DayFileWriter, FilingFailuresKeepTheTemporaryFile)
{
    struct Case {
        const char *what;
        bool everyNameTaken, failRename;
        FilingResult result;
    } cases[] = {
        {"no free name", true, false, FilingResult::NoFreeName},
        {"rename refused", false, true, FilingResult::RenameFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        FaultyFs faulty;
        faulty.everyNameTaken = c.everyNameTaken;
        faulty.failRename = c.failRename;
        DayFileWriter w(dir.str(), faulty);
        ASSERT_EQ(w.open(kMarch5), TempOpen::Created);
        ASSERT_TRUE(w.append(MakeRecord(1)));
        EXPECT_EQ(w.file(), c.result);
        EXPECT_FALSE(w.isOpen());
        // Kept for the next start to file.
        EXPECT_EQ(SortedNames(dir.str()), std::vector<std::string>{"~$V.db"});
    }
}
