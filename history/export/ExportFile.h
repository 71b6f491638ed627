// Pieces shared by the two workbook writers: the output file with its error
// capture, and the Russian texts of the causes.
#pragma once

#include "DayExport.h"

#include "app/SystemErrorText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Creates a new file at `path` (an existing file of that name is removed first)
// and writes it through a buffer. The first failing call keeps its errno. A
// path through a link planted in a shared folder is refused (SaveTarget.h).
class ExportFile {
public:
    ExportFile() = default;
    ExportFile(const ExportFile &) = delete;
    ExportFile &operator=(const ExportFile &) = delete;
    ~ExportFile();

    bool create(const std::string &path);
    // Room for n bytes in the buffer (n <= capacity); nullptr once failed.
    uint8_t *reserve(size_t n);
    void commit(size_t n)
    {
        m_used += n;
        m_written += n;
    }
    bool write(const void *data, size_t n);
    bool writeZeros(size_t n);
    // Flushes and closes; false when anything failed on the way.
    bool close();
    // Closes (if open) and removes the file, for a failed or cancelled export.
    void discard();

    int error() const { return m_error; }
    // The cause of the failure in Russian: the errno's text, or why the path
    // may not be written through.
    std::string errorText() const;
    uint64_t written() const { return m_written; }

private:
    bool flush();

    std::string m_path;
    std::string m_refusedLink;
    int m_fd = -1;
    int m_error = 0;
    std::vector<uint8_t> m_buf;
    size_t m_used = 0;
    uint64_t m_written = 0;
};

ExportResult ExportFailure(ExportStatus status, std::string source, std::string description, int osError = 0);

// The two writers; `sheetRows` (header included) is smaller only in tests.
ExportResult WriteXlsWorkbook(const std::string &path, const RecordingDate &date, std::span<const DayRecord> records,
                              const ExportProgress &progress, size_t sheetRows = kXlsSheetRows);
ExportResult WriteCsvTable(const std::string &path, const RecordingDate &date, std::span<const DayRecord> records,
                           const ExportProgress &progress);
ExportResult WriteXlsxWorkbook(const std::string &path, const RecordingDate &date, std::span<const DayRecord> records,
                               const ExportProgress &progress, size_t sheetRows = kXlsxSheetRows);
