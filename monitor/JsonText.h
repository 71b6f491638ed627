// JSON texts and ISO-8601 times, as every machine-readable output of the
// program writes them (poll --json, the event journal, the broker).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// "2024-03-05T10:00:02+03:00": local time with its offset from UTC.
std::string IsoLocalTime(std::time_t t);
// The same with milliseconds: "2024-03-05T10:00:02.123+03:00".
std::string IsoLocalTimeMs(int64_t msSinceEpoch);

// A JSON string literal. UTF-8 passes through; control characters, quotes
// and backslashes are escaped; a byte that is not valid UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view utf8);

// A finite number in its shortest form; JSON has no infinities (null).
std::string JsonNumber(double v);

// Text from outside (a device's USB descriptor strings) made safe to show on
// a terminal: valid UTF-8 passes through; control characters (C0, DEL, C1),
// a backslash and every byte that is not valid UTF-8 become "\xNN" escapes of
// their bytes, so no escape sequence reaches the terminal.
std::string TerminalText(std::string_view text);
