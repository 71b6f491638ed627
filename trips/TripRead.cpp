#include "TripRead.h"

#include "app/SystemErrorText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace {

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::vector<std::string> Split(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t comma = line.find(',', at);
        out.push_back(Trim(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
        if (comma == std::string::npos)
            return out;
        at = comma + 1;
    }
}

// "dd/mm/yyyy,hh:mm:ss.ssssss" of local time, in ms since the epoch.
bool ParseDateTime(const std::string &text, int64_t &ms)
{
    int d, mo, y, h, mi;
    double s;
    if (std::sscanf(text.c_str(), "%d/%d/%d,%d:%d:%lf", &d, &mo, &y, &h, &mi, &s) != 6)
        return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = int(s);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return false;
    ms = int64_t(t) * 1000 + std::llround((s - std::floor(s)) * 1000);
    return true;
}

} // namespace

TripReadResult ReadTripCapture(const std::string &cfgPath)
{
    TripReadResult r;
    auto fail = [&](const std::string &path, const std::string &why) {
        r.ok = false;
        r.error = "Не удалось прочитать аварийную запись \"" + path + "\": " + why + ".";
        return r;
    };
    std::ifstream cfg(cfgPath, std::ios::binary);
    if (!cfg)
        return fail(cfgPath, SystemErrorText(errno ? errno : ENOENT));
    std::vector<std::string> L;
    for (std::string line; std::getline(cfg, line);)
        L.push_back(Trim(line));
    const std::string damaged = "файл поврежден";
    if (L.size() < 2)
        return fail(cfgPath, damaged);
    const std::vector<std::string> head = Split(L[0]);
    const std::vector<std::string> counts = Split(L[1]);
    if (counts.size() != 3)
        return fail(cfgPath, damaged);
    const int nA = std::atoi(counts[1].c_str()), nD = std::atoi(counts[2].c_str());
    if (nA != kMeasureCount || nD < kAlarmBitCount || nD > kAlarmBitCount + 3 ||
        L.size() < size_t(2) + size_t(nA) + size_t(nD) + 9)
        return fail(cfgPath, "записаны не этой программой");
    TripRecord &rec = r.record;
    // "ОРНИ-415-07 адрес N"
    if (const size_t at = head[0].rfind(' '); at != std::string::npos)
        rec.address = std::atoi(head[0].c_str() + at + 1);
    std::vector<double> a(static_cast<size_t>(nA)), b(static_cast<size_t>(nA));
    for (int c = 0; c < nA; ++c) {
        const std::vector<std::string> f = Split(L[2 + size_t(c)]);
        if (f.size() < 13)
            return fail(cfgPath, damaged);
        TripChannel &ch = rec.channels[size_t(c)];
        ch.name = f[1];
        ch.phase = f[2];
        ch.code = f[3];
        ch.unit = f[4];
        a[size_t(c)] = std::strtod(f[5].c_str(), nullptr);
        b[size_t(c)] = std::strtod(f[6].c_str(), nullptr);
        ch.resolution = a[size_t(c)];
    }
    rec.stateKnown = nD > kAlarmBitCount;
    size_t at = size_t(2 + nA + nD) + 1; // past the line frequency
    if (std::atoi(L[at++].c_str()) != 0)
        return fail(cfgPath, "записаны не этой программой");
    const std::vector<std::string> rate = Split(L[at++]);
    const uint64_t samples = rate.size() == 2 ? std::strtoull(rate[1].c_str(), nullptr, 10) : 0;
    int64_t firstMs = 0;
    if (!ParseDateTime(L[at++], firstMs) || !ParseDateTime(L[at++], rec.triggerMs))
        return fail(cfgPath, damaged);
    const std::string type = L[at++];
    const double timemult = std::strtod(L[at++].c_str(), nullptr);
    if ((type != "BINARY" && type != "ASCII") || !(timemult > 0))
        return fail(cfgPath, "записаны не этой программой");
    rec.utcOffsetMinutes = UtcOffsetMinutesAt(firstMs);

    const std::string datPath = cfgPath.substr(0, cfgPath.size() - 4) + ".dat";
    std::ifstream dat(datPath, std::ios::binary);
    if (!dat)
        return fail(datPath, SystemErrorText(errno ? errno : ENOENT));
    auto value = [&](int c, long x, bool missing) {
        return missing ? NAN : float(a[size_t(c)] * double(x) + b[size_t(c)]);
    };
    auto add = [&](uint32_t stamp, const std::vector<long> &x, const std::vector<bool> &missing,
                   const std::vector<int> &bits) {
        TripSample s;
        s.wallMs = firstMs + std::llround(double(stamp) * timemult / 1000.0);
        for (int c = 0; c < nA; ++c)
            s.values[size_t(c)] = value(c, x[size_t(c)], missing[size_t(c)]);
        for (int d = 0; d < nD; ++d) {
            if (!bits[size_t(d)])
                continue;
            if (d < kAlarmBitCount)
                s.alarmMask |= 1u << d;
            else
                s.flags |= uint8_t(1u << (d - kAlarmBitCount));
        }
        rec.samples.push_back(s);
    };
    std::vector<long> x(static_cast<size_t>(nA));
    std::vector<bool> missing(static_cast<size_t>(nA));
    std::vector<int> bits(static_cast<size_t>(nD));
    rec.samples.reserve(size_t(samples));
    if (type == "BINARY") {
        const int words = (nD + 15) / 16;
        const size_t size = 8 + 2 * size_t(nA) + 2 * size_t(words);
        std::vector<unsigned char> buf(size);
        while (dat.read(reinterpret_cast<char *>(buf.data()), std::streamsize(size))) {
            const uint32_t stamp = uint32_t(buf[4]) | uint32_t(buf[5]) << 8 | uint32_t(buf[6]) << 16 |
                                   uint32_t(buf[7]) << 24;
            for (int c = 0; c < nA; ++c) {
                const int16_t v = int16_t(uint16_t(buf[8 + 2 * size_t(c)] | buf[9 + 2 * size_t(c)] << 8));
                x[size_t(c)] = v;
                missing[size_t(c)] = v == -32768;
            }
            for (int d = 0; d < nD; ++d) {
                const size_t w = 8 + 2 * size_t(nA) + 2 * size_t(d / 16);
                bits[size_t(d)] = ((buf[w] | buf[w + 1] << 8) >> (d % 16)) & 1;
            }
            add(stamp, x, missing, bits);
        }
    } else {
        for (std::string line; std::getline(dat, line);) {
            const std::vector<std::string> f = Split(Trim(line));
            if (f.size() != 2 + size_t(nA) + size_t(nD))
                continue;
            const uint32_t stamp = uint32_t(std::strtoul(f[1].c_str(), nullptr, 10));
            for (int c = 0; c < nA; ++c) {
                missing[size_t(c)] = f[2 + size_t(c)].empty();
                x[size_t(c)] = std::strtol(f[2 + size_t(c)].c_str(), nullptr, 10);
            }
            for (int d = 0; d < nD; ++d)
                bits[size_t(d)] = f[2 + size_t(nA) + size_t(d)] == "1";
            add(stamp, x, missing, bits);
        }
    }
    if (rec.samples.size() != samples)
        return fail(datPath,
                    "в файле " + std::to_string(rec.samples.size()) + " отсчётов из " + std::to_string(samples));
    r.ok = true;
    return r;
}
