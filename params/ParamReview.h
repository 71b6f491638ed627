// What a write of the parameters is about to send, row by row: the value the
// relay held when last read, the new value, and for the rows that change how
// the relay is reached, who may use its keys, or that reset it, what will
// happen. The editor shows these rows before it writes; the marked ones need a
// confirmation of their own.
//
//     const auto regs = RegistersToWrite(list, onlyChanged);
//     for (const ReviewRow &row : ReviewRows(list, regs, device))
//         if (row.risk != WriteRisk::None && ask(RiskQuestionBox(row)) != MsgResult::Yes) return;
#pragma once

#include "ParamList.h"
#include "ParamValues.h"
#include "app/MessageKinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class WriteRisk {
    None,
    Address,      // 212: the relay answers at another address
    Speed,        // 213: the relay's serial speed after its next power-up
    SerialLink,   // 216: the serial link is forbidden or leaves Modbus
    FactoryReset, // 211 = 1: every parameter back to the factory's
    AccessCode,   // 209, 210: the codes of the relay's keys
};

// The registers that can change the link or access, or reset the relay.
bool IsRiskRegister(int32_t reg);

// The risk of sending `value` to `reg` while the relay holds `current`
// (nothing when it is not known). A value the relay already holds changes
// nothing and is no risk; a factory reset is one whatever was read.
WriteRisk RiskOf(int32_t reg, int32_t value, std::optional<int32_t> current);

// What will happen, in the operator's words:
// "после записи ОРНИ будет отвечать по адресу 7 — панель переключится на этот адрес".
std::string RiskText(int32_t reg, int32_t value);

struct ReviewRow {
    int32_t reg = 0;
    std::string label;             // "rSA : Коммуникационный адрес ОРНИ"
    std::optional<int32_t> device; // register value as last read
    int32_t value = 0;             // register value to send
    std::string deviceText;        // "—" when not known
    std::string newText;
    std::string unit;
    std::string range;   // "1 - 247"
    bool differs = true; // the new value is not what was read
    WriteRisk risk = WriteRisk::None;
    std::string riskText; // empty without a risk
};

// The registers a write of the list sends, in list order: every item, or
// only the marked ones; never a row the relay takes no writes for.
std::vector<int32_t> RegistersToWrite(const ParamList &list, bool onlyChanged);
// The registers whose value in the list differs from the relay's, in register
// order; a register the relay's values lack counts as differing. Whole values
// are compared (65637 is not the relay's 101); read-only rows are left out.
std::vector<int32_t> DifferingRegisters(const ParamList &list, const ParamValues &device);

// One row per register of `regs`, in that order.
std::vector<ReviewRow> ReviewRows(const ParamList &list, const std::vector<int32_t> &regs, const ParamValues &device);

// The confirmation of a marked row: Yes to write, No (the default) to write nothing.
MessageBoxRequest RiskQuestionBox(const ReviewRow &row);
