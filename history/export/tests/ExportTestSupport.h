// Helpers of the export tests: a scratch folder, day records, running the
// independent readers and splitting what they print.
#pragma once

#include "DayExport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace exporttest {

namespace fs = std::filesystem;

class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "orni-export-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            ADD_FAILURE() << "mkdtemp failed";
        m_path = tmpl;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string file(const std::string &name) const { return (m_path / name).string(); }
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

// Records one second apart from 00:00:00; every value differs by row and
// record, with negative and fractional results among them.
inline std::vector<DayRecord> MakeDay(size_t count)
{
    std::vector<DayRecord> day(count);
    for (size_t i = 0; i < count; ++i) {
        DayRecord &r = day[i];
        r.linkState = i % 3 == 0 ? 0 : 1;
        r.hour = static_cast<uint16_t>(i / 3600 % 24);
        r.minute = static_cast<uint16_t>(i / 60 % 60);
        r.second = static_cast<uint16_t>(i % 60);
        r.alarmMask = static_cast<uint32_t>(i * 2654435761u);
        for (int m = 0; m < kMeasureCount; ++m)
            r.values[m] = static_cast<int32_t>((i * 37 + m * 1013) % 200003) - 1000;
    }
    return day;
}

struct Output {
    int status = -1;
    std::string text;
};

inline Output Run(const std::string &command)
{
    Output out;
    FILE *p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.text.append(buf, n);
    out.status = ::pclose(p);
    return out;
}

inline std::string Quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// One CSV line as gnumeric writes it: fields quoted when they hold a comma.
inline std::vector<std::string> SplitCsv(const std::string &line)
{
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

inline bool ParseDouble(const std::string &s, double &v)
{
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

} // namespace exporttest
