// Pieces of JSON text shared by orni415ctl's reports and the broker publisher:
// strings, numbers and local times with their offset.
//
//   out += "\"time\":" + JsonString(IsoLocalTime(std::time(nullptr)));
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace json_detail {

// Length of the valid UTF-8 sequence at s[i], or 0.
inline size_t Utf8Length(std::string_view s, size_t i)
{
    const auto b = uint8_t(s[i]);
    size_t n = 0;
    uint32_t min = 0;
    if (b < 0x80)
        return 1;
    if ((b & 0xE0) == 0xC0) {
        n = 2;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    uint32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        const auto cb = uint8_t(s[i + k]);
        if ((cb & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

} // namespace json_detail

// "2024-03-05T10:00:02+03:00": local time with its offset from UTC.
inline std::string IsoLocalTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // Real offsets lie within a day either way.
    const int minutes = int(std::clamp<long>(tm.tm_gmtoff / 60, -1439, 1439));
    const int a = minutes < 0 ? -minutes : minutes;
    // clang-format off
    const char zone[] = {minutes < 0 ? '-' : '+', char('0' + a / 600), char('0' + a / 60 % 10), ':',
                         char('0' + a % 60 / 10), char('0' + a % 10), '\0'};
    // clang-format on
    return std::string(buf) + zone;
}

// A JSON string literal. UTF-8 passes through; control characters, quotes
// and backslashes are escaped; a byte that is not valid UTF-8 becomes U+FFFD.
inline std::string JsonString(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        const auto u = uint8_t(c);
        if (u >= 0x80) {
            const size_t n = json_detail::Utf8Length(s, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
                out += buf;
            } else {
                out += c;
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

// A finite number in its shortest form; JSON has no infinities.
inline std::string JsonNumber(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}
