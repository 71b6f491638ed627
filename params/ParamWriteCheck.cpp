#include "ParamWriteCheck.h"

#include <algorithm>

#include "CFormat.h"
#include "ParamTexts.h"

namespace {

constexpr int32_t kAddressReg = 212;
constexpr int32_t kSpeedReg = 213;
constexpr int32_t kLowestAddress = 1;
constexpr int32_t kHighestAddress = 247;

void Progress(const TransferHooks &hooks, int percent)
{
    if (hooks.progress)
        hooks.progress(percent);
}

void Report(const TransferHooks &hooks, const ParamItem &item)
{
    if (hooks.itemUpdated)
        hooks.itemUpdated(item);
}

FailureStep Ask(const TransferHooks &hooks, const ParamItem &item, const std::string &reason)
{
    if (!hooks.askOnFailure)
        return FailureStep::Skip;
    return FailureStepFor(hooks.askOnFailure(TransferFailureBox(WithReason(WriteFailedText(item), reason))));
}

// Whether the relay answers at the address of `s`.
bool AnswersAt(DeviceIo &io, const _tagSTRUCT_SETTINGS &s)
{
    int16_t value = 0;
    return ReadParamRegister(io, s, kAddressReg, value);
}

} // namespace

bool FollowWrittenLink(_tagSTRUCT_SETTINGS &s, int32_t reg, int32_t value)
{
    int32_t *field = nullptr;
    if (reg == kAddressReg && value >= kLowestAddress && value <= kHighestAddress)
        field = &s.nDevAddr;
    else if (reg == kSpeedReg && (value == 0 || value == 1))
        field = &s.nBaudIdx; // 0: 9600, 1: 19200, as the settings window lists them
    if (!field || *field == value)
        return false;
    *field = value;
    return true;
}

CheckedWrite WriteAndVerify(ParamList &list, const std::vector<int32_t> &regs, DeviceIo &io,
                            _tagSTRUCT_SETTINGS &settings, const CheckedWriteHooks &hooks)
{
    CheckedWrite result;
    const TransferHooks &th = hooks.transfer;
    const size_t n = regs.size();
    // Writing takes the first half of the bar, reading back the second.
    Progress(th, 0);
    for (size_t i = 0; i < n && !result.transfer.cancelled; ++i) {
        Progress(th, int(i * 50 / n));
        ParamItem *item = list.find(regs[i]);
        if (!item || ParamIsReadOnly(item->address()))
            continue;
        for (;;) {
            const int32_t value = item->registerValue();
            const RegisterOutcome outcome = WriteParamRegisterOutcome(io, settings, item->address(), value);
            if (outcome.ok()) {
                item->SetChanged(false);
                Report(th, *item);
                result.written.push_back(item->address());
                ++result.transfer.done;
                const _tagSTRUCT_SETTINGS before = settings;
                if (FollowWrittenLink(settings, item->address(), value)) {
                    // The relay acknowledged the new address at the old one;
                    // only its answer at the new one shows that it took it.
                    bool follow = true;
                    if (item->address() == kAddressReg && !AnswersAt(io, settings)) {
                        const bool atPrevious = AnswersAt(io, before);
                        result.addressNotTaken = AddressCheck{value, before.nDevAddr, atPrevious};
                        if (atPrevious) {
                            settings = before;
                            follow = false;
                        }
                    }
                    if (follow && hooks.linkFollowed)
                        hooks.linkFollowed(item->address(), value);
                }
                break;
            }
            const std::string reason = FailureReason(outcome);
            const FailureStep step = Ask(th, *item, reason);
            if (step == FailureStep::Repeat)
                continue;
            result.transfer.failed.push_back(item->address());
            result.transfer.reasons[item->address()] = reason;
            if (step == FailureStep::Stop)
                result.transfer.cancelled = true;
            break;
        }
    }

    const size_t m = result.written.size();
    for (size_t i = 0; i < m; ++i) {
        Progress(th, int(50 + i * 50 / m));
        ParamItem *item = list.find(result.written[i]);
        const int32_t sent = item->registerValue();
        int16_t read = 0;
        if (!ReadParamRegister(io, settings, item->address(), read)) {
            result.mismatches.push_back({item->address(), sent, std::nullopt});
            item->SetChanged(true);
        } else {
            result.readBack[item->address()] = read;
            // The whole value: one that the relay kept only the low 16 bits
            // of is not what was meant.
            if (int32_t(read) == sent) {
                item->setFromRegister(read);
                item->SetChanged(false);
            } else {
                // The list keeps what was meant, marked, so that it can be written again.
                result.mismatches.push_back({item->address(), sent, int32_t(read)});
                item->SetChanged(true);
            }
        }
        Report(th, *item);
    }
    Progress(th, 0);
    return result;
}

std::string AddressCheckText(const AddressCheck &check)
{
    if (check.answersAtPrevious)
        return CFormat("ОРНИ не перешел на адрес %d и отвечает по адресу %d.", check.written, check.previous);
    return CFormat("ОРНИ не отвечает ни по новому адресу %d, ни по прежнему адресу %d.", check.written, check.previous);
}

std::string VerifyMismatchLines(const ParamList &list, const std::vector<VerifyMismatch> &mismatches)
{
    std::string text;
    for (const VerifyMismatch &m : mismatches) {
        const ParamRow *tableRow = FindParamRow(m.reg);
        if (!tableRow)
            continue;
        const ParamRow row = ParamRowFor(*tableRow, list.version());
        if (!text.empty())
            text += "\r\n";
        text += CFormat("[%d] %s: записано %s, ", m.reg, row.label, ParamValueText(row, m.sent).c_str());
        text += m.read ? "прочитано " + ParamValueText(row, *m.read) : std::string("прочитать не удалось");
    }
    return text;
}

MessageBoxRequest VerifyFailedBox(const ParamList &list, const std::vector<VerifyMismatch> &mismatches)
{
    return {.text = std::string(ParamTexts::kVerifyFailed) + "\r\n" + VerifyMismatchLines(list, mismatches),
            .caption = ParamTexts::kEditorCaption,
            .icon = MsgIcon::Warning,
            .defaultButton = MsgResult::Ok};
}

std::string FailedWriteLines(const ParamList &list, const TransferResult &transfer)
{
    std::string text;
    for (int32_t reg : transfer.failed) {
        const ParamItem *item = list.find(reg);
        if (!text.empty())
            text += "\r\n";
        text += item ? item->name() : CFormat("[%d]", reg);
        if (const auto it = transfer.reasons.find(reg); it != transfer.reasons.end())
            text += ": " + it->second;
    }
    return text;
}

MessageBoxRequest WriteReportBox(const ParamList &list, const TransferResult &transfer,
                                 const std::vector<VerifyMismatch> &mismatches,
                                 const std::optional<AddressCheck> &address)
{
    if (!transfer.cancelled && transfer.failed.empty() && mismatches.empty() && !address)
        return EditorInfoBox(ParamTexts::kWriteDone);
    std::string text;
    if (transfer.cancelled)
        text = transfer.done == 0
                   ? "Запись параметров в устройство прервана, ни один параметр не записан."
                   : CFormat("Запись параметров в устройство прервана, записано параметров: %d.", transfer.done);
    else if (!transfer.failed.empty())
        text = CFormat("Процесс записи параметров в устройство завершен с ошибками, записано параметров: %d.",
                       transfer.done);
    if (!transfer.failed.empty())
        text += "\r\nНе записаны:\r\n" + FailedWriteLines(list, transfer);
    if (!mismatches.empty()) {
        if (!text.empty())
            text += "\r\n";
        text += std::string(text.empty() ? ParamTexts::kVerifyFailed
                                         : "При проверке значения в устройстве отличаются от записанных:") +
                "\r\n" + VerifyMismatchLines(list, mismatches);
    }
    if (address) {
        if (text.empty())
            text = "Процесс записи параметров в устройство завершен.";
        text += "\r\n" + AddressCheckText(*address);
    }
    return {
        .text = text, .caption = ParamTexts::kEditorCaption, .icon = MsgIcon::Warning, .defaultButton = MsgResult::Ok};
}

std::vector<WrittenRegister> WrittenRegisters(const ParamList &list, const ParamValues &before, const CheckedWrite &w)
{
    std::vector<WrittenRegister> rows;
    for (int32_t reg : w.written) {
        WrittenRegister r;
        r.reg = reg;
        if (const ParamItem *item = list.find(reg))
            r.label = item->name();
        if (const auto it = before.find(reg); it != before.end())
            r.before = it->second;
        const auto mismatch = std::find_if(w.mismatches.begin(), w.mismatches.end(),
                                           [&](const VerifyMismatch &m) { return m.reg == reg; });
        const auto read = w.readBack.find(reg);
        if (mismatch != w.mismatches.end()) {
            r.sent = mismatch->sent;
            r.readBack = mismatch->read;
        } else if (read != w.readBack.end()) {
            // It stuck: what was read back is what was sent.
            r.sent = read->second;
            r.readBack = read->second;
        } else if (const ParamItem *item = list.find(reg)) {
            r.sent = item->registerValue();
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

bool WriteConfirmed(const CheckedWrite &w)
{
    return !w.transfer.cancelled && w.transfer.failed.empty() && w.mismatches.empty() && !w.addressNotTaken;
}
