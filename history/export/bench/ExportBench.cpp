// Times the export of a full day (86,400 records) to .xls, to .xlsx and to
// .csv, and libxlsxwriter alone writing the same cells in constant-memory mode.
//
//     orni415-export-bench [folder] [repeats]
#include "DayExport.h"
#include "MeasureScale.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<DayRecord> MakeDay()
{
    std::vector<DayRecord> day(86400);
    for (size_t i = 0; i < day.size(); ++i) {
        DayRecord &r = day[i];
        r.linkState = 1;
        r.hour = uint16_t(i / 3600), r.minute = uint16_t(i / 60 % 60), r.second = uint16_t(i % 60);
        for (int m = 0; m < kMeasureCount; ++m)
            r.values[m] = int32_t((i * 37 + m * 1013) % 20011);
    }
    return day;
}

// The same cells, computed ahead, written by the library alone.
void LibraryAlone(const std::string &path, const std::vector<std::string> &names, const std::string &date,
                  const std::vector<std::string> &times, const std::vector<double> &values)
{
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, "Table1");
    for (size_t c = 0; c < names.size(); ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), names[c].c_str(), nullptr);
    for (size_t i = 0; i < times.size(); ++i) {
        lxw_row_t row = lxw_row_t(i + 1);
        worksheet_write_string(sheet, row, 0, date.c_str(), nullptr);
        worksheet_write_string(sheet, row, 1, times[i].c_str(), nullptr);
        for (int m = 0; m < kMeasureCount; ++m)
            worksheet_write_number(sheet, row, lxw_col_t(2 + m), values[i * kMeasureCount + m], nullptr);
    }
    workbook_close(book);
}

template <typename F>
double BestOf(int repeats, F &&run)
{
    double best = 1e9;
    for (int i = 0; i < repeats; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<DayRecord> day = MakeDay();
    const RecordingDate date{5, 3, 2024};
    const std::string xls = (dir / "orni-bench.xls").string();
    const std::string xlsx = (dir / "orni-bench.xlsx").string();
    const std::string lib = (dir / "orni-bench-lib.xlsx").string();
    const std::string csv = (dir / "orni-bench.csv").string();

    bool ok = true;
    double tXls = BestOf(repeats, [&] { ok &= ExportDayWorkbook(xls, ExportFormat::Xls, date, day).ok(); });
    double tXlsx = BestOf(repeats, [&] { ok &= ExportDayWorkbook(xlsx, ExportFormat::Xlsx, date, day).ok(); });
    double tCsv = BestOf(repeats, [&] { ok &= ExportDayWorkbook(csv, ExportFormat::Csv, date, day).ok(); });

    std::vector<std::string> names{"Дата", "Время"}, times;
    for (int m = 0; m < kMeasureCount; ++m)
        names.push_back(Utf16ToUtf8(MeasureColumnName(m)));
    std::vector<double> values;
    values.reserve(day.size() * kMeasureCount);
    for (const DayRecord &r : day) {
        times.push_back(ExportTimeText(r));
        for (int m = 0; m < kMeasureCount; ++m)
            values.push_back(MeasureCellValue(m, r.values[m]));
    }
    double tLib = BestOf(repeats, [&] { LibraryAlone(lib, names, ExportDateText(date), times, values); });

    std::printf("records                 %zu\n", day.size());
    std::printf("xls export              %.3f s  (%.1f MB)\n", tXls, fs::file_size(xls) / 1e6);
    std::printf("xlsx export             %.3f s  (%.1f MB)\n", tXlsx, fs::file_size(xlsx) / 1e6);
    std::printf("csv export              %.3f s  (%.1f MB)\n", tCsv, fs::file_size(csv) / 1e6);
    std::printf("libxlsxwriter alone     %.3f s  (%.1f MB)\n", tLib, fs::file_size(lib) / 1e6);
    std::printf("xlsx over library alone %+.1f %%\n", 100.0 * (tXlsx / tLib - 1.0));
    for (const std::string &p : {xls, xlsx, lib, csv})
        fs::remove(p);
    if (!ok) {
        std::fprintf(stderr, "an export failed\n");
        return 1;
    }
    return 0;
}
