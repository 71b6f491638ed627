// The reconnection policy and the texts of an outage.
#include <gtest/gtest.h>

#include "FakeSysTree.h"
#include "Format.h"
#include "MonitorState.h"
#include "Reconnect.h"

#include <ctime>

using namespace std::chrono_literals;

TEST(ReconnectPolicy, WaitsDoubleFromOneSecondUpToHalfAMinute)
{
    const ReconnectPolicy p;
    const std::pair<int, std::chrono::milliseconds> rows[] = {
        {0, 1s}, {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 30s}, {6, 30s}, {40, 30s}, {100000, 30s},
    };
    for (const auto &[attempt, wait] : rows)
        EXPECT_EQ(p.delayBefore(attempt), wait) << attempt;
}

TEST(ReconnectPolicy, OtherStepsKeepTheirCap)
{
    struct Row {
        std::chrono::milliseconds first, cap;
        int attempt;
        std::chrono::milliseconds wait;
    };
    const Row rows[] = {
        {50ms, 400ms, 0, 50ms},  {50ms, 400ms, 3, 400ms}, {50ms, 400ms, 4, 400ms},
        {50ms, 300ms, 2, 200ms}, {50ms, 300ms, 3, 300ms}, // a cap between two steps is kept exactly
        {5s, 1s, 0, 1s},                                  // a first step above the cap is cut to it
    };
    for (const Row &r : rows)
        EXPECT_EQ((ReconnectPolicy{r.first, r.cap}.delayBefore(r.attempt)), r.wait)
            << r.first.count() << " " << r.cap.count() << " " << r.attempt;
}

TEST(ReconnectTexts, StatusAgeAndLengthAsTheOperatorReadsThem)
{
    const std::pair<std::string, std::string> rows[] = {
        {RetryStatusText(4000ms, false), "Нет связи — повтор через 4 с"},
        {RetryStatusText(3001ms, false), "Нет связи — повтор через 4 с"}, // rounded up: never "0 с" too early
        {RetryStatusText(30000ms, false), "Нет связи — повтор через 30 с"},
        {RetryStatusText(-20ms, false), "Нет связи — повтор через 0 с"},
        {RetryStatusText(0ms, true), "Нет связи — подключение"},
        {DataAgeText(12400ms), "Последние данные: 12 с назад"},
        {DataAgeText(125s), "Последние данные: 2 мин 5 с назад"},
        {DurationText(0ms), "0 с"},
        {DurationText(59999ms), "59 с"},
        {DurationText(3600s + 180s + 7s), "1 ч 3 мин"},
        {FirmwareChangedText(31, 40), "Связь восстановлена. Версия прошивки ОРНИ изменилась: было 31, стало 40."},
        {OutageCauseText(OutageCause::Silence), "нет ответа"},
        {OutageCauseText(OutageCause::LinkClosed), "связь разорвана"},
        {OutageCauseText(OutageCause::PortFailed), "порт недоступен"},
        {OutageCauseText(OutageCause::NotOpened), "не удалось подключиться"},
    };
    for (const auto &[got, want] : rows)
        EXPECT_EQ(got, want);
}

TEST(ReconnectTexts, TipTellsTheLastOutagesLocalStartLengthAndCause)
{
    std::tm tm{};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    tm.tm_isdst = -1;
    LinkOutage o;
    o.start = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + 700ms;
    o.length = 37400ms;
    o.cause = OutageCause::LinkClosed;
    EXPECT_EQ(OutageTipText(o), "Последний обрыв связи: 05.03.2024 23:59:58, 37 с (связь разорвана)");
    EXPECT_EQ(OngoingOutageTipText(o), "Обрыв связи с 05.03.2024 23:59:58, длится 37 с (связь разорвана)");
    // A silent relay is found when the watchdog runs out: the outage is told
    // from the last good read, as the journal and orni415ctl record tell it.
    o.cause = OutageCause::Silence;
    o.start += 6000ms;
    o.length -= 6000ms;
    o.silentBefore = 6000ms;
    EXPECT_EQ(OutageTipText(o), "Последний обрыв связи: 05.03.2024 23:59:58, 37 с (нет ответа)");
}

TEST(ReconnectPort, ASerialPortIsOpenedAgainByItsStableName)
{
    FakeTree t;
    t.usbPort("ttyUSB0", {"pci0000:00/usb1/1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, 0, "ftdi_sio",
              "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    t.file("dev/ttyS0");
    const std::u16string stable = u"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"ttyUSB0", stable},         {u"/dev/ttyUSB0", stable}, {stable, stable},
        {u"ttyS0", u"ttyS0"},         // no stable name: as given
        {u"/tmp/orni", u"/tmp/orni"}, // a pseudo-terminal's link
        {u"ttyUSB5", u"ttyUSB5"},     // not there now: tried as given
    };
    for (const auto &[given, opened] : rows)
        EXPECT_EQ(ReopenPortName(given, t.path()), opened) << Utf8FromUtf16(given.c_str());
}

TEST(ReconnectRecord, ARecordMadeWhileTheLinkIsDownCarriesLinkState0)
{
    MonitorState state;
    state.connected = 1;
    state.snapshot.set(0, 1250);
    DayRecord r{};
    FillRecordSample(state, r);
    EXPECT_EQ(r.linkState, 1);
    state.linkDown = 1;
    FillRecordSample(state, r);
    EXPECT_EQ(r.linkState, 0);
    state.connected = 0;
    state.linkDown = 0;
    FillRecordSample(state, r);
    EXPECT_EQ(r.linkState, 0);
}
