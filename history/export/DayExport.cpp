#include "DayExport.h"

#include "ExportFile.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

ExportResult ExportDayWorkbook(const std::string &path, ExportFormat format, const RecordingDate &date,
                               std::span<const DayRecord> records, const ExportProgress &progress)
{
    if (progress && !progress(0.0))
        return ExportFailure(ExportStatus::Cancelled, {}, {});
    if (format == ExportFormat::Xlsx)
        return WriteXlsxWorkbook(path, date, records, progress);
    if (format == ExportFormat::Csv)
        return WriteCsvTable(path, date, records, progress);
    return WriteXlsWorkbook(path, date, records, progress);
}

std::string ExportErrorMessage(const ExportResult &result, const std::string &path)
{
    if (result.status == ExportStatus::CreateFailed)
        return "Невозможно создать файл.\r\n('" + path + "')\r\n\r\n" + result.source + ":\r\n" + result.description;
    if (result.status == ExportStatus::WriteFailed)
        return "Невозможно добавить данные в базу данных.\r\n\r\n" + result.source + ":\r\n" + result.description;
    return {};
}

bool ParseExportTime(std::string_view text, int &seconds)
{
    // Two digits, a colon, two digits, and optionally a colon and two digits more.
    if (text.size() != 5 && text.size() != 8)
        return false;
    int parts[3] = {0, 0, 0};
    for (size_t i = 0, part = 0; i < text.size(); i += 3, ++part) {
        if (i > 0 && text[i - 1] != ':')
            return false;
        const char a = text[i], b = text[i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return false;
        parts[part] = (a - '0') * 10 + (b - '0');
    }
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return false;
    seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

std::string ExportRangeTimeText(int seconds)
{
    DayRecord r;
    r.hour = uint16_t(seconds / 3600);
    r.minute = uint16_t(seconds / 60 % 60);
    r.second = uint16_t(seconds % 60);
    return ExportTimeText(r);
}

std::vector<DayRecord> RecordsInRange(std::span<const DayRecord> records, const ExportRange &range)
{
    std::vector<DayRecord> out;
    for (const DayRecord &r : records) {
        const int t = r.hour * 3600 + r.minute * 60 + r.second;
        if (t >= range.from && t <= range.to)
            out.push_back(r);
    }
    return out;
}

size_t DropImpossibleRecords(std::vector<DayRecord> &records, const RecordingDate &date)
{
    const bool dateOk = date.year >= 1 && date.year <= 9999 &&
                        std::chrono::year_month_day(std::chrono::year(date.year),
                                                    std::chrono::month(unsigned(std::clamp(date.month, 0, 99))),
                                                    std::chrono::day(unsigned(std::clamp(date.day, 0, 99))))
                            .ok();
    const size_t before = records.size();
    if (!dateOk) {
        records.clear();
        return before;
    }
    std::erase_if(records, [](const DayRecord &r) { return r.hour > 23 || r.minute > 59 || r.second > 59; });
    return before - records.size();
}

std::string SkippedRecordsText(size_t skipped)
{
    return "Пропущено поврежденных записей (невозможное время или дата): " + std::to_string(skipped) + ".";
}

std::optional<ExportFormat> ExportFormatOfPath(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::nullopt;
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "xls")
        return ExportFormat::Xls;
    if (ext == "xlsx")
        return ExportFormat::Xlsx;
    if (ext == "csv")
        return ExportFormat::Csv;
    return std::nullopt;
}

std::string ExportSheetName(int sheetIndex)
{
    return "Table" + std::to_string(sheetIndex + 1);
}

std::string ExportDefaultName(const std::string &recordingFileName)
{
    std::string base = recordingFileName;
    size_t slash = base.find_last_of('/');
    if (slash != std::string::npos)
        base.erase(0, slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    return "Table_" + base;
}

std::string ExportDateText(const RecordingDate &date)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2d.%.2d.%.4d", date.day, date.month, date.year);
    return buf;
}

namespace {

// "%.2d" of a non-negative number, without the cost of snprintf per row.
void AppendTwoDigits(std::string &out, unsigned v)
{
    if (v >= 100) {
        out += std::to_string(v);
        return;
    }
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

} // namespace

std::string ExportTimeText(const DayRecord &record)
{
    std::string t;
    t.reserve(8);
    AppendTwoDigits(t, record.hour);
    t += ':';
    AppendTwoDigits(t, record.minute);
    t += ':';
    AppendTwoDigits(t, record.second);
    return t;
}
