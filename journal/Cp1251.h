// Conversion to the Windows-1251 code page of the report. Characters the code
// page lacks become '?'.
#pragma once

#include <string>
#include <string_view>

std::string Utf16ToCp1251(std::u16string_view text);
std::string Utf8ToCp1251(std::string_view text);
