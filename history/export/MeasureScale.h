// How a recorded measurement is shown in the row's unit. The export, the
// history viewer and its chart read-outs all go through these, so a value
// reads the same everywhere.
//
//     float a = MeasureValue(0, 1234);        // 12.34f (A; currents are kept in 0.01 A)
//     double cell = MeasureCellValue(28, 500); // 50.0
#pragma once

#include "Utf16Text.h"

#include <cstdint>
#include <string>
#include <string_view>

// Divisor that turns a recorded value of row `row` (0..48 of dll_nMeasureInfo)
// into the row's unit. Currents are recorded in 0.01 A and powers in 100 VA,
// 100 W and 100 var, so those rows use 100 and 10 to give A, kVA, kW and kvar;
// every other row uses its descriptor's divisor. Never returns 0.
int MeasureDivisor(int row);

// The recorded value divided by the row's divisor, in single precision.
float MeasureValue(int row, int32_t raw);

// The double nearest to the shortest decimal that reads back as `v`
// (5.7f gives 5.7, not 5.699999809). What a spreadsheet cell should hold.
double ShortestDouble(float v);

// ShortestDouble(MeasureValue(row, raw)), without the decimal round trip for
// the common magnitudes.
double MeasureCellValue(int row, int32_t raw);

// Column and channel name: "%s, %s" of the row's full name and unit.
std::u16string MeasureColumnName(int row);

// The row's unit as scripts get it (the CSV header, poll's JSON): the
// relay's own spelling of the degree, "*С" with a Cyrillic letter, becomes
// "°C"; every other unit is the descriptor's. The panel keeps its own texts.
std::u16string MeasureScriptUnit(int row);
// "%s, %s" of the row's full name and MeasureScriptUnit.
std::u16string MeasureScriptColumnName(int row);
