// Reading and writing the parameter list from and to the relay, one register
// per transaction, with the user asked what to do about each failure.
//
//     TransferHooks hooks;
//     hooks.askOnFailure = [](const MessageBoxRequest &) { return MsgResult::Continue; };
//     TransferResult r = ReadAllParams(list, LibraryDeviceIo(), settings, hooks);
//     for (int32_t reg : r.failed) ...
#pragma once

#include "DeviceIo.h"
#include "ParamList.h"
#include "SettingsRecord.h"
#include "app/MessageKinds.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

struct TransferHooks {
    // Progress 0..100 of the whole walk.
    std::function<void(int percent)> progress;
    // A register failed after every attempt (see FailureStepFor). Empty: go on.
    std::function<MsgResult(const MessageBoxRequest &box)> askOnFailure;
    // An item's value or mark changed (the view redraws it).
    std::function<void(const ParamItem &item)> itemUpdated;
};

// What the answer to a failure box does to the walk: Try Again (or Retry)
// repeats the register; Cancel stops, and so does no answer at all (no box
// could be shown), so that nothing goes on unasked; any other answer skips it.
enum class FailureStep { Repeat, Skip, Stop };
FailureStep FailureStepFor(MsgResult answer);

struct TransferResult {
    bool cancelled = false;
    // Registers that failed and were skipped (or cancelled at), in walk order.
    std::vector<int32_t> failed;
    // Why each of them failed, in the operator's words (FailureReason).
    std::map<int32_t, std::string> reasons;
    // Registers transferred.
    int done = 0;
    // Why the walk was refused before its first item (then cancelled is set), or empty.
    std::string refused;
};

// How one register's transaction ended: the library's result (above 0:
// done) and, for a Modbus exception, the relay's code (0 when not known).
struct RegisterOutcome {
    int rc = 0;
    uint32_t exception = 0;
    bool ok() const { return rc > 0; }
};
// Why a transaction failed: "ОРНИ ответил отказом: недопустимое значение (код 3)", "ОРНИ не ответил".
std::string FailureReason(const RegisterOutcome &outcome);

// One register at the address of the settings, both taken from the record at
// every call: up to max(1, nRetries) attempts, repeated only when no reply
// (or a damaged one) came; a relay that answered with an exception has said
// no, and asking again changes nothing. The value is signed 16 bits.
RegisterOutcome ReadParamRegisterOutcome(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg,
                                         int16_t &value);
RegisterOutcome WriteParamRegisterOutcome(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg,
                                          int32_t value);
inline bool ReadParamRegister(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int16_t &value)
{
    return ReadParamRegisterOutcome(io, settings, reg, value).ok();
}
inline bool WriteParamRegister(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int32_t value)
{
    return WriteParamRegisterOutcome(io, settings, reg, value).ok();
}

// Reads every item; a success or a skipped failure clears the item's mark.
TransferResult ReadAllParams(ParamList &list, DeviceIo &io, const _tagSTRUCT_SETTINGS &settings,
                             const TransferHooks &hooks);
// Writes every item, or only the marked ones; a success clears the mark.
// Rows the relay takes no writes for (ParamIsReadOnly) are never sent.
TransferResult WriteAllParams(ParamList &list, DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, bool onlyChanged,
                              const TransferHooks &hooks);
// One write of the restart command, no retries; the result is not looked at.
void RestartDevice(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings);

// Texts of the failure boxes ("Ошибка загрузки параметра 'адрес:150'" CR LF "\"[150] ...\"").
std::string ReadFailedText(const ParamItem &item);
std::string WriteFailedText(const ParamItem &item);
// The failure box's text with its reason on a line of its own.
std::string WithReason(const std::string &text, const std::string &reason);
