// Opening the configured link and identifying the relay.
#include <gtest/gtest.h>

#include "Connection.h"
#include "FakeLink.h"
#include "FakeRelay.h"
#include "Monitor.h"

namespace {

// The full kModbusTcpPortName array, as std::size counts it, is copied into szPort, so the port
// name equals it exactly.
_tagSTRUCT_SETTINGS tcpSettings(uint32_t ip, int port)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    std::char_traits<char16_t>::copy(s.szPort, kModbusTcpPortName, std::size(kModbusTcpPortName));
    s.nIpAddr = ip;
    s.nTcpPort = port;
    return s;
}

_tagSTRUCT_SETTINGS serialSettings(const char16_t *port)
{
    _tagSTRUCT_SETTINGS s = DefaultSettings();
    // The length plus one copies the terminator as well. An empty name therefore yields an empty
    // port string.
    std::char_traits<char16_t>::copy(s.szPort, port, std::char_traits<char16_t>::length(port) + 1);
    // With baud index 1, setup is logged as "comSetup 1 3 0 2".
    s.nBaudIdx = 1;
    return s;
}

// Each row sets the fake link's result codes and checks the returned code, the failing step, the
// calls made and the message built for a failure.
TEST(OpenLink, OpensTheConfiguredTransportOrNamesTheFailingStep)
{
    // clang-format off
    struct Row {
        const char *name;
        _tagSTRUCT_SETTINGS settings;
        int tcpRc, comRc, setupRc;
        int expectRc;
        OpenLinkStep step;
        std::vector<std::string> calls;
        const char *message;
    } rows[] = {
        {"tcp ok", tcpSettings(0xC0A8010A, 502), 0, 0, 0, 0, OpenLinkStep::None, {"tcpOpen 192.168.1.10:502"}, ""},
        {"tcp refused", tcpSettings(0xC0A8010A, 502), -4, 0, 0, -4, OpenLinkStep::TcpOpen,
         {"tcpOpen 192.168.1.10:502"}, "Modbus TCP/IP - Невозможно подключиться к узлу IP:192.168.1.10"},
        {"serial ok", serialSettings(u"ttyS0"), 0, 0, 0, 0, OpenLinkStep::None, {"comOpen ttyS0", "comSetup 1 3 0 2"},
         ""},
        {"no port name", serialSettings(u""), 0, -1, 0, -1, OpenLinkStep::ComOpen, {"comOpen "},
         "COM - Невозможно открыть порт"},
        {"setup refused", serialSettings(u"/dev/ttyUSB0"), 0, 0, -2, -2, OpenLinkStep::ComSetup,
         {"comOpen /dev/ttyUSB0", "comSetup 1 3 0 2"}, "COM - Невозможно настроить порт"},
        // Not exactly "Modbus TCP": a serial port of that name.
        {"near tcp name", serialSettings(u"Modbus TCP "), 0, -1, 0, -1, OpenLinkStep::ComOpen,
         {"comOpen Modbus TCP "}, "COM - Невозможно открыть порт"},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeLink link;
        link.tcpOpenResult = row.tcpRc;
        link.comOpenResult = row.comRc;
        link.comSetupResult = row.setupRc;
        // The step starts at TcpOpen, so the success rows prove that OpenDeviceLink writes None
        // itself.
        OpenLinkStep step = OpenLinkStep::TcpOpen;
        EXPECT_EQ(OpenDeviceLink(link, row.settings, &step), row.expectRc);
        EXPECT_EQ(step, row.step);
        EXPECT_EQ(link.calls(), row.calls);
        // A message is built only for a failing step, always as an error box captioned "Ошибка".
        if (row.step != OpenLinkStep::None) {
            const MessageBoxRequest m = OpenLinkFailureMessage(row.step, row.settings);
            EXPECT_EQ(m.text, row.message);
            EXPECT_EQ(m.caption, "Ошибка");
            EXPECT_EQ(m.icon, MsgIcon::Error);
        }
    }
}

// The highest byte becomes the first field: 0x7F000001 gives 127.0.0.1.
TEST(OpenLink, HostTextHighestByteFirst)
{
    EXPECT_EQ(HostText(0x7F000001), "127.0.0.1");
    EXPECT_EQ(HostText(0xFFFFFFFF), "255.255.255.255");
    EXPECT_EQ(HostText(0), "0.0.0.0");
}

// Versions 10 to 55 are accepted after one read of register 217 from slave 7. Any other answer,
// including 0x0100 + 31 whose low byte alone would pass, is rejected after five reads.
TEST(Identify, AcceptsOnlyTheSupportedFirmwareRange)
{
    struct Row {
        uint16_t version;
        bool ok;
        size_t reads;
    } rows[] = {{9, false, 5}, {10, true, 1}, {31, true, 1}, {55, true, 1}, {56, false, 5}, {0x0100 + 31, false, 5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.version);
        FakeRelay relay;
        relay.set(217, row.version);
        MonitorState state;
        // Non-zero starting values show that a rejection resets the version and link speed to 0.
        state.firmwareVersion = 99;
        state.linkSpeed = 12.5f;
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.nDevAddr = 7;
        EXPECT_EQ(IdentifyDevice(relay, s, state, std::chrono::milliseconds(0)), row.ok);
        EXPECT_EQ(state.firmwareVersion.load(), row.ok ? row.version : 0);
        if (!row.ok) {
            EXPECT_EQ(state.linkSpeed.load(), 0.0f);
        }
        const auto reads = relay.reads();
        ASSERT_EQ(reads.size(), row.reads);
        EXPECT_EQ(reads[0].slave, 7);
        EXPECT_EQ(reads[0].reg, 217);
        EXPECT_EQ(reads[0].count, 1);
    }
}

// Attempts per pass are nRetries but never fewer than 1, over five passes: 3 gives 15, while 1, 0
// and -4 all give 5.
TEST(Identify, SilentDeviceGetsFivePassesOfRetries)
{
    struct Row {
        int retries;
        size_t attempts;
    } rows[] = {{3, 15}, {1, 5}, {0, 5}, {-4, 5}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.retries);
        FakeRelay relay;
        relay.setSilent(true);
        MonitorState state;
        _tagSTRUCT_SETTINGS s = DefaultSettings();
        s.nRetries = row.retries;
        EXPECT_FALSE(IdentifyDevice(relay, s, state, std::chrono::milliseconds(0)));
        EXPECT_EQ(relay.readCount(), row.attempts);
    }
}

TEST(Identify, AnswerAfterFailedAttemptsIsAccepted)
{
    FakeRelay relay;
    relay.set(217, 40);
    int n = 0;
    // The relay stays silent for reads 1 to 3, which use up the first pass of three. Read 4 opens
    // the second pass and gets the answer.
    relay.setOnRead([&](const FakeRelay::Call &) { relay.setSilent(++n < 4); });
    MonitorState state;
    _tagSTRUCT_SETTINGS s = DefaultSettings(); // 3 attempts a pass
    EXPECT_TRUE(IdentifyDevice(relay, s, state, std::chrono::milliseconds(0)));
    EXPECT_EQ(relay.readCount(), 4u);
    EXPECT_EQ(state.firmwareVersion.load(), 40);
}

TEST(Speed, RegistersPerSecond)
{
    // The figure is the second argument times 1000 over the first: 360 × 1000 / 1203 = 299.25. A
    // zero second argument gives 0.
    EXPECT_NEAR(LinkSpeedFigure(1203, 360), 299.25f, 0.01f);
    EXPECT_EQ(LinkSpeedFigure(1500, 0), 0.0f);
    EXPECT_EQ(LinkSpeedFigure(1000, 1000), 1000.0f);
}

TEST(Title, ConnectedTitleCarriesFirmwareAndSpeed)
{
    EXPECT_EQ(MainWindowTitle(false, 31, 5.0f), "Панель Управления ОРНИ-415-07");
    const std::string t = MainWindowTitle(true, 31, 299.2518f);
    // Only the prefix is compared; the text after the last separator is not checked.
    EXPECT_EQ(t.rfind("Панель Управления ОРНИ-415-07  -  Прошивка[31]  -  Скорость[299.25]пар./сек  -  ", 0), 0u) << t;
}

TEST(Record, SampleCarriesLinkStateMaskAndValues)
{
    MonitorState state;
    state.connected = 1;
    for (int i = 0; i < kMeasureCount; ++i)
        state.snapshot.set(i, i * 3 - 7);
    // Mask bits 31, 2 and 0 check that the whole 32-bit mask reaches the record.
    state.alarms.edit([](AlarmList::Editor &e) { e.setMask(0x80000005); });
    DayRecord r;
    FillRecordSample(state, r);
    EXPECT_EQ(r.linkState, 1);
    EXPECT_EQ(r.alarmMask, 0x80000005u);
    EXPECT_EQ(r.values[0], -7);
    // Entry 48 checks that all kMeasureCount entries are copied, not only the first.
    EXPECT_EQ(r.values[48], 48 * 3 - 7);
    state.connected = 0;
    FillRecordSample(state, r);
    EXPECT_EQ(r.linkState, 0);
}

} // namespace
