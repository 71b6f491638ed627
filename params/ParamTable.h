// The relay's setting parameters: one row per holding register 150..230, in
// register order, each under one of 20 groups. Texts are UTF-8; help lines are
// joined by CR LF.
#pragma once

#include <cstdint>
#include <span>
#include <string>

enum class ParamKind {
    Integer, // the value is the register value
    Tenths,  // the register holds ten times the value
};

struct ParamRow {
    int32_t reg;
    int group;         // 1..20
    const char *label; // "tPt : Используемый ТТ"
    ParamKind kind;
    int32_t def; // register units (tenths for the tenths kind)
    int32_t min;
    int32_t max;
    const char *help; // nullptr when the row has none
};

inline constexpr int kParamCount = 81;
inline constexpr int kParamGroupCount = 20;
inline constexpr int32_t kParamFirstReg = 150;
inline constexpr int32_t kParamLastReg = 230;
// The firmware version register: its default and both limits are the working version.
inline constexpr int32_t kParamVersionReg = 217;
// Rows the relay does not take writes for (the firmware version): shown,
// read, saved and compared, never written.
bool ParamIsReadOnly(int32_t reg);
// The insulation setting accepts multiples of 5 only.
inline constexpr int32_t kParamStep5Reg = 201;
// Writing kRestartValue here restarts the relay.
inline constexpr int32_t kCommandReg = 237;
inline constexpr int32_t kRestartValue = 88;

// The 81 rows in register order. For register 217 def, min and max are 0:
// use ParamRowFor(row, version).
std::span<const ParamRow> ParamRows();
// Name of group 1..20 (groups 2 and 14 share a name but are separate groups).
const char *ParamGroupName(int group);
// The row with register 217 bound to the working version; other rows as they are.
ParamRow ParamRowFor(const ParamRow &row, int32_t version);
// The row of a register, or null for a register outside the table.
const ParamRow *FindParamRow(int32_t reg);
// The unit a label ends with after its last comma ("А", "с", "%"), or empty.
std::string ParamUnit(const ParamRow &row);
// A register value as the list shows it: "%d", or "%.1f" of a tenth of it.
std::string ParamValueText(const ParamRow &row, int32_t registerValue);
// The limits as the list states them: "20 - 800", "0.8 - 9.0".
std::string ParamRangeText(const ParamRow &row);
