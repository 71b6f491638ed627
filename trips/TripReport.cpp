#include "TripReport.h"

#include "Comtrade.h"
#include "ORNI415DLL.h"
#include "monitor/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

std::string LocalTimeText(int64_t wallMs, bool withDate = true)
{
    const std::time_t t = std::time_t(wallMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    if (withDate)
        std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, int(wallMs % 1000));
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, int(wallMs % 1000));
    return buf;
}

std::string Fixed(double v, int decimals)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

int Decimals(double resolution)
{
    int d = 0;
    while (d < 6 && std::fabs(resolution * std::pow(10.0, d) - std::round(resolution * std::pow(10.0, d))) > 1e-9)
        ++d;
    return d;
}

std::string Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string AlarmLine(const TripRecord &rec)
{
    std::string s;
    if (!rec.alarmCode.empty())
        s += rec.alarmCode + " ";
    s += rec.alarmName.empty() ? std::string("(авария не названа)") : rec.alarmName;
    if (!rec.alarmValue.empty() && rec.alarmValue != "Нет")
        s += " " + rec.alarmValue;
    return s;
}

// The quantity at sample i: the largest (smallest when falling) of the rows.
float Quantity(const TripSample &s, const std::vector<int> &rows, bool falling)
{
    float q = NAN;
    for (int r : rows) {
        const float v = s.values[size_t(r)];
        if (std::isnan(v))
            continue;
        if (std::isnan(q) || (falling ? v < q : v > q))
            q = v;
    }
    return q;
}

// One line of the chart. Passes that fall on the same pixel column give
// their lowest and highest value only, so a long capture keeps the page small.
std::string Polyline(const TripRecord &rec, int row, double t0, double t1, double lo, double hi, int x0, int y0, int w,
                     int h, const char *color)
{
    std::string out;
    std::string points;
    auto flushLine = [&] {
        if (!points.empty())
            out += "<polyline fill=\"none\" stroke=\"" + std::string(color) + "\" stroke-width=\"1.5\" points=\"" +
                   points + "\"/>\n";
        points.clear();
    };
    auto y = [&](double v) { return y0 + h - (v - lo) / (hi - lo) * h; };
    int column = -1;
    double first = 0, low = 0, high = 0, last = 0;
    auto flushColumn = [&] {
        if (column < 0)
            return;
        const std::string x = std::to_string(column);
        points += x + "," + Fixed(y(first), 1) + " ";
        if (low != high)
            points += x + "," + Fixed(y(first <= last ? low : high), 1) + " " + x + "," +
                      Fixed(y(first <= last ? high : low), 1) + " ";
        points += x + "," + Fixed(y(last), 1) + " ";
        column = -1;
    };
    for (const TripSample &s : rec.samples) {
        const float v = s.values[size_t(row)];
        if (std::isnan(v)) {
            flushColumn();
            flushLine();
            continue;
        }
        const int c = int(std::lround(x0 + (double(s.wallMs) - t0) / (t1 - t0) * w));
        if (c != column) {
            flushColumn();
            column = c;
            first = low = high = double(v);
        }
        low = std::min(low, double(v));
        high = std::max(high, double(v));
        last = double(v);
    }
    flushColumn();
    flushLine();
    return out;
}

std::string Chart(const TripRecord &rec)
{
    constexpr int W = 760, H = 300, X0 = 60, Y0 = 20, PW = 640, PH = 230;
    if (rec.samples.size() < 2)
        return "<p>Слишком мало отсчётов для графика.</p>\n";
    const double t0 = double(rec.samples.front().wallMs);
    double t1 = double(rec.samples.back().wallMs);
    if (t1 <= t0)
        t1 = t0 + 1;
    double imax = 0, hmax = 100;
    for (const TripSample &s : rec.samples) {
        for (int r = 0; r < 3; ++r)
            if (!std::isnan(s.values[size_t(r)]))
                imax = std::max(imax, double(s.values[size_t(r)]));
        if (!std::isnan(s.values[33]))
            hmax = std::max(hmax, double(s.values[33]));
    }
    imax = imax > 0 ? imax * 1.1 : 1;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(W) + "\" height=\"" +
                      std::to_string(H) + "\" viewBox=\"0 0 " + std::to_string(W) + " " + std::to_string(H) +
                      "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<rect x=\"" + std::to_string(X0) + "\" y=\"" + std::to_string(Y0) + "\" width=\"" + std::to_string(PW) +
           "\" height=\"" + std::to_string(PH) + "\" fill=\"#fff\" stroke=\"#888\"/>\n";
    for (int k = 0; k <= 4; ++k) {
        const int y = Y0 + PH - PH * k / 4;
        svg += "<line x1=\"" + std::to_string(X0) + "\" x2=\"" + std::to_string(X0 + PW) + "\" y1=\"" +
               std::to_string(y) + "\" y2=\"" + std::to_string(y) + "\" stroke=\"#ddd\"/>\n";
        svg += "<text x=\"" + std::to_string(X0 - 4) + "\" y=\"" + std::to_string(y + 4) + "\" text-anchor=\"end\">" +
               Fixed(imax * k / 4, 1) + "</text>\n";
        svg += "<text x=\"" + std::to_string(X0 + PW + 4) + "\" y=\"" + std::to_string(y + 4) + "\">" +
               Fixed(hmax * k / 4, 0) + "%</text>\n";
    }
    // Time axis in seconds from the trigger.
    const double trig = rec.triggerMs != 0 ? double(rec.triggerMs) : t0;
    for (int k = 0; k <= 6; ++k) {
        const double t = t0 + (t1 - t0) * k / 6;
        const int x = X0 + PW * k / 6;
        svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(Y0 + PH + 16) +
               "\" text-anchor=\"middle\">" + Fixed((t - trig) / 1000.0, 1) + " с</text>\n";
    }
    svg += Polyline(rec, 0, t0, t1, 0, imax, X0, Y0, PW, PH, "#d62728");
    svg += Polyline(rec, 1, t0, t1, 0, imax, X0, Y0, PW, PH, "#2ca02c");
    svg += Polyline(rec, 2, t0, t1, 0, imax, X0, Y0, PW, PH, "#1f77b4");
    svg += Polyline(rec, 33, t0, t1, 0, hmax, X0, Y0, PW, PH, "#ff7f0e");
    if (rec.triggerMs != 0 && trig >= t0 && trig <= t1) {
        const std::string x = Fixed(X0 + (trig - t0) / (t1 - t0) * PW, 1);
        svg += "<line x1=\"" + x + "\" x2=\"" + x + "\" y1=\"" + std::to_string(Y0) + "\" y2=\"" +
               std::to_string(Y0 + PH) + "\" stroke=\"#000\" stroke-dasharray=\"4 3\"/>\n";
        svg += "<text x=\"" + x + "\" y=\"" + std::to_string(Y0 - 6) +
               "\" text-anchor=\"middle\">Срабатывание</text>\n";
    }
    const char *names[4] = {"Ток Ф1, А", "Ток Ф2, А", "Ток Ф3, А", "Нагрев, %"};
    const char *colors[4] = {"#d62728", "#2ca02c", "#1f77b4", "#ff7f0e"};
    for (int k = 0; k < 4; ++k) {
        const int x = X0 + k * 150;
        svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(H - 14) +
               "\" width=\"12\" height=\"3\" fill=\"" + colors[k] + "\"/>";
        svg += "<text x=\"" + std::to_string(x + 16) + "\" y=\"" + std::to_string(H - 9) + "\">" + names[k] +
               "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}

// The row's unit as the panel writes it ("А", "°C", "МОм"), for a Russian page.
std::string ReportUnit(int row)
{
    std::string u = Utf8FromUtf16(dll_nMeasureInfo[row].szUnit);
    return u == "*С" ? std::string("°C") : u;
}

} // namespace

double TripSampleRate(const TripRecord &rec)
{
    if (rec.samples.size() < 2)
        return 0;
    const double seconds = double(rec.samples.back().wallMs - rec.samples.front().wallMs) / 1000.0;
    return seconds > 0 ? double(rec.samples.size() - 1) / seconds : 0;
}

int TripTriggerSample(const TripRecord &rec)
{
    if (rec.samples.empty())
        return -1;
    int at = 0;
    for (size_t i = 0; i < rec.samples.size(); ++i)
        if (rec.samples[i].wallMs <= rec.triggerMs)
            at = int(i);
    return at;
}

std::vector<int> TripQuantityRows(int alarmBit, bool &falling)
{
    falling = false;
    switch (alarmBit) {
    case 0:
    case 6:
    case 7:
    case 11: return {0, 1, 2};
    case 5: falling = true; return {0, 1, 2};
    case 1:
    case 3: return {33};
    case 2: return {3};
    case 4: return {13};
    case 8: return {23};
    case 9: return {24};
    case 12: falling = true; return {17, 18, 19};
    case 13: return {17, 18, 19};
    case 14: return {21};
    case 15: falling = true; return {32};
    case 25: return {25};
    case 26: return {26};
    default: return {};
    }
}

std::optional<int64_t> TripRiseToTripMs(const TripRecord &rec)
{
    bool falling = false;
    const std::vector<int> rows = TripQuantityRows(rec.alarmBit, falling);
    const int trig = TripTriggerSample(rec);
    if (rows.empty() || trig < 0)
        return std::nullopt;
    float base = NAN;
    for (int i = 0; i <= trig && std::isnan(base); ++i)
        base = Quantity(rec.samples[size_t(i)], rows, falling);
    if (std::isnan(base))
        return std::nullopt;
    const double step = rec.channels[size_t(rows[0])].resolution;
    const double margin = std::max(std::fabs(double(base)) * 0.05, 2 * step);
    auto moved = [&](float q) {
        return !std::isnan(q) && (falling ? double(q) < base - margin : double(q) > base + margin);
    };
    // The trip itself may already have taken the value away: start from the
    // last sample up to the trigger where it stood out.
    int last = -1;
    for (int i = trig; i >= 0; --i)
        if (moved(Quantity(rec.samples[size_t(i)], rows, falling))) {
            last = i;
            break;
        }
    if (last < 0)
        return std::nullopt;
    int first = last;
    for (int i = last - 1; i >= 0; --i) {
        const float q = Quantity(rec.samples[size_t(i)], rows, falling);
        if (std::isnan(q))
            continue;
        if (!moved(q))
            break;
        first = i;
    }
    return std::max<int64_t>(0, rec.triggerMs - rec.samples[size_t(first)].wallMs);
}

std::string TripHeaderText(const TripRecord &rec)
{
    std::string s;
    s += "Аварийная запись " + ComtradeStationName(rec.address) + "\n";
    s += "Устройство: ОРНИ-415-07, адрес " + std::to_string(rec.address) + ", прошивка " +
         (rec.firmware > 0 ? std::to_string(rec.firmware) : std::string("неизвестна")) + "\n";
    s += "Записала программа CPL_ORNI415-07 по опросу устройства по Modbus.\n";
    s += "Это опрошенные действующие (RMS) и вычисленные значения, около " + Fixed(TripSampleRate(rec), 1) +
         " отсчётов в секунду, а не мгновенные значения (осциллограмма).\n";
    s += "Опрос неравномерный: у каждого отсчёта своя метка времени.\n";
    if (rec.triggerMs != 0) {
        s += "Время срабатывания: " + LocalTimeText(rec.triggerMs) + "\n";
        s += "Срабатывание: " + AlarmLine(rec) + "\n";
        for (int64_t t : rec.laterTripsMs)
            s += "Повторное срабатывание: " + LocalTimeText(t) + "\n";
    }
    if (!rec.samples.empty()) {
        s += "Первый отсчёт: " + LocalTimeText(rec.samples.front().wallMs) + "\n";
        s += "Последний отсчёт: " + LocalTimeText(rec.samples.back().wallMs) + "\n";
    }
    s += "Отсчётов: " + std::to_string(rec.samples.size()) + "\n";
    s += "Файл уставок: " +
         (rec.settingsFile.empty() ? std::string("нет (резервной копии уставок не найдено)") : rec.settingsFile) + "\n";
    return s;
}

std::string TripReportHtml(const TripRecord &rec)
{
    std::string h;
    const std::string title = "Аварийное отключение: " + ComtradeStationName(rec.address);
    h += "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escape(title) +
         "</title>\n";
    h += "<style>body{font-family:sans-serif;font-size:12px;margin:16px;max-width:800px}"
         "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 6px}"
         "td.n{text-align:right}h1{font-size:18px}h2{font-size:14px}"
         "@media print{@page{size:A4;margin:10mm}}</style>\n</head>\n<body>\n";
    h += "<h1>" + Escape(title) + "</h1>\n<table>\n";
    auto row = [&](const std::string &k, const std::string &v) {
        h += "<tr><th align=\"left\">" + Escape(k) + "</th><td>" + Escape(v) + "</td></tr>\n";
    };
    row("Авария", AlarmLine(rec));
    if (!rec.alarmValue.empty())
        row("Значение", rec.alarmValue);
    if (rec.triggerMs != 0)
        row("Время", LocalTimeText(rec.triggerMs));
    for (int64_t t : rec.laterTripsMs)
        row("Повторное срабатывание", LocalTimeText(t));
    row("Прошивка", rec.firmware > 0 ? std::to_string(rec.firmware) : std::string("неизвестна"));
    const std::optional<int64_t> rise = TripRiseToTripMs(rec);
    row("От начала роста до отключения", rise ? Fixed(double(*rise) / 1000.0, 1) + " с" : std::string("не определено"));
    if (!rec.samples.empty())
        row("Запись", LocalTimeText(rec.samples.front().wallMs, false) + " – " +
                          LocalTimeText(rec.samples.back().wallMs, false) + ", " + std::to_string(rec.samples.size()) +
                          " отсчётов, около " + Fixed(TripSampleRate(rec), 1) + " в секунду");
    row("Файл уставок", rec.settingsFile.empty() ? std::string("нет") : rec.settingsFile);
    h += "</table>\n<h2>Токи фаз и нагрев</h2>\n";
    h += Chart(rec);
    h += "<h2>Значения</h2>\n<table>\n<tr><th>Величина</th><th>Ед.</th><th>При срабатывании</th>"
         "<th>Наибольшее за запись</th></tr>\n";
    const int trig = TripTriggerSample(rec);
    for (int c = 0; c < kMeasureCount; ++c) {
        float mx = NAN;
        for (const TripSample &s : rec.samples) {
            const float v = s.values[size_t(c)];
            if (!std::isnan(v) && (std::isnan(mx) || v > mx))
                mx = v;
        }
        if (std::isnan(mx))
            continue;
        const TripChannel &ch = rec.channels[size_t(c)];
        const int d = Decimals(ch.resolution);
        const float at = trig >= 0 ? rec.samples[size_t(trig)].values[size_t(c)] : NAN;
        h += "<tr><td>" + Escape(ch.name) + "</td><td>" + Escape(ReportUnit(c)) + "</td><td class=\"n\">" +
             (std::isnan(at) ? std::string("—") : Fixed(at, d)) + "</td><td class=\"n\">" + Fixed(mx, d) +
             "</td></tr>\n";
    }
    h += "</table>\n<p>Значения опрошены по Modbus (действующие и вычисленные), это не осциллограмма. Файлы "
         "COMTRADE рядом с этим отчётом.</p>\n</body>\n</html>\n";
    return h;
}
