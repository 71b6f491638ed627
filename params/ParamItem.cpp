#include "ParamItem.h"

#include "CFormat.h"
#include "ParamTexts.h"

#include <cstdint>

ParamItem::ParamItem(int32_t address, Value initial, int32_t min, int32_t max, const std::string &label,
                     const char *help)
    : m_value(initial), m_built(initial), m_name(CFormat("[%d] %s", address, label.c_str())), m_help(help ? help : ""),
      m_nAddress(address), m_nMin(min), m_nMax(max)
{
}

ParamItem ParamItem::FromRow(const ParamRow &row, int32_t version)
{
    const ParamRow r = ParamRowFor(row, version);
    const Value initial = r.kind == ParamKind::Tenths ? Value(float(r.def) / 10.0f) : Value(r.def);
    return ParamItem(r.reg, initial, r.min, r.max, r.label, r.help);
}

ParamKind ParamItem::kind() const
{
    return std::holds_alternative<float>(m_value) ? ParamKind::Tenths : ParamKind::Integer;
}

std::string ParamItem::valueText() const
{
    if (const auto *f = std::get_if<float>(&m_value))
        return CFormat("%.1f", double(*f));
    return CFormat("%d", std::get<int32_t>(m_value));
}

std::string ParamItem::rangeText() const
{
    if (const auto *f = std::get_if<float>(&m_built))
        return CFormat("[%.1f - %.1f] : [%.1f]", double(float(m_nMin) / 10.0f), double(float(m_nMax) / 10.0f),
                       double(*f));
    return CFormat("[%d - %d] : [%d]", m_nMin, m_nMax, std::get<int32_t>(m_built));
}

std::optional<ParamItem::Value> ParamItem::parse(const std::string &text) const
{
    // A comma is taken as the decimal point; text that is no number is refused
    // rather than read as 0, which for several rows switches a protection off.
    const bool tenths = kind() == ParamKind::Tenths;
    const std::optional<double> n = TypedNumber(text, tenths);
    if (!n)
        return std::nullopt;
    if (tenths)
        return Value(float(*n));
    return Value(int32_t(*n));
}

std::string ParamItem::editWarning(const std::string &text) const
{
    const std::optional<Value> parsed = parse(text);
    if (!parsed) {
        if (kind() == ParamKind::Tenths)
            return CFormat(ParamTexts::kNotNumberTenths, double(float(m_nMin) / 10.0f), double(float(m_nMax) / 10.0f));
        return CFormat(m_nAddress == kParamStep5Reg ? ParamTexts::kNotNumberIntStep5 : ParamTexts::kNotNumberInt,
                       m_nMin, m_nMax);
    }
    const Value &v = *parsed;
    if (const auto *f = std::get_if<float>(&v)) {
        const float lo = float(m_nMin) / 10.0f;
        const float hi = float(m_nMax) / 10.0f;
        if (lo > *f || *f > hi)
            return CFormat(ParamTexts::kRangeTenths, double(lo), double(hi));
        return {};
    }
    const int32_t n = std::get<int32_t>(v);
    // The step test compares the quotient in single precision with the integer one.
    const bool badStep = m_nAddress == kParamStep5Reg &&
                         float(n) / 5.0f - float(n / 5) > 0.0f; // NOLINT(bugprone-integer-division)
    if (badStep)
        return CFormat(ParamTexts::kRangeIntStep5, m_nMin, m_nMax);
    if (n < m_nMin || n > m_nMax)
        return CFormat(ParamTexts::kRangeInt, m_nMin, m_nMax);
    return {};
}

bool ParamItem::commitEdit(const std::string &text, const WarningSink &showWarning)
{
    if (text == valueText())
        return true;
    const std::string warning = editWarning(text);
    if (!warning.empty()) {
        // Leaving the editor again while the box is up must not stack a second box.
        if (m_bInMessage)
            return true;
        m_bInMessage = true;
        if (showWarning)
            showWarning(warning);
        m_bInMessage = false;
        return false;
    }
    SetChanged(true);
    m_value = *parse(text);
    return true;
}

namespace {

// Toward zero into 32 bits; values beyond saturate instead of being undefined.
int32_t TruncToInt32(double x)
{
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return int32_t(x);
}

int32_t NonNegativeTenthsToRegister(double v)
{
    const int32_t hundredths = TruncToInt32((v + 0.005) * 100.0);
    return TruncToInt32(double(hundredths) / 100.0 * 10.0);
}

} // namespace

int32_t TenthsToRegister(float value)
{
    // Below zero the same rule mirrored, half away from zero: adding 0.005 to
    // -0.5 would make it -4, and a value read from the relay would drift.
    const double v = double(value);
    return v < 0.0 ? -NonNegativeTenthsToRegister(-v) : NonNegativeTenthsToRegister(v);
}

int32_t ParamItem::registerValue() const
{
    if (const auto *f = std::get_if<float>(&m_value))
        return TenthsToRegister(*f);
    return std::get<int32_t>(m_value);
}

void ParamItem::setFromRegister(int32_t number)
{
    if (kind() == ParamKind::Tenths)
        m_value = float(number) / 10.0f;
    else
        m_value = number;
}
