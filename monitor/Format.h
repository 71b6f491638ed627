// Text helpers of the monitor: C-style number formats that always use '.' as
// the decimal separator, whatever the process locale, and UTF-16 to UTF-8.
#pragma once

#include <cstdint>
#include <string>

// printf("%.<decimals>f", value) in the C locale; value is taken in single precision.
std::string FormatFixed(float value, int decimals);
// printf("%d", value).
std::string FormatInt(int64_t value);
std::string Utf8FromUtf16(const char16_t *text);
std::u16string Utf16FromUtf8(const std::string &text);
// Local time of day "%H:%M:%S".
std::string LocalTimeText();
