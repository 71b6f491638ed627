// The poll pass as data: which register blocks it reads, in which order, how
// often, what decodes each and what it is called. The poll worker walks the
// table; the command line reports each block's age by it; the frame monitor
// names the frames of each block by it.
#pragma once

#include "BlockDecoder.h"
#include "MonitorState.h"

#include <array>
#include <cstdint>

// Decodes a block just read; false when the worker must return at once.
using PollDecode = bool (*)(BlockDecoder &, const uint16_t *regs, const AlarmValueReader &);

struct PollBlock {
    int first;       // first register
    int count;       // registers
    int every;       // read on every `every`-th pass, counted from the first
    bool setsLinkOk; // register 221 leaves linkOk alone, like the alarm value reads
    PollDecode decode;
    const char *name; // what its registers hold, in the operator's words
};

namespace poll_decode {

template <void (BlockDecoder::*Decode)(const uint16_t *)>
bool Block(BlockDecoder &d, const uint16_t *r, const AlarmValueReader &)
{
    (d.*Decode)(r);
    return true;
}

inline bool Alarms(BlockDecoder &d, const uint16_t *r, const AlarmValueReader &reader)
{
    return d.block240(r, reader);
}

inline bool RemoteControl(BlockDecoder &d, const uint16_t *r, const AlarmValueReader &)
{
    d.block221(r[0]);
    return true;
}

} // namespace poll_decode

// Measurements on every pass; times and the alarm state on every third pass;
// scale, markers, delays and the remote control mode on every twelfth.
inline constexpr std::array<PollBlock, kPollBlockCount> kPollBlocks{{
    {100, 10, 1, true, poll_decode::Block<&BlockDecoder::block100>, "фазные токи"},
    {110, 10, 1, true, poll_decode::Block<&BlockDecoder::block110>, "пусковой ток и напряжения"},
    {120, 10, 1, true, poll_decode::Block<&BlockDecoder::block120>, "напряжения, температуры, входы и частота"},
    {141, 6, 1, true, poll_decode::Block<&BlockDecoder::block141>, "cos φ"},
    {130, 5, 3, true, poll_decode::Block<&BlockDecoder::block130>, "время до АПВ, изоляция и нагрев"},
    {240, 3, 3, true, poll_decode::Alarms, "состояние и аварии"},
    {150, 4, 12, true, poll_decode::Block<&BlockDecoder::block150>, "трансформаторы тока и номинальный ток"},
    {177, 4, 12, true, poll_decode::Block<&BlockDecoder::block177>, "пределы линейного напряжения"},
    {187, 2, 12, true, poll_decode::Block<&BlockDecoder::block187>, "выдержки АПВ"},
    {221, 1, 12, false, poll_decode::RemoteControl, "дистанционное управление"},
}};
static_assert(kPollBlocks.back().decode != nullptr && kPollBlocks.back().name != nullptr,
              "a row of the schedule is missing");

// The longest block, for read buffers.
inline constexpr int kLongestPollBlock = [] {
    int n = 0;
    for (const PollBlock &b : kPollBlocks)
        n = b.count > n ? b.count : n;
    return n;
}();

// Index in kPollBlocks of the block starting at `first`, or -1.
constexpr int PollBlockIndex(int first)
{
    for (size_t i = 0; i < kPollBlocks.size(); ++i)
        if (kPollBlocks[i].first == first)
            return int(i);
    return -1;
}
