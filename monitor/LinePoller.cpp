#include "LinePoller.h"

#include "Connection.h"
#include "MeasureTexts.h"
#include "PollSchedule.h"

#include "ORNI415DLL.h"

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBufferSize = 256;

int64_t WallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

LinePoller::LinePoller(const _tagSTRUCT_SETTINGS &settings, const std::vector<int> &addresses, Log log, DeviceIo &io,
                       DeviceLink &link, LinePollerTiming timing)
    : m_settings(settings), m_log(std::move(log)), m_io(io), m_link(link), m_timing(timing)
{
    for (const int a : addresses) {
        auto r = std::make_unique<Relay>(a);
        ApplyMonitorSettings(r->state, settings);
        r->state.deviceAddress.store(a);
        m_relays.push_back(std::move(r));
    }
}

LinePoller::~LinePoller()
{
    stop();
}

void LinePoller::start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void LinePoller::stop()
{
    {
        std::lock_guard lock(m_pauseMutex);
        m_stop = true;
    }
    m_pauseEnd.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void LinePoller::pause(Clock::time_point until)
{
    std::unique_lock lock(m_pauseMutex);
    m_pauseEnd.wait_until(lock, until, [&] { return m_stop.load(); });
}

bool LinePoller::linkOpen() const
{
    return m_link.comIsOpen() || m_link.tcpIsOpen();
}

bool LinePoller::openLink()
{
    m_link.setIOTimeout(uint32_t(m_settings.nIOTimeout));
    OpenLinkStep step = OpenLinkStep::None;
    m_linkOpened = true; // a half-open link is closed too
    if (OpenDeviceLink(m_link, m_settings, &step) == 0) {
        m_lastLinkMessage.clear();
        return true;
    }
    const std::string text = ExplainedOpenLinkFailure(m_link, step, m_settings).text;
    closeLink();
    if (text != m_lastLinkMessage && m_log)
        m_log(text);
    m_lastLinkMessage = text;
    return false;
}

void LinePoller::closeLink()
{
    if (m_linkOpened)
        CloseDeviceLink(m_link, m_settings);
    m_linkOpened = false;
}

void LinePoller::run()
{
    int linkAttempt = 0;
    while (!stopping()) {
        if (!linkOpen()) {
            closeLink();
            if (!openLink()) {
                // Every relay is away with the line: said once, by its readings.
                for (auto &r : m_relays) {
                    if (!r->outage && r->everLive)
                        publishLink(*r, EventKind::LinkLost, r->lastGoodWallMs);
                    r->outage = true;
                    r->identified = false;
                    r->state.linkDown.store(1);
                    publishReading(*r, false);
                }
                pause(Clock::now() + m_timing.reconnect.delayBefore(linkAttempt++));
                continue;
            }
            linkAttempt = 0;
            for (auto &r : m_relays) {
                r->identified = false;
                r->nextAttempt = Clock::time_point{};
            }
        }
        bool polled = false;
        Clock::time_point next = Clock::now() + 1s;
        for (auto &r : m_relays) {
            if (stopping() || !linkOpen())
                break;
            if (Clock::now() < r->nextAttempt) {
                next = std::min(next, r->nextAttempt);
                continue;
            }
            polled = true;
            pollRelay(*r);
        }
        if (stopping())
            break;
        pause(polled ? Clock::now() + m_timing.passSleep : next);
    }
    closeLink();
}

void LinePoller::pollRelay(Relay &r)
{
    _tagSTRUCT_SETTINGS s = m_settings;
    s.nDevAddr = r.address;
    const int64_t steadyNow = SteadyMilliseconds();
    if (!r.identified) {
        // One attempt: a relay away costs the line one round of time-outs.
        const int firmware = ReadFirmwareVersion(
            m_io, s, 0ms, [this] { return stopping(); }, 1);
        if (firmware == 0) {
            relayFailed(r);
            publishReading(r, false);
            r.passes.fetch_add(1);
            return;
        }
        const int before = r.firmware;
        r.identified = true;
        r.firmware = firmware;
        r.state.firmwareVersion.store(firmware);
        r.state.connected.store(1);
        if (before == 0)
            publishLink(r, EventKind::Connected);
        if (r.outage && r.everLive)
            publishLink(r, EventKind::LinkRestored, r.lastGoodWallMs);
        if (before != 0 && before != firmware)
            publishLink(r, EventKind::FirmwareChanged, 0, before, firmware);
        if (r.outage && m_log)
            m_log("Адрес " + std::to_string(r.address) + ": подключен, прошивка " + std::to_string(firmware));
        r.outage = false;
        r.state.linkDown.store(0);
        r.lastGoodSteadyMs = steadyNow;
        r.lastGoodWallMs = WallMs();
    }

    uint8_t buf[kBufferSize] = {};
    AlarmValueReader reader;
    reader.read = [&](int reg) -> std::optional<uint16_t> {
        const int rc = m_io.read03(r.address, reg, 1, buf, kBufferSize);
        if (rc < 2)
            return std::nullopt;
        return uint16_t(buf[0] << 8 | buf[1]);
    };
    reader.stopRequested = [this] { return stopping(); };
    bool passRead = false, failed = false;
    const uint64_t index = r.passIndex++;
    for (size_t i = 0; i < kPollBlocks.size() && !failed && !stopping(); ++i) {
        const PollBlock &block = kPollBlocks[i];
        if (index % uint64_t(block.every) != 0)
            continue;
        const int rc = m_io.read03(r.address, block.first, block.count, buf, kBufferSize);
        if (rc < 1 || rc < 2 * block.count) {
            // The first block a relay leaves unanswered ends its pass: the
            // others on the line wait one time-out for it, not one a block.
            if (block.setsLinkOk)
                r.state.linkOk.store(0);
            failed = true;
            break;
        }
        uint16_t regs[kLongestPollBlock] = {};
        for (int k = 0; k < block.count; ++k)
            regs[k] = uint16_t(buf[2 * k] << 8 | buf[2 * k + 1]);
        if (block.setsLinkOk)
            r.state.linkOk.store(1);
        passRead = true;
        const int64_t now = SteadyMilliseconds();
        r.state.blockReadAt[i].store(std::max<int64_t>(1, now));
        r.state.lastGoodReadMs.store(now);
        r.lastGoodSteadyMs = now;
        r.lastGoodWallMs = WallMs();
        if (!block.decode(r.decoder, regs, reader))
            break;
    }
    if (stopping())
        return;
    if (passRead && !failed) {
        r.attempt = 0;
        r.everLive = true;
    } else {
        relayFailed(r);
    }
    publishReading(r, passRead);
    r.passes.fetch_add(1);
}

void LinePoller::relayFailed(Relay &r)
{
    const int64_t now = SteadyMilliseconds();
    // Lost: never answered in this run, or silent past the watchdog.
    const bool lost = !r.everLive || now - r.lastGoodSteadyMs >= m_timing.watchdog.count();
    if (lost && !r.outage) {
        r.outage = true;
        r.identified = false; // identified again when it answers: the firmware may differ
        r.state.linkDown.store(1);
        if (r.everLive) {
            publishLink(r, EventKind::LinkLost, r.lastGoodWallMs);
            if (m_log)
                m_log("Адрес " + std::to_string(r.address) + ": устройство не отвечает");
        }
    }
    // A single missed answer of a live relay is tried again on the next
    // round; after that, on the back-off.
    const bool firstMiss = r.attempt == 0 && !r.outage;
    const std::chrono::milliseconds delay = firstMiss ? 0ms
                                                      : m_timing.reconnect.delayBefore(std::max(0, r.attempt - 1));
    r.nextAttempt = Clock::now() + delay;
    r.state.nextAttemptMs.store(firstMiss ? 0 : now + delay.count());
    ++r.attempt;
}

void LinePoller::publishReading(Relay &r, bool passRead)
{
    LiveReading out;
    out.wallMs = WallMs();
    out.steadyMs = SteadyMilliseconds();
    out.address = r.address;
    out.firmware = r.firmware;
    out.connected = r.state.connected.load() != 0;
    out.outage = r.outage;
    out.linkUp = out.connected && !out.outage && passRead;
    out.lastGoodWallMs = r.lastGoodWallMs;
    out.values = r.state.snapshot.copy();
    if (out.connected) {
        const std::map<int, std::string> texts = r.tap.texts();
        for (int i = 0; i < kMeasureCount; ++i)
            out.measureTexts[size_t(i)] = MeasureText(i, texts, r.state.snapshot);
    }
    out.stateKnown = r.state.blockReadAt[size_t(PollBlockIndex(240))].load() != 0;
    out.stateWord = uint16_t(r.state.stateWord.load());
    out.remoteControlKnown = r.state.blockReadAt[size_t(PollBlockIndex(221))].load() != 0;
    out.remoteControl = r.state.remoteControl.load() != 0;
    AlarmListCopy alarms = r.state.alarms.copy();
    out.alarmMask = alarms.mask;
    out.alarms = std::move(alarms.rows);
    r.hub.publish(std::move(out));
}

void LinePoller::publishLink(Relay &r, EventKind kind, int64_t lastGoodMs, int from, int to)
{
    LinkEvent e;
    e.kind = kind;
    e.timeMs = WallMs();
    e.address = r.address;
    e.lastGoodMs = lastGoodMs;
    e.from = from;
    e.to = to;
    r.hub.publishLink(e);
}
