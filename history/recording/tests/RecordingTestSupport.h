// Small fixtures for the day-file tests: a scratch folder, file helpers, a
// file system that fails on demand and a clock the test moves by hand.
#pragma once

#include "RecordFormat.h"
#include "RecorderClock.h"
#include "RecordingFs.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace rectest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "orni-rec-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string &name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

inline std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> Header(const DayDate &date, uint16_t version = RunningLibraryVersion())
{
    std::vector<uint8_t> h(kFileHeaderSize);
    EncodeHeader(date, version, h.data());
    return h;
}

inline DayRecord MakeRecord(int seed)
{
    DayRecord r;
    r.linkState = uint8_t(seed & 1);
    r.hour = uint16_t(seed % 24);
    r.minute = uint16_t(seed % 60);
    r.second = uint16_t((seed * 7) % 60);
    r.alarmMask = 0x80000001u ^ uint32_t(seed);
    for (int i = 0; i < kMeasureCount; ++i)
        r.values[i] = (i % 2 ? -1 : 1) * (seed * 1000 + i);
    return r;
}

inline void AppendRecord(std::vector<uint8_t> &file, const DayRecord &r)
{
    uint8_t bytes[kRecordSize];
    EncodeRecord(r, bytes);
    file.insert(file.end(), bytes, bytes + kRecordSize);
}

inline std::vector<std::string> SortedNames(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The real file system with faults switched on by the test.
class FaultyFs : public RecordingFs {
public:
    // Writes succeed for this many more bytes in total; the write that
    // crosses the limit is cut short there, and later ones fail with ENOSPC.
    std::atomic<long long> bytesLeft{-1}; // -1: no limit
    std::atomic<bool> failOpen{false};
    std::atomic<bool> failRename{false};
    std::atomic<bool> everyNameTaken{false};

    int openOrCreate(const std::string &path, bool &created) override
    {
        if (failOpen)
            return -EACCES;
        return RecordingFs::openOrCreate(path, created);
    }
    ssize_t pwrite(int fd, const void *buf, size_t n, off_t offset) override
    {
        long long left = bytesLeft.load();
        if (left < 0)
            return RecordingFs::pwrite(fd, buf, n, offset);
        if (left == 0)
            return -ENOSPC;
        const size_t allowed = std::min<size_t>(n, size_t(left));
        const ssize_t r = RecordingFs::pwrite(fd, buf, allowed, offset);
        if (r > 0)
            bytesLeft -= r;
        return r;
    }
    bool exists(const std::string &path) override { return everyNameTaken || RecordingFs::exists(path); }
    int renameNoReplace(const std::string &from, const std::string &to) override
    {
        if (failRename)
            return -EIO;
        return RecordingFs::renameNoReplace(from, to);
    }
};

// Local time that moves only when the test says so. A wait of the recorder
// ends when enough of this time has passed.
class ManualClock : public RecorderClock {
public:
    explicit ManualClock(int year, int month, int day, int hour, int minute, int second)
    {
        using namespace std::chrono;
        const sys_days d = year_month_day{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                          std::chrono::day(unsigned(day))};
        m_t = (d.time_since_epoch() + hours(hour) + minutes(minute) + seconds(second)).count();
    }

    LocalDateTime now() override
    {
        using namespace std::chrono;
        ++m_reads;
        // A reading that lags, as a coarse clock's does just after a second begins.
        const sys_seconds tp{seconds(m_t.load() - m_lagNext.exchange(0))};
        const sys_days d = floor<days>(tp);
        const year_month_day ymd{d};
        const hh_mm_ss hms{tp - d};
        return {int(ymd.year()),
                int(unsigned(ymd.month())),
                int(unsigned(ymd.day())),
                int(hms.hours().count()),
                int(hms.minutes().count()),
                int(hms.seconds().count()),
                int64_t(tp.time_since_epoch().count())};
    }

    void sleepSeconds(int seconds, WakeSignal &wake, const std::function<bool()> &done) override
    {
        const long long deadline = m_t.load() + seconds;
        ++m_entries;
        ++m_sleepers;
        while (!wake.waitFor(std::chrono::milliseconds(2), [&] { return done() || m_t.load() >= deadline; })) {}
        --m_sleepers;
    }

    void sleepUntil(int64_t epochSecond, WakeSignal &wake, const std::function<bool()> &done) override
    {
        const long long began = m_t.load();
        ++m_entries;
        ++m_sleepers;
        while (!wake.waitFor(std::chrono::milliseconds(2),
                             [&] { return done() || m_t.load() >= epochSecond || m_t.load() < began; })) {}
        --m_sleepers;
    }

    // The next reading of now() comes out `seconds` behind the time the waits go by.
    void lagNextReading(int seconds) { m_lagNext = seconds; }

    // Waits for the recorder to be asleep in an interval, then moves time on.
    bool advanceWhenAsleep(int seconds)
    {
        // A sleep already moved on may not have ended yet: wait for a new one.
        if (!WaitFor([this] { return m_sleepers.load() > 0 && m_entries.load() > m_advancedAt; }))
            return false;
        m_advancedAt = m_entries.load();
        m_t += seconds;
        return true;
    }
    // Moves time on whether or not anyone sleeps.
    void advanceNow(int seconds) { m_t += seconds; }
    bool asleep() const { return m_sleepers.load() > 0; }
    // Times the recorder has read the clock: once each time it looks round,
    // also while paused.
    long long reads() const { return m_reads.load(); }
    // Waits until the recorder has looked round n more times.
    bool waitLooksRound(long long n)
    {
        const long long until = m_reads.load() + n;
        return WaitFor([&] { return m_reads.load() >= until; });
    }

private:
    std::atomic<long long> m_t{0};
    std::atomic<long long> m_lagNext{0};
    std::atomic<int> m_sleepers{0};
    std::atomic<long long> m_entries{0};
    std::atomic<long long> m_reads{0};
    long long m_advancedAt = 0; // test thread only
};

} // namespace rectest
