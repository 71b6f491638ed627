#include "FrameText.h"

#include "app/SystemErrorText.h"
#include "Format.h"
#include "SaveTarget.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

bool CameWhole(FrameKind kind)
{
    switch (kind) {
    case FrameKind::Answer:
    case FrameKind::Exception:
    case FrameKind::Crc:
    case FrameKind::Echo:
    case FrameKind::Foreign:
    case FrameKind::WriteMismatch:
    case FrameKind::TooLong: return true;
    default: return false;
    }
}

} // namespace

std::string TimeText(int64_t wallUs, TimeStyle style)
{
    const int64_t seconds = wallUs >= 0 ? wallUs / 1000000 : (wallUs - 999999) / 1000000;
    const int millis = int((wallUs - seconds * 1000000) / 1000);
    const std::time_t t = std::time_t(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    if (style == TimeStyle::Clock) {
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
        return buf;
    }
    const long offset = tm.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis, offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return buf;
}

std::string HexText(std::span<const uint8_t> kept, uint32_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(kept.size() * 3);
    for (uint8_t b : kept) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    if (length > kept.size())
        out += " … (" + FormatInt(length) + " байт)";
    return out;
}

std::string MillisecondsText(int64_t us)
{
    return FormatFixed(float(double(us) / 1000.0), 3);
}

FrameLine MakeFrameLine(const FrameEntry &e, const DecodedFrame &d)
{
    FrameLine l;
    l.seq = e.seq;
    l.session = e.session;
    l.wallUs = e.wallUs;
    l.kind = e.kind;
    l.fault = e.isFault();
    l.direction = e.kind == FrameKind::Outage ? "—" : e.dir == FrameDir::Request ? "→" : "←";
    l.hex = HexText(e.kept(), e.length);
    l.meaning = d.meaning;
    l.block = d.block;
    if (e.dir == FrameDir::Reply && e.rttUs >= 0 && CameWhole(e.kind))
        l.rtt = MillisecondsText(e.rttUs);
    if (e.gapUs >= 0)
        l.gap = MillisecondsText(e.gapUs);
    return l;
}

FrameLine LostFramesLine(uint64_t lost)
{
    FrameLine l;
    l.direction = "…";
    l.meaning = "пропущено кадров: " + FormatInt(int64_t(lost)) + " (журнал хранит последние " +
                FormatInt(int64_t(kFrameLogCapacity)) + ")";
    return l;
}

std::string FrameLineText(const FrameLine &l, TimeStyle style)
{
    const std::string time = l.seq != 0 || l.wallUs != 0 ? TimeText(l.wallUs, style) : std::string();
    return time + "  " + l.direction + "  " + l.hex + "  |  " + l.meaning + "  |  RTT " +
           (l.rtt.empty() ? "—" : l.rtt + " мс") + "  |  " + (l.gap.empty() ? "—" : "+" + l.gap + " мс");
}

FrameFollower::FrameFollower(const FrameLog &log, uint64_t after, FrameSource source)
    : m_log(log), m_source(source), m_last(after)
{
}

size_t FrameFollower::pull(const std::function<void(const FrameLine &)> &take, size_t max)
{
    m_buffer.clear();
    if (m_source == FrameSource::Faults)
        m_log.copyFaultsSince(m_last, m_buffer, max);
    else
        m_log.copySince(m_last, m_buffer, max);
    if (!m_primed && !m_buffer.empty()) {
        // Joining a connection midway, the currents before its next block 150
        // are scaled as that block says: the scale of one connection does not
        // change unless its parameters are rewritten.
        m_primed = true;
        const uint64_t session = m_buffer.front().session;
        for (const FrameEntry &e : m_buffer) {
            if (e.session != session)
                break;
            if (e.kind == FrameKind::Answer && e.request.function == 0x03 && e.request.first == 150 &&
                e.request.word == 4) {
                m_decoder.decode(e);
                break;
            }
        }
    }
    size_t passed = 0;
    for (const FrameEntry &e : m_buffer) {
        if (m_source == FrameSource::All && e.seq > m_last + 1 && m_last != 0) {
            take(LostFramesLine(e.seq - m_last - 1));
            ++passed;
        }
        take(MakeFrameLine(e, m_decoder.decode(e)));
        ++passed;
        m_last = e.seq;
    }
    return passed;
}

bool WriteFrameLinesFile(const std::string &path, const std::string &heading, const std::vector<FrameLine> &lines,
                         const std::string &closing, std::string &error)
{
    const SaveOpening opening = OpenSaveTarget(path);
    if (opening.fd < 0) {
        error = SaveOpeningText(path, opening);
        return false;
    }
    FILE *f = ::fdopen(opening.fd, "w");
    if (!f) {
        const int err = errno;
        ::close(opening.fd);
        error = "Невозможно сохранить файл \"" + path + "\": " + SystemErrorText(err) + ".";
        return false;
    }
    std::string text = heading;
    for (const FrameLine &l : lines)
        text += FrameLineText(l, TimeStyle::Iso) + "\n";
    text += closing;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int writeError = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = "Невозможно сохранить файл \"" + path + "\": " + SystemErrorText(written ? errno : writeError) + ".";
        return false;
    }
    return true;
}
