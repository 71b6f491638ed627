// Comparing two sets of parameters (the editor's list, the relay, a parameter
// file) row by row: the rows whose values differ, with what each side holds,
// a text table for the command line and an HTML report for the editor.
//
// A file is read as the editor loads it (the first
// entry of a key, the value cut as a load cuts it), and what a load would
// pass over silently is told as a note: keys that are no parameter, lines
// without "=", repeated keys, values that are no number or lie outside the
// limits.
//
//     ParamSourceLoad a = SourceFromFile("a.orni41507");
//     ParamSource b = SourceFromValues(device, "устройство");
//     std::vector<DiffRow> rows = CompareParamSources(a.source, b);
//     if (DifferenceCount(rows) == 0) ...
#pragma once

#include "ParamTable.h"
#include "ParamValues.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

enum class CellKind {
    Missing,   // no entry: a load keeps the list's value
    Empty,     // "150=": a load keeps the list's value too
    Value,     // a whole number
    Malformed, // text that is no whole number; a load takes its leading number
};

struct ParamCell {
    CellKind kind = CellKind::Missing;
    int32_t value = 0; // Value: the number; Malformed: what a load would take
    std::string raw;   // the entry's text
};

struct ParamSource {
    std::string name;                   // a file's path, "устройство", "список редактора"
    std::map<int32_t, ParamCell> cells; // by register, table registers only
    std::vector<std::string> notes;     // what a load passes over, one sentence each
    // The entries a write refuses the whole file for: a value that is no
    // whole number, or one outside the row's limits; one per entry.
    std::vector<std::string> faults;
};

ParamSource SourceFromValues(const ParamValues &values, const std::string &name);

struct ParamSourceLoad {
    bool ok = false;
    const char *error = nullptr; // ParamTexts::kLoadCannotOpen, kLoadNoSection or kLoadTooLarge when not ok
    ParamSource source;
};
// The file's entries; `name` defaults to the path as given. The version
// register is held to its limits only when the working version is given.
// Files over ParamTexts::kParamFileMaxBytes are refused unread.
ParamSourceLoad SourceFromFile(const std::filesystem::path &path, const std::string &name = {},
                               std::optional<int32_t> version = std::nullopt);
ParamSource SourceFromProfile(const class ProfileFile &file, const std::string &name,
                              std::optional<int32_t> version = std::nullopt);

// Missing and empty are alike; two values alike when they leave the same
// register; a malformed entry is alike only with the same text.
bool CellsEqual(const ParamCell &a, const ParamCell &b);
// "60", "0.4", "—" (missing), "(пусто)", "«abc» (ошибка)".
std::string CellText(const ParamRow &row, const ParamCell &cell);

struct DiffRow {
    int32_t reg = 0;
    std::string label; // "tnt : Номинальный ток ТТ, А"
    std::string unit;  // "А"
    ParamCell left, right;
    std::string leftText, rightText;
    bool differs = false;
};

// One row per parameter, in register order.
std::vector<DiffRow> CompareParamSources(const ParamSource &left, const ParamSource &right);
int DifferenceCount(const std::vector<DiffRow> &rows);

// Aligned columns "Рег.", "Параметр", "A", "B", "Ед." of the differing rows
// (every row with `all`), one line each, after a header line.
std::string DiffTableText(const std::vector<DiffRow> &rows, bool all = false);

// A UTF-8 HTML page: title, both sources, `when`, the table (the differing
// rows only, or every row with the differing ones marked) and the notes.
std::string DiffHtmlReport(const std::vector<DiffRow> &rows, const ParamSource &left, const ParamSource &right,
                           bool onlyDifferences, const std::string &when);
