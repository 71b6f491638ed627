#include "Cp1251.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <iconv.h>

namespace {

std::string Convert(const char *from, const char *data, size_t bytes, size_t unit)
{
    std::string out;
    iconv_t cd = iconv_open("CP1251", from);
    if (cd == iconv_t(-1)) // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
        return out;
    char *in = const_cast<char *>(data);
    size_t inLeft = bytes;
    char buf[256];
    while (inLeft > 0) {
        char *o = buf;
        size_t oLeft = sizeof buf;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buf, size_t(o - buf));
        if (r == size_t(-1) && errno != E2BIG) {
            // A character outside the code page, or a broken sequence: one unit becomes '?'.
            out.push_back('?');
            const size_t skip = std::min(unit, inLeft);
            in += skip;
            inLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string Utf16ToCp1251(std::u16string_view text)
{
    const char *from = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    return Convert(from, reinterpret_cast<const char *>(text.data()), text.size() * 2, 2);
}

std::string Utf8ToCp1251(std::string_view text)
{
    return Convert("UTF-8", text.data(), text.size(), 1);
}
