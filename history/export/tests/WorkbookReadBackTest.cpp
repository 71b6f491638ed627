// Workbooks written by the export, read back by programs that share no code
// with it: xlrd for .xls, gnumeric's ssconvert (to CSV) for .xls and .xlsx.
#include "ExportFile.h"
#include "ExportTestSupport.h"
#include "MeasureScale.h"

#include <fstream>
#include <sstream>

using namespace exporttest;

namespace {

const RecordingDate kDate{5, 3, 2024};

struct Cell {
    bool number = false;
    std::string text;
    double value = 0;
};

struct Sheet {
    std::string name;
    size_t rows = 0, cols = 0;
    std::vector<std::pair<size_t, std::vector<Cell>>> dumped; // row number, cells
};

// A reader script's view: sheet names and sizes, and the rows asked for
// ("all" or a list): xlrd for .xls, the standard library's zip and text for .xlsx.
std::vector<Sheet> ReadWithScript(const char *script, const std::string &file, const std::string &rows = "all",
                                  const char *python = ORNI_PYTHON, std::string *printed = nullptr)
{
    Output out = Run(std::string(python) + " " + Quote(script) + " " + Quote(file) + " " + rows);
    if (printed)
        *printed = out.text;
    EXPECT_EQ(out.status, 0) << script << " could not read " << file;
    std::vector<Sheet> sheets;
    for (const std::string &line : Split(out.text, '\n')) {
        std::vector<std::string> f = Split(line, '\t');
        if (f[0] == "S" && f.size() == 4) {
            sheets.push_back({f[1], std::stoul(f[2]), std::stoul(f[3]), {}});
        } else if (f[0] == "R" && !sheets.empty()) {
            std::vector<Cell> cells;
            for (size_t i = 2; i < f.size(); ++i) {
                Cell c;
                c.number = f[i].rfind("n:", 0) == 0;
                c.text = f[i].substr(2);
                if (c.number)
                    EXPECT_TRUE(ParseDouble(c.text, c.value)) << f[i];
                else
                    EXPECT_EQ(f[i].substr(0, 2), "t:") << "row " << f[1] << " holds a cell of another kind";
                cells.push_back(c);
            }
            sheets.back().dumped.emplace_back(std::stoul(f[1]), cells);
        }
    }
    return sheets;
}

std::vector<Sheet> ReadWithXlrd(const std::string &file, const std::string &rows = "all")
{
    return ReadWithScript(ORNI_XLS_READER, file, rows);
}

// ssconvert's view: one CSV per sheet, every row; sheet names from "%s".
std::vector<Sheet> ReadWithSsconvert(const std::string &file, const ScratchDir &dir)
{
    std::string pattern = dir.file("csv-%n-%s.csv");
    Output out = Run(std::string(ORNI_SSCONVERT) + " -S -T Gnumeric_stf:stf_csv " + Quote(file) + " " + Quote(pattern));
    EXPECT_EQ(out.status, 0) << "ssconvert could not read " << file;
    std::vector<Sheet> sheets;
    for (int n = 0;; ++n) {
        std::string prefix = "csv-" + std::to_string(n) + "-";
        fs::path found;
        for (const auto &e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                found = e.path();
        if (found.empty())
            break;
        Sheet sheet;
        std::string fname = found.filename().string();
        sheet.name = fname.substr(prefix.size(), fname.size() - prefix.size() - 4);
        std::ifstream in(found);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<Cell> cells;
            for (std::string &field : SplitCsv(line)) {
                Cell c;
                c.text = field;
                c.number = sheet.rows > 0 && cells.size() >= 2 && ParseDouble(field, c.value);
                cells.push_back(c);
            }
            sheet.cols = std::max(sheet.cols, cells.size());
            sheet.dumped.emplace_back(sheet.rows++, std::move(cells));
        }
        sheets.push_back(std::move(sheet));
        fs::remove(found);
    }
    return sheets;
}

// The .xls workbook holds the 51 columns; the .xlsx one ends with the link state.
enum class LinkColumn { No, Last };

std::vector<std::string> ExpectedHeader(LinkColumn link)
{
    std::vector<std::string> h{"Дата", "Время"};
    for (int m = 0; m < kMeasureCount; ++m)
        h.push_back(Utf16ToUtf8(MeasureColumnName(m)));
    if (link == LinkColumn::Last)
        h.push_back(kExportLinkColumn);
    return h;
}

size_t ExpectedColumns(LinkColumn link)
{
    return size_t(kColumnCount) + (link == LinkColumn::Last ? 1 : 0);
}

void ExpectHeader(const std::vector<Cell> &row, LinkColumn link)
{
    std::vector<std::string> want = ExpectedHeader(link);
    ASSERT_EQ(row.size(), want.size());
    for (size_t c = 0; c < want.size(); ++c) {
        EXPECT_FALSE(row[c].number);
        EXPECT_EQ(row[c].text, want[c]) << "column " << c;
    }
}

void ExpectRecord(const std::vector<Cell> &row, const DayRecord &rec, size_t index, LinkColumn link)
{
    ASSERT_EQ(row.size(), ExpectedColumns(link)) << "record " << index;
    EXPECT_EQ(row[0].text, "05.03.2024") << "record " << index;
    EXPECT_EQ(row[1].text, ExportTimeText(rec)) << "record " << index;
    for (int m = 0; m < kMeasureCount; ++m) {
        const Cell &c = row[2 + m];
        ASSERT_TRUE(c.number) << "record " << index << " column " << 2 + m << ": " << c.text;
        ASSERT_EQ(c.value, MeasureCellValue(m, rec.values[m])) << "record " << index << " column " << 2 + m;
    }
    if (link == LinkColumn::Last) {
        ASSERT_TRUE(row.back().number) << "record " << index << ": " << row.back().text;
        ASSERT_EQ(row.back().value, rec.linkState) << "record " << index;
    }
}

// Every dumped row of every sheet against the records, with the header on top
// of each sheet and the records continuing from sheet to sheet.
void ExpectDay(const std::vector<Sheet> &sheets, const std::vector<DayRecord> &day, size_t rowsPerSheet,
               LinkColumn link)
{
    size_t perSheet = rowsPerSheet - 1;
    size_t wantSheets = day.empty() ? 1 : (day.size() + perSheet - 1) / perSheet;
    ASSERT_EQ(sheets.size(), wantSheets);
    for (size_t s = 0; s < sheets.size(); ++s) {
        SCOPED_TRACE("sheet " + sheets[s].name);
        EXPECT_EQ(sheets[s].name, ExportSheetName(int(s)));
        EXPECT_EQ(sheets[s].rows, 1 + std::min(perSheet, day.size() - s * perSheet));
        EXPECT_EQ(sheets[s].cols, ExpectedColumns(link));
        for (const auto &[r, cells] : sheets[s].dumped) {
            if (r == 0)
                ExpectHeader(cells, link);
            else
                ExpectRecord(cells, day[s * perSheet + r - 1], s * perSheet + r - 1, link);
        }
    }
}

// The CSV as Python's csv module reads it; `bom` tells whether it starts with a byte-order mark.
std::vector<Sheet> ReadCsvWithPython(const std::string &file, const std::string &rows, bool &bom)
{
    std::string printed;
    std::vector<Sheet> sheets = ReadWithScript(ORNI_CSV_READER, file, rows, ORNI_PYTHON, &printed);
    bom = printed.rfind("B\t1\n", 0) == 0;
    return sheets;
}

// One table: the header (units as scripts get them, the link state last), then
// every record with its date-time in one ISO-8601 column, its values as
// numbers and its link state; a record made without a link has no values.
// Gnumeric may read the date-time column as a date of its own;
// `dateTimeAsText` says whether to look at it.
void ExpectCsvDay(const std::vector<Sheet> &sheets, const std::vector<DayRecord> &day, bool dateTimeAsText = true)
{
    ASSERT_EQ(sheets.size(), 1u);
    const Sheet &sheet = sheets[0];
    EXPECT_EQ(sheet.rows, 1 + day.size());
    EXPECT_EQ(sheet.cols, size_t(1 + kMeasureCount + 1));
    for (const auto &[r, cells] : sheet.dumped) {
        SCOPED_TRACE("row " + std::to_string(r));
        ASSERT_EQ(cells.size(), size_t(1 + kMeasureCount + 1));
        if (r == 0) {
            EXPECT_EQ(cells[0].text, kCsvDateTimeColumn);
            for (int m = 0; m < kMeasureCount; ++m)
                EXPECT_EQ(cells[1 + m].text, Utf16ToUtf8(MeasureScriptColumnName(m)));
            EXPECT_EQ(cells.back().text, kExportLinkColumn);
            continue;
        }
        const DayRecord &rec = day[r - 1];
        if (dateTimeAsText) {
            EXPECT_EQ(cells[0].text, "2024-03-05T" + ExportTimeText(rec));
        }
        double link = cells.back().value;
        ASSERT_TRUE(cells.back().number || ParseDouble(cells.back().text, link)) << cells.back().text;
        EXPECT_EQ(link, rec.linkState);
        for (int m = 0; m < kMeasureCount; ++m) {
            const Cell &c = cells[1 + m];
            if (!rec.linkState) {
                ASSERT_EQ(c.text, "") << "column " << 1 + m << " of a record without a link";
                continue;
            }
            double value = c.value;
            ASSERT_TRUE(c.number || ParseDouble(c.text, value)) << c.text;
            ASSERT_EQ(value, MeasureCellValue(m, rec.values[m])) << "column " << 1 + m;
        }
    }
}

class WorkbookReadBack : public ::testing::Test {
protected:
    std::string exportDay(ExportFormat format, const std::vector<DayRecord> &day)
    {
        std::string path = dir.file(format == ExportFormat::Xls    ? "Table_05032024.xls"
                                    : format == ExportFormat::Xlsx ? "Table_05032024.xlsx"
                                                                   : "Table_05032024.csv");
        ExportResult r = ExportDayWorkbook(path, format, kDate, day);
        EXPECT_TRUE(r.ok()) << r.source << ": " << r.description;
        return path;
    }
    ScratchDir dir;
};

// One record whose values are chosen for their decimals: what a reader sees.
std::vector<DayRecord> ChosenRecord()
{
    DayRecord r;
    r.linkState = 1;
    r.hour = 13, r.minute = 7, r.second = 9;
    r.values[0] = 570;        // 5.7 A from hundredths
    r.values[3] = -5;         // -0.5
    r.values[12] = 65535;     // divisor 1
    r.values[27] = 123456789; // beyond single precision: 123456790
    r.values[28] = 57;        // 5.7 Hz
    r.values[35] = 575;       // 57.5 kW from 100 W
    r.values[46] = 87;        // 0.87
    return {r};
}

} // namespace

TEST_F(WorkbookReadBack, EmptyDayGivesTheHeaderRowOnly)
{
    for (ExportFormat format : {ExportFormat::Xls, ExportFormat::Xlsx}) {
        SCOPED_TRACE(format == ExportFormat::Xls ? "xls" : "xlsx");
        std::string path = exportDay(format, {});
        const LinkColumn link = format == ExportFormat::Xls ? LinkColumn::No : LinkColumn::Last;
        if (format == ExportFormat::Xls)
            ExpectDay(ReadWithXlrd(path), {}, kXlsSheetRows, link);
        ExpectDay(ReadWithSsconvert(path, dir), {}, kXlsSheetRows, link);
    }
}

TEST_F(WorkbookReadBack, OneRecordShowsDateTimeAndShortestDecimals)
{
    const std::vector<DayRecord> day = ChosenRecord();
    // What each value must read as, whatever the reader.
    const std::pair<int, std::string> shown[] = {
        {2 + 0, "5.7"},  {2 + 3, "-0.5"},  {2 + 12, "65535"}, {2 + 27, "123456790"},
        {2 + 28, "5.7"}, {2 + 35, "57.5"}, {2 + 46, "0.87"},  {2 + 20, "0"},
    };
    for (ExportFormat format : {ExportFormat::Xls, ExportFormat::Xlsx}) {
        SCOPED_TRACE(format == ExportFormat::Xls ? "xls" : "xlsx");
        std::string path = exportDay(format, day);
        std::vector<std::vector<Sheet>> views;
        if (format == ExportFormat::Xls)
            views.push_back(ReadWithXlrd(path));
        views.push_back(ReadWithSsconvert(path, dir));
        for (const std::vector<Sheet> &sheets : views) {
            ExpectDay(sheets, day, kXlsSheetRows, format == ExportFormat::Xls ? LinkColumn::No : LinkColumn::Last);
            ASSERT_EQ(sheets[0].dumped.size(), 2u);
            const std::vector<Cell> &row = sheets[0].dumped[1].second;
            EXPECT_EQ(row[0].text, "05.03.2024");
            EXPECT_EQ(row[1].text, "13:07:09");
            for (const auto &[col, text] : shown) {
                double want = 0;
                ASSERT_TRUE(ParseDouble(text, want));
                EXPECT_EQ(row[col].value, want) << "column " << col << " reads " << row[col].text;
            }
        }
    }
}

// Where one sheet ends and the next begins, with sheets shortened to a few
// rows so that every row can be read back.
TEST_F(WorkbookReadBack, RecordsContinueOnFurtherSheetsEachWithItsHeader)
{
    struct Case {
        size_t records;
        std::vector<size_t> rows; // per sheet, header included
    } cases[] = {
        {3, {4}},    // exactly full
        {4, {4, 2}}, // one record over
        {6, {4, 4}},
        {7, {4, 4, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.records);
        const std::vector<DayRecord> day = MakeDay(c.records);
        std::string path = dir.file("split.xls");
        ASSERT_TRUE(WriteXlsWorkbook(path, kDate, day, {}, 4).ok());
        std::vector<Sheet> sheets = ReadWithXlrd(path);
        ExpectDay(sheets, day, 4, LinkColumn::No);
        ASSERT_EQ(sheets.size(), c.rows.size());
        for (size_t s = 0; s < sheets.size(); ++s)
            EXPECT_EQ(sheets[s].rows, c.rows[s]);
    }
    const std::vector<DayRecord> day = MakeDay(7);
    std::string path = dir.file("split.xlsx");
    ASSERT_TRUE(WriteXlsxWorkbook(path, kDate, day, {}, 4).ok());
    ExpectDay(ReadWithSsconvert(path, dir), day, 4, LinkColumn::Last);
}

// Several sheets in a stream of some megabytes, whose sector table no longer
// fits the file header: gnumeric and xlrd read every cell.
TEST_F(WorkbookReadBack, LargeWorkbookReadsCompletely)
{
    const std::vector<DayRecord> day = MakeDay(9000);
    std::string path = dir.file("large.xls");
    ASSERT_TRUE(WriteXlsWorkbook(path, kDate, day, {}, 4001).ok());
    ASSERT_GT(fs::file_size(path), 109u * 128 * 512);
    ExpectDay(ReadWithXlrd(path), day, 4001, LinkColumn::No);
    ExpectDay(ReadWithSsconvert(path, dir), day, 4001, LinkColumn::No);
}

// A full day at one record a second: 86,400 rows do not fit one .xls sheet
// (65,536 rows with the header), so the rest goes on "Table2". Reading every
// cell would take the readers half a minute; the edges of each sheet show the
// split, the smaller workbooks above show every cell.
TEST_F(WorkbookReadBack, FullDayXlsGoesOnToTable2)
{
    const std::vector<DayRecord> day = MakeDay(86400);
    std::vector<Sheet> sheets = ReadWithXlrd(exportDay(ExportFormat::Xls, day), "0,1,2,-2,-1");
    ExpectDay(sheets, day, kXlsSheetRows, LinkColumn::No);
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].rows, 65536u);
    EXPECT_EQ(sheets[1].rows, 86400u - 65535u + 1u);
}

TEST_F(WorkbookReadBack, FullDayXlsxStaysOnTable1)
{
    const std::vector<DayRecord> day = MakeDay(86400);
    std::vector<Sheet> sheets = ReadWithScript(ORNI_XLSX_READER, exportDay(ExportFormat::Xlsx, day),
                                               "0,1,2,65535,65536,-1");
    ExpectDay(sheets, day, kXlsxSheetRows, LinkColumn::Last);
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].rows, 86401u);
}

TEST_F(WorkbookReadBack, CsvReadsBackAsOneTableWithIsoDateTimesAndPointDecimals)
{
    const struct {
        const char *name;
        std::vector<DayRecord> day;
    } cases[] = {{"empty", {}}, {"chosen", ChosenRecord()}, {"aThousand", MakeDay(1000)}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = exportDay(ExportFormat::Csv, c.day);
        bool bom = false;
        const std::vector<Sheet> sheets = ReadCsvWithPython(path, "all", bom);
        EXPECT_TRUE(bom) << "spreadsheet programs need the mark to read the Cyrillic as UTF-8";
        ExpectCsvDay(sheets, c.day);
        // Gnumeric, which shares no code with the export, reads the same cells.
        ExpectCsvDay(ReadWithSsconvert(path, dir), c.day, false);
    }
    bool bom = false;
    const std::vector<Sheet> chosen = ReadCsvWithPython(exportDay(ExportFormat::Csv, ChosenRecord()), "1", bom);
    ASSERT_EQ(chosen[0].dumped.size(), 1u);
    const std::vector<Cell> &row = chosen[0].dumped[0].second;
    EXPECT_EQ(row[0].text, "2024-03-05T13:07:09");
    const std::pair<int, double> shown[] = {{1 + 0, 5.7},  {1 + 3, -0.5},  {1 + 12, 65535}, {1 + 27, 123456790},
                                            {1 + 28, 5.7}, {1 + 35, 57.5}, {1 + 46, 0.87},  {1 + 20, 0}};
    for (const auto &[col, want] : shown)
        EXPECT_EQ(row[col].value, want) << "column " << col << " reads " << row[col].text;
}

TEST_F(WorkbookReadBack, FullDayCsvIsOneTable)
{
    const std::vector<DayRecord> day = MakeDay(86400);
    bool bom = false;
    const std::vector<Sheet> sheets = ReadCsvWithPython(exportDay(ExportFormat::Csv, day), "0,1,2,65535,65536,65537,-1",
                                                        bom);
    ExpectCsvDay(sheets, day);
    EXPECT_EQ(sheets[0].rows, 86401u);
}
