// The main window's texts of the 49 measurements, for reports made away from
// the window (orni415ctl): what the panel shows for each row, and the number
// in it.
//
//     CliSink sink;  ...poll...
//     std::string t = MeasureText(30, sink.texts(), state.snapshot);  // "Нет" or "12 сек"
//     std::optional<double> v = MeasureTextNumber(t);                  // nullopt, 12
#pragma once

#include "MonitorState.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The label of the main window that shows row `row`, or -1: rows 34..48 are
// shown through the power selectors, row 27 (the running-time counter) nowhere.
int MeasureTextControl(int row);

// The first register of the poll block that carries row `row` (100, 110, 120,
// 130 or 141); 0 outside the rows.
int MeasureBlockFirst(int row);

// What the panel shows for row `row`: the latest text of its label; for a
// power or cos φ row the text its power selector would show; for row 27 the
// counter and its unit. Empty for a label that has no text yet.
std::string MeasureText(int row, const std::map<int, std::string> &controlTexts, const MeasurementSnapshot &snapshot);

// The number a measurement text starts with ("12.50 А" 12.5, "-20 *C" -20,
// "50%" 50); nullopt for the texts that stand for no value ("Нет", "Н.Д.",
// "К.З.", "Обрыв", "Откл.") and for an empty text.
std::optional<double> MeasureTextNumber(std::string_view text);
