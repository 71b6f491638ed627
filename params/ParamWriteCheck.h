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

// A written relay address that the relay did not answer at.
struct AddressCheck {
    int32_t written = 0;            // the address sent to 212
    int32_t previous = 0;           // the address the walk used before
    bool answersAtPrevious = false; // false: it answered at neither
};

struct CheckedWrite {
    TransferResult transfer;
    std::vector<int32_t> written;           // in the order written
    std::vector<VerifyMismatch> mismatches; // in the order written
    ParamValues readBack;                   // every value the read-back got
    std::optional<AddressCheck> addressNotTaken;
};

// One register of a checked write, for the audit of who changed what.
struct WrittenRegister {
    int32_t reg = 0;
    std::string label;             // the item's name
    std::optional<int32_t> before; // as last read from the relay
    int32_t sent = 0;
    std::optional<int32_t> readBack; // none: the read-back failed
};
// The registers a checked write wrote, in the order written; `before` holds
// the relay's values as read before the write.
std::vector<WrittenRegister> WrittenRegisters(const ParamList &list, const ParamValues &before, const CheckedWrite &w);
// Everything written stuck: nothing failed, nothing was cancelled, every read-back agreed.
bool WriteConfirmed(const CheckedWrite &w);

// "ОРНИ не перешел на адрес 7 и отвечает по адресу 1."
std::string AddressCheckText(const AddressCheck &check);

// Writes the items of `regs` in that order, then reads each written one back
// and compares the whole value with what was sent. Rows the relay takes no
// writes for are passed over. A written address is followed only once the
// relay answers there; when it does not but still answers at the address it
// had, the walk stays there and addressNotTaken says so.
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

// "[152] ind : Номинальный ток двигателя, А: ОРНИ ответил отказом: недопустимое значение (код 3)", one line each.
std::string FailedWriteLines(const ParamList &list, const TransferResult &transfer);
// The final box of a write: the plain completion text when everything was
// written and stuck; otherwise what was written, what was not and why, what
// did not stick, and an address the relay did not take. A cancelled write
// never ends with the completion text.
MessageBoxRequest WriteReportBox(const ParamList &list, const TransferResult &transfer,
                                 const std::vector<VerifyMismatch> &mismatches = {},
                                 const std::optional<AddressCheck> &address = std::nullopt);
