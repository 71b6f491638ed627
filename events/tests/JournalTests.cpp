// The event journal: lines as JSON, the chain over lines and days, and what
// the verifier says of a deleted, an edited and an unfinished line.
#include <gtest/gtest.h>

#include "EventJournal.h"
#include "EventQueue.h"
#include "ParamsAudit.h"
#include "JsonText.h"
#include "WaitFor.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

struct Journal : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("orni-events-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::remove_all(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Noon of a day in March 2024, local time, plus `ms`.
    static int64_t at(int day, int64_t ms = 0)
    {
        std::tm tm{};
        tm.tm_year = 124;
        tm.tm_mon = 2;
        tm.tm_mday = day;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        return int64_t(std::mktime(&tm)) * 1000 + ms;
    }
    static RelayEvent event(EventKind k, int64_t time, uint64_t seq)
    {
        RelayEvent e;
        e.kind = k;
        e.timeMs = time;
        e.seq = seq;
        e.address = 1;
        if (k == EventKind::Alarm) {
            e.n = 0;
            e.code = "iF1";
            e.name = "Максимальный ток фазы";
            e.value = "12.50 А";
        }
        return e;
    }
    void write(std::initializer_list<std::pair<int, int>> dayAndCount)
    {
        EventJournal j(dir.string(), EventAuthor{"ivanov", "pc1", "orni415ctl", "1.0.0"});
        uint64_t seq = 0;
        for (auto [day, count] : dayAndCount)
            for (int i = 0; i < count; ++i)
                ASSERT_TRUE(j.append(event(EventKind::Alarm, at(day, i), ++seq)));
    }
    std::vector<std::string> lines(const std::string &name) const
    {
        std::ifstream in(dir / name);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    void rewrite(const std::string &name, const std::vector<std::string> &ls, bool lastUnfinished = false)
    {
        std::ofstream out(dir / name, std::ios::trunc);
        for (size_t i = 0; i < ls.size(); ++i)
            out << ls[i] << (i + 1 == ls.size() && lastUnfinished ? "" : "\n");
    }
};

TEST_F(Journal, LinesChainWithinAndAcrossDaysAndFilesArePrivate)
{
    write({{5, 3}, {7, 2}});
    ASSERT_EQ(JournalFiles(dir.string()), (std::vector<std::string>{"2024-03-05.jsonl", "2024-03-07.jsonl"}));
    const auto d5 = lines("2024-03-05.jsonl"), d7 = lines("2024-03-07.jsonl");
    ASSERT_EQ(d5.size(), 3u);
    EXPECT_EQ(JournalLinePrev(d5[0]), std::string()) << "the first line of all has no line before it";
    EXPECT_EQ(JournalLinePrev(d5[1]), Sha256Hex(d5[0]));
    EXPECT_EQ(JournalLinePrev(d7[0]), Sha256Hex(d5[2])) << "a day goes on from the day before it";
    EXPECT_NE(d5[0].find("\"kind\":\"alarm\""), std::string::npos) << d5[0];
    EXPECT_NE(d5[0].find("\"time\":\"2024-03-05T12:00:00.000+"), std::string::npos) << d5[0];
    struct stat st {};
    ASSERT_EQ(::stat((dir / "2024-03-05.jsonl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const JournalCheck c = VerifyEventJournal(dir.string());
    EXPECT_TRUE(c.readable);
    EXPECT_TRUE(c.intact) << c.file << ":" << c.line << " " << c.problem;
    EXPECT_EQ(c.lines, 5);
}

TEST_F(Journal, VerifierNamesTheFirstLineThatDoesNotFollow)
{
    struct Case {
        const char *what;
        std::function<void(std::vector<std::string> &)> harm;
        const char *file;
        int line;
    };
    const std::vector<Case> cases = {
        {"a line deleted", [](auto &ls) { ls.erase(ls.begin() + 1); }, "2024-03-05.jsonl", 2},
        {"a value edited", [](auto &ls) { ls[1].replace(ls[1].find("12.50"), 5, "02.50"); }, "2024-03-05.jsonl", 3},
        {"the first line of the day deleted", [](auto &ls) { ls.erase(ls.begin()); }, "2024-03-05.jsonl", 1},
    };
    for (const Case &c : cases) {
        fs::remove_all(dir);
        write({{4, 1}, {5, 3}});
        auto ls = lines("2024-03-05.jsonl");
        c.harm(ls);
        rewrite("2024-03-05.jsonl", ls);
        const JournalCheck r = VerifyEventJournal(dir.string());
        EXPECT_FALSE(r.intact) << c.what;
        EXPECT_EQ(r.file, c.file) << c.what;
        EXPECT_EQ(r.line, c.line) << c.what;
    }
}

TEST_F(Journal, AnUnfinishedLastLineIsACrashNotTamperingAndTheChainGoesOn)
{
    write({{5, 2}});
    auto ls = lines("2024-03-05.jsonl");
    ls.push_back(ls.back().substr(0, 40)); // a process killed while writing
    rewrite("2024-03-05.jsonl", ls, true);
    JournalCheck r = VerifyEventJournal(dir.string());
    EXPECT_TRUE(r.intact);
    EXPECT_TRUE(r.truncatedTail);
    EXPECT_EQ(r.truncatedFile, "2024-03-05.jsonl");

    // The next run cuts the fragment off and chains to the last whole line.
    write({{5, 1}});
    r = VerifyEventJournal(dir.string());
    EXPECT_TRUE(r.intact) << r.line << " " << r.problem;
    EXPECT_FALSE(r.truncatedTail);
    EXPECT_EQ(r.lines, 3);
}

TEST_F(Journal, AuditLinesSayWhoWroteWhatAndAnUnwritableFolderIsAnError)
{
    EventJournal j(dir.string(), EventAuthor{"ivanov", "pc1", "orni415ctl", "1.0.0"});
    RelayEvent e = event(EventKind::ParamsWritten, at(5), 1);
    e.detailJson = "\"rows\":[{\"register\":152,\"label\":\"ind\",\"before\":50,\"sent\":105,\"readBack\":105}],"
                   "\"backup\":\"/x/backup.orni41507\",\"confirmed\":true";
    ASSERT_TRUE(j.append(e));
    const std::string l = lines("2024-03-05.jsonl").at(0);
    for (const char *part : {"\"user\":\"ivanov\"", "\"host\":\"pc1\"", "\"program\":\"orni415ctl\"",
                             "\"version\":\"1.0.0\"", "\"register\":152", "\"confirmed\":true"})
        EXPECT_NE(l.find(part), std::string::npos) << part << " in " << l;

    const fs::path file = dir / "taken";
    std::ofstream(file.string()) << "x";
    EventJournal bad(file.string(), {});
    std::string why;
    EXPECT_FALSE(bad.append(event(EventKind::Alarm, at(5), 1), &why));
    EXPECT_NE(why.find("журнал событий"), std::string::npos) << why;
}

TEST(EventQueue, HandsEventsOverInOrderAndDropsTheOldestBeyondItsBound)
{
    std::mutex m;
    std::condition_variable cv;
    bool busy = false, release = false;
    std::vector<std::pair<uint64_t, uint64_t>> seen; // seq, dropped before it
    EventQueue q(3, [&](const RelayEvent &e, uint64_t dropped) {
        std::unique_lock lock(m);
        busy = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        seen.emplace_back(e.seq, dropped);
    });
    auto push = [&](uint64_t seq) {
        RelayEvent e;
        e.seq = seq;
        q.push(e);
    };
    push(1);
    {
        // A slow handler holds the first; the others wait in the queue.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return busy; }));
    }
    for (uint64_t s = 2; s <= 7; ++s)
        push(s);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(WaitFor([&] { return q.handled() == 4; }));
    q.stop();
    std::lock_guard lock(m);
    const std::vector<std::pair<uint64_t, uint64_t>> want = {{1, 0}, {5, 3}, {6, 0}, {7, 0}};
    EXPECT_EQ(seen, want);
}

} // namespace

namespace {

TEST(ParamsAudit, EachWrittenRegisterWithBeforeSentAndReadBack)
{
    ParamList list(31);
    ParamValues before = ValuesOf(list);
    before[152] = 50;
    before[157] = 120;
    before[212] = 1;
    CheckedWrite w;
    w.written = {152, 157, 212};
    w.readBack = {{152, 105}, {212, 1}};
    w.mismatches = {VerifyMismatch{212, 7, 1}, VerifyMismatch{157, 130, std::nullopt}};
    const std::vector<WrittenRegister> rows = WrittenRegisters(list, before, w);
    ASSERT_EQ(rows.size(), 3u);
    struct Want {
        int32_t reg, before, sent;
        std::optional<int32_t> readBack;
    };
    const Want want[] = {{152, 50, 105, 105}, {157, 120, 130, std::nullopt}, {212, 1, 7, 1}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].reg, want[i].reg);
        EXPECT_EQ(rows[i].before, want[i].before) << rows[i].reg;
        EXPECT_EQ(rows[i].sent, want[i].sent) << rows[i].reg;
        EXPECT_EQ(rows[i].readBack, want[i].readBack) << rows[i].reg;
        EXPECT_FALSE(rows[i].label.empty()) << rows[i].reg;
    }
    EXPECT_FALSE(WriteConfirmed(w));
    w.mismatches.clear();
    EXPECT_TRUE(WriteConfirmed(w));

    const RelayEvent e = ParamsWrittenEvent(1, 1700000000000, rows, "/b/backup.orni41507", false);
    const std::string j = EventJson(e);
    for (const char *part : {"\"kind\":\"params-written\"", "{\"register\":157,", "\"readBack\":null",
                             "\"sent\":7,\"readBack\":1", "\"backup\":\"/b/backup.orni41507\"", "\"confirmed\":false"})
        EXPECT_NE(j.find(part), std::string::npos) << part << " in " << j;
}

} // namespace

namespace {

TEST(JournalWriters, TwoProgramsOnOneJournalKeepOneChain)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("orni-events-two-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // The panel and the recording service, each with its own journal object.
    auto writer = [&](const char *program) {
        EventJournal j((dir / "db" / "events").string(), EventAuthor{"u", "h", program, "1"});
        for (int i = 0; i < 200; ++i) {
            RelayEvent e;
            e.kind = EventKind::Alarm;
            e.timeMs = 1710000000000 + i;
            e.seq = uint64_t(i + 1);
            ASSERT_TRUE(j.append(e));
        }
    };
    std::thread a(writer, "CPL_ORNI415-07"), b(writer, "orni415ctl");
    a.join();
    b.join();
    const JournalCheck c = VerifyEventJournal((dir / "db" / "events").string());
    EXPECT_TRUE(c.intact) << c.file << ":" << c.line << " " << c.problem;
    EXPECT_EQ(c.lines, 400);
    fs::remove_all(dir);
}

} // namespace
