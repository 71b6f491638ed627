// The alarm journal job against the simulated relay over Modbus TCP.
#include "AlarmJournalJob.h"
#include "Cp1251.h"
#include "ORNI415DLL.h"
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(AlarmJournalSim, ReportHoldsTheRelaysJournal)
{
    SimProcess sim{"--firmware", "31"};
    ASSERT_EQ(sim.command("freeze on"), "OK");
    const char *setup[] = {"set 147 0", "set 98 0",  "set 99 125", "set 150 0",  "set 243 15", "set 244 57",
                           "set 245 0", "set 246 5", "set 247 33", "set 251 40", "set 255 50", "set 259 60"};
    for (const char *line : setup)
        ASSERT_EQ(sim.command(line), "OK") << line;

    DLL_SetIOTimeout(2000);
    const std::u16string host(sim.host().begin(), sim.host().end());
    AlarmJournalJobHooks hooks;
    hooks.openLink = [&] { return TCP_Open(host.c_str(), uint32_t(sim.port())) == 0; };
    hooks.closeLink = [] { TCP_Close(); };
    hooks.pause = [](int) {};
    std::vector<std::string> shown;
    hooks.show = [&](const MessageBoxRequest &m) { shown.push_back(m.text); };

    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    settings.nDevAddr = 1;
    const fs::path out = fs::temp_directory_path() / ("orni-journal-sim-" + std::to_string(::getpid()) + ".html");
    const AlarmJournalJobResult r = RunAlarmJournalJob(LibraryDeviceIo(), settings, out, hooks);
    ASSERT_TRUE(r.saved);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(TCP_IsOpen(), 0);
    std::ifstream in(out, std::ios::binary);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    EXPECT_NE(report.find(Utf8ToCp1251("Изоляция обмоток")), std::string::npos);
    EXPECT_NE(report.find(Utf8ToCp1251(">5.7 МОм<")), std::string::npos);
    EXPECT_NE(report.find(Utf8ToCp1251(">02 ч : 00 м<")), std::string::npos);
    EXPECT_NE(report.find(Utf8ToCp1251("Время с момента включения устройства: 02 ч : 05 м <br>")), std::string::npos);
    EXPECT_EQ(report.find(">2</font>"), std::string::npos); // one row only
}
