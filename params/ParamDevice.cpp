#include "ParamDevice.h"

#include "CFormat.h"
#include "ParamTexts.h"

#include <algorithm>

namespace {

int Attempts(const _tagSTRUCT_SETTINGS &settings)
{
    return std::max(1, int(settings.nRetries));
}

void Report(const TransferHooks &hooks, const ParamItem &item)
{
    if (hooks.itemUpdated)
        hooks.itemUpdated(item);
}

void Progress(const TransferHooks &hooks, int percent)
{
    if (hooks.progress)
        hooks.progress(percent);
}

FailureStep Ask(const TransferHooks &hooks, const std::string &text)
{
    if (!hooks.askOnFailure)
        return FailureStep::Skip;
    return FailureStepFor(hooks.askOnFailure(TransferFailureBox(text)));
}

// The walk shared by read all and write all. transfer() returns true on
// success; skip() runs when the user goes on past a failed item.
template <typename Transfer, typename Skip, typename Text>
TransferResult Walk(ParamList &list, const TransferHooks &hooks, Transfer transfer, Skip skip, Text text)
{
    TransferResult result;
    Progress(hooks, 0);
    const int n = int(list.groups().size());
    for (int i = 0; i < n; ++i) {
        Progress(hooks, i * 100 / n);
        for (ParamItem &item : list.groups()[size_t(i)].items) {
            for (;;) {
                int outcome = transfer(item);
                if (outcome >= 0)
                    break; // done, or not to be sent
                const FailureStep step = Ask(hooks, text(item));
                if (step == FailureStep::Repeat)
                    continue;
                result.failed.push_back(item.address());
                if (step == FailureStep::Stop) {
                    result.cancelled = true;
                    Progress(hooks, 0);
                    return result;
                }
                skip(item);
                break;
            }
        }
    }
    Progress(hooks, 0);
    return result;
}

} // namespace

FailureStep FailureStepFor(MsgResult answer)
{
    switch (answer) {
    case MsgResult::TryAgain:
    case MsgResult::Retry: return FailureStep::Repeat;
    case MsgResult::Cancel:
    case MsgResult::None: return FailureStep::Stop;
    case MsgResult::Ok:
    case MsgResult::Yes:
    case MsgResult::No:
    case MsgResult::Continue: break;
    }
    return FailureStep::Skip;
}

bool ReadParamRegister(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int16_t &value)
{
    const int attempts = Attempts(settings);
    for (int a = 0; a < attempts; ++a) {
        uint8_t buf[10] = {};
        if (io.read03(settings.nDevAddr, reg, 1, buf, int(sizeof buf)) > 0) {
            value = int16_t(uint16_t((buf[0] << 8) | buf[1]));
            return true;
        }
    }
    return false;
}

bool WriteParamRegister(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int32_t value)
{
    const int attempts = Attempts(settings);
    for (int a = 0; a < attempts; ++a)
        if (io.write06(settings.nDevAddr, reg, value) > 0)
            return true;
    return false;
}

std::string ReadFailedText(const ParamItem &item)
{
    return CFormat(ParamTexts::kReadFailed, item.address()) + "\r\n\"" + item.name() + "\"";
}

std::string WriteFailedText(const ParamItem &item)
{
    return CFormat(ParamTexts::kWriteFailed, item.address()) + "\r\n\"" + item.name() + "\"";
}

TransferResult ReadAllParams(ParamList &list, DeviceIo &io, const _tagSTRUCT_SETTINGS &settings,
                             const TransferHooks &hooks)
{
    return Walk(
        list, hooks,
        [&](ParamItem &item) {
            int16_t value = 0;
            if (!ReadParamRegister(io, settings, item.address(), value))
                return -1;
            item.setFromRegister(value);
            item.SetChanged(false);
            Report(hooks, item);
            return 1;
        },
        [&](ParamItem &item) {
            // Skipped: the item keeps its value but no longer counts as unsaved.
            item.SetChanged(false);
            Report(hooks, item);
        },
        ReadFailedText);
}

TransferResult WriteAllParams(ParamList &list, DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, bool onlyChanged,
                              const TransferHooks &hooks)
{
    return Walk(
        list, hooks,
        [&](ParamItem &item) {
            if (onlyChanged && !item.IsChanged())
                return 0;
            if (!WriteParamRegister(io, settings, item.address(), item.registerValue()))
                return -1;
            item.SetChanged(false);
            Report(hooks, item);
            return 1;
        },
        [](ParamItem &) {}, WriteFailedText);
}

void RestartDevice(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings)
{
    io.write06(settings.nDevAddr, kCommandReg, kRestartValue);
}
