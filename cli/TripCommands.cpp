// `orni415ctl trips`: the trip captures that the panel and `record` wrote.
#include "Commands.h"

#include "PollReport.h"
#include "ProgramPaths.h"
#include "trips/TripFiles.h"

#include <QFile>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>

namespace {

std::string TriggerText(int64_t ms)
{
    const std::time_t t = std::time_t(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

std::string Seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

} // namespace

int TripsCommand(const CliInvocation &inv, std::ostream &out, std::ostream &err)
{
    namespace fs = std::filesystem;
    // --dir names the recording folder, as for record; its trips/ is listed
    // (or the folder itself when it is a trips folder).
    fs::path folder = inv.dir ? fs::path(*inv.dir) : fs::path(QFile::encodeName(DatabaseFolderPath()).toStdString());
    std::error_code ec;
    if (!inv.dir || fs::is_directory(folder / kTripFolderName, ec))
        folder /= kTripFolderName;
    if (inv.dir && !fs::is_directory(folder, ec)) {
        err << "Каталог \"" << folder.string() << "\" не найден." << '\n';
        return 1;
    }
    const std::vector<TripListEntry> list = ListTrips(folder.string());
    if (inv.json) {
        out << '[';
        bool first = true;
        for (const TripListEntry &t : list) {
            out << (first ? "" : ",") << "\n{\"cfg\":" << JsonString(t.cfgPath)
                << ",\"station\":" << JsonString(t.station) << ",\"address\":" << t.address
                << ",\"trigger\":" << JsonString(IsoLocalTime(std::time_t(t.triggerMs / 1000)))
                << ",\"triggerMs\":" << t.triggerMs << ",\"alarm\":" << JsonString(t.alarm)
                << ",\"samples\":" << t.samples << ",\"seconds\":" << Seconds(t.seconds)
                << ",\"format\":" << JsonString(t.format) << ",\"report\":"
                << (t.hasReport ? JsonString(folder.string() + "/" + t.baseName + ".html") : std::string("null"))
                << '}';
            first = false;
        }
        out << (list.empty() ? "]" : "\n]") << '\n';
    } else {
        for (const TripListEntry &t : list)
            out << TriggerText(t.triggerMs) << "  адрес " << t.address << "  "
                << (t.alarm.empty() ? std::string("-") : t.alarm) << "  " << Seconds(t.seconds) << " с, " << t.samples
                << " отсч.  " << t.cfgPath << '\n';
        if (list.empty())
            err << "Аварийных записей в каталоге \"" << folder.string() << "\" нет." << '\n';
    }
    out.flush();
    return out ? 0 : 1;
}
