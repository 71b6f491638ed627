// What the shared library shows the outside world.
#include "ORNI415DLL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

extern "C" {
size_t c_struct_size_measure(void);
size_t c_struct_size_err(void);
int c_alarm_text_length(int row);
int c_api_without_link(void);
}

namespace {

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    return out;
}

std::set<std::string> words(const std::string &text, size_t column)
{
    std::set<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string w;
        for (size_t i = 0; i <= column && cols >> w; ++i)
            if (i == column)
                result.insert(w);
    }
    return result;
}

} // namespace

TEST(SharedLibrary, ExportsExactlyTheFourteenFunctionsAndSixData)
{
    const std::string out = run("nm -D --defined-only '" ORNI_LINK_SO "'");
    ASSERT_FALSE(out.empty());
    const std::set<std::string> expected = {
        "COM_Open",         "COM_Setup",       "COM_Close",       "COM_IsOpen",           "TCP_Open",
        "TCP_Close",        "TCP_IsOpen",      "MODBUS_Read03",   "MODBUS_Write06",       "MODBUS_GetDeviceError",
        "DLL_SetIOTimeout", "DLL_SetUserFlag", "DLL_GetUserFlag", "DLL_SetFrameObserver", "dll_nMeasureInfo",
        "dll_nErrInfo",     "dll_nVerDll",     "dll_nVerMajor",   "dll_nVerMinor",        "dll_nVerDevAdr"};
    EXPECT_EQ(words(out, 2), expected);
}

TEST(SharedLibrary, NeedsNothingButTheCLibrary)
{
    const std::string out = run("readelf -d '" ORNI_LINK_SO "'");
    ASSERT_NE(out.find("NEEDED"), std::string::npos);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        const auto open = line.find('['), close = line.find(']');
        const std::string lib = line.substr(open + 1, close - open - 1);
        bool allowed = lib.rfind("libc.so", 0) == 0 || lib.rfind("libpthread.so", 0) == 0 ||
                       lib.rfind("libm.so", 0) == 0 || lib.rfind("ld-linux", 0) == 0;
#ifdef ORNI_SANITIZED
        // A sanitizer build may tie the library to the sanitizer's runtime
        // (GCC does) and, for ThreadSanitizer, to the shared C++ runtime.
        for (const char *runtime : {"libasan.so", "libubsan.so", "libtsan.so", "libclang_rt.", "libstdc++.so",
                                    "libgcc_s.so", "libdl.so", "librt.so"})
            allowed = allowed || lib.rfind(runtime, 0) == 0;
#endif
        EXPECT_TRUE(allowed) << lib;
    }
}

TEST(SharedLibrary, HeaderWorksFromC)
{
    EXPECT_EQ(c_struct_size_measure(), sizeof(_tagSTRUCT_MEASURE_INFO));
    EXPECT_EQ(c_struct_size_err(), sizeof(_tagSTRUCT_ERR_INFO));
    EXPECT_EQ(c_alarm_text_length(31), 14); // "Пуска не будет"
    EXPECT_EQ(c_api_without_link(), 0);
}
