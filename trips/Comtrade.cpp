#include "Comtrade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace {

// A field may hold no comma (the separator) and no line end.
std::string Field(std::string s, size_t maxBytes = 128)
{
    for (char &c : s)
        if (c == ',' || c == '\r' || c == '\n')
            c = ';';
    if (s.size() > maxBytes) {
        // Cut on a character boundary of the UTF-8 text.
        size_t n = maxBytes;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
            --n;
        s.resize(n);
    }
    return s;
}

std::string Number(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// "dd/mm/yyyy,hh:mm:ss.ssssss" of local time.
std::string DateTimeField(int64_t wallMs)
{
    const std::time_t t = std::time_t(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    const int ms = int(wallMs - int64_t(t) * 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d,%02d:%02d:%02d.%06d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms * 1000);
    return buf;
}

// "+3", "-4", "+5h30", "0": local time's offset from UTC.
std::string TimeCode(int minutes)
{
    if (minutes == 0)
        return "0";
    const char sign = minutes < 0 ? '-' : '+';
    const int m = std::abs(minutes);
    std::string out = sign + std::to_string(m / 60);
    if (m % 60)
        out += "h" + std::to_string(m % 60);
    return out;
}

void PutU32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void PutI16(std::string &out, int v)
{
    const uint16_t u = uint16_t(int16_t(v));
    out.push_back(char(u & 0xFF));
    out.push_back(char(u >> 8));
}

int DigitalCount(const TripRecord &rec)
{
    return kAlarmBitCount + (rec.stateKnown ? 3 : 0);
}

bool DigitalBit(const TripSample &s, int channel)
{
    if (channel < kAlarmBitCount)
        return (s.alarmMask >> channel) & 1u;
    return (s.flags >> (channel - kAlarmBitCount)) & 1u;
}

} // namespace

ComtradeScale ChooseComtradeScale(double resolution, double lo, double hi)
{
    if (!(resolution > 0))
        resolution = 1;
    ComtradeScale s;
    s.a = resolution;
    if (!(hi >= lo))
        return s; // no values: any scale will do
    // Two steps short of the full range, so that b's rounding never pushes a
    // value past it.
    constexpr double kSteps = 2.0 * kComtradeStoredMax - 2;
    while ((hi - lo) / s.a > kSteps)
        s.a *= 10;
    s.b = std::round((lo + (hi - lo) / 2) / resolution) * resolution;
    return s;
}

int ComtradeStored(const ComtradeScale &s, float value)
{
    if (std::isnan(value))
        return kComtradeMissing;
    const double x = std::round((double(value) - s.b) / s.a);
    return int(std::clamp(x, -double(kComtradeStoredMax), double(kComtradeStoredMax)));
}

std::string ComtradeStationName(int address)
{
    return "ОРНИ-415-07 адрес " + std::to_string(address);
}

ComtradeFiles BuildComtrade(const TripRecord &rec, ComtradeFormat format)
{
    ComtradeFiles f;
    const int analogs = kMeasureCount;
    const int digitals = DigitalCount(rec);

    f.scales.resize(size_t(analogs));
    for (int c = 0; c < analogs; ++c) {
        double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
        for (const TripSample &s : rec.samples) {
            const float v = s.values[size_t(c)];
            if (std::isnan(v))
                continue;
            lo = std::min(lo, double(v));
            hi = std::max(hi, double(v));
        }
        f.scales[size_t(c)] = ChooseComtradeScale(rec.channels[size_t(c)].resolution, lo, hi);
    }

    std::string &cfg = f.cfg;
    const std::string deviceId = "CPL_ORNI415-07" +
                                 (rec.firmware > 0 ? " прошивка " + std::to_string(rec.firmware) : std::string());
    cfg += Field(ComtradeStationName(rec.address)) + "," + Field(deviceId) + ",2013\r\n";
    cfg += std::to_string(analogs + digitals) + "," + std::to_string(analogs) + "A," + std::to_string(digitals) +
           "D\r\n";
    for (int c = 0; c < analogs; ++c) {
        const TripChannel &ch = rec.channels[size_t(c)];
        const ComtradeScale &sc = f.scales[size_t(c)];
        cfg += std::to_string(c + 1) + "," + Field(ch.name) + "," + Field(ch.phase, 2) + "," + Field(ch.code) + "," +
               Field(ch.unit, 32) + "," + Number(sc.a) + "," + Number(sc.b) + ",0," +
               std::to_string(-kComtradeStoredMax) + "," + std::to_string(kComtradeStoredMax) + ",1,1,P\r\n";
    }
    for (int d = 0; d < digitals; ++d) {
        std::string name, code;
        if (d < kAlarmBitCount) {
            name = AlarmChannelName(d);
            code = AlarmChannelCode(d);
        } else {
            static const char *const kStates[3][2] = {
                {"Реле двигателя", "Motor"}, {"Функциональное реле", "Func"}, {"Дистанционное управление", "Remote"}};
            name = kStates[d - kAlarmBitCount][0];
            code = kStates[d - kAlarmBitCount][1];
        }
        cfg += std::to_string(d + 1) + "," + Field(name) + ",," + Field(code) + ",0\r\n";
    }
    cfg += "50\r\n";
    cfg += "0\r\n";
    cfg += "0," + std::to_string(rec.samples.size()) + "\r\n";
    const int64_t first = rec.samples.empty() ? rec.triggerMs : rec.samples.front().wallMs;
    cfg += DateTimeField(first) + "\r\n";
    cfg += DateTimeField(rec.triggerMs != 0 ? rec.triggerMs : first) + "\r\n";
    cfg += format == ComtradeFormat::Binary ? "BINARY\r\n" : "ASCII\r\n";
    // Time stamps count milliseconds: 1000 times the standard's microsecond.
    cfg += "1000\r\n";
    const std::string zone = TimeCode(rec.utcOffsetMinutes);
    cfg += zone + "," + zone + "\r\n";
    // The computer's clock, not a synchronised source: within a second at best.
    cfg += "A,0\r\n";

    std::string &dat = f.dat;
    const int words = (digitals + 15) / 16;
    if (format == ComtradeFormat::Binary)
        dat.reserve(rec.samples.size() * size_t(8 + 2 * analogs + 2 * words));
    uint32_t n = 0;
    for (const TripSample &s : rec.samples) {
        ++n;
        const int64_t dt = std::max<int64_t>(0, s.wallMs - first);
        const uint32_t stamp = uint32_t(std::min<int64_t>(dt, 0xFFFFFFFEll));
        if (format == ComtradeFormat::Binary) {
            PutU32(dat, n);
            PutU32(dat, stamp);
            for (int c = 0; c < analogs; ++c)
                PutI16(dat, ComtradeStored(f.scales[size_t(c)], s.values[size_t(c)]));
            for (int w = 0; w < words; ++w) {
                int word = 0;
                for (int bit = 0; bit < 16 && w * 16 + bit < digitals; ++bit)
                    if (DigitalBit(s, w * 16 + bit))
                        word |= 1 << bit;
                PutI16(dat, word);
            }
        } else {
            dat += std::to_string(n) + "," + std::to_string(stamp);
            for (int c = 0; c < analogs; ++c) {
                const int x = ComtradeStored(f.scales[size_t(c)], s.values[size_t(c)]);
                dat += ',';
                if (x != kComtradeMissing) // a missing value is an empty field
                    dat += std::to_string(x);
            }
            for (int d = 0; d < digitals; ++d)
                dat += DigitalBit(s, d) ? ",1" : ",0";
            dat += "\r\n";
        }
    }
    return f;
}
