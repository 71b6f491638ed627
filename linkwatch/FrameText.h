// The frame log as lines of text, the same columns in the frame monitor
// window, on orni415ctl's output and in saved files: time, direction, the
// frame in hex, its meaning, the round-trip time and the gap since the
// previous frame.
//
//   FrameFollower follow(ProcessFrameLog());
//   follow.pull([&](const FrameLine &line) { out << FrameLineText(line, TimeStyle::Clock) << '\n'; });
#pragma once

#include "FrameLog.h"
#include "FrameMeaning.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum class TimeStyle {
    Clock, // "14:03:27.125", local time
    Iso,   // "2026-12-17T14:03:27.125+03:00"
};

struct FrameLine {
    uint64_t seq = 0; // 0: a note, not a frame (frames lost from the ring)
    uint64_t session = 0;
    int64_t wallUs = 0;
    FrameKind kind = FrameKind::Request;
    bool fault = false;    // a reply that is not a normal answer
    std::string direction; // "→" sent, "←" received
    std::string hex;
    std::string meaning;
    std::string rtt;   // milliseconds, "" when nothing came whole
    std::string gap;   // milliseconds since the previous frame, "" for the first
    std::string block; // the registers' name, for the block filter
};

std::string TimeText(int64_t wallUs, TimeStyle style);
// "01 03 00 64 00 0A 85 D2"; a frame cut in the log ends in " … (N байт)".
std::string HexText(std::span<const uint8_t> kept, uint32_t length);
// Microseconds as milliseconds with three decimals, "1.234".
std::string MillisecondsText(int64_t us);

FrameLine MakeFrameLine(const FrameEntry &e, const DecodedFrame &d);
// The line that stands for frames the ring dropped before they were read.
FrameLine LostFramesLine(uint64_t lost);
// "14:03:27.125  →  01 03 00 64 00 0A 85 D2  |  чтение: фазные токи 100..109  |  RTT —  |  +0.512 мс"
std::string FrameLineText(const FrameLine &line, TimeStyle style);

// Which of the log's rings a follower reads.
enum class FrameSource {
    All,    // every frame, the latest 10,000
    Faults, // the faults with their requests and the outages, kept apart from the traffic
};

// Reads a frame log from where it last stopped, decoding in order.
class FrameFollower {
public:
    // Starts after frame `after` (0: with the oldest the log still holds).
    explicit FrameFollower(const FrameLog &log, uint64_t after = 0, FrameSource source = FrameSource::All);
    // Passes each frame recorded since the previous call, in order, at most
    // `max`; frames the ring dropped before they could be read are passed as
    // one LostFramesLine (not for the faults, whose seqs have gaps between
    // them). Returns the number of lines passed.
    size_t pull(const std::function<void(const FrameLine &)> &take, size_t max = kFrameLogCapacity);
    uint64_t lastSeq() const { return m_last; }
    // Goes on from the latest frame recorded; nothing before it is passed.
    void skipToEnd() { m_last = m_source == FrameSource::Faults ? m_log.lastFaultSeq() : m_log.lastSeq(); }

private:
    const FrameLog &m_log;
    FrameSource m_source;
    uint64_t m_last;
    bool m_primed = false;
    FrameDecoder m_decoder;
    std::vector<FrameEntry> m_buffer;
};

// Writes lines (ISO times) and the closing text to a UTF-8 file; false with
// the reason in Russian, naming the file, when it cannot.
bool WriteFrameLinesFile(const std::string &path, const std::string &heading, const std::vector<FrameLine> &lines,
                         const std::string &closing, std::string &error);
