// COMTRADE (IEEE C37.111-2013, IEC 60255-24:2013) files of a trip record: the
// configuration file (.cfg, UTF-8, revision 2013) and the data file (.dat),
// BINARY (16-bit analog values) or ASCII. Polling is irregular, so nrates is 0
// and every sample carries its own time stamp (milliseconds, timemult 1000).
//
//     ComtradeFiles f = BuildComtrade(rec, ComtradeFormat::Binary);
//     // f.cfg -> name.cfg, f.dat -> name.dat (TripFiles.h writes them)
#pragma once

#include "TripRecord.h"

#include <cstdint>
#include <string>
#include <vector>

enum class ComtradeFormat { Binary, Ascii };

// How an analog channel's values are kept: value = a * stored + b.
struct ComtradeScale {
    double a = 1;
    double b = 0;
};

// The stored integers of a 16-bit channel run over -32767..32767; -32768
// stands for a missing value.
inline constexpr int kComtradeMissing = -32768;
inline constexpr int kComtradeStoredMax = 32767;

// The coarsest step is `resolution` times a power of ten; the finest that lets
// [lo, hi] fit the stored range, with b in the middle. A channel whose span
// fits 65,532 steps of its resolution keeps that resolution.
ComtradeScale ChooseComtradeScale(double resolution, double lo, double hi);

// The stored integer of `value`, kComtradeMissing for NaN.
int ComtradeStored(const ComtradeScale &s, float value);

struct ComtradeFiles {
    std::string cfg;
    std::string dat;
    std::vector<ComtradeScale> scales; // per analog channel, as written
};

ComtradeFiles BuildComtrade(const TripRecord &rec, ComtradeFormat format);

// "ОРНИ-415-07 адрес 1".
std::string ComtradeStationName(int address);
