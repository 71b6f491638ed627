#include "AlarmReport.h"

#include "CFormat.h"
#include "Cp1251.h"

#include <ctime>

extern const unsigned char kAlarmReportTemplateBytes[];
extern const size_t kAlarmReportTemplateSize;

namespace {

constexpr unsigned char kMarker[] = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kMarkerSize = sizeof kMarker + 1;

constexpr char kCell[] =
    "\r\n<td valign=\"middle\" align=\"left\" bgcolor=\"#8080FF\">&nbsp;<font color=#FFFFFF>%s</font>&nbsp;</td>";
constexpr char kNumberCell[] =
    "\r\n<td valign=\"middle\" align=\"left\" bgcolor=\"#8080FF\">&nbsp;<font color=#FFFFFF>%d</font>&nbsp;</td>";

std::string Rows(const AlarmJournal &journal)
{
    std::string out;
    int row = 0;
    for (const AlarmJournalEntry &e : journal.entries) {
        if (e.code == -1)
            continue;
        out += "\r\n<tr>";
        out += CFormat(kNumberCell, ++row);
        out += CFormat(kCell, "");
        out += CFormat(kCell, e.name.c_str());
        out += CFormat(kCell, "");
        out += CFormat(kCell, e.time.c_str());
        out += CFormat(kCell, "");
        out += CFormat(kCell, e.value.c_str());
        out += CFormat(kCell, "");
        out += CFormat(kNumberCell, e.code);
        out += "\r\n</tr>";
    }
    return out;
}

std::string Field(int code, const AlarmJournal &journal, uint32_t deviceAddress,
                  const std::function<ReportDateTime()> &clock)
{
    switch (code) {
    case 1: return Utf8ToCp1251("Журнал аварий ОРНИ");
    case 2: {
        const ReportDateTime t = clock ? clock() : LocalReportTime();
        return CFormat("%.2u.%.2u.%.4u", t.day, t.month, t.year);
    }
    case 3: {
        const ReportDateTime t = clock ? clock() : LocalReportTime();
        return CFormat("%.2u:%.2u:%.2u", t.hour, t.minute, t.second);
    }
    case 4: return Utf8ToCp1251("ОРНИ-415-07");
    case 5: return CFormat("%u", journal.firmware);
    case 6: return CFormat("%u", deviceAddress);
    case 7: return Utf8ToCp1251(CFormat("%.2u ч : %.2u м", journal.powerOnMinutes / 60, journal.powerOnMinutes % 60));
    case 8: return Rows(journal);
    default: return {};
    }
}

} // namespace

ReportDateTime LocalReportTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {unsigned(tm.tm_year + 1900), unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday),
            unsigned(tm.tm_hour),        unsigned(tm.tm_min),     unsigned(tm.tm_sec)};
}

std::string_view AlarmReportTemplate()
{
    return {reinterpret_cast<const char *>(kAlarmReportTemplateBytes), kAlarmReportTemplateSize};
}

std::string BuildAlarmReport(const AlarmJournal &journal, uint32_t deviceAddress,
                             const std::function<ReportDateTime()> &clock)
{
    const std::string_view t = AlarmReportTemplate();
    std::string out;
    out.reserve(t.size() + 4096);
    size_t i = 0;
    while (i < t.size()) {
        if (t.size() - i >= kMarkerSize &&
            t.compare(i, sizeof kMarker, reinterpret_cast<const char *>(kMarker), sizeof kMarker) == 0) {
            out += Field(static_cast<unsigned char>(t[i + sizeof kMarker]), journal, deviceAddress, clock);
            i += kMarkerSize;
        } else {
            out.push_back(t[i++]);
        }
    }
    return out;
}
