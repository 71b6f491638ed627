#include "DayExport.h"

#include "ExportFile.h"

#include <cstdio>

ExportResult ExportDayWorkbook(const std::string &path, ExportFormat format, const RecordingDate &date,
                               std::span<const DayRecord> records, const ExportProgress &progress)
{
    if (progress && !progress(0.0))
        return ExportFailure(ExportStatus::Cancelled, {}, {});
    if (format == ExportFormat::Xlsx)
        return WriteXlsxWorkbook(path, date, records, progress);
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
