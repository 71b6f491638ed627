#include "FrameLog.h"

#include "ORNI415DLL.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kMinuteSeconds = 60;
// Buckets: exact below 128 µs, then 64 to each power of two.
constexpr unsigned kSubBits = 6;
constexpr uint64_t kExact = uint64_t(1) << (kSubBits + 1);
constexpr uint64_t kLargest = (uint64_t(1) << 36) - 1; // 19 hours; longer waits count as this

uint16_t get16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

int64_t wallMicroseconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The request came back in front of whatever else: its first bytes, as many as
// arrived (at least the address, function and register), equal what was sent.
// Only a serial line echoes: every TCP reply begins with the request's own
// transaction header, so there the likeness means nothing.
bool isEcho(std::span<const uint8_t> request, std::span<const uint8_t> reply)
{
    if (request.size() != 8)
        return false;
    const size_t n = std::min(request.size(), reply.size());
    return n >= 4 && std::memcmp(request.data(), reply.data(), n) == 0;
}

} // namespace

uint64_t MonotonicMicroseconds()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

FrameRequestInfo ParseRequestFrame(std::span<const uint8_t> r)
{
    FrameRequestInfo info;
    const uint8_t *p = nullptr;
    if (r.size() == 8)
        p = r.data();
    else if (r.size() == 12)
        p = r.data() + 6;
    if (!p)
        return info;
    info.valid = true;
    info.slave = p[0];
    info.function = p[1];
    info.first = get16(p + 2);
    info.word = get16(p + 4);
    return info;
}

FrameKind ClassifyReply(std::span<const uint8_t> request, std::span<const uint8_t> reply, int32_t result,
                        uint8_t *exceptionCode)
{
    if (result >= 0)
        return FrameKind::Answer;
    switch (result) {
    case ORNI_ERR_EXCEPTION: {
        const size_t at = request.size() == 12 ? 8 : 2;
        if (exceptionCode)
            *exceptionCode = reply.size() > at ? reply[at] : 0;
        return FrameKind::Exception;
    }
    case ORNI_ERR_TIMEOUT:
        if (reply.empty())
            return FrameKind::Timeout;
        return isEcho(request, reply) ? FrameKind::Echo : FrameKind::Short;
    case ORNI_ERR_CRC: return isEcho(request, reply) ? FrameKind::Echo : FrameKind::Crc;
    case ORNI_ERR_FOREIGN: return isEcho(request, reply) ? FrameKind::Echo : FrameKind::Foreign;
    case ORNI_ERR_ECHO: return FrameKind::WriteMismatch;
    case ORNI_ERR_TOO_LONG: return FrameKind::TooLong;
    case ORNI_ERR_OVERFLOW: return FrameKind::Overflow;
    default: return FrameKind::PortFault;
    }
}

size_t RttHistogram::bucketOf(uint64_t us)
{
    us = std::min(us, kLargest);
    if (us < kExact)
        return size_t(us);
    const unsigned top = unsigned(std::bit_width(us)) - 1; // 7 and up
    const unsigned shift = top - kSubBits;
    const uint64_t sub = (us >> shift) - (uint64_t(1) << kSubBits); // 0..63
    return size_t(kExact + (top - kSubBits - 1) * (uint64_t(1) << kSubBits) + sub);
}

uint64_t RttHistogram::bucketLow(size_t bucket)
{
    if (bucket < kExact)
        return bucket;
    const uint64_t rest = bucket - kExact;
    const unsigned top = unsigned(rest >> kSubBits) + kSubBits + 1;
    const uint64_t sub = rest & ((uint64_t(1) << kSubBits) - 1);
    return ((uint64_t(1) << kSubBits) + sub) << (top - kSubBits);
}

void RttHistogram::add(uint64_t us)
{
    ++m_buckets[bucketOf(us)];
    ++m_count;
}

void RttHistogram::addAll(const RttHistogram &o)
{
    if (o.m_count == 0)
        return;
    for (size_t i = 0; i < kBuckets; ++i)
        m_buckets[i] += o.m_buckets[i];
    m_count += o.m_count;
}

void RttHistogram::subtract(const RttHistogram &o)
{
    if (o.m_count == 0)
        return;
    for (size_t i = 0; i < kBuckets; ++i)
        m_buckets[i] -= o.m_buckets[i];
    m_count -= o.m_count;
}

void RttHistogram::clear()
{
    if (m_count == 0)
        return;
    m_buckets.fill(0);
    m_count = 0;
}

int64_t RttHistogram::quantileUs(double q) const
{
    if (m_count == 0)
        return -1;
    // The rank of the sample asked for, 1-based: the smallest with at least q of all at or below it.
    const auto rank = std::max<uint64_t>(1, uint64_t(std::ceil(q * double(m_count))));
    uint64_t seen = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
        seen += m_buckets[i];
        if (seen >= rank) {
            const uint64_t low = bucketLow(i);
            const uint64_t high = i + 1 < kBuckets ? bucketLow(i + 1) : low + 1;
            return int64_t(low + (high - low - 1) / 2);
        }
    }
    return int64_t(bucketLow(kBuckets - 1));
}

uint64_t LinkCounts::exceptionTotal() const
{
    uint64_t n = 0;
    for (uint64_t e : exceptions)
        n += e;
    return n;
}

void LinkCounts::count(FrameKind kind, uint8_t exceptionCode)
{
    switch (kind) {
    case FrameKind::Request: ++requests; break;
    case FrameKind::Answer: ++replies; break;
    case FrameKind::Exception: ++exceptions[exceptionCode]; break;
    case FrameKind::Timeout: ++timeouts; break;
    case FrameKind::Short: ++shortFrames; break;
    case FrameKind::Crc: ++crcErrors; break;
    case FrameKind::Echo: ++echoes; break;
    case FrameKind::Foreign: ++foreign; break;
    default: ++otherErrors; break;
    }
}

void LinkCounts::addAll(const LinkCounts &o)
{
    requests += o.requests;
    replies += o.replies;
    timeouts += o.timeouts;
    crcErrors += o.crcErrors;
    foreign += o.foreign;
    shortFrames += o.shortFrames;
    echoes += o.echoes;
    otherErrors += o.otherErrors;
    for (size_t i = 0; i < exceptions.size(); ++i)
        exceptions[i] += o.exceptions[i];
}

void LinkCounts::subtract(const LinkCounts &o)
{
    requests -= o.requests;
    replies -= o.replies;
    timeouts -= o.timeouts;
    crcErrors -= o.crcErrors;
    foreign -= o.foreign;
    shortFrames -= o.shortFrames;
    echoes -= o.echoes;
    otherErrors -= o.otherErrors;
    for (size_t i = 0; i < exceptions.size(); ++i)
        exceptions[i] -= o.exceptions[i];
}

std::optional<int64_t> SuggestedTimeoutMs(const RttFigures &rtt)
{
    if (rtt.p99Us < 0)
        return std::nullopt;
    const int64_t ms = (3 * rtt.p99Us + 999) / 1000;
    return std::max<int64_t>(50, (ms + 9) / 10 * 10);
}

struct FrameLog::Slot {
    int64_t second = -1; // -1: empty
    LinkCounts counts;
    RttHistogram rtt;
    int64_t rttMax = -1;
};

FrameLog::FrameLog(size_t capacity, size_t faultCapacity)
    : m_ring(std::max<size_t>(capacity, 1)), m_faults(2 * std::max<size_t>(faultCapacity, 1)),
      m_sessionRtt(std::make_unique<RttHistogram>()), m_slots(std::make_unique<Slot[]>(kMinuteSeconds)),
      m_minuteRtt(std::make_unique<RttHistogram>())
{
}

FrameLog::~FrameLog() = default;

void FrameLog::rotate(int64_t second) const
{
    if (second <= m_rotatedSecond)
        return;
    for (int64_t i = 0; i < kMinuteSeconds; ++i) {
        Slot &s = m_slots[size_t(i)];
        if (s.second >= 0 && s.second <= second - kMinuteSeconds) {
            m_minuteCounts.subtract(s.counts);
            m_minuteRtt->subtract(s.rtt);
            s.second = -1;
            s.counts = LinkCounts{};
            s.rtt.clear();
            s.rttMax = -1;
        }
    }
    m_rotatedSecond = second;
}

void FrameLog::record(FrameDir dir, std::span<const uint8_t> bytes, uint64_t timeUs, int32_t result)
{
    const int64_t wall = wallMicroseconds();
    std::lock_guard lock(m_mutex);
    const uint64_t seq = m_lastSeq.load(std::memory_order_relaxed) + 1;
    FrameEntry &e = m_ring[size_t(seq % m_ring.size())];
    e.seq = seq;
    e.session = m_session;
    e.timeUs = timeUs;
    e.wallUs = wall;
    e.gapUs = m_haveLast ? int64_t(timeUs) - int64_t(m_lastTimeUs) : -1;
    e.result = result;
    e.length = uint32_t(bytes.size());
    e.dir = dir;
    e.exceptionCode = 0;
    e.rttUs = -1;
    std::copy_n(bytes.begin(), std::min(bytes.size(), kFrameBytesKept), e.bytes.begin());
    if (dir == FrameDir::Request) {
        e.kind = FrameKind::Request;
        e.request = ParseRequestFrame(bytes);
        e.tcp = bytes.size() == 12;
        m_pending = e;
        m_havePending = true;
    } else {
        const std::span<const uint8_t> request = m_havePending ? m_pending.kept() : std::span<const uint8_t>{};
        e.kind = ClassifyReply(request, bytes, result, &e.exceptionCode);
        e.request = m_havePending ? m_pending.request : FrameRequestInfo{};
        e.tcp = m_havePending && m_pending.tcp;
        if (m_havePending && timeUs >= m_pending.timeUs)
            e.rttUs = int64_t(timeUs - m_pending.timeUs);
        if (e.isFault()) {
            if (m_havePending)
                keepFault(m_pending);
            keepFault(e);
        }
        m_havePending = false;
    }
    m_haveLast = true;
    m_lastTimeUs = timeUs;

    const bool timed = e.rttUs >= 0 && (e.kind == FrameKind::Answer || e.kind == FrameKind::Exception);
    m_sessionCounts.count(e.kind, e.exceptionCode);
    if (timed) {
        m_sessionRtt->add(uint64_t(e.rttUs));
        m_sessionRttMax = std::max(m_sessionRttMax, e.rttUs);
    }
    const int64_t second = int64_t(timeUs / 1000000);
    rotate(second);
    // A frame stamped before the minute now counted (it cannot happen on one
    // clock, but a caller's clock may lie) is left out of the minute.
    if (second > m_rotatedSecond - kMinuteSeconds) {
        Slot &s = m_slots[size_t(second % kMinuteSeconds)];
        if (s.second != second) {
            m_minuteCounts.subtract(s.counts);
            m_minuteRtt->subtract(s.rtt);
            s.second = second;
            s.counts = LinkCounts{};
            s.rtt.clear();
            s.rttMax = -1;
        }
        s.counts.count(e.kind, e.exceptionCode);
        m_minuteCounts.count(e.kind, e.exceptionCode);
        if (timed) {
            s.rtt.add(uint64_t(e.rttUs));
            m_minuteRtt->add(uint64_t(e.rttUs));
            s.rttMax = std::max(s.rttMax, e.rttUs);
        }
    }
    m_lastSeq.store(seq, std::memory_order_release);
}

void FrameLog::keepFault(const FrameEntry &e)
{
    m_faults[size_t(m_faultsKept % m_faults.size())] = e;
    ++m_faultsKept;
    m_lastFaultSeq.store(e.seq, std::memory_order_release);
}

void FrameLog::copyFaultsSince(uint64_t after, std::vector<FrameEntry> &out, size_t max) const
{
    // At most twice the faults kept, a short copy under the lock.
    std::lock_guard lock(m_mutex);
    const uint64_t size = m_faults.size();
    const uint64_t first = m_faultsKept > size ? m_faultsKept - size : 0;
    // Seqs rise along the ring: the first entry after `after` by halving.
    uint64_t lo = first, hi = m_faultsKept;
    while (lo < hi) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (m_faults[size_t(mid % size)].seq <= after)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (uint64_t i = lo; i < m_faultsKept && max > 0; ++i, --max)
        out.push_back(m_faults[size_t(i % size)]);
}

void FrameLog::copySince(uint64_t after, std::vector<FrameEntry> &out, size_t max) const
{
    // In small steps, so that the transacting threads never wait long for the lock.
    constexpr size_t kStep = 256;
    while (max > 0) {
        std::lock_guard lock(m_mutex);
        const uint64_t last = m_lastSeq.load(std::memory_order_relaxed);
        const uint64_t oldest = last >= m_ring.size() ? last - m_ring.size() + 1 : 1;
        uint64_t from = std::max(after + 1, oldest);
        if (from > last)
            return;
        const uint64_t to = std::min<uint64_t>(last, from + std::min(max, kStep) - 1);
        for (uint64_t s = from; s <= to; ++s)
            out.push_back(m_ring[size_t(s % m_ring.size())]);
        max -= size_t(to - from + 1);
        after = to;
    }
}

void FrameLog::beginSession()
{
    ++m_session;
    m_sessionStartUs = MonotonicMicroseconds();
    m_sessionEndUs = 0;
    m_sessionStartWallUs = wallMicroseconds();
    m_sessionCounts = LinkCounts{};
    m_sessionRtt->clear();
    m_sessionRttMax = -1;
    m_reconnects = 0;
    m_outages = 0;
    m_lastOutage.reset();
}

void FrameLog::linkOpened()
{
    std::lock_guard lock(m_mutex);
    opened(m_reopenExpected);
}

void FrameLog::expectReopen()
{
    std::lock_guard lock(m_mutex);
    m_reopenExpected = true;
}

void FrameLog::linkReopened()
{
    std::lock_guard lock(m_mutex);
    opened(true);
}

void FrameLog::opened(bool reopen)
{
    if (reopen && m_session != 0) {
        ++m_reconnects;
        m_sessionEndUs = 0;
    } else
        beginSession();
    m_reopenExpected = false;
}

void FrameLog::linkClosed(uint64_t nowUs)
{
    std::lock_guard lock(m_mutex);
    if (m_session != 0 && m_sessionEndUs == 0)
        m_sessionEndUs = std::max(nowUs, m_sessionStartUs + 1);
}

void FrameLog::noteOutage(const LoggedOutage &outage)
{
    const int64_t wall = wallMicroseconds();
    const uint64_t now = MonotonicMicroseconds();
    std::lock_guard lock(m_mutex);
    ++m_outages;
    m_lastOutage = outage;
    // Not a frame: the counts, the gaps between frames and the request
    // awaiting its reply stay as they are.
    const uint64_t seq = m_lastSeq.load(std::memory_order_relaxed) + 1;
    FrameEntry &e = m_ring[size_t(seq % m_ring.size())];
    e = FrameEntry{};
    e.seq = seq;
    e.session = m_session;
    e.timeUs = now;
    e.wallUs = wall;
    e.dir = FrameDir::Reply;
    e.kind = FrameKind::Outage;
    e.outageStartWallUs = outage.startWallUs;
    e.outageLengthUs = outage.lengthUs;
    keepFault(e);
    m_lastSeq.store(seq, std::memory_order_release);
}

LinkStatistics FrameLog::statistics(uint64_t nowUs) const
{
    LinkStatistics st;
    RttHistogram session, minute;
    int64_t sessionMax, minuteMax = -1;
    {
        std::lock_guard lock(m_mutex);
        const int64_t second = int64_t(nowUs / 1000000);
        rotate(second);
        st.session = m_session;
        st.sessionStartWallUs = m_sessionStartWallUs;
        const uint64_t spanEnd = m_sessionEndUs != 0 ? m_sessionEndUs : nowUs;
        st.sessionSpanUs = m_session != 0 && spanEnd > m_sessionStartUs ? spanEnd - m_sessionStartUs : 0;
        st.sinceConnect.counts = m_sessionCounts;
        st.lastMinute.counts = m_minuteCounts;
        st.reconnects = m_reconnects;
        st.outages = m_outages;
        st.lastOutage = m_lastOutage;
        session = *m_sessionRtt;
        minute = *m_minuteRtt;
        sessionMax = m_sessionRttMax;
        for (int64_t i = 0; i < kMinuteSeconds; ++i)
            if (m_slots[size_t(i)].second > second - kMinuteSeconds)
                minuteMax = std::max(minuteMax, m_slots[size_t(i)].rttMax);
    }
    auto figures = [](const RttHistogram &h, int64_t max) {
        RttFigures f;
        f.samples = h.count();
        if (f.samples == 0)
            return f;
        // A bucket's middle may lie above the largest sample in it.
        f.medianUs = std::min(h.quantileUs(0.5), max);
        f.p99Us = std::min(h.quantileUs(0.99), max);
        f.maxUs = max;
        return f;
    };
    st.sinceConnect.rtt = figures(session, sessionMax);
    st.lastMinute.rtt = figures(minute, minuteMax);
    return st;
}

namespace {

void observeFrame(void *user, int32_t direction, const uint8_t *bytes, uint32_t length, uint64_t timeUs, int32_t result)
{
    static_cast<FrameLog *>(user)->record(direction == ORNI_FRAME_REQUEST ? FrameDir::Request : FrameDir::Reply,
                                          std::span<const uint8_t>(bytes, length), timeUs, result);
}

} // namespace

void FrameLog::attachToLibrary()
{
    DLL_SetFrameObserver(&observeFrame, this);
}

void FrameLog::detachFromLibrary()
{
    DLL_SetFrameObserver(nullptr, nullptr);
}

FrameLog &ProcessFrameLog()
{
    static FrameLog *log = [] {
        auto *l = new FrameLog;
        l->attachToLibrary();
        return l;
    }();
    return *log;
}
