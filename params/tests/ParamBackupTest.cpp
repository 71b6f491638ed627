// Backups taken before a write: their names, their contents as a parameter
// file, and the newest 50 kept beside the user's own files.
#include "ParamBackup.h"
#include "ParamFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct BackupFixture : testing::Test {
    fs::path dir;
    ParamValues relay;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("orni-backup-" + std::to_string(::getpid()) + "-" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        relay = ValuesOf(ParamList(31));
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

BackupTime At(int minute, int second)
{
    return {2026, 1, 31, 14, minute, second};
}

} // namespace

TEST(ParamBackupNames, NameCarriesDateTimeAndAddressAndParsesBack)
{
    const struct {
        BackupTime t;
        int32_t address;
        int serial;
        const char *name;
    } cases[] = {
        {{2026, 1, 31, 14, 5, 9}, 7, 1, "backup_20260131_140509_addr7.orni41507"},
        {{2026, 12, 1, 0, 0, 0}, 247, 1, "backup_20261201_000000_addr247.orni41507"},
        {{2026, 1, 31, 14, 5, 9}, 7, 2, "backup_20260131_140509_addr7_2.orni41507"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BackupFileName(c.t, c.address, c.serial), c.name);
        const auto key = ParseBackupFileName(c.name);
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->address, c.address);
        EXPECT_EQ(key->serial, c.serial);
    }
}

TEST(ParamBackupNames, OtherFilesAreNoBackups)
{
    for (const char *name : {"20260131.orni41507", "backup_20260131_140509_addr7.txt",
                             "backup_20260131_1405_addr7.orni41507", "backup_2026013x_140509_addr7.orni41507",
                             "backup_20260131_140509_addr.orni41507", "backup_20260131_140509_addr7_x.orni41507",
                             "mybackup_20260131_140509_addr7.orni41507", "backup_20260131_140509_7.orni41507"})
        EXPECT_FALSE(ParseBackupFileName(name)) << name;
}

TEST_F(BackupFixture, BackupIsAParameterFileOfTheValuesAsRead)
{
    relay[194] = -9;
    relay[218] = 7;
    const ParamBackupResult b = SaveParamBackup(dir, relay, At(5, 9), 7);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.path, dir / "backup_20260131_140509_addr7.orni41507");
    const std::string text = read(b.path);
    EXPECT_EQ(text.rfind("[ORNI415config]\r\n150=0\r\n151=100\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n194=-9\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 9), "\r\n230=1\r\n");

    ParamList loaded(31);
    ASSERT_TRUE(LoadParamFile(loaded, b.path, {}).ok);
    EXPECT_EQ(ValuesOf(loaded), relay);
}

TEST_F(BackupFixture, NewestFiftyAreKeptAndTheUsersFilesStay)
{
    fs::create_directories(dir);
    std::ofstream(dir / "20260131.orni41507") << "[ORNI415config]\r\n";
    std::ofstream(dir / "notes.txt") << "x";
    for (int i = 0; i < 55; ++i)
        ASSERT_TRUE(SaveParamBackup(dir, relay, At(i / 60, i % 60), 1).ok);
    // Two within one second: the second gets a serial, both are kept, it is the newer.
    ASSERT_TRUE(SaveParamBackup(dir, relay, At(0, 54), 1).ok);

    const std::vector<fs::path> kept = ListParamBackups(dir);
    ASSERT_EQ(kept.size(), size_t(kParamBackupsKept));
    EXPECT_EQ(kept.front().filename(), "backup_20260131_140054_addr1_2.orni41507");
    EXPECT_EQ(kept[1].filename(), "backup_20260131_140054_addr1.orni41507");
    EXPECT_EQ(kept.back().filename(), "backup_20260131_140006_addr1.orni41507");
    const std::vector<std::string> all = names();
    EXPECT_EQ(all.size(), size_t(kParamBackupsKept) + 2);
    EXPECT_TRUE(std::count(all.begin(), all.end(), "20260131.orni41507"));
    EXPECT_TRUE(std::count(all.begin(), all.end(), "notes.txt"));
    EXPECT_FALSE(std::count(all.begin(), all.end(), "backup_20260131_140005_addr1.orni41507"));
}

TEST_F(BackupFixture, PruningGoesByTheFilesTimesAndNeverTakesTheNewBackup)
{
    // Fifty backups named years ahead (a clock once set wrong), written long ago.
    fs::create_directories(dir);
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    for (int i = 0; i < kParamBackupsKept; ++i) {
        const fs::path p = dir / BackupFileName({2099, 1, 1, 0, i / 60, i % 60}, 1);
        std::ofstream(p) << "[ORNI415config]\r\n";
        fs::last_write_time(p, longAgo + std::chrono::seconds(i));
    }
    const ParamBackupResult b = SaveParamBackup(dir, relay, At(0, 0), 1);
    ASSERT_TRUE(b.ok);
    EXPECT_TRUE(fs::exists(b.path));
    const std::vector<std::string> all = names();
    EXPECT_EQ(all.size(), size_t(kParamBackupsKept));
    // The oldest by its time went, whatever its name says.
    EXPECT_FALSE(std::count(all.begin(), all.end(), "backup_20990101_000000_addr1.orni41507"));
    EXPECT_TRUE(std::count(all.begin(), all.end(), "backup_20990101_000001_addr1.orni41507"));
}

TEST_F(BackupFixture, WritersInTheSameSecondEachKeepABackupOfTheirOwn)
{
    fs::create_directories(dir);
    constexpr int kWriters = 8;
    std::vector<ParamBackupResult> results(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            ParamValues mine = relay;
            mine[151] = 200 + i;
            results[size_t(i)] = SaveParamBackup(dir, mine, At(5, 9), 7);
        });
    }
    for (std::thread &w : writers)
        w.join();
    std::set<fs::path> paths;
    for (int i = 0; i < kWriters; ++i) {
        const ParamBackupResult &r = results[size_t(i)];
        ASSERT_TRUE(r.ok) << r.error;
        paths.insert(r.path);
        EXPECT_NE(read(r.path).find("\r\n151=" + std::to_string(200 + i) + "\r\n"), std::string::npos) << r.path;
        struct stat st {};
        ASSERT_EQ(::stat(r.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the access codes";
    }
    EXPECT_EQ(paths.size(), size_t(kWriters));
}

TEST_F(BackupFixture, FailureNamesTheFileAndAsksBeforeWritingWithout)
{
    std::ofstream(dir) << "a file where the folder should be";
    const ParamBackupResult b = SaveParamBackup(dir, relay, At(5, 9), 7);
    EXPECT_FALSE(b.ok);
    EXPECT_FALSE(b.error.empty());
    const MessageBoxRequest box = BackupFailedBox(b);
    EXPECT_NE(box.text.find("\"" + (dir / "backup_20260131_140509_addr7.orni41507").string() + "\""),
              std::string::npos);
    EXPECT_NE(box.text.find("Продолжить запись без резервной копии?"), std::string::npos);
    EXPECT_EQ(box.buttons, MsgButtons::YesNo);
    EXPECT_EQ(box.defaultButton, MsgResult::No);
    fs::remove(dir);

    const ParamBackupResult none = SaveParamBackup(dir, {}, At(5, 9), 7);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(fs::exists(none.path));
}
