#include "Reconnect.h"

#include "Format.h"
#include "SerialPortList.h"

#include <ctime>

using namespace std::chrono;

milliseconds ReconnectPolicy::delayBefore(int attempt) const
{
    milliseconds d = first;
    for (int i = 0; i < attempt && d < cap; ++i)
        d *= 2;
    return d < cap ? d : cap;
}

std::string OutageCauseText(OutageCause cause)
{
    switch (cause) {
    case OutageCause::Silence: return "нет ответа";
    case OutageCause::LinkClosed: return "связь разорвана";
    case OutageCause::PortFailed: return "порт недоступен";
    case OutageCause::NotOpened: return "не удалось подключиться";
    }
    return {};
}

std::string DurationText(milliseconds length)
{
    const int64_t s = length.count() < 0 ? 0 : length.count() / 1000;
    if (s < 60)
        return FormatInt(s) + " с";
    if (s < 3600)
        return FormatInt(s / 60) + " мин " + FormatInt(s % 60) + " с";
    return FormatInt(s / 3600) + " ч " + FormatInt(s / 60 % 60) + " мин";
}

std::string RetryStatusText(milliseconds untilNextAttempt, bool attempting)
{
    if (attempting)
        return "Нет связи — подключение";
    const int64_t ms = untilNextAttempt.count() < 0 ? 0 : untilNextAttempt.count();
    return "Нет связи — повтор через " + FormatInt((ms + 999) / 1000) + " с";
}

std::string DataAgeText(milliseconds age)
{
    return "Последние данные: " + DurationText(age) + " назад";
}

namespace {

std::string StartText(const LinkOutage &o)
{
    // The outage began with the last good read, not when it was found.
    const std::time_t t = system_clock::to_time_t(o.start - o.silentBefore);
    std::tm tm{};
    localtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%d.%m.%Y %H:%M:%S", &tm);
    return when;
}

} // namespace

std::string OngoingOutageTipText(const LinkOutage &o)
{
    return "Обрыв связи с " + StartText(o) + ", длится " + DurationText(o.silentBefore + o.length) + " (" +
           OutageCauseText(o.cause) + ")";
}

std::string OutageTipText(const LinkOutage &o)
{
    return "Последний обрыв связи: " + StartText(o) + ", " + DurationText(o.silentBefore + o.length) + " (" +
           OutageCauseText(o.cause) + ")";
}

std::string FirmwareChangedText(int before, int after)
{
    return "Связь восстановлена. Версия прошивки ОРНИ изменилась: было " + FormatInt(before) + ", стало " +
           FormatInt(after) + ".";
}

MessageBoxRequest FirmwareChangedBox(int before, int after)
{
    return {.text = FirmwareChangedText(before, after),
            .caption = "Внимание",
            .icon = MsgIcon::Warning,
            .defaultButton = MsgResult::Ok};
}

std::u16string ReopenPortName(const std::u16string &port, const std::string &root)
{
    const std::vector<SerialPortInfo> ports = ListSerialPorts(root);
    if (const SerialPortInfo *p = FindSerialPort(ports, Utf8FromUtf16(port.c_str()), root); p && !p->stableName.empty())
        return Utf16FromUtf8(p->stableName);
    return port;
}
