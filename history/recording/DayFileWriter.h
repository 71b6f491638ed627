// Writing the temporary file of the day being recorded, and filing it under
// its date when the day or the recording ends.
//
//     DayFileWriter w(folder);
//     if (w.open(today) == TempOpen::Created) {
//         w.append(record);                  // one whole record per call
//         std::string name;
//         w.file(&name);                     // "05032024.db", or "05032024p1.db" if taken
//     }
//
// Every record goes to disk in one write with nothing held back, and filing
// is a rename that never replaces a file, so a crash at any moment loses at
// most the record being written and never leaves a half-named file.
#pragma once

#include "RecordFormat.h"
#include "RecordingFs.h"

#include <cstdint>
#include <string>

enum class TempOpen {
    Created,  // new file, header written
    Leftover, // left from an earlier run: file it before recording anew
    Failed,   // cannot be created, or its header cannot be written
};

enum class FilingResult {
    Filed,
    Discarded,  // too short to hold its date, nothing to file: the file was deleted
    Damaged,    // not a valid header: the file was deleted
    NoFreeName, // the date name and all its numbered names are taken
    RenameFailed,
};

class DayFileWriter {
public:
    explicit DayFileWriter(std::string folder, RecordingFs &fs = SystemRecordingFs(),
                           uint16_t libraryVersion = RunningLibraryVersion());
    // Closes an open file without filing it; the next start files it.
    ~DayFileWriter();
    DayFileWriter(const DayFileWriter &) = delete;
    DayFileWriter &operator=(const DayFileWriter &) = delete;

    TempOpen open(const DayDate &today);
    // Appends one record. On failure the file is cut back to its whole
    // records and false is returned; the file stays open for filing.
    bool append(const DayRecord &record);
    // Files the open file under the date of its own header and closes it. A
    // header cut short by a crash is enough once it holds the date (16 bytes).
    FilingResult file(std::string *finalName = nullptr);

    bool isOpen() const { return m_fd >= 0; }
    // Date of the file being written (the header's, for a new file).
    const DayDate &date() const { return m_date; }
    std::string tempPath() const;
    // errno of the last failed open or write (ENOSPC for a full disk).
    int lastError() const { return m_lastError; }

private:
    bool writeAll(const uint8_t *data, size_t n, off_t offset);
    void closeFd();

    std::string m_folder;
    RecordingFs &m_fs;
    uint16_t m_version;
    int m_fd = -1;
    DayDate m_date;
    off_t m_size = 0;
    int m_lastError = 0;
};
