#include "LinkStatsText.h"

#include "Format.h"
#include "FrameMeaning.h"
#include "FrameText.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Count(uint64_t n)
{
    return FormatInt(int64_t(n));
}

std::string Ms(int64_t us)
{
    return us < 0 ? "—" : MillisecondsText(us);
}

std::string Duration(uint64_t us)
{
    const uint64_t s = us / 1000000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
    return buf;
}

} // namespace

std::string SinceConnectTitle(const LinkStatistics &st)
{
    if (st.session == 0)
        return "С подключения";
    return "С подключения (" + Duration(st.sessionSpanUs) + ")";
}

std::vector<StatRow> LinkStatisticsRows(const LinkStatistics &st)
{
    const LinkCounts &a = st.sinceConnect.counts;
    const LinkCounts &m = st.lastMinute.counts;
    std::vector<StatRow> rows = {
        {"Запросов", Count(a.requests), Count(m.requests)},
        {"Ответов", Count(a.replies), Count(m.replies)},
        {"Нет ответа", Count(a.timeouts), Count(m.timeouts)},
        {"Ошибок CRC", Count(a.crcErrors), Count(m.crcErrors)},
        {"Исключений", Count(a.exceptionTotal()), Count(m.exceptionTotal())},
    };
    for (size_t code = 0; code < a.exceptions.size(); ++code)
        if (a.exceptions[code] != 0)
            rows.push_back(
                {"  " + ExceptionMeaning(uint8_t(code)), Count(a.exceptions[code]), Count(m.exceptions[code])});
    const std::vector<StatRow> rest = {
        {"Чужой адрес", Count(a.foreign), Count(m.foreign)},
        {"Короткий кадр", Count(a.shortFrames), Count(m.shortFrames)},
        {"Эхо RS-485", Count(a.echoes), Count(m.echoes)},
        {"Прочие ошибки", Count(a.otherErrors), Count(m.otherErrors)},
        {"RTT медиана, мс", Ms(st.sinceConnect.rtt.medianUs), Ms(st.lastMinute.rtt.medianUs)},
        {"RTT 99-й процентиль, мс", Ms(st.sinceConnect.rtt.p99Us), Ms(st.lastMinute.rtt.p99Us)},
        {"RTT наибольшее, мс", Ms(st.sinceConnect.rtt.maxUs), Ms(st.lastMinute.rtt.maxUs)},
        {"Переподключений", Count(st.reconnects), ""},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    if (st.outages != 0) {
        rows.push_back({"Перерывов связи", Count(st.outages), ""});
        if (st.lastOutage)
            rows.push_back({"Последний перерыв",
                            TimeText(st.lastOutage->startWallUs, TimeStyle::Clock).substr(0, 8) + ", " +
                                Duration(uint64_t(st.lastOutage->lengthUs)),
                            ""});
    }
    return rows;
}

std::string TimeoutAdviceText(const LinkStatistics &st, int ioTimeoutMs)
{
    std::string text = "Время ожидания ответа: " + FormatInt(ioTimeoutMs) + " мс";
    if (const std::optional<int64_t> suggested = SuggestedTimeoutMs(st.sinceConnect.rtt))
        text += "; предлагается " + FormatInt(*suggested) + " мс (3 × 99-й процентиль RTT, не меньше 50 мс)";
    else
        text += "; предложение появится с первыми ответами";
    return text;
}

std::string EchoWarningText(const LinkStatistics &st)
{
    if (st.sinceConnect.counts.echoes == 0 && st.lastMinute.counts.echoes == 0)
        return {};
    return kEchoExplanation;
}

std::string LinkStatisticsText(const LinkStatistics &st, int ioTimeoutMs)
{
    const std::vector<StatRow> rows = LinkStatisticsRows(st);
    size_t width = 0;
    for (const StatRow &r : rows)
        width = std::max(width, Utf16FromUtf8(r.name).size());
    auto pad = [](std::string s, size_t to) {
        for (size_t n = Utf16FromUtf8(s).size(); n < to; ++n)
            s += ' ';
        return s;
    };
    const std::string since = SinceConnectTitle(st);
    std::string out = "Статистика связи\n" + pad("", width) + "  " + pad(since, 26) + "  За минуту\n";
    for (const StatRow &r : rows) {
        std::string line = pad(r.name, width) + "  " + pad(r.sinceConnect, 26) + "  " + r.lastMinute;
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    out += TimeoutAdviceText(st, ioTimeoutMs) + "\n";
    if (const std::string echo = EchoWarningText(st); !echo.empty())
        out += echo + "\n";
    return out;
}
