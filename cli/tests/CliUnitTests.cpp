// The command line's parsing and the JSON text, without a relay.
#include <gtest/gtest.h>

#include "CliOptions.h"
#include "FrameLog.h"
#include "ORNI415DLL.h"
#include "PollReport.h"
#include "TraceFile.h"
#include "WaitFor.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

struct LinkCase {
    const char *name;
    std::vector<std::string> args;
    int32_t _tagSTRUCT_SETTINGS::*field;
    int32_t expected;
};

class LinkOptionIndex : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkOptionIndex, MapsToTheStoredIndex)
{
    const LinkCase &c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("identify");
    CliInvocation inv;
    std::string why;
    ASSERT_TRUE(ParseCommandLine(args, inv, why)) << why;
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    s.*c.field = -1;
    ApplyLinkOptions(inv.link, s);
    EXPECT_EQ(s.*c.field, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, LinkOptionIndex,
    testing::Values(LinkCase{"baud9600", {"--baud", "9600"}, &_tagSTRUCT_SETTINGS::nBaudIdx, 0},
                    LinkCase{"baud19200", {"--baud", "19200"}, &_tagSTRUCT_SETTINGS::nBaudIdx, 1},
                    LinkCase{"data5", {"--data", "5"}, &_tagSTRUCT_SETTINGS::nDataBitsIdx, 0},
                    LinkCase{"data8", {"--data=8"}, &_tagSTRUCT_SETTINGS::nDataBitsIdx, 3},
                    LinkCase{"parityNone", {"--parity", "none"}, &_tagSTRUCT_SETTINGS::nParityIdx, 0},
                    LinkCase{"parityEven", {"--parity", "even"}, &_tagSTRUCT_SETTINGS::nParityIdx, 2},
                    LinkCase{"stop1", {"--stop", "1"}, &_tagSTRUCT_SETTINGS::nStopBitsIdx, 0},
                    LinkCase{"stop15", {"--stop", "1.5"}, &_tagSTRUCT_SETTINGS::nStopBitsIdx, 1},
                    LinkCase{"stop2", {"--stop", "2"}, &_tagSTRUCT_SETTINGS::nStopBitsIdx, 2},
                    LinkCase{"addr", {"--addr", "17"}, &_tagSTRUCT_SETTINGS::nDevAddr, 17},
                    LinkCase{"addrHighest", {"--addr", "247"}, &_tagSTRUCT_SETTINGS::nDevAddr, 247},
                    LinkCase{"timeout", {"--timeout", "250"}, &_tagSTRUCT_SETTINGS::nIOTimeout, 250},
                    LinkCase{"retries", {"--retries", "0"}, &_tagSTRUCT_SETTINGS::nRetries, 0},
                    LinkCase{"tcpPort", {"--tcp", "10.1.2.3:1502"}, &_tagSTRUCT_SETTINGS::nTcpPort, 1502},
                    LinkCase{"tcpDefaultPort", {"--tcp", "10.1.2.3"}, &_tagSTRUCT_SETTINGS::nTcpPort, 502}),
    [](const testing::TestParamInfo<LinkCase> &i) { return std::string(i.param.name); });

TEST(LinkOptions, TcpSetsTheInterfaceAndTheAddressHighByteFirst)
{
    CliInvocation inv;
    std::string why;
    ASSERT_TRUE(ParseCommandLine({"poll", "--tcp", "192.168.1.10"}, inv, why)) << why;
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    ApplyLinkOptions(inv.link, s);
    EXPECT_TRUE(UsesTcp(s));
    EXPECT_EQ(s.nIpAddr, 0xC0A8010Au);

    ASSERT_TRUE(ParseCommandLine({"--serial", "/dev/ttyUSB0", "identify"}, inv, why)) << why;
    ApplyLinkOptions(inv.link, s);
    EXPECT_FALSE(UsesTcp(s));
    EXPECT_EQ(std::u16string(s.szPort), u"/dev/ttyUSB0");
}

TEST(CommandLine, RefusesWhatCannotBeMeant)
{
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"identify", "extra"},
        {"identify", "--json"},
        {"record", "--passes", "3"},
        {"poll", "--passes", "0"},
        {"poll", "--passes"},
        {"identify", "--baud", "4800"},
        {"identify", "--parity", "mark"},
        {"identify", "--stop", "3"},
        {"identify", "--addr", "0"},
        {"identify", "--addr", "248"},
        {"identify", "--addr", "300"},
        {"identify", "--tcp", "1.2.3.4:0"},
        {"identify", "--tcp", "1.2.3.4:99999"},
        {"identify", "--tcp", "::1"},
        {"identify", "--tcp", "1.2.3.4", "--serial", "/dev/ttyS0"},
        {"identify", "--bogus"},
        {"params", "copy", "f"},
        {"params", "read"},
        {"params"},
        {"params", "diff", "a"},
        {"params", "diff", "a", "b", "c"},
        {"params", "read", "f", "--changed"},
        {"params", "diff", "a", "b", "--backup-dir", "d"},
        {"params", "write", "f", "--changed=1"},
        {"params", "write", "f", "--backup-dir="},
        {"poll", "--changed"},
        {"command", "explode"},
        {"export", "a.db"},
        {"record", "--interval", "90000"},
        {"record", "--interval", "0"},
        {"poll", "--interval", "-1"},
        {"poll", "--interval", "3600001"},
        {"poll", "--from", "10:00"},
        {"identify", "--interval", "5"},
        {"export", "a.db", "b.csv", "--passes", "2"},
        {"demo-profile", "--dir", "/tmp/x"},
        {"trace", "extra"},
        {"trace", "--json"},
        {"trace", "--interval", "3"},
        {"trace", "--seconds", "0"},
        {"identify", "--trace"},
        {"identify", "--trace", ""},
        {"export", "a.db", "b.xls", "--trace", "f.txt"},
        {"demo-profile", "--dir", "/tmp/x", "--tcp", "1.2.3.4", "--trace", "f.txt"},
        {"--trace", "f.txt", "ports"},
        {"ports", "--json", "--trace=f.txt"},
        {"ports", "ttyUSB0"},
        {"ports", "--passes", "2"},
    };
    for (const auto &args : bad) {
        CliInvocation inv;
        std::string why;
        std::string joined;
        for (const auto &a : args)
            joined += a + " ";
        EXPECT_FALSE(ParseCommandLine(args, inv, why)) << joined;
        EXPECT_FALSE(why.empty()) << joined;
    }
}

TEST(CommandLine, TakesOptionsAnywhereAndHelpAlone)
{
    CliInvocation inv;
    std::string why;
    ASSERT_TRUE(ParseCommandLine({"--json", "poll", "--passes", "3", "--addr", "2"}, inv, why)) << why;
    EXPECT_EQ(inv.command, "poll");
    EXPECT_TRUE(inv.json);
    EXPECT_EQ(inv.passes, 3);
    EXPECT_EQ(inv.link.devAddr, 2);

    ASSERT_TRUE(ParseCommandLine({"record", "--seconds", "5", "--interval", "2", "--dir", "d"}, inv, why));
    EXPECT_EQ(inv.seconds, 5);
    EXPECT_EQ(inv.interval, 2);
    EXPECT_EQ(inv.dir, "d");

    ASSERT_TRUE(ParseCommandLine({"trace", "--seconds", "5", "--passes", "2"}, inv, why)) << why;
    EXPECT_EQ(inv.command, "trace");
    EXPECT_EQ(inv.seconds, 5);
    EXPECT_EQ(inv.passes, 2);
    EXPECT_FALSE(inv.traceFile);

    for (const char *command : {"identify", "poll", "trace", "record", "journal", "command"}) {
        std::vector<std::string> args = {"--trace", "обмен.txt", command};
        if (std::string(command) == "journal")
            args.push_back("j.html");
        if (std::string(command) == "command")
            args.push_back("reset");
        ASSERT_TRUE(ParseCommandLine(args, inv, why)) << command << ": " << why;
        EXPECT_EQ(inv.traceFile, "обмен.txt") << command;
    }
    ASSERT_TRUE(ParseCommandLine({"params", "read", "p.orni41507", "--trace=t.txt"}, inv, why)) << why;
    EXPECT_EQ(inv.traceFile, "t.txt");

    ASSERT_TRUE(ParseCommandLine({"params", "--changed", "write", "f", "--backup-dir", "d"}, inv, why)) << why;
    EXPECT_TRUE(inv.changed);
    EXPECT_EQ(inv.backupDir, "d");
    EXPECT_EQ(inv.args, (std::vector<std::string>{"write", "f"}));

    ASSERT_TRUE(ParseCommandLine({"params", "diff", "a.orni41507", "device"}, inv, why)) << why;
    EXPECT_FALSE(inv.changed);

    ASSERT_TRUE(ParseCommandLine({"poll", "--json", "--passes", "5", "--interval", "250"}, inv, why)) << why;
    EXPECT_EQ(inv.interval, 250);
    ASSERT_TRUE(ParseCommandLine({"poll", "--interval", "0"}, inv, why)) << why;
    EXPECT_EQ(inv.interval, 0);

    ASSERT_TRUE(ParseCommandLine({"export", "a.db", "b.csv", "--from", "10:00", "--to=11:30:15"}, inv, why)) << why;
    EXPECT_EQ(inv.from, "10:00");
    EXPECT_EQ(inv.to, "11:30:15");

    ASSERT_TRUE(ParseCommandLine({"ports", "--json"}, inv, why)) << why;
    EXPECT_EQ(inv.command, "ports");
    EXPECT_TRUE(inv.json);
    ASSERT_TRUE(ParseCommandLine({"ports"}, inv, why)) << why;
    EXPECT_FALSE(inv.json);

    ASSERT_TRUE(ParseCommandLine({"bogus", "--help"}, inv, why));
    EXPECT_TRUE(inv.help);
}

TEST(Json, EscapesStringsAndKeepsUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"12.50 А", "\"12.50 А\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\nnext\t", "\"line\\r\\nnext\\t\""},
        {std::string("\x01", 1), "\"\\u0001\""},
        {"bad\xff", "\"bad\\ufffd\""},
        {"\xd0", "\"\\ufffd\""},
        {"", "\"\""},
    };
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(JsonString(in), expected);
}

TEST(TerminalText, EscapesWhatATerminalWouldObeyAndKeepsUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"FTDI FT232R USB UART", "FTDI FT232R USB UART"},
        {"Завод «Тарвел»", "Завод «Тарвел»"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"\x1b[2J\r\n", "\\x1b[2J\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "31m",
         "csi\\xc2\\x9b31m"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"bad\xff\xd0", "bad\\xff\\xd0"},
        {"over\xc0\xaf", "over\\xc0\\xaf"},
        {"a\\b", "a\\x5cb"},
        {"", ""},
    };
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(TerminalText(in), expected) << in;
}

TEST(Json, PollObjectHasEveryField)
{
    PollResult r;
    r.firmware = 31;
    r.snapshot[0] = 1250;
    r.snapshot[48] = -7;
    r.alarms.mask = 0x10001;
    r.alarms.rows = {AlarmRow{16, "Нет связи", "НС", "", "10:00:00"}, AlarmRow{0, "Ток", "I>", "12.50 А", "09:00:00"}};
    r.texts = {{1061, "12.50 А"}, {1081, "Подключен"}};
    const std::string j = PollJson(r);
    EXPECT_EQ(j.rfind("{\"firmware\":31,\"snapshot\":[1250,0,", 0), 0u) << j;
    EXPECT_NE(j.find(",-7],\"alarmMask\":65537,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"alarms\":[{\"n\":16,\"code\":\"НС\",\"name\":\"Нет связи\",\"value\":\"\"},"
                     "{\"n\":0,\"code\":\"I>\",\"name\":\"Ток\",\"value\":\"12.50 А\"}]"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"texts\":{\"1061\":\"12.50 А\",\"1081\":\"Подключен\"},\"link\":{"), std::string::npos) << j;
}

TEST(Json, LinkCountsAreIntegersAndTimesMilliseconds)
{
    FrameLog log;
    log.linkOpened();
    const std::vector<uint8_t> request = {1, 3, 0, 100, 0, 10, 0x85, 0xD2};
    log.record(FrameDir::Request, request, 1000000, 0);
    log.record(FrameDir::Reply, std::vector<uint8_t>{1, 0x83, 2, 0xC0, 0xF1}, 1012345, ORNI_ERR_EXCEPTION);
    log.record(FrameDir::Request, request, 2000000, 0);
    log.record(FrameDir::Reply, {}, 2300000, ORNI_ERR_TIMEOUT);
    const LinkStatistics st = log.statistics(3000000);
    const std::string j = LinkJson(st, 300);
    EXPECT_EQ(j.rfind("{\"timeoutMs\":300,\"suggestedTimeoutMs\":50,\"reconnects\":0,\"outages\":0,\"echo\":false,"
                      "\"sinceConnect\":{\"durationMs\":",
                      0),
              0u)
        << j;
    EXPECT_NE(j.find("\"requests\":2,\"replies\":0,\"timeouts\":1,\"crcErrors\":0,\"exceptions\":{\"02\":1},"
                     "\"foreign\":0,\"short\":0,\"echoes\":0,\"otherErrors\":0,\"rttMedianMs\":12.345,"
                     "\"rttP99Ms\":12.345,\"rttMaxMs\":12.345}"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find(",\"lastMinute\":{\"requests\":2,"), std::string::npos) << j;

    const std::string empty = LinkJson(FrameLog().statistics(0), 500);
    EXPECT_NE(empty.find("\"suggestedTimeoutMs\":null"), std::string::npos) << empty;
    EXPECT_NE(empty.find("\"rttMedianMs\":null,\"rttP99Ms\":null,\"rttMaxMs\":null"), std::string::npos) << empty;
}

TEST(Json, PollObjectSaysWhetherValuesAreLiveAndHowOldEachBlockIs)
{
    PollResult r;
    r.connected = false;
    r.blockAgeMs[0] = 1500;
    r.blockAgeMs[9] = 0;
    const std::string j = PollJson(r);
    EXPECT_NE(j.find("\"connected\":false,\"blocks\":[{\"first\":100,\"count\":10,\"ageMs\":1500},"
                     "{\"first\":110,\"count\":10,\"ageMs\":null},"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("{\"first\":221,\"count\":1,\"ageMs\":0}]"), std::string::npos) << j;
    r.connected = true;
    EXPECT_NE(PollJson(r).find("\"connected\":true"), std::string::npos);
}

std::string FileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A frame whose bytes name it: 01 03 followed by its number.
void RecordFrame(FrameLog &log, int n)
{
    const uint8_t bytes[] = {0x01, 0x03, uint8_t(n >> 8), uint8_t(n), 0x00, 0x0A};
    log.record(FrameDir::Request, bytes, uint64_t(n) * 1000, 0);
}

class TempFolder {
public:
    TempFolder()
    {
        char tmpl[] = "/tmp/orni-trace-XXXXXX";
        if (::mkdtemp(tmpl))
            m_path = tmpl;
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

TEST(TraceFile, SetsAsidePartsAtTheLimitKeepingOnePrevious)
{
    TempFolder dir;
    const std::string path = dir.file("trace.txt");
    constexpr uint64_t limit = 8192;
    FrameLog log;
    TraceFile trace(limit);
    std::string error;
    ASSERT_TRUE(trace.open(path, "# orni415ctl record\n", error)) << error;
    trace.start(log);
    for (int n = 1; n <= 600; ++n)
        RecordFrame(log, n);
    ASSERT_TRUE(trace.finish(log.statistics(), 300, error)) << error;
    EXPECT_EQ(trace.newFailure(), "");

    const std::string current = FileText(path), previous = FileText(path + ".1");
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
    for (const std::string *part : {&current, &previous}) {
        EXPECT_LE(part->size(), limit);
        EXPECT_EQ(part->rfind("# orni415ctl record\n# продолжение, предыдущая часть в \"trace.txt.1\"\n", 0), 0u)
            << part->substr(0, 200);
        EXPECT_EQ(part->back(), '\n') << "a part ends on a whole line";
    }
    // The newest frames and the statistics are in FILE, those just before in FILE.1.
    EXPECT_NE(current.find("01 03 02 58 00 0A"), std::string::npos) << "frame 600";
    EXPECT_NE(current.find("Статистика связи"), std::string::npos);
    EXPECT_EQ(current.find("01 03 00 01 00 0A"), std::string::npos) << "frame 1 went with an older part";
    EXPECT_EQ(previous.find("Статистика связи"), std::string::npos);
}

TEST(TraceFile, AFailedWriteIsSaidOnceAndTheTraceStops)
{
    FrameLog log;
    TraceFile trace;
    std::string error;
    // Opens like any file; every write is refused.
    ASSERT_TRUE(trace.open("/dev/full", "# orni415ctl record\n", error)) << error;
    trace.start(log);
    RecordFrame(log, 1);
    std::string said;
    EXPECT_TRUE(WaitFor([&] { return !(said = trace.newFailure()).empty(); }));
    EXPECT_EQ(said, "Невозможно записать файл \"/dev/full\": Недостаточно места на диске. Журнал обмена дальше не "
                    "пишется, работа продолжается.");
    EXPECT_TRUE(trace.failureSaid());
    RecordFrame(log, 2);
    EXPECT_EQ(trace.newFailure(), "") << "said once";
    EXPECT_FALSE(trace.finish(log.statistics(), 300, error));
    EXPECT_EQ(error, "Невозможно записать файл \"/dev/full\": Недостаточно места на диске.");
}

} // namespace
