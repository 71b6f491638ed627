// A write of chosen parameters that the relay is held to: each register is
// written (the failure box as for write all), a written address or speed is
// followed so that the rest of the walk and the panel still reach the relay,
// and every written register is read back and compared with what was sent.
//
//     _tagSTRUCT_SETTINGS s = settings;                 // follows 212 and 213
//     CheckedWrite w = WriteAndVerify(list, regs, io, s, hooks);
//     show(w.mismatches.empty() ? EditorInfoBox(ParamTexts::kWriteDone) : VerifyFailedBox(list, w.mismatches));
#pragma once

#include "DeviceIo.h"
#include "ParamDevice.h"
#include "ParamList.h"
#include "ParamValues.h"
#include "SettingsRecord.h"
#include "app/MessageKinds.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The link settings follow a written relay address (212) or speed (213), so
// that the panel goes on reaching the relay. True when the record changed;
// a value the setting cannot take changes nothing.
bool FollowWrittenLink(_tagSTRUCT_SETTINGS &s, int32_t reg, int32_t value);

struct VerifyMismatch {
    int32_t reg = 0;
    int32_t sent = 0;
    std::optional<int32_t> read; // nothing when the read-back failed
};

struct CheckedWriteHooks {
    TransferHooks transfer;
    // The settings have followed a written register (FollowWrittenLink).
    std::function<void(int32_t reg, int32_t value)> linkFollowed;
};

struct CheckedWrite {
    TransferResult transfer;
    std::vector<int32_t> written;           // in the order written
    std::vector<VerifyMismatch> mismatches; // in the order written
    ParamValues readBack;                   // every value the read-back got
};

// Writes the items of `regs` in that order, then reads each written one back.
// A value that stuck is set from the relay and unmarked; one that did not, or
// could not be read back, stays marked. The failure box decides as in write
// all: Try Again repeats, Cancel ends the writing (what was written is still
// read back), anything else skips the register.
CheckedWrite WriteAndVerify(ParamList &list, const std::vector<int32_t> &regs, DeviceIo &io,
                            _tagSTRUCT_SETTINGS &settings, const CheckedWriteHooks &hooks);

// One line per register: "[212] rSA : Коммуникационный адрес ОРНИ: записано 7, прочитано 1".
std::string VerifyMismatchLines(const ParamList &list, const std::vector<VerifyMismatch> &mismatches);
// The final box of a write whose read-back differs, instead of the success text.
MessageBoxRequest VerifyFailedBox(const ParamList &list, const std::vector<VerifyMismatch> &mismatches);
