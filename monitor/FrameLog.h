// FrameLog: the frames on the relay's line. Every request the device-link
// library sends and every reply, or its absence, is classified, timed and
// counted into the link statistics; the last 10,000 frames are kept in a ring.
// The faults (each faulty reply with the request it answers) and the outages
// are also kept in a second ring of their own, the last 1,000, which ordinary
// traffic does not push out: a fast poll fills the first ring in seconds.
//
// Fed by the library's frame observer on whichever thread transacts (poll
// worker, editor, journal, window), one short lock per frame; read by the
// frame monitor window and the command line, which pull what is new and never
// hold the lock for long.
//
//   FrameLog &log = ProcessFrameLog();             // attached to ORNI415DLL
//   std::vector<FrameEntry> got;
//   log.copySince(lastSeen, got);                 // frames after seq lastSeen
//   log.copyFaultsSince(lastFault, faults);       // faults with their requests, outages
//   LinkStatistics st = log.statistics();         // since connect, last minute
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

inline constexpr size_t kFrameLogCapacity = 10000;
// Faults kept apart from the traffic, each with its request.
inline constexpr size_t kFaultLogCapacity = 1000;
// A Modbus frame is at most 260 bytes (TCP); longer garbage is kept cut.
inline constexpr size_t kFrameBytesKept = 260;

enum class FrameDir : uint8_t { Request, Reply };

// What a frame is; for a reply, what became of the request it answers.
enum class FrameKind : uint8_t {
    Request,       // a request as sent
    Answer,        // a normal reply
    Exception,     // an exception reply (exceptionCode)
    Timeout,       // nothing came within the time-out
    Short,         // part of a frame came, then the time ran out
    Crc,           // the reply's CRC is wrong
    Echo,          // the request itself came back: a two-wire RS-485 adapter's echo
    Foreign,       // from another slave or unit, or with an unexpected function
    WriteMismatch, // a write reply that does not repeat register and value
    TooLong,       // more data than the caller's buffer holds
    Overflow,      // the reply would overflow the receive buffer
    PortFault,     // the port failed during the transaction
    Outage,        // not a frame: the link was away (outageStartWallUs, outageLengthUs)
};

// A request's fields, for replies the request they answer.
struct FrameRequestInfo {
    bool valid = false;
    uint8_t slave = 0;
    uint8_t function = 0;
    uint16_t first = 0; // first register, or the register written
    uint16_t word = 0;  // register count, or the value written
};

struct FrameEntry {
    uint64_t seq = 0;     // 1, 2, ... in the order recorded
    uint64_t session = 0; // the connection it belongs to
    uint64_t timeUs = 0;  // the library's monotonic clock
    int64_t wallUs = 0;   // system time when recorded, microseconds since 1970
    int64_t gapUs = -1;   // since the previous frame; -1 for the first
    int64_t rttUs = -1;   // a reply that came whole: since its request
    int32_t result = 0;   // a reply: what the transaction returned
    uint32_t length = 0;  // bytes of the frame; the first kFrameBytesKept are kept
    FrameDir dir = FrameDir::Request;
    FrameKind kind = FrameKind::Request;
    bool tcp = false;
    uint8_t exceptionCode = 0;
    FrameRequestInfo request;
    int64_t outageStartWallUs = 0; // an outage: when the link was found lost
    int64_t outageLengthUs = 0;    // and how long it stayed away
    std::array<uint8_t, kFrameBytesKept> bytes{};

    std::span<const uint8_t> kept() const { return {bytes.data(), std::min<size_t>(length, kFrameBytesKept)}; }
    // A reply that is not a normal answer.
    bool isFault() const { return dir == FrameDir::Reply && kind != FrameKind::Answer; }
};

// The fields of a request frame (8 bytes RTU, 12 bytes TCP).
FrameRequestInfo ParseRequestFrame(std::span<const uint8_t> request);
// What a reply says, from the request it answers, the bytes received and the
// transaction's result. *exceptionCode is set for an exception.
FrameKind ClassifyReply(std::span<const uint8_t> request, std::span<const uint8_t> reply, int32_t result,
                        uint8_t *exceptionCode);

// Round-trip times, counted in buckets of about 1.5 % width.
class RttHistogram {
public:
    static constexpr size_t kBuckets = 1984;
    void add(uint64_t us);
    void addAll(const RttHistogram &other);
    void subtract(const RttHistogram &other);
    void clear();
    uint64_t count() const { return m_count; }
    // The value below which the fraction q of the samples lie (the middle of
    // its bucket); -1 without samples.
    int64_t quantileUs(double q) const;

    static size_t bucketOf(uint64_t us);
    static uint64_t bucketLow(size_t bucket);

private:
    std::array<uint64_t, kBuckets> m_buckets{};
    uint64_t m_count = 0;
};

// Frames counted by what they were.
struct LinkCounts {
    uint64_t requests = 0;
    uint64_t replies = 0; // normal answers
    uint64_t timeouts = 0;
    uint64_t crcErrors = 0;
    uint64_t foreign = 0;
    uint64_t shortFrames = 0;
    uint64_t echoes = 0;
    uint64_t otherErrors = 0;               // write mismatch, too long, overflow, port fault
    std::array<uint64_t, 256> exceptions{}; // by exception code

    uint64_t exceptionTotal() const;
    void count(FrameKind kind, uint8_t exceptionCode);
    void addAll(const LinkCounts &other);
    void subtract(const LinkCounts &other);
};

struct RttFigures {
    uint64_t samples = 0;
    int64_t medianUs = -1; // -1: no sample
    int64_t p99Us = -1;
    int64_t maxUs = -1;
};

struct LinkPeriod {
    LinkCounts counts;
    RttFigures rtt;
};

// A time without a link, as the reconnection reports it.
struct LoggedOutage {
    int64_t startWallUs = 0;
    int64_t lengthUs = 0;
};

struct LinkStatistics {
    uint64_t session = 0; // 0: no link has been opened
    int64_t sessionStartWallUs = 0;
    uint64_t sessionSpanUs = 0; // from connect until now, or until the link was closed
    LinkPeriod sinceConnect;
    LinkPeriod lastMinute;
    uint64_t reconnects = 0;
    uint64_t outages = 0;
    std::optional<LoggedOutage> lastOutage;
};

// Three times the 99th percentile of the round-trip time, rounded up to 10 ms,
// never below 50 ms; nullopt without a sample.
std::optional<int64_t> SuggestedTimeoutMs(const RttFigures &rtt);

// The library's clock, for "now" in statistics().
uint64_t MonotonicMicroseconds();

class FrameLog {
public:
    explicit FrameLog(size_t capacity = kFrameLogCapacity, size_t faultCapacity = kFaultLogCapacity);
    ~FrameLog();
    FrameLog(const FrameLog &) = delete;
    FrameLog &operator=(const FrameLog &) = delete;

    // One frame, as the library's observer hands it over.
    void record(FrameDir dir, std::span<const uint8_t> bytes, uint64_t timeUs, int32_t result);

    // Appends to out the frames recorded after seq `after`, oldest first, at
    // most `max`. Frames the ring no longer holds are skipped: the first one
    // copied then has a seq above after + 1.
    void copySince(uint64_t after, std::vector<FrameEntry> &out, size_t max = kFrameLogCapacity) const;
    // The seq of the latest frame, 0 before any.
    uint64_t lastSeq() const { return m_lastSeq.load(std::memory_order_acquire); }

    // Appends the kept faults recorded after seq `after`, oldest first, at most
    // `max` entries: each faulty reply preceded by the request it answers
    // (when that was seen), and the outages. Their seqs are those of the
    // frames; between them lie the ordinary frames, which are not here.
    void copyFaultsSince(uint64_t after, std::vector<FrameEntry> &out, size_t max = 2 * kFaultLogCapacity) const;
    // The seq of the latest entry of the fault ring, 0 before any.
    uint64_t lastFaultSeq() const { return m_lastFaultSeq.load(std::memory_order_acquire); }

    // A link was opened (the connection code calls this on every successful
    // open): a new connection with fresh statistics, unless a reopen was
    // announced, which counts as a reconnect of the same connection.
    void linkOpened();
    // The next open continues the current connection (a reconnection).
    void expectReopen();
    // The link was opened again by the automatic reconnection: a reconnect of
    // the current connection, or a new one when none was open before.
    void linkReopened();
    // The link was closed for good (not by a reconnection): the connection's
    // time stops there, its figures stay on show until the next open.
    void linkClosed(uint64_t nowUs = MonotonicMicroseconds());
    // A time without a link that has ended: counted, and kept in the ring as
    // an entry of its own between the frames before and after it.
    void noteOutage(const LoggedOutage &outage);

    // Since connect and over the minute before nowUs (the library's clock).
    LinkStatistics statistics(uint64_t nowUs = MonotonicMicroseconds()) const;

    // Feeds this log from ORNI415DLL's frame observer / stops it.
    void attachToLibrary();
    void detachFromLibrary();

private:
    struct Slot;
    void rotate(int64_t second) const;
    void beginSession();
    // Under m_mutex: a link is open, as a reconnect of the current connection or a new one.
    void opened(bool reopen);
    // Under m_mutex: one entry into the fault ring.
    void keepFault(const FrameEntry &e);

    mutable std::mutex m_mutex;
    std::vector<FrameEntry> m_ring;
    std::atomic<uint64_t> m_lastSeq{0};
    uint64_t m_lastTimeUs = 0;
    bool m_haveLast = false;
    FrameEntry m_pending; // the request awaiting its reply
    bool m_havePending = false;
    // Faults and their requests: a request and its reply take two places, so
    // twice the faults kept.
    std::vector<FrameEntry> m_faults;
    uint64_t m_faultsKept = 0; // entries ever put in; the next goes at m_faultsKept % size
    std::atomic<uint64_t> m_lastFaultSeq{0};

    uint64_t m_session = 0;
    uint64_t m_sessionStartUs = 0;
    uint64_t m_sessionEndUs = 0; // 0 while the link is open
    int64_t m_sessionStartWallUs = 0;
    bool m_reopenExpected = false;
    uint64_t m_reconnects = 0;
    uint64_t m_outages = 0;
    std::optional<LoggedOutage> m_lastOutage;

    LinkCounts m_sessionCounts;
    std::unique_ptr<RttHistogram> m_sessionRtt;
    int64_t m_sessionRttMax = -1;
    // The last minute: one slot per second, and their running sum.
    std::unique_ptr<Slot[]> m_slots;
    mutable int64_t m_rotatedSecond = -1;
    mutable LinkCounts m_minuteCounts;
    mutable std::unique_ptr<RttHistogram> m_minuteRtt;
};

// The process's log, attached to ORNI415DLL when first asked for; it lives
// as long as the process, since the library may report frames to the end.
FrameLog &ProcessFrameLog();
