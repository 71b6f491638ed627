#include "TripCapture.h"

#include "TripFiles.h"
#include "TripReport.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>

namespace {

int64_t WallNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// How often the capture thread looks at the queue when no event wakes it.
constexpr auto kDrainPeriod = std::chrono::milliseconds(100);
// A capture whose passes stopped coming (the link closed) ends this long after its time.
constexpr int64_t kLateEndMs = 1000;

} // namespace

int ClampTripRingSeconds(int seconds)
{
    return std::clamp(seconds, kTripRingSecondsMin, kTripRingSecondsMax);
}

TripCapture::TripCapture(TripCaptureOptions options)
    : m_options(std::move(options)), m_ringSeconds(ClampTripRingSeconds(m_options.ringSeconds)),
      m_anyAlarm(m_options.anyAlarm)
{
}

TripCapture::~TripCapture()
{
    stop();
}

bool TripCapture::start()
{
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        return true;
    m_stop = false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

void TripCapture::stop()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_thread.joinable())
            return;
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void TripCapture::onReading(const LiveReadingPtr &reading)
{
    std::lock_guard lock(m_mutex);
    if (m_queue.size() >= m_options.maxQueued) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    m_queue.push_back(reading);
}

void TripCapture::onEvent(const RelayEvent &event)
{
    const bool trigger = event.kind == EventKind::Trip || event.kind == EventKind::Alarm;
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(m_queue.size(), event);
        if (trigger)
            m_eventWaiting = true;
    }
    if (trigger)
        m_cv.notify_all();
}

void TripCapture::run()
{
    std::vector<LiveReadingPtr> batch;
    std::vector<QueuedEvent> events;
    for (;;) {
        bool stopping;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, kDrainPeriod, [&] { return m_stop || m_eventWaiting; });
            batch.swap(m_queue);
            events.swap(m_events);
            m_eventWaiting = false;
            stopping = m_stop;
        }
        // In the order they came: each event after the readings queued before it.
        size_t next = 0;
        for (const QueuedEvent &e : events) {
            for (; next < e.first && next < batch.size(); ++next)
                take(*batch[next]);
            trigger(e.second);
        }
        for (; next < batch.size(); ++next)
            take(*batch[next]);
        batch.clear();
        events.clear();
        if (m_capture && (stopping || WallNowMs() > m_endMs + kLateEndMs))
            finish();
        if (stopping)
            break;
    }
}

void TripCapture::take(const LiveReading &r)
{
    m_passes.fetch_add(1, std::memory_order_relaxed);
    if (r.address > 0)
        m_address = r.address;
    if (r.firmware > 0)
        m_firmware = r.firmware;
    TripSample s = TripSampleFromReading(r);
    if (!m_ring.empty() && s.wallMs < m_ring.back().wallMs)
        m_ring.clear(); // the clock was set back: what came before no longer lines up
    m_ring.push_back(s);
    // Keep the last sample at or before the ring's start, so the ring covers
    // the whole of its seconds.
    const int seconds = m_ringSeconds.load(std::memory_order_relaxed);
    const int64_t from = s.wallMs - int64_t(seconds) * 1000;
    while (m_ring.size() > 1 && m_ring[1].wallMs <= from)
        m_ring.pop_front();
    const size_t cap = std::min(size_t(seconds) * kTripRingMaxRate, kTripRingMaxSamples);
    while (m_ring.size() > cap)
        m_ring.pop_front();

    if (m_capture) {
        m_capture->samples.push_back(s);
        if (r.firmware > 0)
            m_capture->firmware = r.firmware;
        if (s.wallMs >= m_endMs)
            finish();
    }
}

void TripCapture::trigger(const RelayEvent &e)
{
    const bool isTrip = e.kind == EventKind::Trip;
    if (!isTrip && !(e.kind == EventKind::Alarm && m_anyAlarm.load()))
        return;
    const int64_t after = int64_t(std::max(1, m_options.afterSeconds)) * 1000;
    if (m_capture) {
        // Another trip within the capture: it goes on, within a bound.
        const int64_t limit = m_capture->triggerMs + after + int64_t(kMaxCaptureExtensionSeconds) * 1000;
        m_endMs = std::min(std::max(m_endMs, e.timeMs + after), limit);
        if (isTrip)
            m_capture->laterTripsMs.push_back(e.timeMs);
        return;
    }
    TripRecord rec;
    rec.address = e.address > 0 ? e.address : m_address;
    rec.firmware = m_firmware;
    rec.triggerMs = e.timeMs;
    rec.utcOffsetMinutes = UtcOffsetMinutesAt(e.timeMs);
    rec.alarmBit = e.n;
    rec.alarmCode = e.code;
    rec.alarmName = e.name;
    rec.alarmValue = e.value;
    rec.samples.assign(m_ring.begin(), m_ring.end());
    m_capture = std::move(rec);
    m_endMs = e.timeMs + after;
    m_capturing = true;
}

std::string TripCapture::newestBackup() const
{
    if (m_options.backupFolder.empty() || !m_capture)
        return {};
    const std::string tail = "_addr" + std::to_string(m_capture->address) + ".orni41507";
    std::string newest;
    DIR *dir = ::opendir(m_options.backupFolder.c_str());
    if (!dir)
        return {};
    // The stream is this call's own, which is all readdir needs to be safe on any thread.
    while (const dirent *e = ::readdir(dir)) { // NOLINT(concurrency-mt-unsafe)
        const std::string name = e->d_name;
        if (name.rfind("backup_", 0) == 0 && name.size() > tail.size() &&
            name.compare(name.size() - tail.size(), tail.size(), tail) == 0 && name > newest)
            newest = name;
    }
    ::closedir(dir);
    return newest.empty() ? std::string() : m_options.backupFolder + "/" + newest;
}

void TripCapture::finish()
{
    TripRecord rec = std::move(*m_capture);
    m_capture.reset();
    m_capturing = false;
    rec.settingsFile = newestBackup();

    TripCaptureReport report;
    report.samples = rec.samples.size();
    report.triggerMs = rec.triggerMs;
    TripFileSet set;
    set.baseName = TripBaseName(rec.triggerMs, rec.address);
    {
        ComtradeFiles files = BuildComtrade(rec, m_options.format);
        set.files.emplace_back(".dat", std::move(files.dat));
        set.files.emplace_back(".hdr", TripHeaderText(rec));
        set.files.emplace_back(".html", TripReportHtml(rec));
        set.files.emplace_back(".cfg", std::move(files.cfg));
    }
    const TripWriteResult w = WriteTripFileSet(m_options.folder, set);
    report.ok = w.ok;
    report.cfgPath = w.cfgPath;
    report.message = w.message;
    report.error = w.error;
    (w.ok ? m_written : m_failed).fetch_add(1);
    if (m_options.onDone)
        m_options.onDone(report);
}
