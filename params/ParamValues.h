// Register values of the parameters by register address, as a relay or a file
// holds them: what the relay held when it was last read, what a backup keeps.
// A register missing from the map is not known.
//
//     ParamValues device = ValuesOf(list);   // right after a read of every item
//     if (!SameRegister(device[212], 7)) ...
#pragma once

#include "ParamList.h"

#include <cstdint>
#include <map>
#include <optional>

using ParamValues = std::map<int32_t, int32_t>;

// Every item's register value.
ParamValues ValuesOf(const ParamList &list);

// The value of a register, or nothing when it is not known.
std::optional<int32_t> ValueAt(const ParamValues &values, int32_t reg);

// True when both values leave the same 16 bits in the relay (the relay keeps
// the low 16 bits of what is written: -5 and 65531 are one register value).
inline bool SameRegister(int32_t a, int32_t b)
{
    return uint16_t(a) == uint16_t(b);
}
