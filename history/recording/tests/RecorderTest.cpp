#include "DayFileReader.h"
#include "Recorder.h"
#include "RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace rectest;
using namespace std::chrono_literals;

namespace {

class TestSink : public RecorderSink {
public:
    void recorderStatusChanged(RecorderStatus s) override
    {
        std::lock_guard lock(m_mutex);
        m_statuses.push_back(s);
    }
    void recorderFailed(const RecorderReport &r) override
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(r);
    }
    void recorderWritesHeld(bool held, int error) override
    {
        std::lock_guard lock(m_mutex);
        m_held.emplace_back(held, error);
    }
    std::vector<std::pair<bool, int>> held()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    std::vector<RecorderStatus> statuses()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }
    std::vector<RecorderReport> reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::vector<RecorderStatus> m_statuses;
    std::vector<RecorderReport> m_reports;
    std::vector<std::pair<bool, int>> m_held;
};

_tagSTRUCT_PDB Pdb(int autoRecord, int interval)
{
    _tagSTRUCT_PDB p{};
    p.bAutoRecord = autoRecord;
    p.nRecordInterval = interval;
    return p;
}

// A recorder on a scratch folder with a hand-moved clock, sampling a source
// that the test changes (as the polling thread would).
struct Rig {
    TempDir dir;
    ManualClock clock;
    FaultyFs fs;
    TestSink sink;
    std::atomic<int> linkState{1};
    std::atomic<int> value0{0};
    std::atomic<int> interval{1};
    int autoRecord = 0;
    Recorder rec;

    Rig(int y, int mo, int d, int h, int mi, int s, int autoRec = 0, int writeRetry = 0)
        : clock(y, mo, d, h, mi, s), autoRecord(autoRec),
          rec({.folder = dir.str(),
               .sample =
                   [this](DayRecord &r) {
                       r.linkState = uint8_t(linkState.load());
                       r.alarmMask = 0x5;
                       r.values[0] = value0.load();
                       r.values[48] = -48;
                   },
               .settings = [this] { return Pdb(autoRecord, interval.load()); },
               .sink = &sink,
               .clock = &clock,
               .fs = &fs,
               .writeRetrySeconds = writeRetry})
    {
    }

    uintmax_t tempSize() const
    {
        std::error_code ec;
        const auto n = fs::file_size(dir.file(kTempDayFileName), ec);
        return ec ? 0 : n;
    }
    bool waitRecords(int n) const
    {
        return WaitFor([&] { return tempSize() == uintmax_t(kFileHeaderSize + n * kRecordSize); });
    }
    bool waitReport()
    {
        return WaitFor([&] { return !sink.reports().empty(); });
    }
};

std::vector<std::string> Times(const DayFile &f)
{
    std::vector<std::string> t;
    for (const DayRecord &r : f.records) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2d:%.2d:%.2d", r.hour, r.minute, r.second);
        t.push_back(buf);
    }
    return t;
}

} // namespace

TEST(Recorder, AutoRecordStartsWithTheRecorderBeforeAnyDeviceIsConnected)
{
    Rig rig(2024, 3, 5, 10, 0, 0, /*autoRecord*/ 1);
    rig.linkState = 0;
    ASSERT_TRUE(rig.rec.start());
    ASSERT_TRUE(rig.rec.waitUntilActive(10s));
    ASSERT_TRUE(rig.waitRecords(1));
    EXPECT_EQ(rig.rec.status(), RecorderStatus::Recording);
    EXPECT_TRUE(rig.rec.recordFileOpen());
    rig.value0 = 77;
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(rig.waitRecords(2));

    ASSERT_TRUE(rig.rec.shutdown());
    EXPECT_FALSE(rig.rec.recorderActive());
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{"05032024.db"});
    const DayFile f = ReadDayFile(rig.dir.file("05032024.db"));
    ASSERT_EQ(f.status, DayFileStatus::Ok);
    EXPECT_EQ(Times(f), (std::vector<std::string>{"10:00:00", "10:00:01"}));
    EXPECT_EQ(f.records[0].linkState, 0);
    EXPECT_EQ(f.records[0].alarmMask, 5u);
    EXPECT_EQ(f.records[0].values[0], 0);
    EXPECT_EQ(f.records[1].values[0], 77);
    EXPECT_EQ(f.records[1].values[48], -48);
    EXPECT_EQ(rig.sink.statuses(), (std::vector<RecorderStatus>{RecorderStatus::Recording, RecorderStatus::Off,
                                                                RecorderStatus::NotRunning}));
    EXPECT_TRUE(rig.sink.reports().empty());
}

TEST(Recorder, RecordingAcrossMidnightFilesEachDayUnderItsDate)
{
    Rig rig(2024, 12, 31, 23, 59, 58);
    ASSERT_TRUE(rig.rec.start());
    ASSERT_TRUE(rig.rec.waitUntilActive(10s));
    EXPECT_EQ(rig.rec.status(), RecorderStatus::Off);
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(rig.waitRecords(2));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1)); // 00:00:00 of a new year
    ASSERT_TRUE(WaitFor([&] { return fs::exists(rig.dir.file("31122024.db")); }));
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_FALSE(rig.rec.recordFileOpen());

    EXPECT_EQ(SortedNames(rig.dir.str()), (std::vector<std::string>{"01012025.db", "31122024.db"}));
    const DayFile first = ReadDayFile(rig.dir.file("31122024.db"));
    EXPECT_EQ(first.date, (DayDate{31, 12, 2024}));
    EXPECT_EQ(Times(first), (std::vector<std::string>{"23:59:58", "23:59:59"}));
    const DayFile second = ReadDayFile(rig.dir.file("01012025.db"));
    EXPECT_EQ(second.date, (DayDate{1, 1, 2025}));
    EXPECT_EQ(Times(second), std::vector<std::string>{"00:00:00"});
}

TEST(Recorder, StopAndRecordAgainGiveNumberedFilesOfTheSameDay)
{
    Rig rig(2024, 3, 5, 8, 0, 0);
    ASSERT_TRUE(rig.rec.start());
    for (int run = 0; run < 3; ++run) {
        rig.rec.record();
        ASSERT_TRUE(rig.waitRecords(1));
        ASSERT_TRUE(rig.rec.stop());
    }
    EXPECT_EQ(SortedNames(rig.dir.str()), (std::vector<std::string>{"05032024.db", "05032024p1.db", "05032024p2.db"}));
}

TEST(Recorder, IntervalIsReadBeforeEveryWait)
{
    Rig rig(2024, 3, 5, 10, 0, 0);
    rig.interval = 3;
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(2)); // not yet the interval
    rig.clock.advanceNow(1);
    ASSERT_TRUE(rig.waitRecords(2));
    rig.interval = 0; // out of range: one second
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(3));
    ASSERT_TRUE(rig.waitRecords(3));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(rig.waitRecords(4));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("05032024.db"))),
              (std::vector<std::string>{"10:00:00", "10:00:03", "10:00:06", "10:00:07"}));
}

TEST(Recorder, RecordTimesFollowTheWallClockWithoutRepeatingASecond)
{
    Rig rig(2024, 3, 5, 10, 0, 0);
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    // The wait for 10:00:01 ends, but the clock still reads 10:00:00 (a
    // coarse clock just after the second began): that second is on record.
    rig.clock.lagNextReading(1);
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(rig.waitRecords(2));
    // The recorder could not write at 10:00:02 and 10:00:03: they stay missing.
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(3));
    ASSERT_TRUE(rig.waitRecords(3));
    // Set back a second while waiting for 10:00:05: 10:00:03 and 10:00:04 are not written again.
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(-1));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(2));
    ASSERT_TRUE(rig.waitRecords(4));
    // Set back an hour: the clock is followed as it is set.
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(-3600));
    ASSERT_TRUE(rig.waitRecords(5));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("05032024.db"))),
              (std::vector<std::string>{"10:00:00", "10:00:01", "10:00:04", "10:00:05", "09:00:05"}));
    EXPECT_EQ(rig.rec.repeatedSeconds(), 2u);
    EXPECT_EQ(rig.rec.missedRecords(), 2u);
}

TEST(Recorder, RecordsKeepToWholeSecondsOfTheSystemClock)
{
    // The real clock: the waits for each second end in it, so no second is read twice.
    TempDir dir;
    RecorderOptions options;
    options.folder = dir.str();
    options.settings = [] { return Pdb(0, 1); };
    Recorder rec(options);
    ASSERT_TRUE(rec.start());
    rec.record();
    const auto size = [&] {
        std::error_code ec;
        const auto n = fs::file_size(dir.file(kTempDayFileName), ec);
        return ec ? 0 : n;
    };
    ASSERT_TRUE(WaitFor([&] { return size() >= kFileHeaderSize + 4 * kRecordSize; }, 20s));
    ASSERT_TRUE(rec.stop());
    const std::vector<std::string> names = SortedNames(dir.str());
    ASSERT_FALSE(names.empty());
    const DayFile f = ReadDayFile(dir.file(names.back()));
    std::vector<int> seconds;
    for (const DayRecord &r : f.records)
        seconds.push_back(r.hour * 3600 + r.minute * 60 + r.second);
    ASSERT_GE(seconds.size(), 4u);
    for (size_t i = 1; i < seconds.size(); ++i)
        EXPECT_GT(seconds[i], seconds[i - 1]) << i;
}

TEST(Recorder, PauseKeepsTheFileOpenAndResumesInIt)
{
    Rig rig(2024, 3, 5, 10, 0, 0);
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    rig.rec.togglePause();
    EXPECT_EQ(rig.rec.status(), RecorderStatus::Paused);
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    // Paused: the recorder leaves its interval wait and writes nothing.
    ASSERT_TRUE(WaitFor([&] { return !rig.clock.asleep(); }));
    rig.clock.advanceNow(60);
    // A pause that lasts over the recorder's idle look-rounds still writes nothing.
    ASSERT_TRUE(rig.clock.waitLooksRound(2));
    EXPECT_TRUE(rig.rec.recordFileOpen());
    EXPECT_EQ(rig.tempSize(), uintmax_t(kFileHeaderSize + kRecordSize));
    rig.rec.togglePause();
    ASSERT_TRUE(rig.waitRecords(2));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("05032024.db"))), (std::vector<std::string>{"10:00:00", "10:01:01"}));
}

TEST(Recorder, PauseOverMidnightFilesTheOldDayAtResume)
{
    Rig rig(2024, 3, 5, 23, 59, 0);
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    rig.rec.togglePause();
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(WaitFor([&] { return !rig.clock.asleep(); }));
    rig.clock.advanceNow(120);                // 00:01:01 of the next day, still paused
    ASSERT_TRUE(rig.clock.waitLooksRound(2)); // it sees the new date and files nothing yet
    EXPECT_FALSE(fs::exists(rig.dir.file("05032024.db")));
    rig.rec.togglePause();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(rig.dir.file("05032024.db")); }));
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("05032024.db"))), std::vector<std::string>{"23:59:00"});
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("06032024.db"))), std::vector<std::string>{"00:01:01"});
}

TEST(Recorder, StopWhilePausedFilesTheDay)
{
    Rig rig(2024, 3, 5, 10, 0, 0);
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    rig.rec.togglePause();
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{"05032024.db"});
    EXPECT_EQ(rig.rec.status(), RecorderStatus::Off);
}

TEST(Recorder, LeftoverFileIsFiledUnderItsOwnDateBeforeNewData)
{
    const std::vector<uint8_t> header = Header({4, 3, 2024});
    std::vector<uint8_t> withRecord = header;
    AppendRecord(withRecord, MakeRecord(3));
    const auto cut = [&](size_t n) { return std::vector<uint8_t>(header.begin(), header.begin() + ptrdiff_t(n)); };
    struct Case {
        const char *what;
        std::vector<uint8_t> left;
        bool filed; // under 04032024.db; else deleted
    } cases[] = {
        {"a header and a record", withRecord, true},    {"a header cut after the date", cut(16), true},
        {"a header cut before its end", cut(47), true}, {"a header cut inside the date", cut(14), false},
        {"letters and version only", cut(8), false},    {"an empty file", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(2024, 3, 5, 9, 0, 0);
        WriteBytes(rig.dir.file(kTempDayFileName), c.left);

        ASSERT_TRUE(rig.rec.start());
        rig.rec.record();
        // The first record of today's own file (the leftover is of the 4th).
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<uint8_t> now = ReadBytes(rig.dir.file(kTempDayFileName));
            return now.size() == size_t(kFileHeaderSize + kRecordSize) && now[11] == 5;
        }));
        ASSERT_TRUE(rig.rec.stop());
        if (c.filed) {
            EXPECT_EQ(SortedNames(rig.dir.str()), (std::vector<std::string>{"04032024.db", "05032024.db"}));
            EXPECT_EQ(ReadBytes(rig.dir.file("04032024.db")), c.left);
        } else {
            EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{"05032024.db"});
        }
        // Recording went on in a new file of its own.
        EXPECT_EQ(Times(ReadDayFile(rig.dir.file("05032024.db"))), std::vector<std::string>{"09:00:00"});
        EXPECT_TRUE(rig.sink.reports().empty());
    }
}

TEST(Recorder, FailuresEndTheRecorderWithTheirReport)
{
    const std::vector<uint8_t> damaged = {'D', 'X', 0, 0};
    struct Case {
        const char *what;
        bool failOpen;
        bool damagedLeftover;
        RecorderFailure kind;
        const char *text;
    } cases[] = {
        {"temporary file cannot be made", true, false, RecorderFailure::CreateFailed,
         "Критическая ошибка, невозможно создать временный файл базы данных. "
         "Необходимо перезапустить программу."},
        {"leftover with a damaged header", false, true, RecorderFailure::FilingFailed,
         "Критическая ошибка, невозможно сохранить временный файл базы данных. "
         "Необходимо перезапустить программу."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(2024, 3, 5, 9, 0, 0);
        rig.fs.failOpen = c.failOpen;
        if (c.damagedLeftover)
            WriteBytes(rig.dir.file(kTempDayFileName), damaged);
        ASSERT_TRUE(rig.rec.start());
        rig.rec.record();
        ASSERT_TRUE(rig.waitReport());
        ASSERT_TRUE(WaitFor([&] { return !rig.rec.recorderActive(); }));
        EXPECT_EQ(rig.rec.recordState(), 0u);
        EXPECT_FALSE(rig.rec.recordFileOpen());
        EXPECT_EQ(rig.rec.status(), RecorderStatus::NotRunning);
        const auto reports = rig.sink.reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].kind, c.kind);
        EXPECT_EQ(reports[0].box.text, c.text);
        EXPECT_EQ(reports[0].box.caption, "Ошибка");
        EXPECT_EQ(reports[0].box.icon, MsgIcon::Error);
        EXPECT_TRUE(reports[0].box.topmost);
        EXPECT_FALSE(reports[0].box.ownedByWindow);
        EXPECT_TRUE(reports[0].recorderEnds);
        EXPECT_TRUE(SortedNames(rig.dir.str()).empty());
    }
}

TEST(Recorder, FullDiskFilesTheWholeRecordsAndStopsRecording)
{
    Rig rig(2024, 3, 5, 12, 0, 0);
    rig.fs.bytesLeft = kFileHeaderSize + 2 * kRecordSize + 50;
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(rig.waitRecords(2));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1)); // the third record does not fit
    ASSERT_TRUE(rig.waitReport());

    const auto reports = rig.sink.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, RecorderFailure::WriteFailed);
    EXPECT_EQ(reports[0].box.caption, "Ошибка");
    EXPECT_FALSE(reports[0].recorderEnds);
    EXPECT_EQ(rig.rec.recordState(), 0u);
    EXPECT_FALSE(rig.rec.recordFileOpen());
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{"05032024.db"});
    const DayFile f = ReadDayFile(rig.dir.file("05032024.db"));
    EXPECT_EQ(Times(f), (std::vector<std::string>{"12:00:00", "12:00:01"}));
    EXPECT_EQ(fs::file_size(rig.dir.file("05032024.db")), uintmax_t(kFileHeaderSize + 2 * kRecordSize));

    // Once there is room again, recording can go on in a new file.
    EXPECT_TRUE(rig.rec.recorderActive());
    rig.fs.bytesLeft = -1;
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(SortedNames(rig.dir.str()), (std::vector<std::string>{"05032024.db", "05032024p1.db"}));
}

TEST(Recorder, UnattendedFullDiskKeepsTheDayFileOpenAndTriesAgainUntilItTakesRecords)
{
    Rig rig(2024, 3, 5, 12, 0, 0, 0, 10);
    rig.fs.bytesLeft = kFileHeaderSize + 2 * kRecordSize + 50;
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(rig.waitRecords(2));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1)); // the third record does not fit
    ASSERT_TRUE(WaitFor([&] { return !rig.sink.held().empty(); }));
    // Still full at the first retry: said once only.
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(10));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(10));
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(0)); // asleep again after that retry
    EXPECT_EQ(rig.sink.held(), (std::vector<std::pair<bool, int>>{{true, ENOSPC}}));
    EXPECT_TRUE(rig.sink.reports().empty()) << "recording goes on, nothing to restart";
    EXPECT_EQ(rig.rec.status(), RecorderStatus::Recording);
    EXPECT_TRUE(rig.rec.recordFileOpen());
    EXPECT_EQ(rig.tempSize(), uintmax_t(kFileHeaderSize + 2 * kRecordSize)) << "the whole records stay";
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{kTempDayFileName});

    rig.fs.bytesLeft = -1;
    rig.clock.advanceNow(10);
    ASSERT_TRUE(rig.waitRecords(3));
    ASSERT_TRUE(WaitFor([&] { return rig.sink.held().size() == 2; }));
    EXPECT_EQ(rig.sink.held().back(), (std::pair<bool, int>{false, 0}));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{"05032024.db"});
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("05032024.db"))),
              (std::vector<std::string>{"12:00:00", "12:00:01", "12:00:32"}));
}

TEST(Recorder, UnattendedFullDiskAtMidnightStartsTheNewDayOnceThereIsRoom)
{
    Rig rig(2024, 3, 5, 23, 59, 59, 0, 10);
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    rig.fs.bytesLeft = 0; // not even the new day's header fits
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(1));
    ASSERT_TRUE(WaitFor([&] { return !rig.sink.held().empty(); }));
    EXPECT_TRUE(rig.sink.reports().empty());
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{"05032024.db"}) << "the old day is filed";

    rig.fs.bytesLeft = -1;
    ASSERT_TRUE(rig.clock.advanceWhenAsleep(10));
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.rec.stop());
    EXPECT_EQ(SortedNames(rig.dir.str()), (std::vector<std::string>{"05032024.db", "06032024.db"}));
    EXPECT_EQ(Times(ReadDayFile(rig.dir.file("06032024.db"))), std::vector<std::string>{"00:00:10"});
}

TEST(Recorder, FilingFailureAtStopEndsTheRecorderAndKeepsTheFile)
{
    Rig rig(2024, 3, 5, 12, 0, 0);
    ASSERT_TRUE(rig.rec.start());
    rig.rec.record();
    ASSERT_TRUE(rig.waitRecords(1));
    rig.fs.failRename = true;
    ASSERT_TRUE(rig.rec.stop());
    ASSERT_TRUE(rig.waitReport());
    EXPECT_EQ(rig.sink.reports()[0].kind, RecorderFailure::FilingFailed);
    ASSERT_TRUE(WaitFor([&] { return !rig.rec.recorderActive(); }));
    EXPECT_EQ(SortedNames(rig.dir.str()), std::vector<std::string>{kTempDayFileName});

    // A new start files it first.
    rig.fs.failRename = false;
    ASSERT_TRUE(rig.rec.start());
    ASSERT_TRUE(rig.rec.waitUntilActive(10s));
    rig.rec.record();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(rig.dir.file("05032024.db")); }));
    ASSERT_TRUE(rig.waitRecords(1));
    ASSERT_TRUE(rig.rec.shutdown());
    EXPECT_EQ(SortedNames(rig.dir.str()), (std::vector<std::string>{"05032024.db", "05032024p1.db"}));
}

TEST(Recorder, RapidRecordAndStopNeverLeaveATemporaryFile)
{
    // The real clock: each run writes its first record at once, and Stop
    // cuts the one-second wait short.
    TempDir dir;
    std::atomic<int> samples{0};
    RecorderOptions options;
    options.folder = dir.str();
    options.sample = [&](DayRecord &) { ++samples; };
    Recorder rec(std::move(options));
    ASSERT_TRUE(rec.start());
    ASSERT_TRUE(rec.waitUntilActive(10s));
    for (int i = 0; i < 30; ++i) {
        rec.record();
        if (i % 3 == 0)
            rec.togglePause();
        ASSERT_TRUE(rec.stop());
        if (i % 3 == 0)
            rec.togglePause();
    }
    ASSERT_TRUE(rec.shutdown());
    for (const std::string &name : SortedNames(dir.str())) {
        SCOPED_TRACE(name);
        EXPECT_NE(name, kTempDayFileName);
        EXPECT_EQ(ReadDayFile(dir.file(name)).status, DayFileStatus::Ok);
    }
}

TEST(Recorder, HelpersForTheWindow)
{
    struct Clamp {
        long long typed;
        int used;
    } clamps[] = {{0, 1}, {-5, 1}, {1, 1}, {86400, 86400}, {90000, 86400}};
    for (const Clamp &c : clamps)
        EXPECT_EQ(Recorder::ClampInterval(c.typed), c.used) << c.typed;

    struct Look {
        RecorderStatus status;
        bool blink;
        int icon;
        const char *tip;
    } looks[] = {
        {RecorderStatus::Paused, true, 190, "Запись базы данных приостановлена"},
        {RecorderStatus::Recording, true, 188, "Запись базы данных включена"},
        {RecorderStatus::Recording, false, 189, "Запись базы данных отключена"},
        {RecorderStatus::Off, true, 189, "Запись базы данных отключена"},
        {RecorderStatus::NotRunning, true, 190, "Запись базы данных невозможна"},
        {RecorderStatus::NotRunning, false, 190, "Запись базы данных невозможна"},
    };
    for (const Look &l : looks) {
        const RecorderTrayLook got = TrayLookFor(l.status, l.blink);
        EXPECT_EQ(got.icon, l.icon);
        EXPECT_STREQ(got.tip, l.tip);
    }
}
