// Conversions of the library's wide-string arguments.
#pragma once

#include <cstddef>
#include <string>

namespace orni::link {

size_t utf16Length(const char16_t *s);
// UTF-8, for file-system paths; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(const char16_t *s);
// 8-bit text as a single-byte code page gives it: ASCII stays, the rest is '?'.
std::string utf16ToNarrow(const char16_t *s);

} // namespace orni::link
