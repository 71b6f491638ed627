#include "ParamReview.h"

#include "CFormat.h"
#include "ParamTexts.h"

#include <algorithm>

namespace {

constexpr int32_t kUserCodeReg = 209;
constexpr int32_t kEngineerCodeReg = 210;
constexpr int32_t kFactoryResetReg = 211;
constexpr int32_t kAddressReg = 212;
constexpr int32_t kSpeedReg = 213;
constexpr int32_t kSerialLinkReg = 216;

std::string SpeedText(int32_t value)
{
    switch (value) {
    case 0: return "9600";
    case 1: return "19200";
    default: return CFormat("%d", value);
    }
}

} // namespace

bool IsRiskRegister(int32_t reg)
{
    switch (reg) {
    case kUserCodeReg:
    case kEngineerCodeReg:
    case kFactoryResetReg:
    case kAddressReg:
    case kSpeedReg:
    case kSerialLinkReg: return true;
    default: return false;
    }
}

WriteRisk RiskOf(int32_t reg, int32_t value, std::optional<int32_t> current)
{
    if (reg == kFactoryResetReg)
        return SameRegister(value, 1) ? WriteRisk::FactoryReset : WriteRisk::None;
    if (!IsRiskRegister(reg) || (current && *current == value))
        return WriteRisk::None;
    switch (reg) {
    case kAddressReg: return WriteRisk::Address;
    case kSpeedReg: return WriteRisk::Speed;
    case kSerialLinkReg: return WriteRisk::SerialLink;
    default: return WriteRisk::AccessCode;
    }
}

std::string RiskText(int32_t reg, int32_t value)
{
    switch (reg) {
    case kAddressReg:
        return CFormat("после записи ОРНИ будет отвечать по адресу %d — панель переключится на этот адрес", value);
    case kSpeedReg:
        return "после записи и повторного включения питания ОРНИ будет работать на скорости " + SpeedText(value) +
               " бит/с — панель будет подключаться на этой скорости";
    case kSerialLinkReg:
        switch (value) {
        case 0:
            return "после записи связь ОРНИ по последовательному каналу будет запрещена — связь с панелью прервется";
        case 1: return "после записи ОРНИ будет работать по RS-232 — связь с панелью по MODBUS прервется";
        case 2: return "после записи ОРНИ будет работать по MODBUS";
        default:
            return CFormat("после записи разрешение связи ОРНИ станет %d — связь с панелью может прерваться", value);
        }
    case kFactoryResetReg:
        if (!SameRegister(value, 1))
            return {};
        return "после записи и выхода из режима установки параметров ОРНИ восстановит заводские параметры, "
               "в том числе адрес и скорость передачи — связь с панелью может прерваться";
    case kUserCodeReg:
        if (value == 0)
            return "после записи клавиатура ОРНИ будет разблокирована";
        return CFormat("после записи клавиатура ОРНИ будет заблокирована кодом пользователя %d", value);
    case kEngineerCodeReg:
        if (value == 0)
            return "после записи доступ на уровень наладчика будет разрешен без кода";
        return CFormat("после записи код доступа наладчика станет %.3d — без него настройка с клавиатуры ОРНИ будет "
                       "недоступна",
                       value);
    default: return {};
    }
}

std::vector<int32_t> RegistersToWrite(const ParamList &list, bool onlyChanged)
{
    std::vector<int32_t> regs;
    list.forEach([&](const ParamItem &item) {
        if ((!onlyChanged || item.IsChanged()) && !ParamIsReadOnly(item.address()))
            regs.push_back(item.address());
    });
    return regs;
}

std::vector<int32_t> DifferingRegisters(const ParamList &list, const ParamValues &device)
{
    std::vector<int32_t> regs;
    list.forEach([&](const ParamItem &item) {
        if (ParamIsReadOnly(item.address()))
            return;
        const std::optional<int32_t> held = ValueAt(device, item.address());
        if (!held || *held != item.registerValue())
            regs.push_back(item.address());
    });
    std::sort(regs.begin(), regs.end());
    return regs;
}

std::vector<ReviewRow> ReviewRows(const ParamList &list, const std::vector<int32_t> &regs, const ParamValues &device)
{
    std::vector<ReviewRow> rows;
    rows.reserve(regs.size());
    for (int32_t reg : regs) {
        const ParamItem *item = list.find(reg);
        const ParamRow *tableRow = FindParamRow(reg);
        if (!item || !tableRow)
            continue;
        const ParamRow row = ParamRowFor(*tableRow, list.version());
        ReviewRow r;
        r.reg = reg;
        r.label = row.label;
        r.value = item->registerValue();
        r.device = ValueAt(device, reg);
        r.deviceText = r.device ? ParamValueText(row, *r.device) : "—";
        r.newText = item->valueText();
        r.unit = ParamUnit(row);
        r.range = ParamRangeText(row);
        r.differs = !r.device || *r.device != r.value;
        r.risk = RiskOf(reg, r.value, r.device);
        if (r.risk != WriteRisk::None)
            r.riskText = RiskText(reg, r.value);
        rows.push_back(std::move(r));
    }
    return rows;
}

MessageBoxRequest RiskQuestionBox(const ReviewRow &row)
{
    std::string text = CFormat("\"[%d] %s\" = %s:\r\n", row.reg, row.label.c_str(), row.newText.c_str());
    text += row.riskText + ".\r\n\r\nПродолжить запись?";
    return {.text = text,
            .caption = ParamTexts::kWarningCaptionUpper,
            .icon = MsgIcon::Warning,
            .buttons = MsgButtons::YesNo,
            .defaultButton = MsgResult::No,
            .topmost = true};
}
