// Export of one recording day to a spreadsheet workbook: an Excel 97-2003
// workbook (.xls, our own writer) or an Office Open XML workbook (.xlsx,
// libxlsxwriter). A header row of 51 column names, then one row per record:
// the date and the time as text, the 49 values in their units as numbers.
// Or to CSV for scripts and historians: one date-time column
// ("2024-03-05T10:00:02", local time as recorded), then the 49 values, then
// the link state (1 or 0; the values of a 0 row are left empty), the whole
// day in one table. The .xlsx workbook ends its rows with the same link
// column; the .xls workbook holds the 51 columns alone.
//
//     ExportResult r = ExportDayWorkbook("/tmp/Table_05032024.xls", ExportFormat::Xls,
//                                        {5, 3, 2024}, records,
//                                        [&](double done) { bar.set(done); return !cancelled; });
//     if (!r.ok() && r.status != ExportStatus::Cancelled)
//         ShowWarning(ExportErrorMessage(r, path));
//
// An .xls sheet holds 65,536 rows; longer days go on to "Table2", "Table3", ...,
// each with its own header row. A failed or cancelled export leaves no file.
#pragma once

#include "history/recording/RecordFormat.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RecordingDate {
    int day = 0, month = 0, year = 0;
};

enum class ExportFormat { Xls, Xlsx, Csv };

enum class ExportStatus {
    Ok,
    CreateFailed, // the workbook could not be created
    WriteFailed,  // rows could not be written or the workbook could not be finished
    Cancelled,    // the progress callback asked to stop
};

struct ExportResult {
    ExportStatus status = ExportStatus::Ok;
    std::string source;      // component that failed, for the message
    std::string description; // the cause, in Russian
    int osError = 0;         // errno of a failed system call, or 0
    bool ok() const { return status == ExportStatus::Ok; }
};

// Called with the fraction done (0..1) at the start, every few thousand rows
// and at the end; returning false cancels the export.
using ExportProgress = std::function<bool(double fraction)>;

inline constexpr int kColumnCount = 2 + kMeasureCount;
// The link state's column, last in the CSV and the .xlsx workbook: 1 while
// the relay answered, 0 for a record made without a link.
inline constexpr char kExportLinkColumn[] = "Связь";
inline constexpr int kXlsSheetRows = 65536;
inline constexpr int kXlsxSheetRows = 1048576;

// A part of the day by time of day, both ends included, in seconds since
// midnight; the whole day by default. A range cannot go over midnight.
struct ExportRange {
    int from = 0;
    int to = 86399;
    bool wholeDay() const { return from <= 0 && to >= 86399; }
};

// "HH:MM" or "HH:MM:SS" as seconds since midnight; false for anything else.
bool ParseExportTime(std::string_view text, int &seconds);
// "HH:MM:SS" of seconds since midnight.
std::string ExportRangeTimeText(int seconds);
// The records whose time of day lies in the range, in file order.
std::vector<DayRecord> RecordsInRange(std::span<const DayRecord> records, const ExportRange &range);

// A damaged day file may hold records at times no clock shows (hour 65535,
// 25:61:61) or carry a date no calendar has (year 65535): such records are
// not exported. Removes them from `records`, keeping the order; returns how
// many went.
size_t DropImpossibleRecords(std::vector<DayRecord> &records, const RecordingDate &date);
// What is said of them: "Пропущено поврежденных записей (невозможное время или дата): 3."
std::string SkippedRecordsText(size_t skipped);

// The format a target file's extension asks for (.xls, .xlsx, .csv, any case).
std::optional<ExportFormat> ExportFormatOfPath(const std::string &path);

// Writes the workbook at `path`, replacing an existing file of that name.
ExportResult ExportDayWorkbook(const std::string &path, ExportFormat format, const RecordingDate &date,
                               std::span<const DayRecord> records, const ExportProgress &progress = {});

// The user's message for a failed export (not for a cancelled one): names the
// file and the cause.
std::string ExportErrorMessage(const ExportResult &result, const std::string &path);

// "Table" + number, from 1.
std::string ExportSheetName(int sheetIndex);

// Default target name: "Table_" + the recording file's name without its extension.
std::string ExportDefaultName(const std::string &recordingFileName);

// The CSV's first column name, its header line (byte-order mark included;
// the units as scripts get them, MeasureScriptUnit) and the date-time of a record.
inline constexpr char kCsvDateTimeColumn[] = "Дата и время";
std::string CsvHeaderLine();
std::string CsvDateTimeText(const RecordingDate &date, const DayRecord &record);

// Texts of the first two columns: "%.2d.%.2d.%.4d" and "%.2d:%.2d:%.2d".
std::string ExportDateText(const RecordingDate &date);
std::string ExportTimeText(const DayRecord &record);
