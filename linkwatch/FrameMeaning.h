// What each frame of the frame log means against the relay's register map:
// which block of the poll a request reads (named by its registers, "фазные
// токи 100..109"), or which parameter, alarm value or journal entry; what a
// reply says, its values scaled as the main window shows them; or what went
// wrong ("исключение 02 — недопустимый адрес данных", "нет ответа", ...).
//
// The decoder follows the current-transformer scale that block 150 sets, as
// the poll worker does, so it is given the frames in the order they were
// recorded.
//
//   FrameDecoder decoder;
//   for (const FrameEntry &e : frames) {
//       const DecodedFrame d = decoder.decode(e);   // d.block, d.meaning
//   }
#pragma once

#include "FrameLog.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DecodedFrame {
    std::string block;   // the registers asked for, by name; empty when the frame names none
    std::string meaning; // the text of the meaning column
};

// The name of the registers a request asks for: a poll block, the firmware
// version, a parameter, an alarm value, the journal, the command register, or
// "регистры 400..409".
std::string RegisterBlockName(uint8_t function, uint16_t first, uint16_t count);
// The names of the poll's blocks in the poll's order, for a filter.
std::vector<std::string> PollBlockNames();
// "02 — недопустимый адрес данных".
std::string ExceptionMeaning(uint8_t code);
// The plain words about a two-wire RS-485 adapter that echoes what it sends.
extern const char kEchoExplanation[];

class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder &) = delete;
    FrameDecoder &operator=(const FrameDecoder &) = delete;

    DecodedFrame decode(const FrameEntry &e);

private:
    struct Scratch;
    std::string answerValues(const FrameEntry &e, const std::vector<uint16_t> &regs);
    std::unique_ptr<Scratch> m_scratch;
    uint64_t m_session = 0;
};
