// orni415ctl as a user runs it: the built program against the simulated
// relay, each run with a settings folder of its own.
#include <gtest/gtest.h>

#include "RunCtl.h"
#include "SettingsStore.h"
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
        {"supported", {"--firmware", "31"}, true, 0, "Устройство идентифицировано, версия прошивки 31.\n", ""},
        {"lowest", {"--firmware", "10"}, true, 0, "Устройство идентифицировано, версия прошивки 10.\n", ""},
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
        "assert {'firmware','snapshot','alarmMask','alarms','texts'} <= set(d), d.keys()\n"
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

TEST_F(Ctl, PollOfARelayThatStopsAnsweringFailsWithTheLostLinkText)
{
    const struct {
        const char *name;
        int answers;  // before the relay falls silent
        int passes;
        bool json;
        bool reportExpected;
    } cases[] = {
        {"afterIdentification", 1, 3, false, false},
        {"afterIdentificationJson", 1, 3, true, false},
        {"midRun", 30, 8, false, false},
        {"midRunJson", 30, 8, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim;
        ASSERT_EQ(sim.command("freeze on"), "OK");
        ASSERT_EQ(sim.command("silent after " + std::to_string(c.answers)), "OK");
        std::vector<std::string> args = {"poll", "--passes", std::to_string(c.passes)};
        if (c.json)
            args.push_back("--json");
        const CtlResult r = run(cat(args, link(sim, {"--timeout", "100"})), 60s);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("Подключение потеряно!"), std::string::npos) << r.err;
        if (!c.reportExpected) {
            EXPECT_EQ(r.out, "");
            continue;
        }
        // The last values, marked as not live, with the age of each block.
        EXPECT_NE(r.out.find("\"connected\":false"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("{\"first\":100,\"count\":10,\"ageMs\":"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("{\"first\":100,\"count\":10,\"ageMs\":null"), std::string::npos) << r.out;
    }
}

TEST_F(Ctl, PollOfALiveRelaySaysItIsConnected)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const CtlResult r = run(cat({"poll", "--json", "--passes", "2"}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"connected\":true"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"ageMs\":null"), std::string::npos) << "every block read on the first pass: " << r.out;
}

TEST_F(Ctl, PollTableShowsThePanelsTexts)
{
    SimProcess sim;
    // 65535 in the time registers and a switched-off sensor: the panel shows words, not numbers.
    for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250", "set 123 5000", "set 124 1000", "set 129 65535",
                            "set 130 65535", "set 131 901", "set 128 499", "set 132 57"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    const CtlResult r = run(cat({"poll", "--passes", "1"}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const char *lines[] = {
        " 0  Действующее значение фазного тока Ф1: 12.50 А\n",
        "23  Температура датчика 1: Откл.\n",
        "24  Температура датчика 2: К.З.\n",
        "28  Частота сети: 49.9 Гц\n",
        "29  Время работы до отключения по перегрузке: Нет\n",
        "30  Время до окончания выдержки АПВ: Нет\n",
        "31  Время ожидания после отключения по перегрузке: Нет\n",
        "32  Сопротивление изоляции: 5.7 МОм\n",
    };
    for (const char *line : lines)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_EQ(r.out.find("65535"), std::string::npos) << r.out;
}

TEST_F(Ctl, OutputThatCannotBeWrittenFailsTheCommand)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const struct {
        const char *name;
        std::vector<std::string> args;
        CtlStdout to;
        const char *cause;
    } cases[] = {
        {"pollToAFullDisk", {"poll", "--passes", "1"}, {"/dev/full", false}, "Недостаточно места на диске"},
        {"pollToAClosedPipe", {"poll", "--passes", "1", "--json"}, {"", true}, "Принимающая сторона закрыла канал"},
        {"paramsReadToAFullDisk", {"params", "read", path("p.orni41507")}, {"/dev/full", false},
         "Недостаточно места на диске"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CtlProcess p(cat(c.args, link(sim)), env(), c.to);
        ASSERT_TRUE(p.started());
        const CtlResult r = p.wait(30s);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("невозможно записать результат в стандартный вывод: ") + c.cause),
                  std::string::npos)
            << r.err;
    }
}

TEST_F(Ctl, FileErrorsNameTheFileAndTheCause)
{
    SimProcess sim;
    const std::string noFolder = path("no/such/folder/event_orni.html");
    const std::string aFile = path("plain");
    std::ofstream(aFile) << "x";
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"reportInAMissingFolder", cat({"journal", noFolder}, link(sim)),
         "Невозможно создать файл отчета \"" + noFolder + "\": Папка не найдена.\n"},
        {"reportOverAFolder", cat({"journal", m_dir}, link(sim)),
         "Невозможно создать файл отчета \"" + m_dir + "\": Под этим именем уже есть папка.\n"},
        {"paramsFromAMissingFile", cat({"params", "write", path("none.orni41507")}, link(sim)),
         "Ошибка открытия файла настроек \"" + path("none.orni41507") + "\": Файл не найден.\n"},
        {"parametersIntoAMissingFolder", cat({"params", "read", path("no/such/set.orni41507")}, link(sim)),
         "Невозможно сохранить файл настроек \"" + path("no/such/set.orni41507") + "\": Папка не найдена.\n"},
        {"recordIntoAFile", cat({"record", "--seconds", "1", "--dir", aFile}, link(sim)),
         "Невозможно создать каталог базы данных \"" + aFile + "\": Под этим именем уже есть файл.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CtlResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.err.find("Нет подключения к устройству"), std::string::npos);
    }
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

// Whether the record command's log has a line with `text` after a "[YYYY-MM-DD HH:MM:SS] " stamp.
bool LoggedWithTime(const std::string &err, const std::string &text)
{
    for (const std::string &line : Lines(err)) {
        const auto at = line.find(text);
        if (at == std::string::npos)
            continue;
        return at >= 22 && line[0] == '[' && line[20] == ']' && line[5] == '-' && line[14] == ':';
    }
    return false;
}

TEST_F(Ctl, RecordSaysWithTheTimeWhenTheRelayStopsAndStartsAnswering)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    CtlProcess p(cat({"record", "--dir", path("db")}, link(sim)), env());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.err.find("Подключен") != std::string::npos; }, 20s))
        << p.soFar().err;
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.err.find("Устройство не отвечает") != std::string::npos; },
                          30s))
        << p.soFar().err;
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(p.waitFor(
        [](const CtlResult &r) { return r.err.find("Устройство снова отвечает") != std::string::npos; }, 30s))
        << p.soFar().err;
    p.signal(SIGTERM);
    const CtlResult r = p.wait(15s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoggedWithTime(r.err, "Устройство не отвечает")) << r.err;
    EXPECT_TRUE(LoggedWithTime(r.err, "Устройство снова отвечает")) << r.err;
    EXPECT_LT(r.err.find("Устройство не отвечает"), r.err.find("Устройство снова отвечает"));
}

// A small file system of its own for the recording, so that it can be filled.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &where) : m_path(where)
    {
        fs::create_directories(m_path);
        m_mounted = std::system(("mount -t tmpfs -o size=256k tmpfs '" + m_path + "' 2>/dev/null").c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            std::system(("umount -l '" + m_path + "'").c_str());
    }
    bool mounted() const { return m_mounted; }
    // Writes a filler file until the disk refuses more.
    void fill()
    {
        std::FILE *f = std::fopen((m_path + "/filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(512, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        std::fclose(f);
    }
    void makeRoom() { fs::remove(m_path + "/filler"); }

private:
    std::string m_path;
    bool m_mounted = false;
};

TEST_F(Ctl, RecordKeepsTryingWhileTheDiskStaysFull)
{
    SmallDisk disk(path("small"));
    if (!disk.mounted())
        GTEST_SKIP() << "no permission to mount a small file system";
    SimProcess sim;
    for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    const std::string db = path("small");
    const std::string temp = db + "/~$V.db";
    CtlProcess p(cat({"record", "--dir", db}, link(sim)), env());
    ASSERT_TRUE(p.started());
    auto tempSize = [&] {
        std::error_code ec;
        const auto n = fs::file_size(temp, ec);
        return ec ? 0 : n;
    };
    ASSERT_TRUE(p.waitFor([&](const CtlResult &) { return tempSize() >= 48u + 2 * 208u; }, 20s));

    disk.fill();
    // The day file's last page may still hold a few records: up to about 20 s at one a second.
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.err.find("прервана") != std::string::npos; }, 60s))
        << p.soFar().err;
    const std::string before = ReadAll(temp);
    ASSERT_GE(before.size(), 48u + 2 * 208u);
    disk.makeRoom();
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.err.find("возобновлена") != std::string::npos; }, 60s))
        << p.soFar().err;
    ASSERT_TRUE(p.waitFor([&](const CtlResult &) { return tempSize() > before.size(); }, 20s));
    p.signal(SIGTERM);
    const CtlResult r = p.wait(15s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(LoggedWithTime(r.err, "Недостаточно места на диске")) << r.err;
    EXPECT_TRUE(LoggedWithTime(r.err, "Запись базы данных возобновлена.")) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << "one day file, the recording never stopped: " << r.out;
    const std::string filed = ReadAll(lines[0]);
    EXPECT_EQ(filed.compare(0, before.size(), before), 0) << "what was written before is untouched";
    ExpectConnectedRecords(lines[0], before.size() / 208 + 1);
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

TEST_F(Ctl, ParamsWriteOfAPartialFileChangesOnlyWhatItNames)
{
    const struct {
        const char *name;
        std::string body;
        const char *expected152;
    } cases[] = {
        {"oneKey", "[ORNI415config]\r\n152=60\r\n", "OK 60"},
        {"garbageAfterTheSection", "[ORNI415config]\r\n%%%\r\n=\r\n152\r\nzz=1\r\n", "OK 70"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--firmware", "31"});
        // Settings of the relay that differ from the table's defaults.
        const std::pair<int, int> kept[] = {{151, 200}, {152, 70}, {153, 120}, {156, 250}, {160, 15}, {168, 90}};
        for (const auto &[reg, value] : kept)
            ASSERT_EQ(sim.command("set " + std::to_string(reg) + " " + std::to_string(value)), "OK");
        const std::string file = path(std::string(c.name) + ".orni41507");
        std::ofstream(file, std::ios::binary) << c.body;

        const CtlResult r = run(cat({"params", "write", file}, link(sim)));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(sim.command("get 152"), c.expected152);
        for (const auto &[reg, value] : kept) {
            if (reg != 152) {
                EXPECT_EQ(sim.command("get " + std::to_string(reg)), "OK " + std::to_string(value)) << reg;
            }
        }
    }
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
    const struct {
        const char *verb, *reply, *said;
    } cases[] = {
        {"stop", "OK 0", "Команда остановки двигателя отправлена и принята устройством.\n"},
        {"start", "OK 2", "Команда пуска двигателя отправлена и принята устройством.\n"},
        {"reset", "OK 55", "Команда сброса аварий отправлена и принята устройством.\n"},
    };
    for (const auto &c : cases) {
        const CtlResult r = run(cat({"command", c.verb}, link(sim)));
        EXPECT_EQ(r.exitCode, 0) << c.verb << r.err;
        EXPECT_EQ(sim.command("get 237"), c.reply) << c.verb;
        EXPECT_EQ(r.out, c.said);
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
    EXPECT_EQ(r.out, "Устройство идентифицировано, версия прошивки 31.\n");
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
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string errStart;
    } cases[] = {
        {{"export", path("junk.db"), path("a.xls")}, 1, "Файл \"junk.db\" поврежден."},
        {{"export", path("none.db"), path("a.xls")}, 1,
         "Невозможно открыть файл базы данных \"" + path("none.db") + "\": Файл не найден."},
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
