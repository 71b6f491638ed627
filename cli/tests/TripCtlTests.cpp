// orni415ctl and trip captures: `record` writes the capture of a trip on the
// simulated relay, `trips` lists it, `comtrade` converts a day file. The files
// are read back by the tests' own COMTRADE reader.
#include <gtest/gtest.h>

#include "RunCtl.h"
#include "SettingsStore.h"
#include "SimProcess.h"
#include "WaitFor.h"
#include "history/recording/RecordFormat.h"
#include "trips/tests/ComtradeReader.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TripCtl : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orni415ctl-trips-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::vector<std::string> env() const { return {"XDG_CONFIG_HOME=" + m_dir + "/config", "TZ=Asia/Vladivostok"}; }
    CtlResult run(const std::vector<std::string> &args)
    {
        CtlProcess p(args, env());
        EXPECT_TRUE(p.started());
        return p.wait(20s);
    }
    std::string path(const std::string &name) const { return m_dir + "/" + name; }
    // The panel's store of this test's profile.
    SettingsStore store() const
    {
        return SettingsStore(QString::fromStdString(m_dir + "/config/Tarvel/CPL_ORNI415.ini"));
    }
    std::string m_dir;
};

std::vector<std::string> CfgFiles(const std::string &folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".cfg")
            out.push_back(e.path().string());
    return out;
}

TEST_F(TripCtl, RecordCapturesATripThatTripsListsAndTheReaderLoads)
{
    SimProcess sim{"--firmware", "31", "--demo"};
    ASSERT_TRUE(store().writeInt(kTripRingSecondsKey, 5));
    const std::string db = path("db");
    CtlProcess p({"--tcp", "127.0.0.1:" + std::to_string(sim.port()), "--timeout", "300", "record", "--dir", db},
                 env());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.err.find("Подключен") != std::string::npos; }, 20s))
        << p.soFar().err;
    // More than the ring's seconds on record: the day file grows a record a second.
    const std::string day = db + "/~$V.db";
    ASSERT_TRUE(WaitFor(
        [&] {
            std::error_code ec;
            return fs::exists(day, ec) && fs::file_size(day, ec) >= uint64_t(kFileHeaderSize + 7 * kRecordSize);
        },
        30s));
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(sim.command("motor stop"), "OK");
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.err.find("Аварийная запись: ") != std::string::npos; }, 60s))
        << p.soFar().err;
    p.signal(SIGTERM);
    const CtlResult r = p.wait(30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::vector<std::string> cfgs = CfgFiles(db + "/trips");
    ASSERT_EQ(cfgs.size(), 1u);
    EXPECT_NE(r.err.find("Аварийная запись: " + cfgs[0]), std::string::npos) << r.err;
    const CtRecord ct = ReadComtrade(cfgs[0]);
    ASSERT_EQ(ct.error, "");
    EXPECT_EQ(ct.station, "ОРНИ-415-07 адрес 1");
    EXPECT_EQ(ct.fileType, "BINARY");
    EXPECT_GE(CtSecondsOfDay(ct.triggerTime) - CtSecondsOfDay(ct.firstTime), 5.0);
    EXPECT_GT(ct.samples.size(), 10u);
    for (const char *ext : {".dat", ".hdr", ".html"})
        EXPECT_TRUE(fs::exists(cfgs[0].substr(0, cfgs[0].size() - 4) + ext)) << ext;

    const CtlResult list = run({"trips", "--dir", db});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("Ai^ Максимальный ток фазы"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(cfgs[0]), std::string::npos) << list.out;
    const CtlResult json = run({"trips", "--dir", db, "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"samples\":" + std::to_string(ct.samples.size())), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"address\":1"), std::string::npos) << json.out;
}

// Ten records of 5 March 2024 from 10:00:00, the relay away at 10:00:04.
std::string WriteDayFile(const std::string &file)
{
    std::string bytes(kFileHeaderSize, '\0');
    EncodeHeader({5, 3, 2024}, RunningLibraryVersion(), reinterpret_cast<uint8_t *>(bytes.data()));
    for (int i = 0; i < 10; ++i) {
        DayRecord r;
        r.linkState = i == 4 ? 0 : 1;
        r.hour = 10;
        r.second = uint16_t(i);
        r.values[0] = 1250 + i; // 12.50 A and rising
        r.values[14] = 230;
        r.alarmMask = i >= 6 ? 1u : 0u;
        uint8_t rec[kRecordSize];
        EncodeRecord(r, rec);
        bytes.append(reinterpret_cast<char *>(rec), kRecordSize);
    }
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST_F(TripCtl, ComtradeConvertsAPartOfADay)
{
    const std::string db = WriteDayFile(path("05032024.db"));
    const CtlResult b = run(
        {"--addr", "5", "comtrade", db, path("part.cfg"), "--from", "10:00:02", "--to", "10:00:07"});
    ASSERT_EQ(b.exitCode, 0) << b.err;
    EXPECT_EQ(b.out, path("part.cfg") + "\n");
    const CtlResult a = run(
        {"--addr", "5", "comtrade", db, path("part_a.cfg"), "--from", "10:00:02", "--to", "10:00:07", "--ascii"});
    ASSERT_EQ(a.exitCode, 0) << a.err;

    const CtRecord rb = ReadComtrade(path("part.cfg")), ra = ReadComtrade(path("part_a.cfg"));
    ASSERT_EQ(rb.error, "");
    ASSERT_EQ(ra.error, "");
    EXPECT_EQ(rb.station, "ОРНИ-415-07 адрес 5");
    EXPECT_EQ(rb.fileType, "BINARY");
    EXPECT_EQ(ra.fileType, "ASCII");
    ASSERT_EQ(rb.samples.size(), 6u); // one sample per record, both ends included
    EXPECT_EQ(rb.firstTime, "05/03/2024,10:00:02.000000");
    EXPECT_EQ(rb.timeCode, "+10"); // Vladivostok
    for (size_t i = 0; i < rb.samples.size(); ++i) {
        EXPECT_EQ(rb.samples[i].stamp * rb.timemult / 1e6, double(i));
        EXPECT_EQ(rb.samples[i].raw, ra.samples[i].raw);
        EXPECT_EQ(rb.samples[i].digital, ra.samples[i].digital);
        if (i == 2) {
            EXPECT_TRUE(std::isnan(rb.samples[i].analog[0])); // not connected at 10:00:04
            continue;
        }
        EXPECT_NEAR(rb.samples[i].analog[0], 12.52 + 0.01 * double(i), 0.005);
        EXPECT_NEAR(rb.samples[i].analog[14], 230, 0.5);
        EXPECT_EQ(rb.samples[i].digital[0], i + 2 >= 6 ? 1 : 0);
    }

    const struct {
        std::vector<std::string> args;
        int code;
        const char *text;
    } kRefused[] = {
        {{"comtrade", db, path("x.dat")}, 2, "расширение .cfg"},
        {{"comtrade", db, path("x.cfg"), "--from", "25:00"}, 2, "--from"},
        {{"comtrade", path("none.db"), path("x.cfg")}, 1, "Невозможно открыть файл базы данных"},
        {{"comtrade", db, path("x.cfg"), "--json"}, 2, "--json не относится к команде comtrade"},
        {{"trips", "--ascii"}, 2, "--ascii не относится к команде trips"},
    };
    for (const auto &c : kRefused) {
        const CtlResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.args.back();
        EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(path("x.cfg")));
}

} // namespace
