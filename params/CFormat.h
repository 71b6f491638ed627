// printf-style formatting and number parsing that always use the point as the
// decimal separator, whatever locale the process runs in (Qt sets it from the
// environment at start-up).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// snprintf in the "C" locale.
std::string CFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Leading decimal integer of the text: leading blanks, optional sign, digits;
// stops at the first other character; 0 when there is no number. Values beyond
// 32 bits saturate.
int32_t LeadingInt(std::string_view text);

// Leading decimal number of the text, point as separator: leading blanks,
// optional sign, digits with an optional fraction and exponent; 0 when there is
// no number. Never yields infinity or NaN.
double LeadingDouble(std::string_view text);

// The whole text as a number typed by a person: blanks around it, an optional
// sign, digits, and (when fractions are allowed) a fraction after a point or a
// comma, the decimal mark of a Russian keyboard. Nothing when anything else is
// in the text. Integers beyond 32 bits saturate.
std::optional<double> TypedNumber(std::string_view text, bool fractions);
