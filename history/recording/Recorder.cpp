#include "Recorder.h"

#include <algorithm>

namespace {

constexpr char kErrorCaption[] = "Ошибка";

// Recording off or paused: the thread sleeps until woken, but looks round
// at least this often.
constexpr std::chrono::milliseconds kIdleStep{1000};

// A wall clock set back by up to this much is waited out (its seconds are on
// record already); set back further, it is followed as it is set.
constexpr int64_t kLargestStepBackWaited = 60;

} // namespace

RecorderReport ReportFor(RecorderFailure kind)
{
    auto box = [](const char *text) {
        return MessageBoxRequest{
            .text = text, .caption = kErrorCaption, .icon = MsgIcon::Error, .ownedByWindow = false, .topmost = true};
    };
    switch (kind) {
    case RecorderFailure::CreateFailed:
        return {kind,
                box("Критическая ошибка, невозможно создать временный файл базы данных. "
                    "Необходимо перезапустить программу."),
                true};
    case RecorderFailure::FilingFailed:
        return {kind,
                box("Критическая ошибка, невозможно сохранить временный файл базы данных. "
                    "Необходимо перезапустить программу."),
                true};
    case RecorderFailure::WriteFailed: break;
    }
    return {RecorderFailure::WriteFailed,
            box("Критическая ошибка, невозможно записать данные во временный файл базы данных. "
                "Записанные данные сохранены, запись базы данных остановлена. "
                "Проверьте свободное место на диске и возобновите запись."),
            false};
}

RecorderTrayLook TrayLookFor(RecorderStatus status, bool blinkPhaseOn)
{
    if (status == RecorderStatus::NotRunning)
        return {190, "Запись базы данных невозможна"};
    if (blinkPhaseOn && status == RecorderStatus::Paused)
        return {190, "Запись базы данных приостановлена"};
    if (blinkPhaseOn && status == RecorderStatus::Recording)
        return {188, "Запись базы данных включена"};
    return {189, "Запись базы данных отключена"};
}

int Recorder::ClampInterval(long long seconds)
{
    return int(std::clamp<long long>(seconds, 1, 86400));
}

Recorder::Recorder(RecorderOptions options)
    : m_opt(std::move(options)), m_clock(m_opt.clock ? *m_opt.clock : SystemRecorderClock()),
      m_fs(m_opt.fs ? *m_opt.fs : SystemRecordingFs()), m_writer(m_opt.folder, m_fs, m_opt.libraryVersion)
{
}

Recorder::~Recorder()
{
    shutdown();
    std::lock_guard lock(m_threadMutex);
    if (m_thread.joinable())
        m_thread.join();
}

bool Recorder::start()
{
    std::lock_guard lock(m_threadMutex);
    if (!m_threadDone.load())
        return true;
    if (m_thread.joinable())
        m_thread.join();
    m_exitRequested = false;
    m_started = false;
    m_threadDone = false;
    try {
        m_thread = std::thread(&Recorder::run, this);
    } catch (const std::exception &) {
        m_threadDone = true;
        return false;
    }
    return true;
}

bool Recorder::waitUntilActive(std::chrono::milliseconds timeout)
{
    return waitUntil(timeout, [this] { return m_started.load(); });
}

void Recorder::record()
{
    m_recordState.fetch_or(kRecordOn);
    m_wake.notify();
    publishStatus();
}

void Recorder::togglePause()
{
    m_recordState.fetch_xor(kRecordPaused);
    m_wake.notify();
    publishStatus();
}

bool Recorder::stop(std::chrono::milliseconds timeout)
{
    m_recordState.fetch_and(~kRecordOn);
    m_wake.notify();
    publishStatus();
    return waitUntil(timeout, [this] { return !m_recordFileOpen.load(); });
}

bool Recorder::shutdown(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    m_recordState.fetch_and(~kRecordOn);
    m_wake.notify();
    waitUntil(left(), [this] { return !(m_recorderActive.load() && m_recordFileOpen.load()); });
    m_exitRequested = true;
    m_wake.notify();
    const bool ended = waitUntil(left(), [this] { return m_threadDone.load(); });
    if (ended) {
        std::lock_guard lock(m_threadMutex);
        if (m_thread.joinable())
            m_thread.join();
    }
    publishStatus();
    return ended;
}

RecorderStatus Recorder::status() const
{
    if (!m_recorderActive.load())
        return RecorderStatus::NotRunning;
    const uint32_t s = m_recordState.load();
    if (!(s & kRecordOn))
        return RecorderStatus::Off;
    return (s & kRecordPaused) ? RecorderStatus::Paused : RecorderStatus::Recording;
}

void Recorder::publishStatus()
{
    std::lock_guard lock(m_statusMutex);
    const RecorderStatus now = status();
    if (now == m_lastStatus)
        return;
    m_lastStatus = now;
    if (m_opt.sink)
        m_opt.sink->recorderStatusChanged(now);
}

bool Recorder::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()> &done)
{
    return m_wake.waitFor(timeout, done);
}

_tagSTRUCT_PDB Recorder::loadSettings()
{
    if (m_opt.settings) {
        try {
            return m_opt.settings();
        } catch (...) {
            // Unreadable settings mean the defaults, as a missing block does.
        }
    }
    _tagSTRUCT_PDB pdb{};
    pdb.bAutoRecord = 0;
    pdb.nRecordInterval = 1;
    return pdb;
}

void Recorder::fail(RecorderFailure kind)
{
    if (m_opt.sink)
        m_opt.sink->recorderFailed(ReportFor(kind));
}

bool Recorder::holdWrites(int error)
{
    if (m_opt.writeRetrySeconds <= 0)
        return false;
    if (!m_held) {
        m_held = true;
        if (m_opt.sink)
            m_opt.sink->recorderWritesHeld(true, error);
    }
    return true;
}

void Recorder::waitRetry()
{
    m_clock.sleepSeconds(m_opt.writeRetrySeconds, m_wake,
                         [this] { return m_exitRequested.load() || !(m_recordState.load() & kRecordOn); });
}

bool Recorder::fileAway()
{
    const FilingResult r = m_writer.file();
    m_recordFileOpen = false;
    m_wake.notify();
    // A leftover too short to hold its date had nothing to file.
    return r == FilingResult::Filed || r == FilingResult::Discarded;
}

void Recorder::run()
{
    m_recorderActive = true;
    m_started = true;
    m_wake.notify();
    if (loadSettings().bAutoRecord == 1)
        m_recordState = kRecordOn;
    publishStatus();

    while (!m_exitRequested.load()) {
        if (!recordingLoopPass())
            break;
        publishStatus();
        // Recording off or paused: sleep until there is work or an exit.
        m_wake.waitFor(kIdleStep, [this] {
            const uint32_t s = m_recordState.load();
            const bool on = s & kRecordOn;
            return m_exitRequested.load() || (on && !(s & kRecordPaused)) || (!on && m_writer.isOpen());
        });
    }
    // Exit with the day file still open (a stop that timed out): file it
    // rather than leave it for the next start.
    if (m_writer.isOpen() && !fileAway())
        fail(RecorderFailure::FilingFailed);

    m_recordState = 0;
    m_recordFileOpen = false;
    m_recorderActive = false;
    publishStatus();
    m_threadDone = true;
    m_wake.notify();
}

bool Recorder::recordingLoopPass()
{
    if (!(m_recordState.load() & kRecordOn) || (m_recordState.load() & kRecordPaused))
        m_lastSecond.reset(); // what follows starts a schedule of its own
    if (!(m_recordState.load() & kRecordOn)) {
        if (m_writer.isOpen() && !fileAway()) {
            m_recordState = 0;
            fail(RecorderFailure::FilingFailed);
            return false;
        }
        m_recordFileOpen = false;
        return true;
    }

    const LocalDateTime now = m_clock.now();
    const DayDate today{now.day, now.month, now.year};

    if (!m_writer.isOpen()) {
        // Announce the file before making it, then look again: a stop that
        // raced with us either sees the flag and waits, or is seen here.
        m_recordFileOpen = true;
        if (!(m_recordState.load() & kRecordOn)) {
            m_recordFileOpen = false;
            m_wake.notify();
            return true;
        }
        switch (m_writer.open(today)) {
        case TempOpen::Failed:
            m_recordFileOpen = false;
            // A disk that filled up mid-run (it took records before) may free up again.
            if (m_wroteOnce && holdWrites(m_writer.lastError())) {
                m_wake.notify();
                waitRetry();
                return true;
            }
            fail(RecorderFailure::CreateFailed);
            return false;
        case TempOpen::Leftover:
            // Left by a crash: filed under its own date before anything new.
            if (!fileAway()) {
                fail(RecorderFailure::FilingFailed);
                return false;
            }
            return true;
        case TempOpen::Created: return true;
        }
        return true;
    }

    // Paused: the day file stays open and nothing is written; a date change
    // meanwhile is seen at the first record after resuming.
    if (m_recordState.load() & kRecordPaused)
        return true;

    if (!(today == m_writer.date())) {
        if (!fileAway()) {
            fail(RecorderFailure::FilingFailed);
            return false;
        }
        return true; // the next pass starts the new day's file at once
    }

    auto stopOrOff = [this] { return m_exitRequested.load() || !(m_recordState.load() & kRecordOn); };
    if (m_lastSecond) {
        const int64_t behind = *m_lastSecond - now.epochSecond;
        if (behind >= 0 && behind <= kLargestStepBackWaited) {
            // This second is on record already: wait until the clock is past it.
            m_repeated.fetch_add(1);
            m_clock.sleepUntil(*m_lastSecond + 1, m_wake, stopOrOff);
            return true;
        }
        // Due times that went by without a record stay missing.
        if (behind < 0 && now.epochSecond > m_dueSecond)
            m_missed.fetch_add(uint64_t((now.epochSecond - m_dueSecond + m_dueInterval - 1) / m_dueInterval));
    }

    DayRecord record;
    if (m_opt.sample) {
        try {
            m_opt.sample(record);
        } catch (...) {
            // A failing source must not stop the recording; the values it
            // did fill stand.
        }
    }
    record.hour = uint16_t(now.hour);
    record.minute = uint16_t(now.minute);
    record.second = uint16_t(now.second);
    if (!m_writer.append(record)) {
        if (holdWrites(m_writer.lastError())) {
            waitRetry();
            return true;
        }
        // The disk refused the record: keep and file what is there, and stop
        // rather than go on losing records unnoticed.
        m_recordState = 0;
        if (!fileAway()) {
            fail(RecorderFailure::FilingFailed);
            return false;
        }
        publishStatus();
        fail(RecorderFailure::WriteFailed);
        return true;
    }
    m_wroteOnce = true;
    if (m_held) {
        m_held = false;
        if (m_opt.sink)
            m_opt.sink->recorderWritesHeld(false, 0);
    }

    // The next record is due an interval after this one's second by the wall
    // clock, not an interval after the work of writing it: the records keep
    // to whole seconds instead of drifting across them.
    m_dueInterval = ClampInterval(loadSettings().nRecordInterval);
    m_lastSecond = now.epochSecond;
    m_dueSecond = now.epochSecond + m_dueInterval;
    m_clock.sleepUntil(m_dueSecond, m_wake, stopOrOff);
    return true;
}
