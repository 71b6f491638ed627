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
    // Why the walk was refused before its first item (then cancelled is set), or empty.
    std::string refused;
};

// One register with max(1, nRetries) attempts at the address of the settings,
// both taken from the record at every call. The value is signed 16 bits.
bool ReadParamRegister(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int16_t &value);
bool WriteParamRegister(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int32_t value);

// Reads every item; a success or a skipped failure clears the item's mark.
TransferResult ReadAllParams(ParamList &list, DeviceIo &io, const _tagSTRUCT_SETTINGS &settings,
                             const TransferHooks &hooks);
// Writes every item, or only the marked ones; a success clears the mark.
TransferResult WriteAllParams(ParamList &list, DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, bool onlyChanged,
                              const TransferHooks &hooks);
// One write of the restart command, no retries; the result is not looked at.
void RestartDevice(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings);

// Texts of the failure boxes ("Ошибка загрузки параметра 'адрес:150'" CR LF "\"[150] ...\"").
std::string ReadFailedText(const ParamItem &item);
std::string WriteFailedText(const ParamItem &item);
