#include "AlarmJournalJob.h"
#include "Cp1251.h"

#include "SaveTarget.h"
#include "SharedFolderLink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A relay's registers with reads that fail on request; every read and pause is logged.
struct JournalRelay final : DeviceIo {
    std::map<int, uint16_t> regs;
    std::set<int> failing; // first registers of reads that fail
    std::vector<std::string> log;

    int read03(int slave, int firstReg, int count, uint8_t *buf, int bufSize) override
    {
        log.push_back("r" + std::to_string(firstReg) + "x" + std::to_string(count) + "@" + std::to_string(slave) + "/" +
                      std::to_string(bufSize));
        if (failing.count(firstReg))
            return -102;
        for (int i = 0; i < count; ++i) {
            const uint16_t v = regs.count(firstReg + i) ? regs[firstReg + i] : 0;
            buf[2 * i] = uint8_t(v >> 8);
            buf[2 * i + 1] = uint8_t(v);
        }
        return 2 * count;
    }
    int write06(int, int reg, int32_t) override
    {
        log.push_back("w" + std::to_string(reg));
        return -100;
    }

    void slot(int s, uint16_t code, uint16_t value, int32_t minutes)
    {
        regs[243 + 4 * s] = code;
        regs[244 + 4 * s] = value;
        regs[245 + 4 * s] = uint16_t(uint32_t(minutes) >> 16);
        regs[246 + 4 * s] = uint16_t(minutes);
    }
    void emptyJournal()
    {
        for (int s = 0; s < 5; ++s)
            slot(s, uint16_t(32 + s), 0, 0);
    }
    std::function<void(int)> pause()
    {
        return [this](int ms) { log.push_back("p" + std::to_string(ms)); };
    }
    std::vector<int> slotsRead() const
    {
        std::vector<int> slots;
        for (const std::string &e : log)
            if (e[0] == 'r') {
                const int reg = std::stoi(e.substr(1));
                if (reg >= 243)
                    slots.push_back((reg - 243) / 4);
            }
        return slots;
    }
};

std::string Cp(const char *utf8)
{
    return Utf8ToCp1251(utf8);
}

std::string ReadFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Fixture(const char *name)
{
    std::string text = ReadFile(fs::path(ORNI_JOURNAL_TEST_DATA) / name);
    const std::string fixtureUrl = "http://www.tarvel.ru";
    const std::string url = ORNI_MAKER_URL;
    for (size_t at = text.find(fixtureUrl); at != std::string::npos; at = text.find(fixtureUrl, at + url.size()))
        text.replace(at, fixtureUrl.size(), url);
    return text;
}

ReportDateTime FixedClock()
{
    return {2026, 3, 7, 9, 5, 4};
}

} // namespace

TEST(AlarmJournal, SlotsAreReadAfterThePositionRoundToIt)
{
    const struct {
        int position; // -1: the read of the position fails
        std::vector<int> order;
    } cases[] = {
        {0, {1, 2, 3, 4, 0}}, {1, {2, 3, 4, 0, 1}}, {2, {3, 4, 0, 1, 2}},     {3, {4, 0, 1, 2, 3}},
        {4, {0, 1, 2, 3, 4}}, {7, {0, 1, 2, 3, 4}}, {65535, {0, 1, 2, 3, 4}}, {-1, {1, 2, 3, 4, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        JournalRelay relay;
        relay.regs[217] = 31;
        for (int s = 0; s < 5; ++s)
            relay.slot(s, uint16_t(s), 1, 0); // slot s holds alarm code s
        if (c.position < 0)
            relay.failing.insert(147);
        else
            relay.regs[147] = uint16_t(c.position);
        AlarmJournal j;
        ASSERT_EQ(ReadAlarmJournal(relay, 1, relay.pause(), j), JournalReadStatus::Ok);
        EXPECT_EQ(relay.slotsRead(), c.order);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(j.entries[i].code, c.order[i]);
    }
}

TEST(AlarmJournal, ReadsInOrderWithAPauseAfterEachTransaction)
{
    JournalRelay relay;
    relay.regs[217] = 31;
    relay.regs[147] = 4;
    relay.failing.insert(243 + 4 * 2);
    AlarmJournal j;
    ASSERT_EQ(ReadAlarmJournal(relay, 5, relay.pause(), j), JournalReadStatus::Ok);
    const std::vector<std::string> expected{"r147x1@5/50", "p30", "r217x1@5/50", "p30", "r98x2@5/50",  "p30",
                                            "r150x2@5/50", "p30", "r243x4@5/50", "p30", "r247x4@5/50", "p30",
                                            "r251x4@5/50", "p30", "r255x4@5/50", "p30", "r259x4@5/50", "p30"};
    EXPECT_EQ(relay.log, expected);
    EXPECT_EQ(j.entries[2].code, -1); // the failed slot
    EXPECT_EQ(j.entries[0].code, 0);
}

TEST(AlarmJournal, OldOrUnreadFirmwareStopsAfterItsRead)
{
    for (bool fail : {false, true}) {
        JournalRelay relay;
        relay.regs[217] = 14;
        if (fail)
            relay.failing.insert(217);
        AlarmJournal j;
        EXPECT_EQ(ReadAlarmJournal(relay, 1, relay.pause(), j), JournalReadStatus::Unsupported);
        EXPECT_EQ(relay.log, (std::vector<std::string>{"r147x1@1/50", "p30", "r217x1@1/50"}));
    }
}

TEST(AlarmJournal, ScaleFollowsTheCurrentTransformers)
{
    const struct {
        bool ok;
        uint16_t inUse, rated;
        int scale;
    } cases[] = {{false, 1, 500, 1}, {true, 0, 500, 1}, {true, 1, 100, 10}, {true, 1, 101, 100}, {true, 2, 20, 10}};
    for (const auto &c : cases)
        EXPECT_EQ(JournalCurrentScale(c.ok, c.inUse, c.rated), c.scale) << c.inUse << " " << c.rated;
}

TEST(AlarmJournal, ValueAndTimeTexts)
{
    const struct {
        int32_t code;
        uint16_t raw;
        int scale;
        const char *text;
    } values[] = {
        {0, 2345, 10, "234.50 А"},     {0, 2345, 1, "23.45 А"},  {0, 2345, 100, "2345.00 А"},
        {15, 57, 1, "5.7 МОм"},        {1, 87, 10, "87 "},       {12, 380, 10, "380 В"},
        {25, 123, 100, "12.3 мА"},     {4, 10000, 10, "------"}, {1, 10000, 1, "------"},
        {0, 65535, 100, "65535.00 А"}, {31, 5, 1, "5 "},
    };
    for (const auto &v : values)
        EXPECT_EQ(JournalValueText(v.code, v.raw, v.scale), Cp(v.text)) << v.code << " " << v.raw;

    const struct {
        uint32_t n;
        int32_t t;
        const char *text;
    } times[] = {
        {5000125, 5000000, "-- ч : -- м"}, {5000125, 4999999, "02 ч : 06 м"}, {0, 0, "00 ч : 00 м"},
        {6000, 1, "99 ч : 59 м"},          {600000, 0, "10000 ч : 00 м"},     {10, 20, "71582788 ч : 06 м"},
        {100, -60, "02 ч : 40 м"},
    };
    for (const auto &t : times)
        EXPECT_EQ(JournalTimeText(t.n, t.t), Cp(t.text)) << t.n << " " << t.t;
}

TEST(AlarmReport, TemplateHasItsMarkersAndNoOtherZeroBytes)
{
    const std::string_view t = AlarmReportTemplate();
    const std::string marker("\0\0\xFF\xFF\xFF\xFF\0", 7);
    std::vector<int> codes;
    size_t zeros = 0;
    for (size_t at = t.find(marker); at != std::string_view::npos; at = t.find(marker, at + 8))
        codes.push_back(t[at + 7]);
    for (char c : t)
        zeros += c == '\0';
    EXPECT_EQ(codes, (std::vector<int>{1, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(zeros, 3 * codes.size());
    EXPECT_TRUE(t.starts_with("<html>\r\n<head>\r\n    <title>"));
    EXPECT_TRUE(t.ends_with("\r\n\r\n</body>\r\n</html>\r\n"));
    EXPECT_NE(t.find(Cp("Код</font></strong></td> \r\n </tr>\r\n")), std::string_view::npos);
    EXPECT_EQ(t.find("@ORNI_MAKER_URL@"), std::string_view::npos);
}

TEST(AlarmReport, KnownJournalMatchesTheReportByteForByte)
{
    JournalRelay relay;
    relay.regs[147] = 2;
    relay.regs[217] = 31;
    relay.regs[98] = uint16_t(5000125 >> 16);
    relay.regs[99] = uint16_t(5000125 & 0xFFFF);
    relay.regs[150] = 1;
    relay.regs[151] = 100;
    relay.slot(0, 0, 2345, 4999999);
    relay.slot(1, 15, 57, 5000000);
    relay.slot(2, 1, 87, 10);
    relay.slot(3, 40, 1, 1);
    relay.slot(4, 12, 10000, 100);
    AlarmJournal j;
    ASSERT_EQ(ReadAlarmJournal(relay, 1, {}, j), JournalReadStatus::Ok);
    EXPECT_EQ(BuildAlarmReport(j, 1, FixedClock), Fixture("known.html"));
}

TEST(AlarmReport, EmptyJournalKeepsOnlyTheHeaderRow)
{
    JournalRelay relay;
    relay.regs[217] = 15;
    relay.failing = {98, 150};
    relay.emptyJournal();
    AlarmJournal j;
    ASSERT_EQ(ReadAlarmJournal(relay, 247, {}, j), JournalReadStatus::Ok);
    EXPECT_EQ(BuildAlarmReport(j, 247, FixedClock), Fixture("empty.html"));
}

TEST(AlarmReport, RowsAreNumberedWithoutGaps)
{
    AlarmJournal j;
    j.firmware = 31;
    for (int i : {0, 2, 4})
        j.entries[size_t(i)] = {"n", "t", "v", 10 + i};
    const std::string report = BuildAlarmReport(j, 1, FixedClock);
    const std::string cell = "&nbsp;<font color=#FFFFFF>";
    std::vector<std::string> numbers;
    for (size_t at = report.find("<tr>\r\n<td"); at != std::string::npos; at = report.find("<tr>\r\n<td", at + 1)) {
        const size_t v = report.find(cell, at) + cell.size();
        numbers.push_back(report.substr(v, report.find('<', v) - v));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(report.find(">14</font>&nbsp;</td>\r\n</tr>"), std::string::npos);
}

TEST(AlarmReport, DateAndTimeComeFromTheClock)
{
    AlarmJournal j;
    int asked = 0;
    const std::string report = BuildAlarmReport(j, 1, [&] {
        ++asked;
        return ReportDateTime{2031, 12, 1, 23, 0, 59};
    });
    EXPECT_EQ(asked, 2);
    EXPECT_NE(report.find(Cp("Сгенерирован 01.12.2031 в 23:00:59</p>")), std::string::npos);
}

namespace {

struct JournalJobFixture : testing::Test {
    JournalRelay relay;
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    fs::path dir;
    std::vector<std::string> events;
    std::vector<MessageBoxRequest> boxes;
    std::atomic<int32_t> busy{0};

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("orni-journal-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        settings.nDevAddr = 3;
        relay.regs[217] = 31;
        relay.emptyJournal();
    }
    void TearDown() override { fs::remove_all(dir); }

    AlarmJournalJobHooks hooks(bool ownLink, bool opens = true)
    {
        AlarmJournalJobHooks h;
        if (ownLink) {
            h.openLink = [this, opens] {
                events.push_back("open");
                return opens;
            };
            h.closeLink = [this] { events.push_back("close"); };
        }
        h.show = [this](const MessageBoxRequest &m) {
            events.push_back("box");
            boxes.push_back(m);
        };
        h.pause = [this](int) { EXPECT_EQ(busy.load(), 1); };
        h.clock = FixedClock;
        h.busy = &busy;
        return h;
    }
};

} // namespace

TEST_F(JournalJobFixture, WritesTheReportOverItsOwnLinkAndClosesIt)
{
    const fs::path out = dir / "event_orni.html";
    std::ofstream(out) << "older report";
    const AlarmJournalJobResult r = RunAlarmJournalJob(relay, settings, out, hooks(true));
    EXPECT_TRUE(r.saved);
    EXPECT_EQ(r.fullPath, fs::absolute(out).string());
    EXPECT_EQ(events, (std::vector<std::string>{"open", "close"}));
    AlarmJournal j;
    ReadAlarmJournal(relay, 3, {}, j);
    EXPECT_EQ(ReadFile(out), BuildAlarmReport(j, 3, FixedClock));
    EXPECT_EQ(relay.log.front(), "r147x1@3/50");
    EXPECT_EQ(busy.load(), 0);

    const MessageBoxRequest q = SavedReportQuestion(r.fullPath);
    EXPECT_EQ(q.text, "Журнал аварий ОРНИ-415-07 сохранен в:\r\n" + r.fullPath + "\r\n\r\nОткрыть его для просмотра?");
    EXPECT_EQ(q.caption, "CPL_ORNI415");
    EXPECT_EQ(q.buttons, MsgButtons::YesNo);
}

TEST_F(JournalJobFixture, UsesThePolledLinkWithoutOpeningOrClosing)
{
    const AlarmJournalJobResult r = RunAlarmJournalJob(relay, settings, dir / "r.html", hooks(false));
    EXPECT_TRUE(r.saved);
    EXPECT_TRUE(events.empty());
}

TEST_F(JournalJobFixture, FailuresShowTheirBoxesAndWriteNothing)
{
    const struct {
        const char *name;
        bool ownLink;
        bool opens;
        int firmware;
        bool missingFolder;
        std::vector<std::string> events;
        std::vector<MsgIcon> icons;
    } cases[] = {
        {"link fails", true, false, 31, false, {"open", "box", "close"}, {MsgIcon::Error}},
        {"old firmware", true, true, 14, false, {"open", "box", "box", "close"}, {MsgIcon::Warning, MsgIcon::Error}},
        {"old firmware polled", false, true, 14, false, {"box", "box"}, {MsgIcon::Warning, MsgIcon::Error}},
        {"no folder", true, true, 31, true, {"open", "close", "box"}, {MsgIcon::Error}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        boxes.clear();
        relay.regs[217] = uint16_t(c.firmware);
        const fs::path out = c.missingFolder ? dir / "none" / "r.html" : dir / "r.html";
        const AlarmJournalJobResult r = RunAlarmJournalJob(relay, settings, out, hooks(c.ownLink, c.opens));
        EXPECT_FALSE(r.saved);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(events, c.events);
        ASSERT_EQ(boxes.size(), c.icons.size());
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i].icon, c.icons[i]);
        EXPECT_EQ(boxes.back().text, "Ошибка сохранения журнала аварий.\r\nВозможные причины:\r\n"
                                     "Нет подключения к устройству;\r\nНедостаточно свободного места на диске.");
        EXPECT_EQ(boxes.back().caption, "Ошибка");
        EXPECT_TRUE(boxes.back().topmost);
        if (boxes.size() == 2) {
            EXPECT_EQ(boxes[0].text, "Ваш ОРНИ не поддерживает данный тип комманды.");
            EXPECT_EQ(boxes[0].caption, "Ошибка");
        }
        EXPECT_EQ(busy.load(), 0);
    }
}

TEST_F(JournalJobFixture, AStrangersLinkInASharedFolderIsRefusedBeforeTheRelayIsAsked)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    const fs::path precious = dir / "precious.txt";
    std::ofstream(precious) << "mine";
    const std::string link = shared.plantLink("event_orni.html", precious.string());
    ASSERT_FALSE(link.empty());

    const AlarmJournalJobResult r = RunAlarmJournalJob(relay, settings, link, hooks(true));
    EXPECT_FALSE(r.saved);
    EXPECT_EQ(events, (std::vector<std::string>{"box"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, RefusedLinkText(link, link));
    EXPECT_EQ(boxes[0].caption, "Ошибка");
    EXPECT_EQ(boxes[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(relay.log.empty());
    EXPECT_EQ(busy.load(), 0);

    EXPECT_FALSE(WriteReportFile(link, "report"));
    EXPECT_EQ(ReadFile(precious), "mine");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(JournalJobFixture, ReportIsTheUsersAloneAndNeverWrittenThroughALinkFlippedIn)
{
    const fs::path fresh = dir / "new_report.html";
    ASSERT_TRUE(WriteReportFile(fresh, "report"));
    EXPECT_EQ(fs::status(fresh).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    const fs::path precious = dir / "precious.txt";
    std::ofstream(precious) << "mine";
    {
        LinkFlipper flipper(shared, "event_orni.html", precious.string());
        for (int i = 0; i < 3000 && ReadFile(precious) == "mine"; ++i)
            WriteReportFile(flipper.path(), "report");
    }
    EXPECT_EQ(ReadFile(precious), "mine");
}
