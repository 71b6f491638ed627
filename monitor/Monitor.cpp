#include "Monitor.h"

#include "BlockDecoder.h"
#include "Connection.h"
#include "Format.h"
#include "FrameLog.h"
#include "MeasureTexts.h"
#include "ORNI415DLL.h"
#include "PollSchedule.h"

#include <algorithm>

namespace {

constexpr int kAskConnectBit = 0x10;
constexpr uint32_t kLinkLostBit = 1u << 16;
constexpr int kLinkLostAlarm = 16;
constexpr int kBufferSize = 50;
static_assert(2 * kLongestPollBlock <= kBufferSize);

const char kBaseTitle[] = "Панель Управления ОРНИ-415-07";
// The status while a lost link is tried again; the lines under it say more.
const char kLinkDownStatus[] = "Нет связи";
const char kMakerAddress[] = "www.tarvel.ru";

uint32_t tickMs()
{
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string clockText(int seconds)
{
    auto two = [](int v) { return std::string(1, char('0' + v / 10)) + char('0' + v % 10); };
    return two(seconds / 3600) + " : " + two(seconds / 60 % 60) + " : " + two(seconds % 60);
}

MessageBoxRequest errorBox(const std::string &text, const std::string &caption = "Ошибка",
                           MsgIcon icon = MsgIcon::Error)
{
    MessageBoxRequest m;
    m.text = text;
    m.caption = caption;
    m.icon = icon;
    return m;
}

} // namespace

float LinkSpeedFigure(uint32_t elapsedMs, uint32_t registers)
{
    if (registers == 0)
        return 0.0f;
    return 1000.0f / (float(elapsedMs) / float(registers));
}

std::string MainWindowTitle(bool connected, int firmwareVersion, float linkSpeed)
{
    if (!connected)
        return kBaseTitle;
    return std::string(kBaseTitle) + "  -  Прошивка[" + FormatInt(firmwareVersion) + "]  -  Скорость[" +
           FormatFixed(linkSpeed, 2) + "]пар./сек  -  " + kMakerAddress;
}

Monitor::Monitor(MonitorState &state, DisplaySink &sink, const _tagSTRUCT_SETTINGS &settings, DeviceIo &io,
                 DeviceLink &link, MonitorTiming timing)
    : m_state(state), m_tap(sink), m_sink(m_tap), m_settings(settings), m_io(io), m_link(link),
      m_timing(std::move(timing))
{
}

Monitor::~Monitor()
{
    stopPolling();
    waitPollingStopped(m_timing.stopWait);
    std::lock_guard lock(m_runsMutex);
    for (auto &run : m_runs)
        if (run->thread.joinable())
            run->thread.join();
}

bool Monitor::isCurrent(uint32_t generation) const
{
    return m_state.runGeneration.load() == generation;
}

void Monitor::retireWorkers()
{
    {
        std::lock_guard lock(m_flagMutex);
        m_state.runGeneration.fetch_add(1);
        m_state.pollingActive.store(0);
    }
    m_passSleepEnd.notify_all();
    // Then waits for a decoding in progress, so that nothing of a retired run
    // reaches the display after this returns (the disconnect resets it next).
    // The stop is seen first, so a decoding that reads alarm values ends after
    // the read under way instead of reading all of them.
    std::lock_guard decoding(m_decodeMutex);
}

void Monitor::stopPolling()
{
    retireWorkers();
}

void Monitor::reapFinished()
{
    std::lock_guard lock(m_runsMutex);
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if ((*it)->finished.load()) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }
}

bool Monitor::waitPollingStopped(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        uint64_t ended = 0;
        {
            std::lock_guard lock(m_flagMutex);
            ended = m_workersEnded;
        }
        reapFinished();
        {
            std::lock_guard lock(m_runsMutex);
            if (m_runs.empty())
                return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        m_sink.serviceWhileWaiting();
        // Woken by a worker's end; otherwise every few ms, to answer what a
        // worker asks of this thread (a box) meanwhile.
        std::unique_lock lock(m_flagMutex);
        m_workerChange.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(2)),
                                  [&] { return m_workersEnded != ended; });
    }
}

void Monitor::connectCommand()
{
    connect(false);
}

void Monitor::connectPersistently()
{
    connect(true);
}

void Monitor::abandonConnecting()
{
    m_connectAbandoned.store(true);
}

void Monitor::connect(bool persistent)
{
    std::unique_lock lock(m_commandMutex);
    if (persistent && m_state.connected.load())
        return;
    if (m_connectAbandoned.load() && !m_state.connected.load())
        return;
    m_state.snapshot.clear();
    if (m_state.connected.load()) {
        disconnect();
        commonEnd();
        return;
    }
    const _tagSTRUCT_SETTINGS s = m_settings;
    {
        std::lock_guard copy(m_linkSettingsMutex);
        m_linkSettings = s;
    }
    if (s.bPassword && (s.nAskPassword & kAskConnectBit) && !m_sink.askPassword(kAskConnectBit))
        return;
    m_sink.setText(ctl::kStatusText, kConnectingStatusText);
    m_state.connectionSeconds.store(0);
    ApplyMonitorSettings(m_state, s);
    m_reconnecting.store(m_autoReconnect.load());
    persistent = persistent && m_reconnecting.load();
    m_outageRequest.store(-1);
    m_link.setIOTimeout(uint32_t(s.nIOTimeout));
    m_linkTcp.store(UsesTcp(s));
    {
        std::lock_guard link(m_linkMutex);
        m_reopenPort = UsesTcp(s) || !m_reconnecting.load() ? PortName(s) : ReopenPortName(PortName(s));
    }
    bool lostAtStart = false;
    OpenLinkStep failedStep = OpenLinkStep::None;
    if (OpenDeviceLink(m_link, s, &failedStep) != 0) {
        const MessageBoxRequest box = ExplainedOpenLinkFailure(m_link, failedStep, s);
        if (!persistent) {
            m_sink.messageBox(box);
            disconnect();
            commonEnd();
            return;
        }
        m_sink.linkEvent(box.text);
        closeLink();
        lostAtStart = true;
        publishLink(EventKind::IdentifyFailed, box.text);
    } else if (!IdentifyDevice(m_io, s, m_state, m_timing.identifyPause,
                               [this] { return m_connectAbandoned.load(); })) {
        if (m_connectAbandoned.load()) {
            // Nobody waits for the relay any more: no message, no connection.
            disconnect();
            commonEnd();
            return;
        }
        if (!persistent) {
            m_sink.messageBox(errorBox(kIdentifyFailedText));
            disconnect();
            commonEnd();
            return;
        }
        m_sink.linkEvent(kIdentifyFailedText);
        closeLink();
        lostAtStart = true;
        publishLink(EventKind::IdentifyFailed, kIdentifyFailedText);
    }
    noteLinkAnswered();
    m_state.lastGoodReadMs.store(lostAtStart ? 0 : SteadyMilliseconds());
    for (auto &t : m_state.blockReadAt)
        t.store(0);
    m_state.connected.store(1);
    m_lossTold.store(false);
    if (!lostAtStart)
        publishLink(EventKind::Connected);
    m_sink.setText(ctl::kButtonConnect, "Отключиться");
    m_sink.setText(ctl::kStatusText, "Подключен");

    if (m_state.pollingActive.load()) {
        retireWorkers();
        std::this_thread::sleep_for(m_timing.stalePollerPause);
    }
    reapFinished();
    // The window is set up before the worker starts: its first pass, which
    // alone reads the slower blocks for a while, must not be wiped after it.
    m_sink.resetChart(ctl::kHeatingChart);
    m_sink.setChartRunning(ctl::kHeatingChart, true);
    m_sink.setVisible(ctl::kButtonReset, true);
    m_sink.setEnabled(ctl::kButtonSettings, false);
    m_sink.setEnabled(ctl::kButtonJournal, true);
    displayReset();
    if (!startWorker(lostAtStart) && !startWorker(lostAtStart)) {
        m_sink.messageBox(errorBox(kFatalText, "Ошибка", MsgIcon::Warning));
        m_state.connected.store(0);
        m_sink.closeMainWindow();
        return;
    }
    commonEnd();
}

bool Monitor::startWorker(bool startLost)
{
    uint32_t generation;
    {
        std::lock_guard lock(m_flagMutex);
        generation = m_state.runGeneration.fetch_add(1) + 1;
    }
    Run *run = nullptr;
    try {
        auto owned = std::make_unique<Run>();
        run = owned.get();
        owned->thread = std::thread(&Monitor::workerEntry, this, generation, run, startLost);
        std::lock_guard lock(m_runsMutex);
        m_runs.push_back(std::move(owned));
    } catch (const std::system_error &) {
        return false;
    }
    std::unique_lock lock(m_flagMutex);
    m_workerChange.wait_for(lock, m_timing.workerStartWait,
                            [&] { return run->started.load() || run->finished.load(); });
    // A worker that polled its few passes and ended before this looked has started all the same.
    return run->started.load();
}

void Monitor::workerEntry(uint32_t generation, Run *run, bool startLost)
{
    bool started = false;
    {
        std::lock_guard lock(m_flagMutex);
        if (isCurrent(generation)) {
            m_state.pollingActive.store(1);
            started = true;
            run->started.store(true);
        }
    }
    m_workerChange.notify_all();
    if (started) {
        // One worker per connection: after a loss it is this same thread that
        // brings the link back and polls on, so no second loop can start.
        OutageCause cause = OutageCause::NotOpened;
        bool lost = startLost;
        for (;;) {
            if (lost && !outage(generation, cause))
                break;
            if (pollLoop(generation, cause) != PollEnd::LinkLost)
                break;
            lost = true;
        }
    }
    {
        // A worker that outlived its connection must not stop the next one.
        std::lock_guard lock(m_flagMutex);
        if (isCurrent(generation))
            m_state.pollingActive.store(0);
        run->finished.store(true);
        ++m_workersEnded;
    }
    m_workerChange.notify_all();
}

bool Monitor::running(uint32_t generation) const
{
    return m_state.pollingActive.load() != 0 && isCurrent(generation);
}

void Monitor::requestOutage(OutageCause cause)
{
    int none = -1;
    if (!m_outageRequest.compare_exchange_strong(none, int(cause)))
        return;
    {
        // The worker may be in its pause between passes.
        std::lock_guard lock(m_flagMutex);
    }
    m_passSleepEnd.notify_all();
}

Monitor::PollEnd Monitor::pollLoop(uint32_t generation, OutageCause &cause)
{
    // A loss asked for ends the pass as a stop does.
    auto running = [&] { return Monitor::running(generation) && m_outageRequest.load() < 0; };
    // With reconnection, a failed port or a closed connection is a loss at once.
    auto noteFailure = [&](int rc) {
        if (m_reconnecting.load() && (rc == ORNI_ERR_NO_LINK || rc == ORNI_ERR_NOT_OPEN))
            requestOutage(m_linkTcp.load() ? OutageCause::LinkClosed : OutageCause::PortFailed);
    };
    BlockDecoder decoder(m_state, m_sink);
    uint8_t buf[kBufferSize] = {};
    uint32_t registers = 0;
    uint32_t intervalStart = tickMs();
    int addr = 0;
    bool passRead = false; // some block of this pass was read well

    // Reads one block of the schedule; false when it failed (linkOk cleared
    // unless the block leaves it alone, nothing decoded).
    auto readBlock = [&](size_t index, uint16_t *regs) {
        const PollBlock &block = kPollBlocks[index];
        const int rc = m_io.read03(addr, block.first, block.count, buf, kBufferSize);
        // A reply shorter than asked for carries no complete block: a failed read.
        if (rc < 1 || rc < 2 * block.count) {
            if (block.setsLinkOk)
                m_state.linkOk.store(0);
            noteFailure(rc);
            return false;
        }
        registers += uint32_t(block.count);
        if (block.setsLinkOk) {
            m_state.linkOk.store(1);
            noteLinkAnswered();
        }
        passRead = true;
        const int64_t now = SteadyMilliseconds();
        m_state.blockReadAt[index].store(std::max<int64_t>(1, now));
        m_state.lastGoodReadMs.store(now);
        for (int k = 0; k < block.count; ++k)
            regs[k] = uint16_t(buf[2 * k] << 8 | buf[2 * k + 1]);
        return true;
    };
    AlarmValueReader valueReader;
    valueReader.read = [&](int reg) -> std::optional<uint16_t> {
        const int rc = m_io.read03(addr, reg, 1, buf, kBufferSize);
        if (rc < 2) {
            noteFailure(rc);
            return std::nullopt;
        }
        ++registers;
        return uint16_t(buf[0] << 8 | buf[1]);
    };
    valueReader.stopRequested = [&] { return !running(); };

    // One pass after the link check: false when the worker must return.
    uint64_t passIndex = 0;
    auto pass = [&]() -> bool {
        const uint64_t index = passIndex++;
        for (size_t i = 0; i < kPollBlocks.size(); ++i) {
            const PollBlock &block = kPollBlocks[i];
            if (index % uint64_t(block.every) != 0)
                continue;
            uint16_t r[kLongestPollBlock] = {};
            if (readBlock(i, r)) {
                bool goOn = true;
                {
                    // Decoded under the decoding lock, and only while this run is current.
                    std::lock_guard lock(m_decodeMutex);
                    if (isCurrent(generation))
                        goOn = block.decode(decoder, r, valueReader);
                }
                if (!goOn)
                    return false;
            }
            checkWatchdog(generation);
            if (!running())
                return false;
        }
        return true;
    };

    // Stopped, or a loss when one was asked for while this run is current.
    auto end = [&] {
        const int asked = m_outageRequest.load();
        if (asked >= 0 && Monitor::running(generation)) {
            cause = OutageCause(asked);
            return PollEnd::LinkLost;
        }
        return PollEnd::Stopped;
    };
    while (running()) {
        if (!m_link.comIsOpen() && !m_link.tcpIsOpen()) {
            if (m_reconnecting.load() && Monitor::running(generation)) {
                cause = OutageCause::LinkClosed;
                return PollEnd::LinkLost;
            }
            lostConnection(generation);
            return PollEnd::Stopped;
        }
        if (passIndex > 0) {
            // Between passes only, so that N passes take N-1 pauses; a long
            // pause (the command line's) must not hold up a stop.
            // The watchdog is looked at every second meanwhile.
            const auto until = std::chrono::steady_clock::now() + m_timing.passSleep;
            for (;;) {
                {
                    std::unique_lock lock(m_flagMutex);
                    const auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::seconds(1));
                    if (m_passSleepEnd.wait_until(lock, slice, [&] { return !running(); }))
                        break;
                }
                if (std::chrono::steady_clock::now() >= until)
                    break;
                checkWatchdog(generation);
            }
        }
        if (!running())
            return end();
        const uint32_t now = tickMs();
        const uint32_t elapsed = now - intervalStart;
        if (elapsed > 1000) {
            m_state.linkSpeed.store(LinkSpeedFigure(elapsed, registers));
            intervalStart = now;
            registers = 0;
        }
        addr = m_state.deviceAddress.load() & 0xFF;
        passRead = false;
        if (!pass())
            return end();
        m_lastPassRead.store(passRead);
        if (passRead && m_lossTold.exchange(false)) {
            // Back without a reconnection (the link-lost row of the watchdog).
            std::lock_guard decoding(m_decodeMutex);
            if (isCurrent(generation))
                publishLink(EventKind::LinkRestored);
        }
        {
            std::lock_guard decoding(m_decodeMutex);
            if (isCurrent(generation))
                publishReading(passRead);
        }
        const uint64_t done = m_passes.fetch_add(1) + 1;
        if (const uint64_t limit = m_passLimit.load(); limit != 0 && done >= limit)
            return end();
    }
    return end();
}

void Monitor::lostConnection(uint32_t generation)
{
    {
        // Bounded: a connect or disconnect on the window thread ends within
        // its pauses and time-outs; after that long something else is wrong.
        // (A plain mutex tried in a loop: ThreadSanitizer cannot follow the
        // clock-based lock that a timed mutex uses here.)
        std::unique_lock lock(m_commandMutex, std::defer_lock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!lock.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A disconnect on the window thread may have won the race: then the
        // closed link is no loss and there is nothing left to undo.
        if (!isCurrent(generation) || !m_state.pollingActive.load() || !m_state.connected.load())
            return;
        m_state.snapshot.clear();
        disconnect();
        commonEnd();
    }
    m_sink.messageBox(errorBox(kConnectionLostText, "ВНИМАНИЕ"));
}

void Monitor::disconnect()
{
    const bool wasConnected = m_state.connected.exchange(0) != 0;
    m_sink.setText(ctl::kButtonConnect, "Подключиться");
    retireWorkers();
    {
        std::lock_guard link(m_linkMutex);
        closeLink();
    }
    ProcessFrameLog().linkClosed();
    {
        // An outage under way ends here, kept with its length so far.
        std::lock_guard status(m_statusMutex);
        if (m_state.linkDown.exchange(0)) {
            // The tip told the outage as it went on; now it tells it as the last one.
            if (const std::optional<LinkOutage> done = finishOutage(false, 0))
                m_sink.setToolTip(ctl::kLinkStateGroup, OutageTipText(*done));
            m_sink.setValuesStale(false);
        }
        m_state.nextAttemptMs.store(0);
        m_sink.setVisible(ctl::kOutageText, false);
        // Here, not before: a retired worker may still tell its outage up to this point.
        m_sink.setText(ctl::kStatusText, "Отключен");
    }
    m_sink.setVisible(ctl::kButtonStart, false);
    m_sink.setVisible(ctl::kButtonStop, false);
    m_sink.setVisible(ctl::kButtonReset, false);
    m_sink.setVisible(ctl::kMotorPicture, true);
    m_sink.setEnabled(ctl::kButtonSettings, true);
    m_sink.setEnabled(ctl::kButtonJournal, false);
    m_sink.setChartRunning(ctl::kHeatingChart, false);
    displayReset();
    m_sink.setWindowTitle(MainWindowTitle(false, 0, 0.0f));
    if (wasConnected) {
        m_lossTold.store(false);
        publishLink(EventKind::Disconnected);
        publishReading(false);
    }
    std::this_thread::sleep_for(m_timing.disconnectPause);
}

void Monitor::commonEnd()
{
    m_state.activityState.store(0);
    m_sink.setPicture(ctl::kActivityPicture, pic::kIdle);
    m_sink.setFocus(ctl::kAlarmList);
}

void Monitor::displayReset()
{
    m_state.snapshot.clear();
    for (int c : {ctl::kPhaseCurrent1, ctl::kPhaseCurrent2, ctl::kPhaseCurrent3, ctl::kZeroSeqCurrent,
                  ctl::kAvgCurrent1, ctl::kAvgCurrent2, ctl::kAvgCurrent3, ctl::kMaxAvgCurrent1, ctl::kMaxAvgCurrent2,
                  ctl::kMaxAvgCurrent3, ctl::kStartCurrent, ctl::kOverloadCurrent, ctl::kNegSeqCurrent})
        m_sink.setText(c, "0.0 А");
    m_sink.setText(ctl::kStartTime, "0 сек");
    m_sink.setText(ctl::kAvgTime, "0 сек");
    for (int c :
         {ctl::kPhaseVoltage1, ctl::kPhaseVoltage2, ctl::kPhaseVoltage3, ctl::kLineVoltageAB, ctl::kLineVoltageBC,
          ctl::kLineVoltageCA, ctl::kPosSeqVoltage, ctl::kNegSeqVoltage, ctl::kZeroSeqVoltage})
        m_sink.setText(c, "0 В");
    m_sink.setText(ctl::kTemperature1, "0 *C");
    m_sink.setText(ctl::kTemperature2, "0 *C");
    m_sink.setText(ctl::kAnalogCurrent, "0.0 мА");
    m_sink.setText(ctl::kAnalogVoltage, "0.0 В");
    m_sink.setText(ctl::kFrequency, "0.0 Гц");
    m_sink.setText(ctl::kTimeToOverloadTrip, "Нет");
    m_sink.setText(ctl::kWaitAfterOverload, "Нет");
    m_sink.setText(ctl::kTimeToRestart, "Откл.");
    m_sink.setText(ctl::kInsulation, "0.0 МОм");
    m_sink.setText(ctl::kHeatingText, "0%");
    for (int c : {ctl::kPowerText1, ctl::kPowerText2, ctl::kPowerText3})
        m_sink.setText(c, "0");
    for (int c : {ctl::kBarCurrent1, ctl::kBarCurrent2, ctl::kBarCurrent3, ctl::kBarZeroSeqCurrent,
                  ctl::kBarNegSeqCurrent, ctl::kBarPhaseVoltage1, ctl::kBarPhaseVoltage2, ctl::kBarPhaseVoltage3,
                  ctl::kBarLineAB, ctl::kBarLineBC, ctl::kBarLineCA, ctl::kBarNegSeqVoltage, ctl::kBarTimeToRestart})
        m_sink.setBarPosition(c, 0);
    m_sink.setChartLevel(ctl::kHeatingChart, 0);
    for (int c : {ctl::kLedRmkup, ctl::kLedMotorRelay, ctl::kLedFunctionRelay, ctl::kLedAlarm, ctl::kLedAutoRestart,
                  ctl::kLedExternalInput, ctl::kLedRemote})
        m_sink.setIndicator(c, false);
    for (int c : {ctl::kRadioSignalRelay, ctl::kRadioTimeRelay, ctl::kRadioStarDelta})
        m_sink.setChecked(c, false);
    m_state.alarms.edit([&](AlarmList::Editor &e) {
        e.clear();
        m_sink.alarmClear();
    });
    m_sink.setBarRange(ctl::kBarTimeToRestart, 0, 900);
    for (int c : {ctl::kBarCurrent1, ctl::kBarCurrent2, ctl::kBarCurrent3}) {
        m_sink.setBarRange(c, 0, 6300);
        m_sink.setBarMarkers(c, 0, 0);
    }
    m_sink.setBarRange(ctl::kBarNegSeqCurrent, 0, 6300);
    for (int c : {ctl::kBarLineAB, ctl::kBarLineBC, ctl::kBarLineCA})
        m_sink.setBarMarkers(c, 380, 100);
}

void Monitor::showLinkLostRow()
{
    m_state.snapshot.clear();
    displayReset();
    m_sink.setIndicator(ctl::kLedAlarm, true);
    const std::string name = Utf8FromUtf16(dll_nErrInfo[kLinkLostAlarm].szText);
    const std::string code = Utf8FromUtf16(dll_nErrInfo[kLinkLostAlarm].szCode);
    const std::string time = LocalTimeText();
    m_state.alarms.edit([&](AlarmList::Editor &e) {
        // The reset above and this row are one change for readers of the list.
        e.clear();
        e.insertTop(AlarmRow{kLinkLostAlarm, name, code, "", time});
        e.setMask(kLinkLostBit);
        m_sink.alarmClear();
        m_sink.alarmInsertTop(kLinkLostAlarm, name, code);
        m_sink.alarmSetText(kLinkLostAlarm, kColTime, time);
    });
    if (!m_lossTold.exchange(true)) {
        m_lossLastGoodMs.store(lastGoodWallMs());
        publishLink(EventKind::LinkLost);
    }
}

void Monitor::noteLinkAnswered()
{
    m_linkAnsweredMs.store(m_timing.clock());
    m_state.linkWatchdog.store(kWatchdogSeconds);
}

// On the worker, after every block and every second of a pause: a relay that
// has not answered a link-checking read for six seconds is silent. Without
// reconnection it gets the link-lost row once (the relay's next answer with
// its alarm block takes it away); with it, the pass ends in an outage, with
// no row and no box.
void Monitor::checkWatchdog(uint32_t generation)
{
    const int64_t silentMs = std::max<int64_t>(0, m_timing.clock() - m_linkAnsweredMs.load());
    const int64_t left = kWatchdogSeconds - silentMs / 1000;
    if (left >= 0) {
        m_state.linkWatchdog.store(int32_t(left));
        return;
    }
    m_state.linkWatchdog.store(0);
    if (m_reconnecting.load()) {
        requestOutage(OutageCause::Silence);
        return;
    }
    std::lock_guard decoding(m_decodeMutex);
    if (isCurrent(generation) && !(m_state.alarms.mask() & kLinkLostBit))
        showLinkLostRow();
}

void Monitor::oneSecondTick()
{
    std::unique_lock lock(m_commandMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_state.connected.load())
        return;

    if (m_state.linkDown.load()) {
        // The connection's time stands still while the link is away.
        showOutageStatus();
        m_sink.setWindowTitle(MainWindowTitle(true, m_state.firmwareVersion.load(), m_state.linkSpeed.load()));
        return;
    }
    const int secs = (m_state.connectionSeconds.load() + 1) % 86400;
    m_state.connectionSeconds.store(secs);
    m_sink.setText(ctl::kConnectionClock, clockText(secs));

    // The watchdog is the worker's own (checkWatchdog): ticked or not, it acts.
    const bool ok = m_state.linkOk.load() == 1;

    if (ok && m_state.activityState.load() != 2) {
        m_state.activityState.store(2);
        m_sink.setPicture(ctl::kActivityPicture, pic::kAnswering);
    } else if (!ok && m_state.activityState.load() != 1) {
        m_state.activityState.store(1);
        m_sink.setPicture(ctl::kActivityPicture, pic::kNoAnswer);
    }
    m_sink.setWindowTitle(MainWindowTitle(true, m_state.firmwareVersion.load(), m_state.linkSpeed.load()));
}

// ---- automatic reconnection ---------------------------------------------------------

void Monitor::closeLink()
{
    if (m_linkTcp.load())
        m_link.tcpClose();
    else
        m_link.comClose();
}

void Monitor::showOutageStatus()
{
    std::lock_guard status(m_statusMutex);
    if (!m_state.linkDown.load())
        return;
    const int64_t now = SteadyMilliseconds();
    const int64_t next = m_state.nextAttemptMs.load();
    std::string lines = RetryStatusText(std::chrono::milliseconds(next - now), next == 0);
    if (const int64_t last = m_state.lastGoodReadMs.load(); last != 0)
        lines += "\n" + DataAgeText(std::chrono::milliseconds(now - last));
    m_sink.setText(ctl::kStatusText, kLinkDownStatus);
    m_sink.setText(ctl::kOutageText, lines);
    m_sink.setVisible(ctl::kOutageText, true);
    if (const std::optional<LinkOutage> now = currentOutage())
        m_sink.setToolTip(ctl::kLinkStateGroup, OngoingOutageTipText(*now));
    if (m_state.activityState.exchange(1) != 1)
        m_sink.setPicture(ctl::kActivityPicture, pic::kNoAnswer);
}

std::optional<LinkOutage> Monitor::finishOutage(bool restored, int firmwareAfter)
{
    std::lock_guard lock(m_outageMutex);
    if (!m_current)
        return std::nullopt;
    LinkOutage done = *m_current;
    m_current.reset();
    done.length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        m_currentSince);
    done.restored = restored;
    done.firmwareAfter = firmwareAfter;
    m_outages.push_back(done);
    // From the last good read, as every other account of the outage.
    ProcessFrameLog().noteOutage(
        {std::chrono::duration_cast<std::chrono::microseconds>((done.start - done.silentBefore).time_since_epoch())
             .count(),
         std::chrono::duration_cast<std::chrono::microseconds>(done.silentBefore + done.length).count()});
    if (m_outages.size() > kKeptOutages)
        m_outages.erase(m_outages.begin());
    return done;
}

std::vector<LinkOutage> Monitor::outages() const
{
    std::lock_guard lock(m_outageMutex);
    return m_outages;
}

std::optional<LinkOutage> Monitor::currentOutage() const
{
    std::lock_guard lock(m_outageMutex);
    if (!m_current)
        return std::nullopt;
    LinkOutage now = *m_current;
    now.length = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       m_currentSince);
    return now;
}

bool Monitor::outage(uint32_t generation, OutageCause cause)
{
    {
        std::lock_guard decoding(m_decodeMutex);
        std::lock_guard status(m_statusMutex);
        if (!isCurrent(generation))
            return false;
        m_outageRequest.store(-1);
        LinkOutage o;
        o.start = std::chrono::system_clock::now();
        o.cause = cause;
        o.firmwareBefore = m_state.firmwareVersion.load();
        if (const int64_t last = m_state.lastGoodReadMs.load(); last != 0)
            o.silentBefore = std::chrono::milliseconds(std::max<int64_t>(0, SteadyMilliseconds() - last));
        {
            std::lock_guard lock(m_outageMutex);
            m_current = o;
            m_currentSince = std::chrono::steady_clock::now();
        }
        // Told at once when the first attempt comes, not "подключение" while
        // the link is still being closed.
        m_state.nextAttemptMs.store(SteadyMilliseconds() + m_timing.reconnect.delayBefore(0).count());
        m_state.linkDown.store(1);
        m_state.linkOk.store(0);
        m_state.linkSpeed.store(0.0f);
        // The screen keeps the last values, greyed; the records get zeros and
        // link state 0, as while disconnected.
        m_state.snapshot.clear();
        m_sink.setValuesStale(true);
        m_sink.setChartRunning(ctl::kHeatingChart, false);
        m_state.activityState.store(1);
        m_sink.setPicture(ctl::kActivityPicture, pic::kNoAnswer);
        m_sink.linkLost(o);
        if (!m_lossTold.exchange(true)) {
            m_lossLastGoodMs.store(lastGoodWallMs());
            publishLink(EventKind::LinkLost);
        }
        publishReading(false);
    }
    {
        std::lock_guard link(m_linkMutex);
        if (isCurrent(generation))
            closeLink();
    }

    int firmware = 0;
    for (int attempt = 0;; ++attempt) {
        const std::chrono::milliseconds delay = m_timing.reconnect.delayBefore(attempt);
        m_state.nextAttemptMs.store(SteadyMilliseconds() + delay.count());
        showOutageStatus();
        {
            std::lock_guard decoding(m_decodeMutex);
            if (isCurrent(generation))
                publishReading(false);
        }
        {
            // A retirement changes the flags under this lock and then wakes us.
            std::unique_lock wake(m_flagMutex);
            if (m_passSleepEnd.wait_for(wake, delay, [&] { return !running(generation); }))
                return false;
        }
        m_state.nextAttemptMs.store(0);
        showOutageStatus();
        {
            std::lock_guard lock(m_outageMutex);
            if (m_current)
                ++m_current->attempts;
        }
        std::string why;
        if (reopen(generation, firmware, why))
            break;
        if (!running(generation))
            return false;
        std::lock_guard decoding(m_decodeMutex);
        if (isCurrent(generation) && !why.empty())
            m_sink.linkEvent(why);
    }

    std::lock_guard decoding(m_decodeMutex);
    std::lock_guard status(m_statusMutex);
    if (!isCurrent(generation))
        return false; // the disconnect that retired this run closes the link
    const int firmwareBefore = m_state.firmwareVersion.load();
    m_state.firmwareVersion.store(firmware);
    noteLinkAnswered();
    m_state.lastGoodReadMs.store(SteadyMilliseconds());
    if (m_lossTold.exchange(false))
        publishLink(EventKind::LinkRestored);
    if (firmwareBefore != 0 && firmwareBefore != firmware)
        publishLink(EventKind::FirmwareChanged, {}, firmwareBefore, firmware);
    else if (firmwareBefore == 0)
        publishLink(EventKind::Connected);
    m_state.nextAttemptMs.store(0);
    const std::optional<LinkOutage> done = finishOutage(true, firmware);
    m_sink.setValuesStale(false);
    m_sink.setVisible(ctl::kOutageText, false);
    m_sink.setChartRunning(ctl::kHeatingChart, true);
    m_sink.setText(ctl::kStatusText, "Подключен");
    if (done) {
        m_sink.setToolTip(ctl::kLinkStateGroup, OutageTipText(*done));
        // Counted from the last answer, not from when the loss was found.
        std::string back = "Связь восстановлена через " + DurationText(done->silentBefore + done->length);
        if (done->firmwareBefore != 0 && done->firmwareBefore != done->firmwareAfter)
            back += "; " + FirmwareChangedText(done->firmwareBefore, done->firmwareAfter);
        m_sink.linkEvent(back);
        m_sink.linkRestored(*done);
    }
    // Last, so whoever sees the link up also sees all of the above.
    m_state.linkDown.store(0);
    return true;
}

void Monitor::updateLinkSettings(const _tagSTRUCT_SETTINGS &settings)
{
    {
        std::lock_guard copy(m_linkSettingsMutex);
        m_linkSettings = settings;
    }
    m_state.deviceAddress.store(settings.nDevAddr);
}

_tagSTRUCT_SETTINGS Monitor::linkSettings() const
{
    std::lock_guard copy(m_linkSettingsMutex);
    return m_linkSettings;
}

bool Monitor::reopen(uint32_t generation, int &firmware, std::string &why)
{
    _tagSTRUCT_SETTINGS s = linkSettings();
    // The address field is followed as the poll follows it.
    s.nDevAddr = m_state.deviceAddress.load();
    {
        std::lock_guard link(m_linkMutex);
        if (!running(generation))
            return false;
        m_link.setIOTimeout(uint32_t(s.nIOTimeout));
        int rc = 0;
        if (m_linkTcp.load()) {
            rc = m_link.tcpOpen(Utf16FromUtf8(HostText(s.nIpAddr)), uint32_t(s.nTcpPort));
            if (rc != 0)
                why = OpenLinkFailureMessage(OpenLinkStep::TcpOpen, s).text;
        } else {
            rc = m_link.comOpen(m_reopenPort);
            if (rc != 0) {
                why = OpenLinkFailureMessage(OpenLinkStep::ComOpen, s).text;
                const std::string reason = m_link.comOpenFailureReason(m_reopenPort);
                if (!reason.empty())
                    why += "\r\n" + reason;
            } else {
                rc = m_link.comSetup(uint32_t(s.nBaudIdx), uint32_t(s.nDataBitsIdx), uint32_t(s.nParityIdx),
                                     uint32_t(s.nStopBitsIdx));
                if (rc != 0)
                    why = OpenLinkFailureMessage(OpenLinkStep::ComSetup, s).text;
            }
        }
        if (rc != 0) {
            closeLink();
            return false;
        }
    }
    // The whole identification, as at a connect: a relay that answers while
    // it runs is taken at once; "Отключиться" ends it after the read under way.
    firmware = ReadFirmwareVersion(m_io, s, m_timing.identifyPause, [&] { return !running(generation); });
    if (firmware != 0) {
        // The frame log goes on with the same connection's statistics.
        ProcessFrameLog().linkReopened();
        return true;
    }
    why = "Ошибка идентификации устройства.";
    std::lock_guard link(m_linkMutex);
    if (isCurrent(generation))
        closeLink();
    return false;
}

// ---- readings and events -------------------------------------------------------------

int64_t Monitor::lastGoodWallMs() const
{
    const int64_t last = m_state.lastGoodReadMs.load();
    if (last == 0)
        return 0;
    using namespace std::chrono;
    const int64_t wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return wall - (SteadyMilliseconds() - last);
}

void Monitor::publishReading(bool passRead)
{
    using namespace std::chrono;
    LiveReading r;
    r.wallMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    r.steadyMs = SteadyMilliseconds();
    r.address = m_state.deviceAddress.load() & 0xFF;
    r.firmware = m_state.firmwareVersion.load();
    r.connected = m_state.connected.load() != 0;
    r.outage = m_state.linkDown.load() != 0;
    r.linkUp = r.connected && !r.outage && passRead;
    r.lastGoodWallMs = lastGoodWallMs();
    r.values = m_state.snapshot.copy();
    if (r.connected) {
        const std::map<int, std::string> texts = m_tap.texts();
        for (int i = 0; i < kMeasureCount; ++i)
            r.measureTexts[size_t(i)] = MeasureText(i, texts, m_state.snapshot);
    }
    r.stateKnown = m_state.blockReadAt[size_t(PollBlockIndex(240))].load() != 0;
    r.stateWord = uint16_t(m_state.stateWord.load());
    r.remoteControlKnown = m_state.blockReadAt[size_t(PollBlockIndex(221))].load() != 0;
    r.remoteControl = m_state.remoteControl.load() != 0;
    AlarmListCopy alarms = m_state.alarms.copy();
    r.alarmMask = alarms.mask;
    r.alarms = std::move(alarms.rows);
    m_hub.publish(std::move(r));
}

void Monitor::publishLink(EventKind kind, const std::string &text, int from, int to)
{
    using namespace std::chrono;
    LinkEvent e;
    e.kind = kind;
    e.timeMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    e.address = m_state.deviceAddress.load() & 0xFF;
    e.lastGoodMs = kind == EventKind::LinkRestored ? m_lossLastGoodMs.load() : lastGoodWallMs();
    if (kind == EventKind::LinkLost)
        e.lastGoodMs = m_lossLastGoodMs.load();
    e.from = from;
    e.to = to;
    e.text = text;
    m_hub.publishLink(e);
}
