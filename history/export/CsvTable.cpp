// The CSV form of a recording day: UTF-8 with a byte-order mark, comma
// separated, CR LF line ends, fields quoted where they hold a comma or a
// quote; the date and time in one ISO-8601 column, values with a point, and
// the link state last. A record made while the relay was not answering has
// its value cells empty: its zeros were never measured.
#include "ExportFile.h"
#include "MeasureScale.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr const char *kSource = "Файл CSV";
constexpr size_t kRowsPerProgress = 4096;
// "2024-03-05T10:00:02," + 49 values of at most 24 characters and their commas,
// the link state and its comma, CR LF.
constexpr size_t kMaxRowSize = 20 + kMeasureCount * 25 + 2 + 2;

void AppendField(std::string &out, std::string_view field)
{
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

char *PutDigits(char *p, unsigned v, int width)
{
    for (int i = width - 1; i >= 0; --i, v /= 10)
        p[i] = char('0' + v % 10);
    return p + width;
}

} // namespace

std::string CsvHeaderLine()
{
    std::string line = "\xEF\xBB\xBF";
    AppendField(line, kCsvDateTimeColumn);
    for (int m = 0; m < kMeasureCount; ++m) {
        line += ',';
        AppendField(line, Utf16ToUtf8(MeasureScriptColumnName(m)));
    }
    line += ',';
    AppendField(line, kExportLinkColumn);
    line += "\r\n";
    return line;
}

std::string CsvDateTimeText(const RecordingDate &date, const DayRecord &record)
{
    char buf[32];
    char *p = PutDigits(buf, unsigned(date.year) % 10000, 4);
    *p++ = '-';
    p = PutDigits(p, unsigned(date.month) % 100, 2);
    *p++ = '-';
    p = PutDigits(p, unsigned(date.day) % 100, 2);
    *p++ = 'T';
    p = PutDigits(p, record.hour % 100u, 2);
    *p++ = ':';
    p = PutDigits(p, record.minute % 100u, 2);
    *p++ = ':';
    p = PutDigits(p, record.second % 100u, 2);
    return std::string(buf, p);
}

ExportResult WriteCsvTable(const std::string &path, const RecordingDate &date, std::span<const DayRecord> records,
                           const ExportProgress &progress)
{
    ExportFile out;
    if (!out.create(path))
        return ExportFailure(ExportStatus::CreateFailed, kSource, out.errorText(), out.error());
    auto writeFailed = [&] {
        const int err = out.error();
        out.discard();
        return ExportFailure(ExportStatus::WriteFailed, kSource,
                             "Ошибка записи файла \"" + path + "\": " + SystemErrorText(err), err);
    };
    const std::string header = CsvHeaderLine();
    if (!out.write(header.data(), header.size()))
        return writeFailed();

    const size_t total = records.size();
    for (size_t i = 0; i < total; ++i) {
        if (progress && i % kRowsPerProgress == 0 && i && !progress(double(i) / double(total))) {
            out.discard();
            return ExportFailure(ExportStatus::Cancelled, {}, {});
        }
        uint8_t *row = out.reserve(kMaxRowSize);
        if (!row)
            return writeFailed();
        char *const start = reinterpret_cast<char *>(row);
        char *p = start;
        const std::string when = CsvDateTimeText(date, records[i]);
        p = std::copy(when.begin(), when.end(), p);
        const bool linked = records[i].linkState != 0;
        for (int m = 0; m < kMeasureCount; ++m) {
            *p++ = ',';
            // Shortest form that reads back as the same value: "12.5", "-3", "0.07".
            if (linked)
                p = std::to_chars(p, start + kMaxRowSize, MeasureCellValue(m, records[i].values[m])).ptr;
        }
        *p++ = ',';
        *p++ = linked ? '1' : '0';
        *p++ = '\r';
        *p++ = '\n';
        out.commit(size_t(p - start));
    }
    if (!out.close())
        return writeFailed();
    if (progress)
        progress(1.0);
    return {};
}
