// The words beside a capture's COMTRADE files: the header file (.hdr, free
// text) and the one-page trip report (.html with its chart as inline SVG).
//
//     std::string hdr = TripHeaderText(rec);
//     std::string html = TripReportHtml(rec);
#pragma once

#include "TripRecord.h"

#include <optional>
#include <string>

std::string TripHeaderText(const TripRecord &rec);
std::string TripReportHtml(const TripRecord &rec);

// Samples a second over the record (0 for fewer than two samples).
double TripSampleRate(const TripRecord &rec);

// The index of the sample at the trigger: the last one taken at or before it
// (the first sample when all came later); -1 when there are none.
int TripTriggerSample(const TripRecord &rec);

// The measurement rows an alarm bit watches (the phase currents for a current
// alarm, the heating for a thermal one...), empty when none; `falling` is set
// for the alarms of a value that drops (minimum current, voltage, insulation).
std::vector<int> TripQuantityRows(int alarmBit, bool &falling);

// Milliseconds from the first rise (or fall) of the triggering quantity that
// lasted up to the trigger, to the trigger; nothing when the quantity is not
// known or did not move.
std::optional<int64_t> TripRiseToTripMs(const TripRecord &rec);
