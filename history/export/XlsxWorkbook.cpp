// The .xlsx writer, through libxlsxwriter in constant-memory mode: rows go to
// a temporary file as they are written, so a whole day needs little memory.
#include "ExportFile.h"
#include "MeasureScale.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char *kSource = "libxlsxwriter";
constexpr int kRowsPerProgress = 4096;
// Share of the progress bar for the rows; packing the workbook takes the rest.
constexpr double kRowsShare = 0.8;

std::string LibraryErrorText(lxw_error err)
{
    switch (err) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return "Недостаточно памяти";
    case LXW_ERROR_CREATING_XLSX_FILE: return "Невозможно создать файл";
    case LXW_ERROR_CREATING_TMPFILE: return "Ошибка записи временного файла";
    case LXW_ERROR_READING_TMPFILE: return "Ошибка временного файла";
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD: return "Ошибка записи архива книги";
    case LXW_ERROR_ZIP_CLOSE: return "Ошибка завершения архива книги";
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE: return "Слишком много строк на листе";
    default: return "Ошибка библиотеки (код " + std::to_string(int(err)) + ")";
    }
}

// Names the file and the cause; the library gives no errno, the one left by
// its last system call is the best clue there is.
ExportResult Failed(ExportStatus status, const std::string &path, lxw_error err, int osError)
{
    std::string text = LibraryErrorText(err);
    if (osError)
        text += " (" + SystemErrorText(osError) + ")";
    return ExportFailure(status, kSource, "Файл \"" + path + "\": " + text, osError);
}

// In constant-memory mode the library writes rows to a temporary file without
// checking the writes, and packs whatever arrived: a full disk gives a workbook
// with rows missing and no error. A failed write leaves its errno behind, which
// no successful call sets to one of these.
bool StorageFailed(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO;
}

} // namespace

ExportResult WriteXlsxWorkbook(const std::string &path, const RecordingDate &date, std::span<const DayRecord> records,
                               const ExportProgress &progress, size_t sheetRows)
{
    // The library creates the file only when the workbook is closed; make sure
    // now that it can be, and replace an existing one as the .xls writer does.
    {
        ExportFile probe;
        if (!probe.create(path))
            return ExportFailure(ExportStatus::CreateFailed, kSource, probe.errorText(), probe.error());
        probe.close();
    }

    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(path.c_str(), &options);
    if (!book) {
        ::unlink(path.c_str());
        return ExportFailure(ExportStatus::CreateFailed, kSource, "Недостаточно памяти");
    }
    // Frees the workbook without packing it, then removes the file. Freeing
    // leaves the sheets' row files open, so they are closed here.
    std::vector<lxw_worksheet *> added;
    auto abandon = [&](ExportResult r) {
        for (lxw_worksheet *sheet : added) {
            if (sheet->optimize_tmpfile) {
                if (sheet->file == sheet->optimize_tmpfile)
                    sheet->file = nullptr;
                std::fclose(sheet->optimize_tmpfile);
                sheet->optimize_tmpfile = nullptr;
            }
        }
        lxw_workbook_free(book);
        ::unlink(path.c_str());
        return r;
    };

    const size_t total = records.size();
    const size_t perSheet = sheetRows - 1;
    const size_t sheets = total == 0 ? 1 : (total + perSheet - 1) / perSheet;

    // The 51 columns of the .xls workbook, then the link state.
    constexpr int kColumns = kColumnCount + 1;
    constexpr lxw_col_t kLinkColumn = kColumnCount;
    std::string names[kColumns];
    names[0] = "Дата";
    names[1] = "Время";
    for (int m = 0; m < kMeasureCount; ++m)
        names[2 + m] = Utf16ToUtf8(MeasureColumnName(m));
    names[kLinkColumn] = kExportLinkColumn;
    const std::string dateText = ExportDateText(date);

    size_t done = 0;
    errno = 0;
    for (size_t s = 0; s < sheets; ++s) {
        lxw_worksheet *sheet = workbook_add_worksheet(book, ExportSheetName(int(s)).c_str());
        if (!sheet)
            return abandon(Failed(ExportStatus::CreateFailed, path, LXW_ERROR_MEMORY_MALLOC_FAILED, 0));
        added.push_back(sheet);
        worksheet_set_column(sheet, 0, 1, 11, nullptr);
        worksheet_set_column(sheet, 2, kColumnCount - 1, 14, nullptr);
        for (int c = 0; c < kColumns; ++c) {
            lxw_error err = worksheet_write_string(sheet, 0, lxw_col_t(c), names[c].c_str(), nullptr);
            if (err != LXW_NO_ERROR)
                return abandon(Failed(ExportStatus::WriteFailed, path, err, errno));
        }
        size_t rows = std::min(total - done, perSheet);
        for (lxw_row_t row = 1; row <= rows; ++row, ++done) {
            if (progress && done % kRowsPerProgress == 0 && done &&
                !progress(kRowsShare * double(done) / double(total)))
                return abandon(ExportFailure(ExportStatus::Cancelled, {}, {}));
            const DayRecord &rec = records[done];
            lxw_error err = worksheet_write_string(sheet, row, 0, dateText.c_str(), nullptr);
            if (err == LXW_NO_ERROR)
                err = worksheet_write_string(sheet, row, 1, ExportTimeText(rec).c_str(), nullptr);
            for (int m = 0; m < kMeasureCount && err == LXW_NO_ERROR; ++m)
                err = worksheet_write_number(sheet, row, lxw_col_t(2 + m), MeasureCellValue(m, rec.values[m]), nullptr);
            if (err == LXW_NO_ERROR)
                err = worksheet_write_number(sheet, row, kLinkColumn, rec.linkState != 0 ? 1 : 0, nullptr);
            if (err != LXW_NO_ERROR)
                return abandon(Failed(ExportStatus::WriteFailed, path, err, errno));
            if (StorageFailed(errno))
                return abandon(Failed(ExportStatus::WriteFailed, path, LXW_ERROR_CREATING_TMPFILE, errno));
        }
    }

    if (progress && !progress(kRowsShare))
        return abandon(ExportFailure(ExportStatus::Cancelled, {}, {}));
    errno = 0;
    lxw_error err = workbook_close(book);
    int osError = errno;
    if (err == LXW_NO_ERROR && StorageFailed(osError))
        err = LXW_ERROR_READING_TMPFILE;
    if (err != LXW_NO_ERROR) {
        ::unlink(path.c_str());
        return Failed(ExportStatus::WriteFailed, path, err, osError);
    }
    if (progress)
        progress(1.0);
    return {};
}
