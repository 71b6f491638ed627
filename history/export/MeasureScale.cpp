#include "MeasureScale.h"

#include <ORNI415DLL.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace {

bool IsCurrentRow(int row)
{
    return (row >= 0 && row <= 2) || (row >= 4 && row <= 11) || row == 13;
}

bool IsPowerRow(int row)
{
    return row >= 34 && row <= 45;
}

} // namespace

int MeasureDivisor(int row)
{
    if (IsCurrentRow(row))
        return 100;
    if (IsPowerRow(row))
        return 10;
    if (row < 0 || row >= 49)
        return 1;
    int div = dll_nMeasureInfo[row].nDiv;
    return div >= 1 ? div : 1;
}

float MeasureValue(int row, int32_t raw)
{
    return static_cast<float>(raw) / static_cast<float>(MeasureDivisor(row));
}

double ShortestDouble(float v)
{
    char buf[64];
    // Scientific, because the plain form writes large whole floats with all
    // their digits (123456792) rather than the shortest ones (1.2345679e+08).
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc())
        return v;
    double d = v;
    auto res = std::from_chars(buf, end, d);
    if (res.ec != std::errc())
        return v; // inf and nan come back as they are
    return d;
}

double MeasureCellValue(int row, int32_t raw)
{
    int div = MeasureDivisor(row);
    // Below a million the decimal raw/div has at most six significant digits,
    // so it is the shortest decimal of the float quotient and raw/div in double
    // is the double nearest to it. Larger values take the exact round trip.
    if (raw > -1000000 && raw < 1000000)
        return static_cast<double>(raw) / div;
    return ShortestDouble(MeasureValue(row, raw));
}

namespace {

std::u16string NameAndUnit(int row, const std::u16string &unit)
{
    std::u16string name;
    if (row < 0 || row >= 49)
        return name;
    if (const char16_t *text = dll_nMeasureInfo[row].szText)
        name += text;
    name += u", ";
    name += unit;
    return name;
}

std::u16string DescriptorUnit(int row)
{
    if (row < 0 || row >= 49 || !dll_nMeasureInfo[row].szUnit)
        return {};
    return dll_nMeasureInfo[row].szUnit;
}

} // namespace

std::u16string MeasureColumnName(int row)
{
    return NameAndUnit(row, DescriptorUnit(row));
}

std::u16string MeasureScriptUnit(int row)
{
    std::u16string unit = DescriptorUnit(row);
    // An asterisk for the degree sign, then a Cyrillic or a Latin C.
    if (unit == u"*\u0421" || unit == u"*C")
        return u"\u00B0C";
    return unit;
}

std::u16string MeasureScriptColumnName(int row)
{
    // Scripts read the header: a value without a unit (cos φ) has no empty part.
    const std::u16string unit = MeasureScriptUnit(row);
    if (unit.empty() && row >= 0 && row < 49 && dll_nMeasureInfo[row].szText)
        return dll_nMeasureInfo[row].szText;
    return NameAndUnit(row, unit);
}
