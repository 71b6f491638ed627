// The event journal: one JSON line per event in a file per day
// (events/YYYY-MM-DD.jsonl beside the day files), each line carrying the
// SHA-256 of the line before it ("prev"; the first line of a day: of the last
// line of the latest earlier day), so that a removed or edited line shows.
//
//   EventJournal j(dayFolder + "/events", ThisProcessAuthor("orni415ctl"));
//   j.append(event);                                     // a line, written through at once
//   JournalCheck c = VerifyEventJournal(dayFolder + "/events");
//
// A line goes to the file in one write, so a process killed meanwhile loses
// that line at most; an unfinished line left by one is cut off by the next
// writer, and the chain goes on from the last whole line. Several programs
// may write one journal (the panel and the recording service): each line is
// chained under the file's lock to the line really before it.
#pragma once

#include "EventLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class EventJournal {
public:
    EventJournal(std::string folder, EventAuthor author);
    ~EventJournal();
    EventJournal(const EventJournal &) = delete;
    EventJournal &operator=(const EventJournal &) = delete;

    // Appends the event to the file of its local date. False with the reason
    // in Russian when it could not be written.
    bool append(const RelayEvent &e, std::string *error = nullptr);
    const std::string &folder() const { return m_folder; }

private:
    bool openDay(const std::string &day, std::string *error);
    bool chainTail(std::string *error);

    std::string m_folder;
    EventAuthor m_author;
    std::string m_day;
    int m_fd = -1;
    std::optional<std::string> m_prev; // hash of the last line; none before the first of all
};

// "YYYY-MM-DD" of a time in ms since the epoch, local.
std::string JournalDay(int64_t msSinceEpoch);
// The journal's day files in the folder, oldest first ("2024-03-05.jsonl").
std::vector<std::string> JournalFiles(const std::string &folder);
// Lowercase hex SHA-256 of the bytes.
std::string Sha256Hex(const std::string &bytes);

struct JournalCheck {
    bool readable = true; // false: the folder or a file could not be read (`problem` says)
    bool intact = true;
    std::string file; // where the chain breaks (a file name)
    int line = 0;     // 1-based line of that file
    std::string problem;
    int lines = 0;              // lines checked
    bool truncatedTail = false; // a file ends in an unfinished line (a crash), not a break
    std::string truncatedFile;
};

// Checks the chain over the day files in [from, to] ("YYYY-MM-DD"; empty: no
// bound), the first of them against the day before it when there is one.
JournalCheck VerifyEventJournal(const std::string &folder, const std::string &from = {}, const std::string &to = {});

// The "prev" member of a journal line: the hash, "" for null, nullopt when it has none.
std::optional<std::string> JournalLinePrev(const std::string &line);
