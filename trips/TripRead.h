// A capture read back for showing it: the samples with their times and values
// from the .cfg and .dat this program wrote (BINARY or ASCII), the trigger
// time and the station's address.
//
//     TripReadResult r = ReadTripCapture("/…/trips/20260305_100002_123_addr1.cfg");
//     if (r.ok) show(r.record.samples, r.record.triggerMs);
#pragma once

#include "TripRecord.h"

#include <string>

struct TripReadResult {
    bool ok = false;
    std::string error; // Russian, when not ok
    TripRecord record; // channels named from the file; samples in file order
};

TripReadResult ReadTripCapture(const std::string &cfgPath);
