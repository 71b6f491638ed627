// orni415ctl --trace FILE: the frames of the command, written to FILE while it
// runs (a long record fills it as it goes), then the link statistics. A long
// run does not fill the disk: at the size limit FILE becomes FILE.1 (the
// previous FILE.1 goes) and a new FILE goes on. A trace that cannot be
// written stops; the command goes on.
//
//     TraceFile trace;
//     if (!trace.open(path, "# orni415ctl poll\n", error)) { err << error; return 1; }
//     trace.start(ProcessFrameLog());
//     ... the command ...; now and then: if (auto m = trace.newFailure(); !m.empty()) log(m);
//     if (!trace.finish(ProcessFrameLog().statistics(), timeoutMs, error)) err << error;
#pragma once

#include "FrameLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FrameFollower;

class TraceFile {
public:
    static constexpr uint64_t kDefaultSizeLimit = uint64_t(64) << 20;

    // `sizeLimit`: the most one file holds before it is set aside (tests use less).
    explicit TraceFile(uint64_t sizeLimit = kDefaultSizeLimit);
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
    // Once, after the first write that failed: the message saying that the
    // trace has stopped and the command goes on. Empty before and after.
    std::string newFailure();
    // Whether newFailure() has said it.
    bool failureSaid() const;

private:
    void writeNew();
    void put(const std::string &text);
    bool create(std::string &error);
    void rotate();
    void failWith(int error);

    const uint64_t m_limit;
    std::string m_path;
    std::string m_heading;
    FILE *m_file = nullptr;
    bool m_rotates = false;      // a regular file: set aside at the limit (a device or pipe is not)
    uint64_t m_size = 0;         // bytes in the current file
    std::atomic<int> m_error{0}; // the first failed write's errno
    std::atomic<bool> m_said{false};
    std::unique_ptr<FrameFollower> m_follower;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
};
