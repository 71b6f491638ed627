// orni415ctl --trace FILE: the frames of the command, written to FILE while it
// runs (a long record fills it as it goes), then the link statistics.
//
//     TraceFile trace;
//     if (!trace.open(path, "# orni415ctl poll\n", error)) { err << error; return 1; }
//     trace.start(ProcessFrameLog());
//     ... the command ...
//     if (!trace.finish(ProcessFrameLog().statistics(), timeoutMs, error)) err << error;
#pragma once

#include "FrameLog.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FrameFollower;

class TraceFile {
public:
    TraceFile();
    ~TraceFile();
    TraceFile(const TraceFile &) = delete;
    TraceFile &operator=(const TraceFile &) = delete;

    // Creates FILE with the heading; false with the message, naming the file
    // and the cause.
    bool open(const std::string &path, const std::string &heading, std::string &error);
    // Writes the frames the log records from now on, a few times a second.
    void start(const FrameLog &log);
    // Writes the frames still unwritten and the statistics, and closes the
    // file; false with the message when anything could not be written.
    bool finish(const LinkStatistics &statistics, int ioTimeoutMs, std::string &error);

private:
    void writeNew();
    void put(const std::string &text);

    std::string m_path;
    FILE *m_file = nullptr;
    int m_error = 0; // the first failed write's errno
    std::unique_ptr<FrameFollower> m_follower;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
