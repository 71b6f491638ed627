// orni415ctl as a user runs it: the built program against the simulated
// relay, each run with a settings folder of its own.
#include <gtest/gtest.h>

#include "RunCtl.h"
#include "SaveTarget.h"
#include "SettingsStore.h"
#include "SharedFolderLink.h"
#include "SimProcess.h"
#include "history/recording/DayFileReader.h"
#include "history/recording/RecordFormat.h"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kIdentifyFailed[] =
    "Ошибка идентификации устройства. Подключение невозможно.\r\nВозможные причины:\r\n"
    "- нет связи с устройством;\r\n- подключено не поддерживаемое устройство.";

class Ctl : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/orni415ctl-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    std::vector<std::string> env() const { return {"XDG_CONFIG_HOME=" + m_dir + "/config", "TZ=Asia/Vladivostok"}; }

    CtlResult run(std::vector<std::string> args, std::chrono::milliseconds bound = 20s)
    {
        CtlProcess p(args, env());
        EXPECT_TRUE(p.started());
        return p.wait(bound);
    }
    // Link options for the relay, with short waits.
    static std::vector<std::string> link(const SimProcess &sim, std::vector<std::string> more = {})
    {
        std::vector<std::string> a = {"--tcp", "127.0.0.1:" + std::to_string(sim.port()), "--timeout", "300",
                                      "--retries", "1"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    static std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    std::string path(const std::string &name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

std::string ReadAll(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A TCP port with nobody listening on it.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The lines of a text.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST_F(Ctl, UsageErrorsExitTwoAndHelpExitsZero)
{
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"identify", "--baud", "4800"}, {"command", "explode"}, {"poll", "--passes", "x"}}) {
        const CtlResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("Использование: orni415ctl"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    const CtlResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("identify"), std::string::npos);
}

struct IdentifyCase {
    const char *name;
    std::vector<std::string> simArgs;
    bool relayListens;
    int exitCode;
    std::string out;
    std::string errStart;
};

TEST_F(Ctl, IdentifyReportsTheFirmwareOrThePanelsMessage)
{
    const IdentifyCase cases[] = {
        {"supported", {"--firmware", "31"}, true, 0, "31\n", ""},
        {"lowest", {"--firmware", "10"}, true, 0, "10\n", ""},
        {"tooNew", {"--firmware", "56"}, true, 1, "", kIdentifyFailed},
        {"silent", {"--silent"}, true, 1, "", kIdentifyFailed},
        {"noRelay", {}, false, 1, "", "Modbus TCP/IP - Невозможно подключиться к узлу IP:127.0.0.1\n"},
    };
    for (const IdentifyCase &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim(c.simArgs);
        std::vector<std::string> args = link(sim);
        if (!c.relayListens)
            args[1] = "127.0.0.1:" + std::to_string(ClosedPort());
        const CtlResult r = run(cat({"identify"}, args));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
    }
}

TEST_F(Ctl, PollJsonCarriesSnapshotAlarmsAndTexts)
{
    SimProcess sim({"--firmware", "31"});
    for (const char *cmd : {"freeze on", "set 150 0", "set 152 50", "alarm 0 1250", "set 100 1250", "set 114 230"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    const CtlResult r = run(cat({"poll", "--json", "--passes", "4"}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Lines(r.out).size(), 1u) << "one JSON object on one line";
    const std::string file = path("poll.json");
    std::ofstream(file) << r.out;

    // An independent JSON reader reads it back.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "assert set(d)=={'firmware','snapshot','alarmMask','alarms','texts'}, d.keys()\n"
        "assert len(d['snapshot'])==49\n"
        "a=d['alarms'][0]\n"
        "print(d['firmware'], d['snapshot'][0], d['alarmMask']&1, a['n'], a['name'], a['value'], d['texts']['1061'])\n";
    std::ofstream(path("check.py")) << script;
    const std::string outFile = path("check.out");
    const int rc = std::system(("python3 " + path("check.py") + " " + file + " > " + outFile + " 2>&1").c_str());
    EXPECT_EQ(rc, 0) << ReadAll(outFile);
    EXPECT_EQ(ReadAll(outFile), "31 1250 1 0 Максимальный ток фазы 12.50 А 12.50 А\n");
}

TEST_F(Ctl, PollTableIsReadable)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const CtlResult r = run(cat({"poll", "--passes", "1"}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Версия прошивки: 31"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Аварии"), std::string::npos) << r.out;
}

// Records of a finished day file, checked to be one run's records of a connected relay.
void ExpectConnectedRecords(const std::string &file, size_t atLeast)
{
    const DayFile f = ReadDayFile(file);
    ASSERT_EQ(f.status, DayFileStatus::Ok) << file;
    EXPECT_GE(f.records.size(), atLeast);
    for (const DayRecord &rec : f.records) {
        EXPECT_EQ(rec.linkState, 1);
        EXPECT_EQ(rec.values[0], 1250);
    }
}

TEST_F(Ctl, RecordForSecondsFilesADayFileOfConnectedRecords)
{
    SimProcess sim;
    for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    const std::string db = path("db");
    const CtlResult r = run(cat({"record", "--seconds", "3", "--dir", db}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(fs::path(lines[0]).parent_path(), fs::path(db));
    EXPECT_EQ(fs::path(lines[0]).filename().string().size(), std::string("05032024.db").size());
    ExpectConnectedRecords(lines[0], 2);
    EXPECT_FALSE(fs::exists(db + "/~$V.db"));
}

TEST_F(Ctl, TerminationSignalFilesTheDayFile)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        SimProcess sim;
        for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
            ASSERT_EQ(sim.command(cmd), "OK") << cmd;
        const std::string db = path("db" + std::to_string(sig));
        CtlProcess p(cat({"record", "--dir", db}, link(sim)), env());
        ASSERT_TRUE(p.started());
        // Wait for the first record in the temporary file.
        const std::string temp = db + "/~$V.db";
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::error_code ec;
        while (std::chrono::steady_clock::now() < deadline &&
               !(fs::exists(temp, ec) && fs::file_size(temp, ec) >= 48 + 208))
            std::this_thread::sleep_for(20ms);
        ASSERT_GE(fs::file_size(temp, ec), 48u + 208u);
        p.signal(sig);
        const CtlResult r = p.wait(15s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        ExpectConnectedRecords(lines[0], 1);
        EXPECT_FALSE(fs::exists(temp));
    }
}

TEST_F(Ctl, RecordGoesOnWithLinkStateZeroWhileTheRelayIsAway)
{
    // The relay drops the connection and refuses new ones for a while.
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const std::string db = path("db");
    CtlProcess p(cat({"record", "--seconds", "6", "--dir", db}, link(sim)), env());
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_EQ(sim.command("drop"), "OK");
    std::this_thread::sleep_for(2000ms);
    ASSERT_EQ(sim.command("silent off"), "OK");
    const CtlResult r = p.wait(30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Подключение потеряно!"), std::string::npos) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const DayFile f = ReadDayFile(lines[0]);
    ASSERT_EQ(f.status, DayFileStatus::Ok);
    int connected = 0, away = 0;
    for (const DayRecord &rec : f.records)
        (rec.linkState ? connected : away)++;
    EXPECT_GT(connected, 0);
    EXPECT_GT(away, 0);
    EXPECT_EQ(f.records.back().linkState, 1) << "reconnected once the relay answered again";
}

TEST_F(Ctl, ParamsReadThenWriteRoundTrip)
{
    SimProcess sim({"--firmware", "31"});
    ASSERT_EQ(sim.command("set 152 60"), "OK");
    const std::string file = path("set.orni41507");
    const CtlResult read = run(cat({"params", "read", file}, link(sim)));
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.rfind("[ORNI415config]\r\n150=", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n152=60\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n217=31\r\n"), std::string::npos);

    ASSERT_EQ(sim.command("set 152 70"), "OK");
    const CtlResult write = run(cat({"params", "write", file}, link(sim)));
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(sim.command("get 152"), "OK 60");
}

TEST_F(Ctl, ParamsReadRefusesAStrangersLinkInASharedFolder)
{
    SharedFolderLink shared;
    if (!shared.ready())
        GTEST_SKIP() << SharedFolderLink::kSkipReason;
    std::ofstream(path("precious.txt")) << "mine";
    const std::string planted = shared.plantLink("set.orni41507", path("precious.txt"));
    ASSERT_FALSE(planted.empty());
    SimProcess sim({"--firmware", "31"});
    const CtlResult r = run(cat({"params", "read", planted}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, RefusedLinkText(planted, planted) + "\n");
    EXPECT_EQ(ReadAll(path("precious.txt")), "mine");
}

TEST_F(Ctl, ParamsWriteNamesEachRefusedRegister)
{
    SimProcess sim({"--firmware", "31"});
    const std::string file = path("bad.orni41507");
    ASSERT_EQ(sim.command("set 152 50"), "OK");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    // Values the relay refuses (out of its ranges); the rest still goes out.
    std::string text = ReadAll(file);
    for (const char *reg : {"151=", "156="}) {
        const auto at = text.find(std::string("\r\n") + reg);
        ASSERT_NE(at, std::string::npos);
        text.replace(at + 2 + 4, text.find("\r\n", at + 2) - (at + 2 + 4), "30000");
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(sim.command("set 152 70"), "OK");

    const CtlResult r = run(cat({"params", "write", file}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("'адрес:151'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'адрес:156'"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("'адрес:152'"), std::string::npos) << r.err;
    EXPECT_EQ(sim.command("get 152"), "OK 50") << "written from the file";
}

TEST_F(Ctl, ParamsWriteOfAMissingFileWritesNothing)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("set 152 70"), "OK");
    const CtlResult r = run(cat({"params", "write", path("missing.orni41507")}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(sim.command("get 152"), "OK 70");
}

TEST_F(Ctl, MotorCommandsReachTheCommandRegister)
{
    SimProcess sim({"--demo"});
    const std::pair<const char *, const char *> cases[] = {{"stop", "OK 0"}, {"start", "OK 2"}, {"reset", "OK 55"}};
    for (const auto &[verb, reply] : cases) {
        const CtlResult r = run(cat({"command", verb}, link(sim)));
        EXPECT_EQ(r.exitCode, 0) << verb << r.err;
        EXPECT_EQ(sim.command("get 237"), reply) << verb;
    }
}

TEST_F(Ctl, JournalWritesTheReport)
{
    SimProcess sim;
    const std::string file = path("event_orni.html");
    const CtlResult r = run(cat({"journal", file}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{file});
    EXPECT_EQ(ReadAll(file).rfind("<html>\r\n<head>\r\n", 0), 0u);
}

TEST_F(Ctl, JournalOfAnOldRelayWritesNoFile)
{
    SimProcess sim({"--firmware", "14"});
    const std::string file = path("old.html");
    const CtlResult r = run(cat({"journal", file}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.rfind("Ваш ОРНИ не поддерживает данный тип комманды.\nОшибка сохранения журнала аварий.", 0), 0u)
        << r.err;
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Ctl, DemoProfileIsAPanelStore)
{
    const CtlResult r = run({"demo-profile", "--dir", m_dir + "/demo", "--tcp", "127.0.0.1:1502"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string ini = m_dir + "/demo/Tarvel/CPL_ORNI415.ini";
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{ini});
    _tagSTRUCT_SETTINGS s;
    ASSERT_TRUE(SettingsStore(QString::fromStdString(ini)).load(s));
    EXPECT_TRUE(UsesTcp(s));
    EXPECT_EQ(s.nIpAddr, 0x7F000001u);
    EXPECT_EQ(s.nTcpPort, 1502);
    EXPECT_EQ(s.bAutoConnect, 1);
    EXPECT_EQ(s.nIOTimeout, DefaultSettings().nIOTimeout);
    // It holds the password hash: the owner's alone.
    EXPECT_EQ(fs::status(ini).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(m_dir + "/demo/Tarvel").permissions(), fs::perms::owner_all);
}

TEST_F(Ctl, StoredSettingsAreTheDefaults)
{
    SimProcess sim;
    // The panel's own store names the relay; no link option is given.
    ASSERT_EQ(run({"demo-profile", "--dir", m_dir + "/config", "--tcp", "127.0.0.1:" + std::to_string(sim.port())})
                  .exitCode,
              0);
    const CtlResult r = run({"identify"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "31\n");
}

#ifdef ORNI_CLI_EXPORT
// A small recording of 5 March 2024: three records, phase current 1 rising.
std::string WriteFixtureDayFile(const std::string &file)
{
    std::string bytes(kFileHeaderSize, '\0');
    EncodeHeader({5, 3, 2024}, RunningLibraryVersion(), reinterpret_cast<uint8_t *>(bytes.data()));
    for (int i = 0; i < 3; ++i) {
        DayRecord r;
        r.linkState = 1;
        r.hour = 10;
        r.minute = 0;
        r.second = uint16_t(i);
        r.values[0] = 1250 + i;
        uint8_t rec[kRecordSize];
        EncodeRecord(r, rec);
        bytes.append(reinterpret_cast<char *>(rec), kRecordSize);
    }
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

TEST_F(Ctl, ExportWritesWorkbooksThatOtherReadersOpen)
{
    const std::string db = WriteFixtureDayFile(path("05032024.db"));
    const std::string xls = path("Table_05032024.xls");
    const CtlResult r = run({"export", db, xls});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string xlsx = path("Table_05032024.XLSX");
    const CtlResult rx = run({"export", db, xlsx});
    ASSERT_EQ(rx.exitCode, 0) << rx.err;
    EXPECT_EQ(ReadAll(xlsx).rfind("PK", 0), 0u);
    // A Compound File, read back by xlrd where an interpreter has it.
    EXPECT_EQ(ReadAll(xls).rfind("\xD0\xCF\x11\xE0", 0), 0u);
    std::string python;
    for (const char *p : {"/usr/bin/python3", "python3"})
        if (python.empty() && std::system((std::string(p) + " -c 'import xlrd' 2>/dev/null").c_str()) == 0)
            python = p;
    if (python.empty())
        GTEST_SKIP() << "no Python with xlrd";
    const std::string script =
        "import sys,xlrd\n"
        "b=xlrd.open_workbook(sys.argv[1]); s=b.sheet_by_index(0)\n"
        "print(s.name, s.nrows, s.ncols, s.cell_value(0,0), s.cell_value(1,0), s.cell_value(3,1), s.cell_value(3,2))\n";
    std::ofstream(path("xls.py")) << script;
    const std::string outFile = path("xls.out");
    EXPECT_EQ(std::system((python + " " + path("xls.py") + " " + xls + " > " + outFile + " 2>&1").c_str()), 0)
        << ReadAll(outFile);
    EXPECT_EQ(ReadAll(outFile), "Table1 4 51 Дата 05.03.2024 10:00:02 12.52\n");
}

TEST_F(Ctl, ExportRefusesWhatItCannotUse)
{
    std::ofstream(path("junk.db")) << "not a recording";
    const std::string db = WriteFixtureDayFile(path("05032024.db"));
    // A valid header, then far more records than a day holds (sparse, no room taken on disk).
    fs::copy_file(db, path("huge.db"));
    fs::resize_file(path("huge.db"), uintmax_t(1) << 30);
    // Size fields of 0: records of 8 bytes.
    fs::copy_file(db, path("nosizes.db"));
    {
        std::fstream f(path("nosizes.db"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(16);
        f.write("\0\0\0\0\0\0\0\0", 8);
    }
    fs::resize_file(path("nosizes.db"), uintmax_t(200) << 20);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string errStart;
    } cases[] = {
        {{"export", path("junk.db"), path("a.xls")}, 1, "Файл \"junk.db\" поврежден."},
        {{"export", path("huge.db"), path("a.xls")}, 1, "Файл \"huge.db\" поврежден."},
        {{"export", path("nosizes.db"), path("a.xls")}, 1, "Файл \"nosizes.db\" поврежден."},
        {{"export", path("none.db"), path("a.xls")}, 1, "Невозможно открыть файл базы данных."},
        {{"export", db, path("a.csv")}, 2, "orni415ctl: export:"},
        {{"export", db, path("no/such/folder/a.xls")}, 1, ""},
    };
    for (const auto &c : cases) {
        const CtlResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2];
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(fs::exists(path("a.xls")));
    }
}
#endif

} // namespace
