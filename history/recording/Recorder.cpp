#include "Recorder.h"

#include <algorithm>

namespace {

constexpr char kErrorCaption[] = "Ошибка";

// Recording off or paused: the thread sleeps until woken, but looks round
// at least this often.
constexpr std::chrono::milliseconds kIdleStep{1000};

} // namespace

RecorderReport ReportFor(RecorderFailure kind)
{
    switch (kind) {
    case RecorderFailure::CreateFailed:
        return {kind,
                "Критическая ошибка, невозможно создать временный файл базы данных. "
                "Необходимо перезапустить программу.",
                kErrorCaption, true};
    case RecorderFailure::FilingFailed:
        return {kind,
                "Критическая ошибка, невозможно сохранить временный файл базы данных. "
                "Необходимо перезапустить программу.",
                kErrorCaption, true};
    case RecorderFailure::WriteFailed:
        break;
    }
    return {RecorderFailure::WriteFailed,
            "Критическая ошибка, невозможно записать данные во временный файл базы данных. "
            "Записанные данные сохранены, запись базы данных остановлена. "
            "Проверьте свободное место на диске и возобновите запись.",
            kErrorCaption, false};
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
    : opt_(std::move(options)),
      clock_(opt_.clock ? *opt_.clock : SystemRecorderClock()),
      fs_(opt_.fs ? *opt_.fs : SystemRecordingFs()),
      writer_(opt_.folder, fs_, opt_.libraryVersion)
{
}

Recorder::~Recorder()
{
    shutdown();
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable())
        thread_.join();
}

bool Recorder::start()
{
    std::lock_guard lock(threadMutex_);
    if (!threadDone_.load())
        return true;
    if (thread_.joinable())
        thread_.join();
    exitRequested_ = false;
    started_ = false;
    threadDone_ = false;
    try {
        thread_ = std::thread(&Recorder::run, this);
    } catch (const std::exception &) {
        threadDone_ = true;
        return false;
    }
    return true;
}

bool Recorder::waitUntilActive(std::chrono::milliseconds timeout)
{
    return waitUntil(timeout, [this] { return started_.load(); });
}

void Recorder::record()
{
    recordState_.fetch_or(kRecordOn);
    wake_.notify();
    publishStatus();
}

void Recorder::togglePause()
{
    recordState_.fetch_xor(kRecordPaused);
    wake_.notify();
    publishStatus();
}

bool Recorder::stop(std::chrono::milliseconds timeout)
{
    recordState_.fetch_and(~kRecordOn);
    wake_.notify();
    publishStatus();
    return waitUntil(timeout, [this] { return !recordFileOpen_.load(); });
}

bool Recorder::shutdown(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    recordState_.fetch_and(~kRecordOn);
    wake_.notify();
    waitUntil(left(), [this] { return !(recorderActive_.load() && recordFileOpen_.load()); });
    exitRequested_ = true;
    wake_.notify();
    const bool ended = waitUntil(left(), [this] { return threadDone_.load(); });
    if (ended) {
        std::lock_guard lock(threadMutex_);
        if (thread_.joinable())
            thread_.join();
    }
    publishStatus();
    return ended;
}

RecorderStatus Recorder::status() const
{
    if (!recorderActive_.load())
        return RecorderStatus::NotRunning;
    const uint32_t s = recordState_.load();
    if (!(s & kRecordOn))
        return RecorderStatus::Off;
    return (s & kRecordPaused) ? RecorderStatus::Paused : RecorderStatus::Recording;
}

void Recorder::publishStatus()
{
    std::lock_guard lock(statusMutex_);
    const RecorderStatus now = status();
    if (now == lastStatus_)
        return;
    lastStatus_ = now;
    if (opt_.sink)
        opt_.sink->recorderStatusChanged(now);
}

bool Recorder::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()> &done)
{
    return wake_.waitFor(timeout, done);
}

_tagSTRUCT_PDB Recorder::loadSettings()
{
    if (opt_.settings) {
        try {
            return opt_.settings();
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
    if (opt_.sink)
        opt_.sink->recorderFailed(ReportFor(kind));
}

bool Recorder::holdWrites(int error)
{
    if (opt_.writeRetrySeconds <= 0)
        return false;
    if (!held_) {
        held_ = true;
        if (opt_.sink)
            opt_.sink->recorderWritesHeld(true, error);
    }
    return true;
}

void Recorder::waitRetry()
{
    clock_.sleepSeconds(opt_.writeRetrySeconds, wake_, [this] {
        return exitRequested_.load() || !(recordState_.load() & kRecordOn);
    });
}

bool Recorder::fileAway()
{
    const FilingResult r = writer_.file();
    recordFileOpen_ = false;
    wake_.notify();
    // A leftover too short to hold its date had nothing to file.
    return r == FilingResult::Filed || r == FilingResult::Discarded;
}

void Recorder::run()
{
    recorderActive_ = true;
    started_ = true;
    wake_.notify();
    if (loadSettings().bAutoRecord == 1)
        recordState_ = kRecordOn;
    publishStatus();

    while (!exitRequested_.load()) {
        if (!recordingLoopPass())
            break;
        publishStatus();
        // Recording off or paused: sleep until there is work or an exit.
        wake_.waitFor(kIdleStep, [this] {
            const uint32_t s = recordState_.load();
            const bool on = s & kRecordOn;
            return exitRequested_.load() || (on && !(s & kRecordPaused)) || (!on && writer_.isOpen());
        });
    }
    // Exit with the day file still open (a stop that timed out): file it
    // rather than leave it for the next start.
    if (writer_.isOpen() && !fileAway())
        fail(RecorderFailure::FilingFailed);

    recordState_ = 0;
    recordFileOpen_ = false;
    recorderActive_ = false;
    publishStatus();
    threadDone_ = true;
    wake_.notify();
}

bool Recorder::recordingLoopPass()
{
    if (!(recordState_.load() & kRecordOn)) {
        if (writer_.isOpen() && !fileAway()) {
            recordState_ = 0;
            fail(RecorderFailure::FilingFailed);
            return false;
        }
        recordFileOpen_ = false;
        return true;
    }

    const LocalDateTime now = clock_.now();
    const DayDate today{now.day, now.month, now.year};

    if (!writer_.isOpen()) {
        // Announce the file before making it, then look again: a stop that
        // raced with us either sees the flag and waits, or is seen here.
        recordFileOpen_ = true;
        if (!(recordState_.load() & kRecordOn)) {
            recordFileOpen_ = false;
            wake_.notify();
            return true;
        }
        switch (writer_.open(today)) {
        case TempOpen::Failed:
            recordFileOpen_ = false;
            // A disk that filled up mid-run (it took records before) may free up again.
            if (wroteOnce_ && holdWrites(writer_.lastError())) {
                wake_.notify();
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
        case TempOpen::Created:
            return true;
        }
        return true;
    }

    // Paused: the day file stays open and nothing is written; a date change
    // meanwhile is seen at the first record after resuming.
    if (recordState_.load() & kRecordPaused)
        return true;

    if (!(today == writer_.date())) {
        if (!fileAway()) {
            fail(RecorderFailure::FilingFailed);
            return false;
        }
        return true;  // the next pass starts the new day's file at once
    }

    DayRecord record;
    if (opt_.sample) {
        try {
            opt_.sample(record);
        } catch (...) {
            // A failing source must not stop the recording; the values it
            // did fill stand.
        }
    }
    record.hour = uint16_t(now.hour);
    record.minute = uint16_t(now.minute);
    record.second = uint16_t(now.second);
    if (!writer_.append(record)) {
        if (holdWrites(writer_.lastError())) {
            waitRetry();
            return true;
        }
        // The disk refused the record: keep and file what is there, and stop
        // rather than go on losing records unnoticed.
        recordState_ = 0;
        if (!fileAway()) {
            fail(RecorderFailure::FilingFailed);
            return false;
        }
        publishStatus();
        fail(RecorderFailure::WriteFailed);
        return true;
    }
    wroteOnce_ = true;
    if (held_) {
        held_ = false;
        if (opt_.sink)
            opt_.sink->recorderWritesHeld(false, 0);
    }

    const int interval = ClampInterval(loadSettings().nRecordInterval);
    clock_.sleepSeconds(interval, wake_, [this] {
        return exitRequested_.load() || !(recordState_.load() & kRecordOn);
    });
    return true;
}
