#include "ParamDevice.h"

#include "CFormat.h"
#include "ParamTexts.h"

#include "ORNI415DLL.h"

#include <algorithm>
#include <optional>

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

// The walk shared by read all and write all. transfer() gives the outcome,
// or nothing for an item not to be sent; skip() runs when the user goes on
// past a failed item.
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
                const std::optional<RegisterOutcome> outcome = transfer(item);
                if (!outcome)
                    break; // not to be sent
                if (outcome->ok()) {
                    ++result.done;
                    break;
                }
                const std::string reason = FailureReason(*outcome);
                const FailureStep step = Ask(hooks, WithReason(text(item), reason));
                if (step == FailureStep::Repeat)
                    continue;
                result.failed.push_back(item.address());
                result.reasons[item.address()] = reason;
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

// Only a reply that did not come, or came damaged, is worth asking for again.
bool WorthRepeating(int rc)
{
    return rc == ORNI_ERR_TIMEOUT || rc == ORNI_ERR_CRC;
}

template <typename Attempt>
RegisterOutcome Transact(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, Attempt attempt)
{
    const int attempts = Attempts(settings);
    RegisterOutcome outcome;
    for (int a = 0; a < attempts; ++a) {
        outcome.rc = attempt();
        if (outcome.ok())
            return outcome;
        if (outcome.rc == ORNI_ERR_EXCEPTION) {
            outcome.exception = io.deviceError();
            return outcome;
        }
        if (!WorthRepeating(outcome.rc))
            return outcome;
    }
    return outcome;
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

std::string FailureReason(const RegisterOutcome &outcome)
{
    switch (outcome.rc) {
    case ORNI_ERR_EXCEPTION: {
        const char *what = nullptr;
        switch (outcome.exception) {
        case 1: what = "недопустимая функция"; break;
        case 2: what = "нет такого регистра"; break;
        case 3: what = "недопустимое значение"; break;
        case 4: what = "отказ устройства"; break;
        case 5: what = "запрос принят, выполняется"; break;
        case 6: what = "устройство занято"; break;
        default: break;
        }
        if (outcome.exception == 0)
            return "ОРНИ ответил отказом (код отказа не известен)";
        if (!what)
            return CFormat("ОРНИ ответил отказом (код %u)", unsigned(outcome.exception));
        return CFormat("ОРНИ ответил отказом: %s (код %u)", what, unsigned(outcome.exception));
    }
    case ORNI_ERR_TIMEOUT: return "ОРНИ не ответил";
    case ORNI_ERR_CRC: return "ответ ОРНИ искажен (ошибка контрольной суммы)";
    case ORNI_ERR_NO_LINK:
    case ORNI_ERR_NOT_OPEN: return "нет связи с ОРНИ";
    case ORNI_ERR_ECHO: return "ответ ОРНИ не повторяет запрос";
    case ORNI_ERR_FOREIGN: return "ответило другое устройство";
    default: return CFormat("ошибка связи (код %d)", outcome.rc);
    }
}

RegisterOutcome ReadParamRegisterOutcome(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int16_t &value)
{
    return Transact(io, settings, [&] {
        uint8_t buf[10] = {};
        const int rc = io.read03(settings.nDevAddr, reg, 1, buf, int(sizeof buf));
        if (rc > 0)
            value = int16_t(uint16_t((buf[0] << 8) | buf[1]));
        return rc;
    });
}

RegisterOutcome WriteParamRegisterOutcome(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings, int32_t reg, int32_t value)
{
    return Transact(io, settings, [&] { return io.write06(settings.nDevAddr, reg, value); });
}

std::string WithReason(const std::string &text, const std::string &reason)
{
    return reason.empty() ? text : text + "\r\nПричина: " + reason + ".";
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
        [&](ParamItem &item) -> std::optional<RegisterOutcome> {
            int16_t value = 0;
            const RegisterOutcome outcome = ReadParamRegisterOutcome(io, settings, item.address(), value);
            if (outcome.ok()) {
                item.setFromRegister(value);
                item.SetChanged(false);
                Report(hooks, item);
            }
            return outcome;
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
        [&](ParamItem &item) -> std::optional<RegisterOutcome> {
            if ((onlyChanged && !item.IsChanged()) || ParamIsReadOnly(item.address()))
                return std::nullopt;
            const RegisterOutcome outcome = WriteParamRegisterOutcome(io, settings, item.address(),
                                                                      item.registerValue());
            if (outcome.ok()) {
                item.SetChanged(false);
                Report(hooks, item);
            }
            return outcome;
        },
        [](ParamItem &) {}, WriteFailedText);
}

void RestartDevice(DeviceIo &io, const _tagSTRUCT_SETTINGS &settings)
{
    io.write06(settings.nDevAddr, kCommandReg, kRestartValue);
}
