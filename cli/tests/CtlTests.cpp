// orni415ctl as a user runs it: the built program against the simulated
// relay, each run with a settings folder of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "FakeSysTree.h"
#include "RunCtl.h"
#include "SaveTarget.h"
#include "SettingsStore.h"
#include "SharedFolderLink.h"
#include "SimProcess.h"
#include "WaitFor.h"
#include "EventJournal.h"
#include "history/recording/DayFileReader.h"
#include "history/recording/RecordFormat.h"

#include "ORNI415DLL.h"
#include "Utf16Text.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char kIdentifyFailed[] = "Ошибка идентификации устройства. Подключение невозможно.\r\nВозможные причины:\r\n"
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
        std::vector<std::string> a = {
            "--tcp", "127.0.0.1:" + std::to_string(sim.port()), "--timeout", "300", "--retries", "1"};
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

// Runs a Python script written to the test's folder; its output, or why it failed.
std::string RunPython(const std::string &dir, const std::string &script, const std::vector<std::string> &args, int &rc)
{
    const std::string file = dir + "/script.py", out = dir + "/script.out";
    std::ofstream(file) << script;
    std::string command = "python3 " + file;
    for (const std::string &a : args)
        command += " '" + a + "'";
    rc = std::system((command + " > " + out + " 2>&1").c_str());
    return ReadAll(out);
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
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{},
                                               {"frobnicate"},
                                               {"identify", "--baud", "4800"},
                                               {"command", "explode"},
                                               {"poll", "--passes", "x"},
                                               {"--trace", path("ports.trace"), "ports"}}) {
        const CtlResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("Использование: orni415ctl"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_FALSE(fs::exists(path("ports.trace"))) << "a command without frames makes no trace file";
    const CtlResult help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("identify"), std::string::npos);
}

// A new user's first command, before the panel has stored a port: told
// which options name the link, not only the panel's settings window.
TEST_F(Ctl, NoPortGivenOrStoredNamesTheLinkOptions)
{
    const std::string told = "Последовательный порт не указан: выберите его в окне \"Настройки\" панели или укажите "
                             "связь в команде: --serial УСТРОЙСТВО или --tcp УЗЕЛ[:ПОРТ].\n";
    const struct {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"identify"}, 1},
        {{"poll", "--passes", "1"}, 1},
        {{"trace", "--passes", "1"}, 1},
        {{"record", "--seconds", "1", "--dir", path("db")}, 1},
        {{"journal", path("j.html")}, 1},
        {{"command", "reset"}, 1},
        {{"params", "read", path("p.orni41507")}, 1},
        {{"params", "diff", "device", path("p.orni41507")}, 3},
        {{"--addr", "2", "identify"}, 1}, // options that name no link change nothing
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const CtlResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, told);
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Two files need no link.
    std::ofstream(path("a.orni41507")) << "[ORNI]\n";
    const CtlResult diff = run({"params", "diff", path("a.orni41507"), path("a.orni41507")});
    EXPECT_EQ(diff.err.find("не указан"), std::string::npos) << diff.err;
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
    ASSERT_EQ(Lines(r.out).size(), 4u) << "one JSON object on one line for each pass";
    const std::string file = path("poll.json");
    std::ofstream(file) << Lines(r.out).back();

    // An independent JSON reader reads it back.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
        "assert {'firmware','snapshot','alarmMask','alarms','texts','link'} <= set(d), d.keys()\n"
        "assert len(d['snapshot'])==49\n"
        "l=d['link']['sinceConnect']\n"
        "# taken as a pass ends, a request may still await its reply\n"
        "assert type(l['requests'])==int and l['requests']>=15 and 0<=l['requests']-l['replies']<=1, l\n"
        "assert l['timeouts']==0 and l['exceptions']=={} and d['link']['timeoutMs']==300, d['link']\n"
        "assert 0<l['rttMedianMs']<=l['rttP99Ms']<=l['rttMaxMs'] and d['link']['suggestedTimeoutMs']>=50, l\n"
        "a=d['alarms'][0]\n"
        "print(d['firmware'], d['snapshot'][0], d['alarmMask']&1, a['n'], a['name'], a['value'], d['texts']['1061'])\n";
    std::ofstream(path("check.py")) << script;
    const std::string outFile = path("check.out");
    const int rc = std::system(("python3 " + path("check.py") + " " + file + " > " + outFile + " 2>&1").c_str());
    EXPECT_EQ(rc, 0) << ReadAll(outFile);
    EXPECT_EQ(ReadAll(outFile), "31 1250 1 0 Максимальный ток фазы 12.50 А 12.50 А\n");
}

// What `trace --passes N` prints: the identification, then exactly N whole
// passes, each frame decoded, and the statistics of just these frames.
void ExpectTraceOfPasses(const CtlResult &r, int passes)
{
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    // Local time to the millisecond, direction, hex, meaning, round trip, gap.
    EXPECT_NE(lines[0].find("  →  00 01 00 00 00 06 01 03 00 D9 00 01  |  чтение: версия прошивки 217  |  RTT —"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0][2], ':');
    EXPECT_EQ(lines[0][8], '.');
    EXPECT_NE(lines[1].find("  ←  00 01 00 00 00 05 01 03 02 00 1F  |  версия прошивки 217: версия 31  |  RTT "),
              std::string::npos)
        << lines[1];
    size_t sent = 0, received = 0, currents = 0, remote = 0;
    std::vector<std::string> requestCount;
    for (const std::string &l : lines) {
        sent += l.find("  →  ") != std::string::npos;
        received += l.find("  ←  ") != std::string::npos;
        currents += l.find("фазные токи 100..109: iF1 12.50 А,") != std::string::npos;
        remote += l.find("  ←  ") != std::string::npos && l.find("дистанционное управление") != std::string::npos;
        if (l.rfind("Запросов", 0) == 0) {
            std::istringstream words(l.substr(std::string("Запросов").size()));
            for (std::string w; words >> w;)
                requestCount.push_back(w);
        }
    }
    EXPECT_EQ(sent, received) << "every request has its reply line";
    EXPECT_EQ(currents, size_t(passes)) << "each pass reads the currents once\n" << r.out;
    EXPECT_EQ(remote, 1u) << "the twelfth-pass blocks come in the first pass only\n" << r.out;
    ASSERT_FALSE(requestCount.empty()) << r.out;
    EXPECT_EQ(requestCount[0], std::to_string(sent)) << "the statistics count the frames shown\n" << r.out;
    EXPECT_NE(r.out.find("\nСтатистика связи\n"), std::string::npos);
    EXPECT_NE(r.out.find("Время ожидания ответа: 3000 мс; предлагается "), std::string::npos) << r.out;
}

TEST_F(Ctl, TracePrintsEveryFrameDecodedAndTheStatistics)
{
    SimProcess sim({"--firmware", "31"});
    for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    for (const int passes : {1, 2}) {
        SCOPED_TRACE(passes);
        // A time-out no stalled simulator outlasts: each pass then shows its currents.
        const CtlResult r = run(cat({"trace", "--passes", std::to_string(passes)}, link(sim, {"--timeout", "3000"})));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectTraceOfPasses(r, passes);
    }
}

TEST_F(Ctl, TraceShowsWhatWentWrong)
{
    struct Fault {
        std::vector<std::string> simArgs;
        std::string line; // a frame line that says what went wrong
    };
    const Fault faults[] = {
        {{"--exception", "2"}, "версия прошивки 217: исключение 02 — недопустимый адрес данных"},
        {{"--exception", "6"}, "версия прошивки 217: исключение 06 — устройство занято"},
        {{"--silent"}, "версия прошивки 217: нет ответа"},
    };
    for (const Fault &f : faults) {
        SimProcess sim(f.simArgs);
        const CtlResult r = run(cat({"trace"}, link(sim)));
        EXPECT_EQ(r.exitCode, 1) << f.line;
        EXPECT_NE(r.out.find(f.line), std::string::npos) << r.out;
        EXPECT_EQ(r.err, std::string(kIdentifyFailed) + "\n");
    }
}

TEST_F(Ctl, TraceShowsTheRelayFallingSilentAndComingBackUntilInterrupted)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    // The trace file is written as the command runs: it tells where the trace is.
    const std::string file = path("live.trace");
    CtlProcess p(cat({"--trace", file, "trace", "--seconds", "600"}, link(sim)), env());
    ASSERT_TRUE(p.started());
    auto traced = [&](const std::function<bool(const std::string &)> &cond) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (cond(ReadAll(file)))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    };
    const std::string answer = "фазные токи 100..109: iF1 ";
    const std::string silence = ": нет ответа  |  RTT —  |  +";
    ASSERT_TRUE(traced([&](const std::string &t) { return t.find(answer) != std::string::npos; }));
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_TRUE(traced([&](const std::string &t) { return t.find(silence) != std::string::npos; }));
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(traced([&](const std::string &t) { return t.rfind(answer) > t.rfind(silence); }));
    p.signal(SIGINT);
    const CtlResult r = p.wait(30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    EXPECT_NE(r.out.find(silence), std::string::npos) << "the output shows what the file shows";
    EXPECT_GT(r.out.rfind(answer), r.out.rfind(silence)) << "the relay answers again after its silence";
    bool counted = false;
    for (const std::string &l : Lines(r.out)) {
        if (l.rfind("Нет ответа ", 0) == 0) {
            std::istringstream row(l.substr(std::string("Нет ответа").size()));
            long sinceConnect = 0;
            row >> sinceConnect;
            EXPECT_GT(sinceConnect, 0) << l;
            counted = true;
        }
    }
    EXPECT_TRUE(counted) << "the statistics count the silence";
    EXPECT_NE(ReadAll(file).find("\nСтатистика связи\n"), std::string::npos);
}

// What --trace FILE holds: a heading, one ISO-timed line per frame, the statistics.
void ExpectTraceFile(const std::string &file, const std::string &command, const std::string &frame)
{
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.rfind("# orni415ctl " + command + ": обмен с реле, начат 20", 0), 0u) << text;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_GE(lines.size(), 3u) << text;
    // 2026-12-18T01:00:00.000+10:00: Vladivostok's time with its offset.
    EXPECT_EQ(lines[1].substr(10, 1), "T") << lines[1];
    EXPECT_EQ(lines[1].substr(23, 6), "+10:00") << lines[1];
    EXPECT_NE(lines[1].find("  →  00 01 00 00 00 06 01 03 00 D9 00 01  |  чтение: версия прошивки 217"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(text.find(frame), std::string::npos) << text;
    EXPECT_NE(text.find("\nСтатистика связи\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(Ctl, GlobalTraceWritesTheFrameLogOfEachCommand)
{
    SimProcess sim({"--firmware", "31"});
    ASSERT_EQ(sim.command("freeze on"), "OK");
    struct Row {
        std::vector<std::string> args;
        std::string frame;
    };
    const Row rows[] = {
        {{"identify"}, "версия прошивки 217: версия 31"},
        {{"poll", "--passes", "1"}, "чтение: состояние и аварии 240..242"},
        {{"params", "read", path("p.orni41507")}, "параметр tPt 150: tPt "},
        {{"journal", path("j.html")}, "чтение: журнал аварий, запись "},
        {{"command", "reset"}, "запись 55 (сброс аварий): команда 237"},
        // Long enough for a loaded machine to connect and poll before it ends.
        {{"record", "--seconds", "5", "--dir", path("db")}, "фазные токи 100..109: iF1 "},
    };
    for (const Row &row : rows) {
        const std::string file = path(row.args[0] + ".trace");
        const CtlResult r = run(cat(cat({"--trace", file}, row.args), link(sim)), 40s);
        ASSERT_EQ(r.exitCode, 0) << row.args[0] << ": " << r.err;
        ExpectTraceFile(file, row.args[0], row.frame);
        // The frames carry the relay's settings, its access codes among them.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << row.args[0];
    }
    struct stat report {};
    ASSERT_EQ(::stat(path("j.html").c_str(), &report), 0);
    EXPECT_EQ(report.st_mode & 0777, 0600u) << "the journal's report";
}

TEST_F(Ctl, TraceFileThatCannotBeMadeStopsTheCommandFirst)
{
    SimProcess sim;
    const std::string file = path("нет/обмен.txt");
    const CtlResult r = run(cat({"--trace", file, "command", "start"}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Невозможно создать файл \"" + file + "\": Папка не найдена.\n");
    EXPECT_EQ(sim.command("get 237"), "OK 0") << "the command was not sent";
}

TEST_F(Ctl, PollFindsASilentRelayByTheWatchdogOfItsOwnPoll)
{
    // Nobody ticks a poll: the worker's own watchdog puts the link row in,
    // as the panel shows it, some six seconds after the last answer.
    SimProcess sim({"--firmware", "31"});
    ASSERT_EQ(sim.command("freeze on"), "OK");
    CtlProcess p(cat({"poll", "--json", "--passes", "100000"}, link(sim)), env());
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.out.find('\n') != std::string::npos; }, 20s));
    EXPECT_EQ(p.soFar().out.find("\"code\":\"Adu\""), std::string::npos);
    ASSERT_EQ(sim.command("silent on"), "OK");
    EXPECT_TRUE(p.waitFor([](const CtlResult &r) { return r.out.find("\"code\":\"Adu\"") != std::string::npos; }, 60s))
        << p.soFar().err;
    p.signal(SIGINT);
    p.wait(30s);
}

TEST_F(Ctl, PollJsonLinesCarryEveryMeasureByNameAsEachPassCompletes)
{
    SimProcess sim({"--firmware", "31"});
    // Among them sentinels the panel shows as words: "Нет" and "Откл.".
    for (const char *cmd : {"freeze on", "set 150 0", "set 152 50", "alarm 0 1250", "set 100 1250", "set 114 230",
                            "set 123 5000", "set 129 65535", "set 130 900", "set 128 499"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    CtlProcess p(cat({"poll", "--json", "--passes", "3", "--interval", "1000"}, link(sim)), env());
    ASSERT_TRUE(p.started());
    // The first line comes while the later passes are still to run.
    ASSERT_TRUE(p.waitFor([](const CtlResult &r) { return r.out.find('\n') != std::string::npos; }, 20s));
    EXPECT_LT(Lines(p.soFar().out).size(), 3u);
    const CtlResult r = p.wait(30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string file = path("poll.jsonl");
    std::ofstream(file) << r.out;

    std::string table;
    for (int i = 0; i < kMeasureCount; ++i) {
        const _tagSTRUCT_MEASURE_INFO &m = dll_nMeasureInfo[i];
        table += Utf16ToUtf8(m.szText) + "|" + Utf16ToUtf8(m.szCode) + "|" + Utf16ToUtf8(m.szUnit) + "\n";
    }
    std::ofstream(path("table.txt")) << table;
    // Each line read on its own by an independent JSON reader.
    const std::string script =
        "import json,re,sys\n"
        "table=[l.split('|') for l in open(sys.argv[2],encoding='utf-8').read().splitlines()]\n"
        "lines=open(sys.argv[1],encoding='utf-8').read().splitlines()\n"
        "assert len(lines)==3, len(lines)\n"
        "times=[]\n"
        "for line in lines:\n"
        "    d=json.loads(line)\n"
        "    assert {'firmware','snapshot','alarmMask','alarms','texts','measures','time','address','connected'}<=set(d)\n"
        "    assert d['connected'] is True and d['address']==1 and d['firmware']==31\n"
        "    assert re.fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d', d['time']), d['time']\n"
        "    times.append(d['time'])\n"
        "    ms=d['measures']\n"
        "    assert [m['index'] for m in ms]==list(range(49))\n"
        "    for m,(name,code,unit) in zip(ms,table):\n"
        "        # the library's '*С' (a Cyrillic С) comes to scripts as the degree sign and a Latin C\n"
        "        assert (m['name'],m['code'],m['unit'])==(name,code,{'*С':'°C'}.get(unit,unit)), m\n"
        "        num=re.match(r'-?\\d+(\\.\\d+)?',m['text'])\n"
        "        if num: assert m['value']==float(num.group(0)), m\n"
        "        else: assert m['value'] is None, m\n"
        "    by={m['code']:m for m in ms if m['code']}\n"
        "    assert by['dt1']['unit']==by['dt2']['unit']=='\u00b0C', (by['dt1'],by['dt2'])\n"
        "    print(by['iF1']['value'], by['iF1']['text'], by['UF1']['value'], by['dt1']['value'], by['dt1']['text'],\n"
        "          by['tOP']['value'], by['tOP']['text'], by['tAP']['text'], by['FFF']['value'], d['alarms'][0]['code'])\n"
        "assert times==sorted(times)\n";
    int rc = 0;
    const std::string out = RunPython(m_dir, script, {file, path("table.txt")}, rc);
    EXPECT_EQ(rc, 0) << out;
    const std::string once = "12.5 12.50 А 230 None Откл. None Нет Нет 49.9 Ai^\n";
    EXPECT_EQ(out, once + once + once);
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
        int answers; // before the relay falls silent
        int passes;
        bool json;       // one line per pass
        bool readBefore; // the relay answered some passes first
        const char *command = "poll";
    } cases[] = {
        {"afterIdentification", 1, 3, false, false},
        {"afterIdentificationJson", 1, 3, true, false},
        {"midRun", 30, 8, false, true},
        {"midRunJson", 30, 8, true, true},
        // trace judges the same way as poll.
        {"traceAfterIdentification", 1, 3, false, false, "trace"},
        {"traceMidRun", 30, 8, false, true, "trace"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim;
        ASSERT_EQ(sim.command("freeze on"), "OK");
        ASSERT_EQ(sim.command("silent after " + std::to_string(c.answers)), "OK");
        std::vector<std::string> args = {c.command, "--passes", std::to_string(c.passes)};
        if (c.json)
            args.push_back("--json");
        const CtlResult r = run(cat(args, link(sim, {"--timeout", "100"})), 60s);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("Подключение потеряно!"), std::string::npos) << r.err;
        if (std::string(c.command) == "trace") {
            EXPECT_NE(r.out.find(": нет ответа  |  RTT —"), std::string::npos) << r.out;
            continue;
        }
        if (!c.json) {
            EXPECT_EQ(r.out, "") << "no table of values that were not read";
            continue;
        }
        // Every pass says whether its values are live and how old each block is.
        const std::vector<std::string> lines = Lines(r.out);
        ASSERT_EQ(lines.size(), size_t(c.passes));
        const std::string &last = lines.back();
        EXPECT_NE(last.find("\"connected\":false"), std::string::npos) << last;
        const bool block100Read = last.find("{\"first\":100,\"count\":10,\"ageMs\":null") == std::string::npos;
        EXPECT_EQ(block100Read, c.readBefore) << last;
        // A value never read is no value: null, not the zero of a cleared display.
        EXPECT_EQ(last.find("\"code\":\"iF1\",\"unit\":\"А\",\"value\":null") != std::string::npos, !c.readBefore)
            << last;
        EXPECT_EQ(lines.front().find("\"connected\":true") != std::string::npos, c.readBefore) << lines.front();
    }
}

TEST_F(Ctl, PollRunsExactlyItsPassesWithThePausesBetweenThem)
{
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    // The frame log shows every pass read: none thrown away, none beyond the number.
    const std::string file = path("poll.trace");
    const CtlResult r = run(cat({"--trace", file, "poll", "--passes", "2", "--interval", "1500", "--json"}, link(sim)),
                            30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
    size_t passes = 0;
    for (const std::string &l : Lines(ReadAll(file)))
        passes += l.find("  →  ") != std::string::npos && l.find("фазные токи 100..109") != std::string::npos;
    EXPECT_EQ(passes, 2u) << ReadAll(file);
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
        int exitCode = 1;
    } cases[] = {
        {"pollToAFullDisk", {"poll", "--passes", "1"}, {"/dev/full", false}, "Недостаточно места на диске"},
        {"pollToAClosedPipe", {"poll", "--passes", "1", "--json"}, {"", true}, "Принимающая сторона закрыла канал"},
        {"paramsReadToAFullDisk",
         {"params", "read", path("p.orni41507")},
         {"/dev/full", false},
         "Недостаточно места на диске"},
        // Alike sides, but an unwritten comparison is a failure, not "they differ".
        {"paramsDiffToAFullDisk",
         {"params", "diff", "device", "device"},
         {"/dev/full", false},
         "Недостаточно места на диске",
         3},
        {"paramsDiffToAClosedPipe",
         {"params", "diff", "device", "device"},
         {"", true},
         "Принимающая сторона закрыла канал",
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CtlProcess p(cat(c.args, link(sim)), env(), c.to);
        ASSERT_TRUE(p.started());
        const CtlResult r = p.wait(30s);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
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

TEST_F(Ctl, RecordGoesOnWhenItsTraceCannotBeWritten)
{
    SimProcess sim;
    for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    // Every write of the trace is refused, as on a full disk.
    const CtlResult r = run(cat({"--trace", "/dev/full", "record", "--seconds", "4", "--dir", path("db")}, link(sim)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    ExpectConnectedRecords(lines[0], 2);
    const std::string said = "Невозможно записать файл \"/dev/full\": Недостаточно места на диске.";
    const size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << "said once: " << r.err;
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
        std::error_code ec;
        WaitFor([&] { return fs::exists(temp, ec) && fs::file_size(temp, ec) >= 48 + 208; }, 15s);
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

TEST_F(Ctl, TerminationSignalDuringTheFirstIdentificationEndsItAndFilesNothing)
{
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        SimProcess sim({"--silent"});
        const std::string db = path("db" + std::to_string(sig));
        const std::string file = path("identify" + std::to_string(sig) + ".trace");
        // 5 passes of 3 attempts of 1 s each: a stop held up by them would take 16 s.
        CtlProcess p(cat({"--trace", file, "record", "--dir", db}, link(sim, {"--timeout", "1000", "--retries", "3"})),
                     env());
        ASSERT_TRUE(p.started());
        auto requests = [&] {
            size_t n = 0;
            for (const std::string &l : Lines(ReadAll(file)))
                n += l.find("  →  ") != std::string::npos && l.find("версия прошивки 217") != std::string::npos;
            return n;
        };
        ASSERT_TRUE(WaitFor([&] { return requests() >= 1; }, 15s));
        p.signal(sig);
        // The attempt under way ends within its time-out; no other is started.
        const CtlResult r = p.wait(8s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "") << "no day file";
        EXPECT_LE(requests(), 2u) << ReadAll(file);
        std::error_code ec;
        EXPECT_TRUE(!fs::exists(db, ec) || fs::is_empty(db, ec)) << "nothing was recorded, nothing is filed";
    }
}

TEST_F(Ctl, RecordGoesOnWithLinkStateZeroWhileTheRelayIsAway)
{
    // The relay drops the connection and refuses new ones for a while.
    SimProcess sim;
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const std::string db = path("db");
    CtlProcess p(cat({"record", "--dir", db}, link(sim)), env());
    ASSERT_TRUE(p.started());
    auto connections = [](const CtlResult &r) {
        size_t n = 0;
        for (size_t at = r.err.find("Подключен, прошивка"); at != std::string::npos;
             at = r.err.find("Подключен, прошивка", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(p.waitFor([&](const CtlResult &r) { return connections(r) == 1; }, 20s)) << p.soFar().err;
    // A few records on line, a few while away (one a second), then back.
    std::this_thread::sleep_for(2000ms);
    ASSERT_EQ(sim.command("silent on"), "OK");
    ASSERT_EQ(sim.command("drop"), "OK");
    ASSERT_TRUE(
        p.waitFor([](const CtlResult &r) { return r.err.find("Подключение потеряно!") != std::string::npos; }, 30s))
        << p.soFar().err;
    std::this_thread::sleep_for(2000ms);
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(p.waitFor([&](const CtlResult &r) { return connections(r) == 2; }, 60s)) << p.soFar().err;
    std::this_thread::sleep_for(2000ms);
    p.signal(SIGTERM);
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
    ASSERT_TRUE(
        p.waitFor([](const CtlResult &r) { return r.err.find("Устройство не отвечает") != std::string::npos; }, 30s))
        << p.soFar().err;
    ASSERT_EQ(sim.command("silent off"), "OK");
    ASSERT_TRUE(
        p.waitFor([](const CtlResult &r) { return r.err.find("Устройство снова отвечает") != std::string::npos; }, 30s))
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
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {}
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

// The value of `key=` in a unit or environment file's lines, or nullopt.
std::optional<std::string> Setting(const std::vector<std::string> &lines, const std::string &key)
{
    for (const std::string &l : lines)
        if (l.rfind(key + "=", 0) == 0)
            return l.substr(key.size() + 1);
    return std::nullopt;
}

// ExecStart's words as systemd makes them: "$NAME" becomes the words of the
// variable's value (none when it is unset), other words stay as they are.
std::vector<std::string> ExpandExecStart(const std::string &line, const std::map<std::string, std::string> &env)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        if (w.size() > 1 && w[0] == '$' && w[1] != '{') {
            const auto it = env.find(w.substr(1));
            std::istringstream value(it == env.end() ? "" : it->second);
            for (std::string v; value >> v;)
                words.push_back(v);
        } else {
            words.push_back(w);
        }
    }
    return words;
}

TEST_F(Ctl, InstalledServiceRecordsWithTheOptionsOfItsEnvironmentFileAndFilesTheDayWhenStopped)
{
    const std::string prefix = path("prefix");
    const std::string log = path("install.log");
    ASSERT_EQ(std::system(("'" ORNI_CMAKE_COMMAND "' --install '" ORNI_BUILD_DIR "' --prefix '" + prefix + "' > '" +
                           log + "' 2>&1")
                              .c_str()),
              0)
        << ReadAll(log);
    const std::string unitFile = prefix + "/lib/systemd/user/orni415ctl-record.service";
    const std::vector<std::string> unit = Lines(ReadAll(unitFile));
    ASSERT_FALSE(unit.empty()) << unitFile;
    EXPECT_EQ(Setting(unit, "EnvironmentFile"), "-%h/.config/orni415ctl/record.env");
    EXPECT_EQ(Setting(unit, "KillSignal"), "SIGTERM");
    EXPECT_EQ(Setting(unit, "WantedBy"), "default.target");
    // A user manager has no network-online.target of its own to wait for.
    EXPECT_FALSE(Setting(unit, "After")) << Setting(unit, "After").value_or("");
    EXPECT_FALSE(Setting(unit, "Wants")) << Setting(unit, "Wants").value_or("");
    // The example of the options names both variables.
    const std::vector<std::string> example = Lines(ReadAll(prefix + "/share/orni415ctl/record.env"));
    EXPECT_TRUE(Setting(example, "ORNI415CTL_LINK")) << "example environment file";
    EXPECT_TRUE(Setting(example, "ORNI415CTL_RECORD"));

    SimProcess sim;
    for (const char *cmd : {"freeze on", "set 150 0", "set 100 1250"})
        ASSERT_EQ(sim.command(cmd), "OK") << cmd;
    const std::string db = path("service-db");
    const std::map<std::string, std::string> env = {
        {"ORNI415CTL_LINK", "--tcp 127.0.0.1:" + std::to_string(sim.port()) + " --timeout 300 --retries 1"},
        {"ORNI415CTL_RECORD", "--interval 1 --dir " + db},
    };
    const std::optional<std::string> execStart = Setting(unit, "ExecStart");
    ASSERT_TRUE(execStart);
    std::vector<std::string> words = ExpandExecStart(*execStart, env);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[0], prefix + "/bin/orni415ctl") << "the installed program";
    const std::string program = words[0];
    words.erase(words.begin());

    CtlProcess p(words, this->env(), {}, program);
    ASSERT_TRUE(p.started());
    const std::string temp = db + "/~$V.db";
    ASSERT_TRUE(p.waitFor(
        [&](const CtlResult &) {
            std::error_code ec;
            const auto n = fs::file_size(temp, ec);
            return !ec && n >= 48u + 208u;
        },
        20s))
        << p.soFar().err;
    p.signal(SIGTERM);
    const CtlResult r = p.wait(15s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto filed = Lines(r.out);
    ASSERT_EQ(filed.size(), 1u) << r.out;
    ExpectConnectedRecords(filed[0], 1);
    EXPECT_FALSE(fs::exists(temp));

    // systemd's own reading of the unit.
    const std::string runtime = path("runtime");
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string out = path("verify.out");
    const int rc = std::system(("XDG_RUNTIME_DIR='" + runtime + "' '" ORNI_SYSTEMD_ANALYZE "' verify --user '" +
                                unitFile + "' > '" + out + "' 2>&1")
                                   .c_str());
    if (ReadAll(out).find("Failed to initialize manager") == std::string::npos) {
        EXPECT_EQ(rc, 0) << ReadAll(out); // else no user manager can run here at all
    }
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
    const CtlResult write = run(cat({"params", "write", file, "--backup-dir", path("b")}, link(sim)));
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

// The write requests the relay served, as "R=V" in order.
std::vector<std::string> WritesServed(SimProcess &sim)
{
    std::istringstream in(sim.command("writes"));
    std::vector<std::string> out;
    std::string word;
    in >> word; // "OK"
    while (in >> word)
        out.push_back(word);
    return out;
}

TEST_F(Ctl, ParamsWriteRefusesAWholeFileWithAWrongLineAndWritesNothing)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("bad.orni41507");
    ASSERT_EQ(sim.command("set 152 50"), "OK");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    const std::string good = ReadAll(file);
    const struct {
        const char *name;
        std::vector<std::pair<std::string, std::string>> lines; // entry replaced, as written in the file
        std::vector<std::string> named;                         // what stderr names, one line each
    } cases[] = {
        {"protection switched off by a word", {{"157", "off"}}, {"строка «157=off»: значение не является целым числом"}},
        {"a dash", {{"157", "-"}}, {"строка «157=-»: значение не является целым числом"}},
        {"tenths written as a decimal",
         {{"152", "10.5"}},
         {"строка «152=10.5»: значение не является целым числом (в файле — десятые доли, 4.5 записывается как 45)"}},
        {"beyond 16 bits", {{"151", "65637"}}, {"строка «151=65637»: значение 65637 вне пределов 20 - 800"}},
        {"an address beyond 16 bits", {{"212", "65543"}}, {"строка «212=65543»: значение 65543 вне пределов 1 - 247"}},
        {"two wrong lines",
         {{"151", "30000"}, {"156", "30000"}},
         {"строка «151=30000»: значение 30000 вне пределов 20 - 800",
          "строка «156=30000»: значение 3000.0 вне пределов 0.3 - 600.0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = good;
        for (const auto &[reg, value] : c.lines) {
            const auto at = text.find("\r\n" + reg + "=");
            ASSERT_NE(at, std::string::npos);
            const auto end = text.find("\r\n", at + 2);
            text.replace(at, end - at, "\r\n" + reg + "=" + value);
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ASSERT_EQ(sim.command("writes clear"), "OK");

        const CtlResult r = run(cat({"params", "write", file, "--backup-dir", path("b")}, link(sim)));
        EXPECT_EQ(r.exitCode, 1);
        std::string expected = "Файл настроек \"" + file + "\" содержит ошибки, параметры не записаны:\n";
        for (const std::string &line : c.named)
            expected += "  " + line + "\n";
        EXPECT_EQ(r.err, expected);
        EXPECT_TRUE(WritesServed(sim).empty());
        EXPECT_FALSE(fs::exists(path("b"))) << "not even a backup: the relay was not touched";
    }
}

TEST_F(Ctl, ParamsWriteNamesARegisterTheRelayRefusesAndWhy)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("set.orni41507");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    for (const char *cmd : {"set 151 300", "set 152 70", "set 230 0", "refuse 152 3", "writes clear"})
        ASSERT_EQ(sim.command(cmd), "OK");

    const CtlResult r = run(cat({"params", "write", file, "--changed", "--backup-dir", path("b")}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    // Refused once, not asked again as if no answer had come; the rest still goes out.
    EXPECT_EQ(WritesServed(sim), (std::vector<std::string>{"151=100", "152=0", "230=1"}));
    EXPECT_NE(r.err.find("Ошибка сохранения параметра 'адрес:152'\r\n\"[152] ind : Номинальный ток двигателя, А\"\r\n"
                         "Причина: ОРНИ ответил отказом: недопустимое значение (код 3).\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Процесс записи параметров в устройство завершен с ошибками, записано параметров: 2.\r\n"
                         "Не записаны:\r\n"
                         "[152] ind : Номинальный ток двигателя, А: ОРНИ ответил отказом: недопустимое значение "
                         "(код 3)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Процесс записи параметров в устройство завершен."), std::string::npos) << r.out;
}

TEST_F(Ctl, ParamsWriteRefusesAFileOfAnotherFirmwareBeforeWriting)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("set.orni41507");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    std::string text = ReadAll(file);
    text.replace(text.find("\r\n217=31\r\n"), 10, "\r\n217=30\r\n");
    text.replace(text.find("\r\n153="), 7, "\r\n153=9");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(sim.command("writes clear"), "OK");
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed);
        const CtlResult r = run(cat({"params", "write", file}, link(sim, changed ? std::vector<std::string>{"--changed"}
                                                                                 : std::vector<std::string>{})));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Файл настроек \"" + file +
                             "\" сделан для прошивки версии 30, а прошивка ОРНИ — версии 31. Параметры не записаны.\n");
        EXPECT_TRUE(WritesServed(sim).empty());
    }
}

TEST_F(Ctl, ParamsWriteSaysWhereTheRelayAnswersWhenItKeptItsAddress)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("set.orni41507");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    std::string text = ReadAll(file);
    for (const auto &[from, to] : {std::pair{"\r\n212=1\r\n", "\r\n212=7\r\n"}, {"\r\n230=1\r\n", "\r\n230=0\r\n"}})
        text.replace(text.find(from), std::string(from).size(), to);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ASSERT_EQ(sim.command("keep 212"), "OK");

    const CtlResult r = run(
        cat({"params", "write", file, "--changed", "--backup-dir", path("b")}, link(sim, {"--timeout", "300"})));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out.find("Адрес ОРНИ изменен"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[212] rSA : Коммуникационный адрес ОРНИ: записано 7, прочитано 1"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("ОРНИ не перешел на адрес 7 и отвечает по адресу 1."), std::string::npos) << r.err;
    EXPECT_EQ(sim.command("get 230"), "OK 0") << "the rest written where the relay answers";
}

TEST_F(Ctl, ParameterFilesOverOneMegabyteAreRefused)
{
    const std::string big = path("big.orni41507");
    std::ofstream(big, std::ios::binary) << "[ORNI415config]\r\n151=100\r\n";
    fs::resize_file(big, 1024 * 1024 + 1);
    const std::string expected = "Ошибка открытия файла настроек \"" + big +
                                 "\": файл больше 1 МБ — это не файл настроек ОРНИ-415-07.\n";
    const CtlResult diff = run({"params", "diff", big, big});
    EXPECT_EQ(diff.exitCode, 3);
    EXPECT_EQ(diff.err, expected);
    SimProcess sim({"--firmware", "31"});
    const CtlResult write = run(cat({"params", "write", big}, link(sim)));
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_EQ(write.err, expected);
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

TEST_F(Ctl, ParamsWriteChangedWritesExactlyTheDifferingRowsInRegisterOrderThenChecksThem)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("set.orni41507");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    // The relay moves away from the file in three rows, one of them negative.
    for (const char *cmd : {"set 218 9", "set 151 300", "set 194 65531"})
        ASSERT_EQ(sim.command(cmd), "OK");
    ASSERT_EQ(sim.command("writes clear"), "OK");

    const std::string backups = path("backups");
    const CtlResult r = run(cat({"params", "write", file, "--changed", "--backup-dir", backups}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(WritesServed(sim), (std::vector<std::string>{"151=100", "194=0", "218=4"}));
    EXPECT_NE(r.out.find("Записано параметров: 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Процесс записи параметров в устройство завершен."), std::string::npos);

    // The backup holds the relay as it was before the write.
    std::vector<fs::path> taken;
    for (const auto &e : fs::directory_iterator(backups))
        taken.push_back(e.path());
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].filename().string().rfind("backup_", 0), 0u);
    EXPECT_NE(taken[0].filename().string().find("_addr1.orni41507"), std::string::npos);
    EXPECT_NE(r.out.find(taken[0].string()), std::string::npos);
    const std::string text = ReadAll(taken[0].string());
    EXPECT_NE(text.find("\r\n151=300\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n194=-5\r\n"), std::string::npos);

    // Nothing differs now: nothing is written.
    ASSERT_EQ(sim.command("writes clear"), "OK");
    const CtlResult again = run(cat({"params", "write", file, "--changed", "--backup-dir", backups}, link(sim)));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(WritesServed(sim).empty());
}

TEST_F(Ctl, ParamsWriteWithoutChangedWritesEveryRowAndReportsWhatDidNotStick)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("set.orni41507");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    ASSERT_EQ(sim.command("set 151 300"), "OK");
    ASSERT_EQ(sim.command("keep 151"), "OK");
    ASSERT_EQ(sim.command("writes clear"), "OK");

    const CtlResult r = run(cat({"params", "write", file, "--backup-dir", path("b")}, link(sim)));
    EXPECT_EQ(r.exitCode, 1);
    const std::vector<std::string> writes = WritesServed(sim);
    // Every row but the firmware version, which the relay takes no writes for.
    ASSERT_EQ(writes.size(), size_t(80));
    EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const std::string &w) { return w.rfind("217=", 0) == 0; }),
              0);
    EXPECT_EQ(writes.front(), "150=0");
    EXPECT_EQ(writes.back(), "230=1");
    EXPECT_NE(r.err.find("при проверке значения в устройстве отличаются от записанных:\r\n"
                         "[151] tnt : Номинальный ток ТТ, А: записано 100, прочитано 300"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Процесс записи параметров в устройство завершен."), std::string::npos) << r.out;
}

TEST_F(Ctl, ParamsWriteFollowsANewAddressToTheEnd)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string file = path("set.orni41507");
    ASSERT_EQ(run(cat({"params", "read", file}, link(sim))).exitCode, 0);
    std::string text = ReadAll(file);
    for (const auto &[from, to] : {std::pair{"\r\n212=1\r\n", "\r\n212=7\r\n"}, {"\r\n230=1\r\n", "\r\n230=0\r\n"}}) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(from).size(), to);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

    const CtlResult r = run(cat({"params", "write", file, "--changed", "--backup-dir", path("b")}, link(sim)));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Адрес ОРНИ изменен на 7 (далее --addr 7)."), std::string::npos) << r.out;
    EXPECT_EQ(sim.command("get 230"), "OK 0") << "written at the new address";
    EXPECT_EQ(run(cat({"identify"}, link(sim, {"--addr", "7"}))).exitCode, 0);
}

TEST_F(Ctl, ParamsDiffPrintsTheDifferingRowsAndEndsWithWhatItFound)
{
    SimProcess sim({"--firmware", "31", "--freeze"});
    const std::string a = path("a.orni41507"), b = path("b.orni41507");
    ASSERT_EQ(run(cat({"params", "read", a}, link(sim))).exitCode, 0);
    std::string text = ReadAll(a);
    text.replace(text.find("\r\n218=4\r\n"), 9, "\r\n218=12\r\n");
    std::ofstream(b, std::ios::binary) << text << "300=1\r\n";

    const CtlResult same = run(cat({"params", "diff", a, "device"}, link(sim)));
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, "A: " + a + "\nB: устройство\nРазличий нет.\n");

    const CtlResult differ = run({"params", "diff", a, b});
    EXPECT_EQ(differ.exitCode, 1) << differ.err;
    EXPECT_EQ(differ.out, "A: " + a + "\nB: " + b +
                              "\nРег.  Параметр               A    B    Ед.\n"
                              "218   Ftt : Переключение, с  0.4  1.2  с\n"
                              "Различается параметров: 1 из 81.\n");
    EXPECT_EQ(differ.err, "B: ключ «300» не является параметром ОРНИ-415-07 и не загружается\n");

    const CtlResult missing = run({"params", "diff", a, path("none.orni41507")});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "Ошибка открытия файла настроек \"" + path("none.orni41507") + "\": Файл не найден.\n");
    std::ofstream(path("other.ini"), std::ios::binary) << "[other]\r\n151=1\r\n";
    const CtlResult noSection = run({"params", "diff", path("other.ini"), a});
    EXPECT_EQ(noSection.exitCode, 3);
    EXPECT_EQ(noSection.err, "Файл не содержит настроек ОРНИ-415-07 \"" + path("other.ini") + "\".\n");

    const CtlResult noRelay = run(
        {"params", "diff", "device", a, "--tcp", "127.0.0.1:" + std::to_string(ClosedPort()), "--timeout", "300"});
    EXPECT_EQ(noRelay.exitCode, 3);
    EXPECT_FALSE(noRelay.err.empty());

    EXPECT_EQ(run({"params", "diff", a}).exitCode, 2);
    EXPECT_EQ(run({"params", "diff", a, b, "--changed"}).exitCode, 2);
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
    // It holds the password hash: the owner's alone.
    EXPECT_EQ(fs::status(ini).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(m_dir + "/demo/Tarvel").permissions(), fs::perms::owner_all);
}

TEST_F(Ctl, StoredSettingsAreTheDefaults)
{
    SimProcess sim;
    // The panel's own store names the relay; no link option is given.
    ASSERT_EQ(
        run({"demo-profile", "--dir", m_dir + "/config", "--tcp", "127.0.0.1:" + std::to_string(sim.port())}).exitCode,
        0);
    const CtlResult r = run({"identify"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Устройство идентифицировано, версия прошивки 31.\n");
}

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
    // A Compound File, read back by xlrd.
    EXPECT_EQ(ReadAll(xls).rfind("\xD0\xCF\x11\xE0", 0), 0u);
    const std::string python = ORNI_PYTHON;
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

TEST_F(Ctl, ExportWritesCsvThatPythonsCsvModuleReads)
{
    const std::string db = WriteFixtureDayFile(path("05032024.db"));
    const std::string csv = path("Table_05032024.csv");
    const CtlResult r = run({"export", db, csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(csv).rfind("\xEF\xBB\xBF", 0), 0u) << "starts with a byte-order mark";
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8-sig')))\n"
        "print(len(rows), len(rows[0]), rows[0][0], rows[0][1], rows[3][0], float(rows[3][1]), float(rows[1][29]))\n"
        "print(rows[0][24], '|', rows[0][-1], rows[1][-1])\n";
    int rc = 0;
    const std::string out = RunPython(m_dir, script, {csv}, rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "4 51 Дата и время Действующее значение фазного тока Ф1, А 2024-03-05T10:00:02 12.52 0.0\n"
                   "Температура датчика 1, °C | Связь 1\n");
}

TEST_F(Ctl, ExportTakesATimeRangeInEveryFormat)
{
    const std::string db = WriteFixtureDayFile(path("05032024.db")); // 10:00:00, 10:00:01, 10:00:02
    // Data rows of each workbook or table, whatever its format.
    const std::string counter =
        "import csv,re,sys,zipfile\n"
        "for p in sys.argv[1:]:\n"
        "    if p.endswith('.csv'):\n"
        "        print(len(list(csv.reader(open(p,newline='',encoding='utf-8-sig'))))-1)\n"
        "    elif p.endswith('.xlsx'):\n"
        "        z=zipfile.ZipFile(p); print(len(re.findall(rb'<row ', z.read('xl/worksheets/sheet1.xml')))-1)\n"
        "    else:\n"
        "        try:\n"
        "            import xlrd\n"
        "        except ImportError:\n"
        "            print('skip'); continue\n"
        "        print(xlrd.open_workbook(p).sheet_by_index(0).nrows-1)\n";
    const struct {
        const char *name;
        std::vector<std::string> range;
        const char *rows;
        bool noteOnEmpty;
    } cases[] = {
        {"bothEndsIncluded", {"--from", "10:00:01", "--to", "10:00:02"}, "2", false},
        {"fromAlone", {"--from", "10:00:02"}, "1", false},
        {"toAMinuteTakesItWhole", {"--to", "10:00"}, "3", false},
        {"oneSecond", {"--from", "10:00:01", "--to", "10:00:01"}, "1", false},
        {"noRecords", {"--from", "11:00", "--to", "12:00"}, "0", true},
    };
    std::vector<std::string> targets, expected;
    for (const char *ext : {".csv", ".xlsx", ".xls"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ext);
            const std::string target = path(std::string(c.name) + ext);
            const CtlResult r = run(cat({"export", db, target}, c.range));
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err.find("записей нет") != std::string::npos, c.noteOnEmpty) << r.err;
            targets.push_back(target);
            expected.push_back(c.rows);
        }
    }
    int rc = 0;
    const std::vector<std::string> rows = Lines(RunPython(m_dir, counter, targets, rc));
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rows.size(), targets.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] != "skip") {
            EXPECT_EQ(rows[i], expected[i]) << targets[i];
        }
    }
}

TEST_F(Ctl, ExportRefusesARangeOverMidnightOrATimeItCannotRead)
{
    const std::string db = WriteFixtureDayFile(path("05032024.db"));
    const struct {
        std::vector<std::string> range;
        std::string err;
    } cases[] = {
        {{"--from", "23:00", "--to", "01:00"},
         "orni415ctl: export: интервал не может переходить через полночь: начало 23:00:00 позже конца 01:00:59. "
         "Экспортируйте каждый день отдельно.\n"},
        {{"--from", "10:00:02", "--to", "10:00:01"},
         "orni415ctl: export: интервал не может переходить через полночь: начало 10:00:02 позже конца 10:00:01. "
         "Экспортируйте каждый день отдельно.\n"},
        {{"--from", "24:00"}, "orni415ctl: --from: ожидается время ЧЧ:ММ или ЧЧ:ММ:СС, а не \"24:00\"\n"},
        {{"--to", "9:30"}, "orni415ctl: --to: ожидается время ЧЧ:ММ или ЧЧ:ММ:СС, а не \"9:30\"\n"},
    };
    for (const auto &c : cases) {
        const std::string target = path("range.csv");
        const CtlResult r = run(cat({"export", db, target}, c.range));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find("Использование")), c.err);
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(Ctl, ExportSkipsRecordsOfImpossibleTimesAndSaysHowMany)
{
    struct Time {
        uint16_t hour, minute, second;
    };
    auto dayFile = [&](const std::string &name, DayDate date, uint16_t version, const std::vector<Time> &times) {
        std::string bytes(kFileHeaderSize, '\0');
        EncodeHeader(date, version, reinterpret_cast<uint8_t *>(bytes.data()));
        for (const Time &t : times) {
            DayRecord r;
            r.linkState = 1;
            r.hour = t.hour;
            r.minute = t.minute;
            r.second = t.second;
            uint8_t rec[kRecordSize];
            EncodeRecord(r, rec);
            bytes.append(reinterpret_cast<char *>(rec), kRecordSize);
        }
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    };
    const std::vector<Time> times = {{10, 0, 0}, {65535, 65535, 65535}, {25, 61, 61}, {10, 0, 3}, {23, 59, 60}};
    const uint16_t version = RunningLibraryVersion();
    const struct {
        const char *name;
        DayDate date;
        size_t rows;
        std::string err;
    } cases[] = {
        {"badTimes", {5, 3, 2024}, 2, "Пропущено поврежденных записей (невозможное время или дата): 3.\n"},
        {"badYear", {5, 3, 65535}, 0, "Пропущено поврежденных записей (невозможное время или дата): 5.\n"},
        {"noSuchDay", {30, 2, 2024}, 0, "Пропущено поврежденных записей (невозможное время или дата): 5.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string csv = path(std::string(c.name) + ".csv");
        const CtlResult r = run({"export", dayFile(std::string(c.name) + ".db", c.date, version, times), csv});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        const std::string text = ReadAll(csv);
        EXPECT_EQ(Lines(text).size(), 1 + c.rows) << text;
        for (const char *wrong : {"T35:35:35", "25:61:61", "5535-", ":60"})
            EXPECT_EQ(text.find(wrong), std::string::npos) << wrong << "\n" << text;
    }
    // Another version's file is not called damaged.
    const CtlResult r = run({"export", dayFile("other.db", {5, 3, 2024}, uint16_t(version ^ 1), times), path("o.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Файл \"other.db\" несоответствует текущей версии программы (версия файла " +
                         std::to_string(version ^ 1) + ", программы " + std::to_string(version) + ").\n");
    EXPECT_FALSE(fs::exists(path("o.csv")));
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
        {{"export", path("none.db"), path("a.xls")},
         1,
         "Невозможно открыть файл базы данных \"" + path("none.db") + "\": Файл не найден."},
        {{"export", db, path("a.ods")}, 2, "orni415ctl: export:"},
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

} // namespace

TEST_F(Ctl, PortsNamesEachSerialDeviceWithItsStableNameAndWhatItIs)
{
    FakeTree machine;
    machine.usbPort("ttyUSB0",
                    {"pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, 0,
                    "ftdi_sio", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    machine.platformPort("ttyS0", "serial8250", "4");
    machine.platformPort("ttyS1", "serial8250", "0");
    std::vector<std::string> env = this->env();
    env.push_back("ORNI_PORTS_ROOT=" + machine.path());

    CtlProcess text({"ports"}, env);
    const CtlResult r = text.wait(20s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Columns as wide as their longest entry, two spaces apart.
    const std::string stable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    EXPECT_EQ(r.out, "ttyS0    -" + std::string(stable.size() - 1 + 2, ' ') + "последовательный порт (serial8250)\n" +
                         "ttyUSB0  " + stable + "  FTDI FT232R USB UART, серийный номер A50285BI (USB 0403:6001)\n");

    CtlProcess json({"ports", "--json"}, env);
    const CtlResult j = json.wait(20s);
    ASSERT_EQ(j.exitCode, 0) << j.err;
    EXPECT_EQ(
        j.out,
        "[\n"
        "  {\"name\": \"ttyS0\", \"device\": \"/dev/ttyS0\", \"stableName\": \"\", \"description\": "
        "\"последовательный порт (serial8250)\", \"maker\": \"\", \"model\": \"\", \"serialNumber\": \"\", "
        "\"usbId\": \"\", \"driver\": \"serial8250\", \"latencyTimerMs\": null},\n"
        "  {\"name\": \"ttyUSB0\", \"device\": \"/dev/ttyUSB0\", \"stableName\": "
        "\"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\", \"description\": \"FTDI FT232R USB "
        "UART, серийный номер A50285BI (USB 0403:6001)\", \"maker\": \"FTDI\", \"model\": \"FT232R USB UART\", "
        "\"serialNumber\": \"A50285BI\", \"usbId\": \"0403:6001\", \"driver\": \"ftdi_sio\", \"latencyTimerMs\": null}\n"
        "]\n");

    // Descriptor strings are the device's to choose: a terminal is not told to obey them.
    FakeTree hostile;
    hostile.usbPort("ttyUSB0",
                    {"pci0000:00/0000:00:14.0/usb1/1-2", "0403", "6001", "\x1b]0;owned\x07\x1b[2J", "Model\xff", "S1"},
                    0, "ftdi_sio");
    std::vector<std::string> hostileEnv = this->env();
    hostileEnv.push_back("ORNI_PORTS_ROOT=" + hostile.path());
    CtlProcess escaped({"ports"}, hostileEnv);
    const CtlResult e = escaped.wait(20s);
    ASSERT_EQ(e.exitCode, 0) << e.err;
    EXPECT_EQ(e.out.find('\x1b'), std::string::npos) << e.out;
    EXPECT_EQ(e.out.find('\xff'), std::string::npos) << e.out;
    EXPECT_NE(e.out.find("\\x1b]0;owned\\x07\\x1b[2J Model\\xff"), std::string::npos) << e.out;

    // A machine without serial devices: an empty list, and a word on stderr for a person.
    FakeTree bare;
    env.back() = "ORNI_PORTS_ROOT=" + bare.path();
    CtlProcess none({"ports"}, env);
    const CtlResult n = none.wait(20s);
    EXPECT_EQ(n.exitCode, 0);
    EXPECT_TRUE(n.out.empty());
    EXPECT_EQ(n.err, "Последовательные порты не найдены.\n");
    CtlProcess noneJson({"ports", "--json"}, env);
    EXPECT_EQ(noneJson.wait(20s).out, "[]\n");
}

TEST_F(Ctl, APortThatWillNotOpenIsExplained)
{
    const CtlResult r = run({"--serial", path("ttyUSB9"), "identify"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "COM - Невозможно открыть порт\r\nУстройство " + path("ttyUSB9") +
                         " не найдено: адаптер не подключен или имя порта указано неверно.\n");
}

TEST_F(Ctl, RecordJournalsTheRelaysEventsRunsTheHookAndEventsReadsThemBack)
{
    SimProcess sim({"--demo"});
    const std::string db = path("db-events");
    const std::string hookOut = path("hook.jsonl");
    CtlProcess p(cat({"record", "--dir", db, "--on-event", "sh", "-c", "cat >> \"$0\"", hookOut, "--"}, link(sim)),
                 env());
    ASSERT_TRUE(p.started());
    auto hookHas = [&](const std::string &what) {
        std::ifstream in(hookOut);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str().find(what) != std::string::npos;
    };
    ASSERT_TRUE(WaitFor([&] { return hookHas("\"kind\":\"connected\""); }, 20s));
    ASSERT_EQ(sim.command("alarm 0 1250"), "OK");
    ASSERT_EQ(sim.command("motor stop"), "OK");
    EXPECT_TRUE(WaitFor([&] { return hookHas("\"kind\":\"trip\""); }, 20s));
    p.signal(SIGTERM);
    const CtlResult r = p.wait(20s);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const CtlResult trips = run({"events", "--dir", db, "--kind", "trip", "--json"});
    ASSERT_EQ(trips.exitCode, 0) << trips.err;
    const auto lines = Lines(trips.out);
    ASSERT_EQ(lines.size(), 1u) << trips.out;
    EXPECT_NE(lines[0].find("\"code\":"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"prev\":\""), std::string::npos) << lines[0];
    const CtlResult table = run({"events", "--dir", db});
    EXPECT_NE(table.out.find("ОРНИ адрес 1: двигатель остановлен"), std::string::npos) << table.out;

    const CtlResult ok = run({"events", "--dir", db, "--verify"});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    // An edited line breaks the chain at the line after it.
    const std::string file = db + "/events/" + JournalFiles(db + "/events").at(0);
    std::vector<std::string> all;
    {
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);)
            all.push_back(l);
    }
    ASSERT_GE(all.size(), 3u);
    all[0].replace(all[0].find("\"address\":1"), 11, "\"address\":2");
    {
        std::ofstream out(file, std::ios::trunc);
        for (const std::string &l : all)
            out << l << '\n';
    }
    const CtlResult broken = run({"events", "--dir", db, "--verify"});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.out.find("строка 2"), std::string::npos) << broken.out;
    EXPECT_EQ(run({"events", "--dir", path("none"), "--verify"}).exitCode, 3);
    EXPECT_EQ(run({"events", "--from", "2024-13-01"}).exitCode, 2);
}
