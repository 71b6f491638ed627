#include "Utf16.h"

#include "Utf16Text.h"

namespace orni::link {

size_t utf16Length(const char16_t *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

std::string utf16ToUtf8(const char16_t *s)
{
    return Utf16ToUtf8(std::u16string_view(s, utf16Length(s)));
}

std::string utf16ToNarrow(const char16_t *s)
{
    std::string out;
    for (size_t i = 0; s[i]; ++i)
        out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
    return out;
}

} // namespace orni::link
