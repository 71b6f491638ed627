// A COMTRADE reader for the tests, written from IEEE C37.111-2013 alone (not
// from the program's writer): the .cfg lines in their order, then a BINARY
// (uint32 sample number, uint32 time stamp, int16 per analog channel, the
// status channels packed into 16-bit words, little-endian) or ASCII data file.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CtAnalog {
    int index = 0;
    std::string id, phase, ccbm, unit;
    double a = 0, b = 0, skew = 0;
    long min = 0, max = 0;
    double primary = 0, secondary = 0;
    std::string ps;
};

struct CtDigital {
    int index = 0;
    std::string id, phase, ccbm;
    int normal = 0;
};

struct CtSample {
    uint32_t n = 0;
    uint32_t stamp = 0;
    std::vector<double> analog; // a·x + b; NaN for the missing-value code
    std::vector<long> raw;      // the stored integers
    std::vector<int> digital;
};

struct CtRecord {
    std::string error; // empty when read
    std::string station, device;
    int revision = 0;
    int total = 0, nA = 0, nD = 0;
    std::vector<CtAnalog> analogs;
    std::vector<CtDigital> digitals;
    double lineFrequency = 0;
    int nrates = -1;
    uint64_t endSample = 0;
    std::string firstTime, triggerTime; // "dd/mm/yyyy,hh:mm:ss.ssssss"
    std::string fileType;
    double timemult = 0;
    std::string timeCode, localCode, tmqCode;
    int leapSec = -1;
    std::vector<CtSample> samples;
};

namespace ct {

inline std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return s.substr(b, e - b);
}

inline std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> f;
    std::string cur;
    std::istringstream in(line);
    while (std::getline(in, cur, ','))
        f.push_back(Trim(cur));
    if (!line.empty() && line.back() == ',')
        f.push_back("");
    return f;
}

inline std::vector<std::string> Lines(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

} // namespace ct

// Microseconds from the start of the day text "dd/mm/yyyy,hh:mm:ss.ssssss"
// to the other; both in the same zone.
inline double CtSecondsOfDay(const std::string &dateTime)
{
    const auto comma = dateTime.find(',');
    if (comma == std::string::npos)
        return NAN;
    int h = 0, m = 0;
    double s = 0;
    if (std::sscanf(dateTime.c_str() + comma + 1, "%d:%d:%lf", &h, &m, &s) != 3)
        return NAN;
    return h * 3600.0 + m * 60.0 + s;
}

inline CtRecord ReadComtrade(const std::string &cfgPath)
{
    CtRecord r;
    const std::vector<std::string> L = ct::Lines(cfgPath);
    size_t i = 0;
    auto next = [&](std::vector<std::string> &f) {
        if (i >= L.size())
            return false;
        f = ct::Fields(L[i++]);
        return true;
    };
    std::vector<std::string> f;
    if (!next(f) || f.size() != 3)
        return r.error = "line 1", r;
    r.station = f[0];
    r.device = f[1];
    r.revision = std::stoi(f[2]);
    if (!next(f) || f.size() != 3 || f[1].empty() || f[1].back() != 'A' || f[2].empty() || f[2].back() != 'D')
        return r.error = "line 2", r;
    r.total = std::stoi(f[0]);
    r.nA = std::stoi(f[1].substr(0, f[1].size() - 1));
    r.nD = std::stoi(f[2].substr(0, f[2].size() - 1));
    if (r.total != r.nA + r.nD)
        return r.error = "TT != A + D", r;
    for (int k = 0; k < r.nA; ++k) {
        if (!next(f) || f.size() != 13)
            return r.error = "analog line " + std::to_string(k + 1), r;
        CtAnalog a;
        a.index = std::stoi(f[0]);
        a.id = f[1];
        a.phase = f[2];
        a.ccbm = f[3];
        a.unit = f[4];
        a.a = std::stod(f[5]);
        a.b = std::stod(f[6]);
        a.skew = std::stod(f[7]);
        a.min = std::stol(f[8]);
        a.max = std::stol(f[9]);
        a.primary = std::stod(f[10]);
        a.secondary = std::stod(f[11]);
        a.ps = f[12];
        r.analogs.push_back(a);
    }
    for (int k = 0; k < r.nD; ++k) {
        if (!next(f) || f.size() != 5)
            return r.error = "digital line " + std::to_string(k + 1), r;
        CtDigital d;
        d.index = std::stoi(f[0]);
        d.id = f[1];
        d.phase = f[2];
        d.ccbm = f[3];
        d.normal = std::stoi(f[4]);
        r.digitals.push_back(d);
    }
    if (!next(f) || f.size() != 1)
        return r.error = "lf", r;
    r.lineFrequency = std::stod(f[0]);
    if (!next(f) || f.size() != 1)
        return r.error = "nrates", r;
    r.nrates = std::stoi(f[0]);
    // With nrates 0 one line "0,endsamp" follows; else nrates lines "samp,endsamp".
    for (int k = 0; k < std::max(1, r.nrates); ++k) {
        if (!next(f) || f.size() != 2)
            return r.error = "samp", r;
        r.endSample = std::stoull(f[1]);
    }
    if (i + 6 > L.size())
        return r.error = "short", r;
    r.firstTime = ct::Trim(L[i++]);
    r.triggerTime = ct::Trim(L[i++]);
    r.fileType = ct::Trim(L[i++]);
    r.timemult = std::stod(ct::Trim(L[i++]));
    f = ct::Fields(L[i++]);
    if (f.size() != 2)
        return r.error = "time_code", r;
    r.timeCode = f[0];
    r.localCode = f[1];
    f = ct::Fields(L[i++]);
    if (f.size() != 2)
        return r.error = "tmq_code", r;
    r.tmqCode = f[0];
    r.leapSec = std::stoi(f[1]);

    const std::string datPath = cfgPath.substr(0, cfgPath.size() - 4) + ".dat";
    std::ifstream dat(datPath, std::ios::binary);
    if (!dat)
        return r.error = "no .dat", r;
    auto scale = [&](int c, long x) {
        return x == -32768 && r.fileType == "BINARY" ? NAN
                                                     : r.analogs[size_t(c)].a * double(x) + r.analogs[size_t(c)].b;
    };
    if (r.fileType == "BINARY") {
        const int words = (r.nD + 15) / 16;
        const size_t size = 8 + 2 * size_t(r.nA) + 2 * size_t(words);
        std::vector<unsigned char> rec(size);
        while (dat.read(reinterpret_cast<char *>(rec.data()), std::streamsize(size))) {
            auto u32 = [&](size_t at) {
                return uint32_t(rec[at]) | uint32_t(rec[at + 1]) << 8 | uint32_t(rec[at + 2]) << 16 |
                       uint32_t(rec[at + 3]) << 24;
            };
            auto i16 = [&](size_t at) { return long(int16_t(uint16_t(rec[at] | rec[at + 1] << 8))); };
            CtSample s;
            s.n = u32(0);
            s.stamp = u32(4);
            for (int c = 0; c < r.nA; ++c) {
                s.raw.push_back(i16(8 + 2 * size_t(c)));
                s.analog.push_back(scale(c, s.raw.back()));
            }
            for (int d = 0; d < r.nD; ++d) {
                const uint16_t w = uint16_t(i16(8 + 2 * size_t(r.nA) + 2 * size_t(d / 16)));
                s.digital.push_back((w >> (d % 16)) & 1);
            }
            r.samples.push_back(s);
        }
        if (dat.gcount() != 0)
            return r.error = "partial binary record", r;
    } else if (r.fileType == "ASCII") {
        std::string line;
        while (std::getline(dat, line)) {
            line = ct::Trim(line);
            if (line.empty())
                continue;
            const std::vector<std::string> v = ct::Fields(line);
            if (v.size() != size_t(2 + r.nA + r.nD))
                return r.error = "ASCII record fields", r;
            CtSample s;
            s.n = uint32_t(std::stoul(v[0]));
            s.stamp = uint32_t(std::stoul(v[1]));
            for (int c = 0; c < r.nA; ++c) {
                const std::string &x = v[2 + size_t(c)];
                if (x.empty()) { // missing value
                    s.raw.push_back(-32768);
                    s.analog.push_back(NAN);
                } else {
                    s.raw.push_back(std::stol(x));
                    s.analog.push_back(scale(c, s.raw.back()));
                }
            }
            for (int d = 0; d < r.nD; ++d)
                s.digital.push_back(std::stoi(v[2 + size_t(r.nA + d)]));
            r.samples.push_back(s);
        }
    } else {
        return r.error = "file type " + r.fileType, r;
    }
    return r;
}
