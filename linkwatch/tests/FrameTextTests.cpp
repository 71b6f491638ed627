// Frames and statistics as text: times, hex, the line, the follower that
// reads a log from where it stopped, the saved file, the statistics rows.
#include <gtest/gtest.h>

#include "FrameLog.h"
#include "FrameText.h"
#include "LinkStatsText.h"
#include "ORNI415DLL.h"
#include "SharedFolderLink.h"

#include <cstdlib>
#include <map>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

// 2026-12-17 12:00:00.123456 UTC.
constexpr int64_t kNoonUtc = 1797508800LL * 1000000 + 123456;

class MoscowTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        if (tz)
            m_saved = tz;
        m_had = tz != nullptr;
        setenv("TZ", "Europe/Moscow", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_saved;
    bool m_had = false;
};

const Bytes kRequest = {1, 3, 0, 100, 0, 10, 0x85, 0xD2};

std::string ReadFile(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST_F(MoscowTime, TimesToTheMillisecondOnTheClockAndInIso8601)
{
    EXPECT_EQ(TimeText(kNoonUtc, TimeStyle::Clock), "15:00:00.123");
    EXPECT_EQ(TimeText(kNoonUtc, TimeStyle::Iso), "2026-12-17T15:00:00.123+03:00");
    EXPECT_EQ(TimeText(kNoonUtc + 999000, TimeStyle::Iso), "2026-12-17T15:00:01.122+03:00");
}

TEST(FrameText, HexAndMilliseconds)
{
    EXPECT_EQ(HexText(kRequest, 8), "01 03 00 64 00 0A 85 D2");
    EXPECT_EQ(HexText(std::span<const uint8_t>(kRequest.data(), 2), 300), "01 03 … (300 байт)");
    EXPECT_EQ(HexText({}, 0), "");
    EXPECT_EQ(MillisecondsText(1234), "1.234");
    EXPECT_EQ(MillisecondsText(500000), "500.000");
    EXPECT_EQ(MillisecondsText(0), "0.000");
}

TEST_F(MoscowTime, LineHoldsTimeDirectionHexMeaningRttAndGap)
{
    FrameLog log;
    log.linkOpened();
    log.record(FrameDir::Request, kRequest, 1000000, 0);
    log.record(FrameDir::Reply, {}, 1300000, ORNI_ERR_TIMEOUT);
    log.record(FrameDir::Request, kRequest, 1301500, 0);
    log.record(FrameDir::Reply, Bytes{1, 0x83, 2, 0xC0, 0xF1}, 1303750, ORNI_ERR_EXCEPTION);
    std::vector<FrameLine> lines;
    FrameFollower follow(log);
    EXPECT_EQ(follow.pull([&](const FrameLine &l) { lines.push_back(l); }), 4u);
    ASSERT_EQ(lines.size(), 4u);

    EXPECT_EQ(lines[0].direction, "→");
    EXPECT_EQ(lines[0].rtt, "");
    EXPECT_EQ(lines[0].gap, "") << "the first frame has nothing before it";
    EXPECT_EQ(lines[1].direction, "←");
    EXPECT_TRUE(lines[1].fault);
    EXPECT_EQ(lines[1].rtt, "") << "nothing came back to time";
    EXPECT_EQ(lines[1].gap, "300.000");
    EXPECT_EQ(lines[2].gap, "1.500");
    EXPECT_FALSE(lines[2].fault);
    EXPECT_EQ(lines[3].rtt, "2.250");
    EXPECT_EQ(lines[3].block, "фазные токи 100..109");

    lines[3].wallUs = kNoonUtc;
    EXPECT_EQ(FrameLineText(lines[3], TimeStyle::Clock),
              "15:00:00.123  ←  01 83 02 C0 F1  |  фазные токи 100..109: исключение 02 — недопустимый адрес данных  |  "
              "RTT 2.250 мс  |  +2.250 мс");
    lines[0].wallUs = kNoonUtc;
    EXPECT_EQ(
        FrameLineText(lines[0], TimeStyle::Iso),
        "2026-12-17T15:00:00.123+03:00  →  01 03 00 64 00 0A 85 D2  |  чтение: фазные токи 100..109  |  RTT —  |  —");
}

// A time without a link stands between the frames before and after it, with
// when it began and how long it lasted, and counts as no frame.
TEST_F(MoscowTime, OutageStandsInTheListBetweenItsFrames)
{
    FrameLog log;
    log.linkOpened();
    log.record(FrameDir::Request, kRequest, 1000000, 0);
    log.record(FrameDir::Reply, {}, 1300000, ORNI_ERR_TIMEOUT);
    log.noteOutage({kNoonUtc, 37 * 1000000LL});
    log.record(FrameDir::Request, kRequest, 40000000, 0);
    std::vector<FrameLine> lines;
    FrameFollower follow(log);
    EXPECT_EQ(follow.pull([&](const FrameLine &l) { lines.push_back(l); }), 4u);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].kind, FrameKind::Outage);
    EXPECT_TRUE(lines[2].fault) << "shown among the errors";
    EXPECT_EQ(lines[2].direction, "—");
    EXPECT_EQ(lines[2].hex, "");
    EXPECT_EQ(lines[2].meaning, "перерыв связи с 15:00:00, 37 с");
    EXPECT_EQ(lines[3].gap, "38700.000") << "the frames keep their own gaps";

    const LinkStatistics st = log.statistics(41000000);
    EXPECT_EQ(st.sinceConnect.counts.requests, 2u);
    EXPECT_EQ(st.sinceConnect.counts.timeouts, 1u);
    EXPECT_EQ(st.sinceConnect.counts.otherErrors, 0u);
    EXPECT_EQ(st.outages, 1u);
}

TEST(FrameFollower, TakesOnlyWhatIsNewAndSaysHowManyTheRingLost)
{
    FrameLog log(4);
    log.record(FrameDir::Request, kRequest, 1000, 0);
    log.record(FrameDir::Reply, {}, 2000, ORNI_ERR_TIMEOUT);
    FrameFollower follow(log);
    std::vector<FrameLine> lines;
    auto take = [&](const FrameLine &l) { lines.push_back(l); };
    EXPECT_EQ(follow.pull(take), 2u);
    EXPECT_EQ(follow.pull(take), 0u);
    EXPECT_EQ(follow.lastSeq(), 2u);

    for (int i = 0; i < 5; ++i) {
        log.record(FrameDir::Request, kRequest, 3000 + uint64_t(i) * 2000, 0);
        log.record(FrameDir::Reply, {}, 4000 + uint64_t(i) * 2000, ORNI_ERR_TIMEOUT);
    }
    lines.clear();
    EXPECT_EQ(follow.pull(take), 5u);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].seq, 0u);
    EXPECT_EQ(lines[0].meaning, "пропущено кадров: 6 (журнал хранит последние 10000)");
    EXPECT_EQ(lines[1].seq, 9u);
    EXPECT_EQ(lines[4].seq, 12u);

    FrameFollower fromNow(log, log.lastSeq());
    EXPECT_EQ(fromNow.pull(take), 0u);
}

TEST_F(MoscowTime, SavedFileHasIsoLinesBetweenHeadingAndClosing)
{
    FrameLog log;
    log.record(FrameDir::Request, kRequest, 1000, 0);
    std::vector<FrameLine> lines;
    FrameFollower(log).pull([&](const FrameLine &l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 1u);
    lines[0].wallUs = kNoonUtc;
    const std::filesystem::path dir = ::testing::TempDir() + "orni-frames-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(WriteFrameLinesFile((dir / "обмен.txt").string(), "# начало\n", lines, "# конец\n", error)) << error;
    EXPECT_EQ(ReadFile(dir / "обмен.txt"),
              "# начало\n2026-12-17T15:00:00.123+03:00  →  01 03 00 64 00 0A 85 D2  |  чтение: фазные токи 100..109  "
              "|  RTT —  |  —\n# конец\n");

    struct stat st {};
    ASSERT_EQ(::stat((dir / "обмен.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the relay's frames are the user's alone";

    const std::string missing = (dir / "нет" / "обмен.txt").string();
    EXPECT_FALSE(WriteFrameLinesFile(missing, "", lines, "", error));
    EXPECT_EQ(error, "Невозможно сохранить файл \"" + missing + "\": Папка не найдена.");
    std::filesystem::remove_all(dir);
}

TEST(FrameText, SaveNeverWritesThroughALinkFlippedInByAnotherUser)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    const std::filesystem::path victim = ::testing::TempDir() + "orni-victim-" + std::to_string(getpid());
    std::filesystem::create_directories(victim);
    const std::string precious = (victim / "precious.txt").string();
    std::ofstream(precious) << "precious";
    {
        LinkFlipper flipper(shared, "frames.txt", precious);
        std::string error;
        for (int i = 0; i < 3000 && ReadFile(precious) == "precious"; ++i)
            WriteFrameLinesFile(flipper.path(), "overwritten\n", {}, "", error);
    }
    EXPECT_EQ(ReadFile(precious), "precious");
    std::filesystem::remove_all(victim);
}

TEST(LinkStatsText, RowsCountEachKindAndAdviseATimeout)
{
    FrameLog log;
    log.linkOpened();
    log.record(FrameDir::Request, kRequest, 10000000, 0);
    log.record(FrameDir::Reply, Bytes{1, 0x83, 2, 0xC0, 0xF1}, 10020000, ORNI_ERR_EXCEPTION);
    log.record(FrameDir::Request, kRequest, 10100000, 0);
    log.record(FrameDir::Reply, {}, 10600000, ORNI_ERR_TIMEOUT);
    const LinkStatistics st = log.statistics(11000000);

    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const StatRow &r : LinkStatisticsRows(st))
        rows[r.name] = {r.sinceConnect, r.lastMinute};
    EXPECT_EQ(rows["Запросов"], std::make_pair(std::string("2"), std::string("2")));
    EXPECT_EQ(rows["Нет ответа"], std::make_pair(std::string("1"), std::string("1")));
    EXPECT_EQ(rows["Исключений"], std::make_pair(std::string("1"), std::string("1")));
    EXPECT_EQ(rows["  02 — недопустимый адрес данных"], std::make_pair(std::string("1"), std::string("1")));
    EXPECT_EQ(rows.count("  04 — отказ устройства"), 0u) << "only the codes that came";
    EXPECT_EQ(rows["RTT наибольшее, мс"], std::make_pair(std::string("20.000"), std::string("20.000")));
    EXPECT_EQ(rows["Переподключений"], std::make_pair(std::string("0"), std::string("")));
    EXPECT_EQ(rows.count("Перерывов связи"), 0u) << "shown once a reconnection has reported one";

    EXPECT_EQ(TimeoutAdviceText(st, 500),
              "Время ожидания ответа: 500 мс; предлагается 60 мс (3 × 99-й процентиль RTT, не меньше 50 мс)");
    EXPECT_EQ(TimeoutAdviceText(FrameLog().statistics(0), 500),
              "Время ожидания ответа: 500 мс; предложение появится с первыми ответами");
    EXPECT_EQ(EchoWarningText(st), "");
    EXPECT_NE(LinkStatisticsText(st, 500).find("Статистика связи\n"), std::string::npos);
}

TEST(LinkStatsText, EchoIsSaidInPlainWords)
{
    FrameLog log;
    log.linkOpened();
    log.record(FrameDir::Request, kRequest, 1000000, 0);
    log.record(FrameDir::Reply, Bytes(kRequest.begin(), kRequest.begin() + 5), 1001000, ORNI_ERR_CRC);
    const LinkStatistics st = log.statistics(2000000);
    EXPECT_EQ(st.sinceConnect.counts.echoes, 1u);
    EXPECT_EQ(EchoWarningText(st), kEchoExplanation);
    EXPECT_NE(LinkStatisticsText(st, 500).find(kEchoExplanation), std::string::npos);
}

TEST(FrameFollower, JoiningAConnectionMidwayScalesCurrentsAsItsBlock150Says)
{
    FrameLog log;
    log.linkOpened();
    auto rtu = [](Bytes b) {
        uint16_t crc = 0xFFFF;
        for (uint8_t x : b) {
            crc ^= x;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        b.push_back(uint8_t(crc));
        b.push_back(uint8_t(crc >> 8));
        return b;
    };
    Bytes currents = {1, 3, 20, 0x04, 0xE2}; // 1250, then nine zeros
    currents.resize(23, 0);
    log.record(FrameDir::Request, kRequest, 1000, 0);
    log.record(FrameDir::Reply, rtu(currents), 2000, 20);
    // External transformers of 100 A: the currents are ten times the registers.
    log.record(FrameDir::Request, rtu({1, 3, 0, 150, 0, 4}), 3000, 0);
    log.record(FrameDir::Reply, rtu({1, 3, 8, 0, 1, 0, 100, 0, 105, 0, 60}), 4000, 8);
    std::vector<FrameLine> lines;
    FrameFollower(log).pull([&](const FrameLine &l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].meaning.rfind("фазные токи 100..109: iF1 125.00 А,", 0), 0u) << lines[1].meaning;
}
