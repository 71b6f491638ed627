// One setting parameter as the editor holds it: the value shown and edited,
// the value it was built with, its limits and its changed mark. The Qt grid
// wraps these items; the command line uses them directly.
#pragma once

#include "ParamTable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

class ParamItem {
public:
    // Integer value, or float in display units for the tenths kind (the
    // alternative held tells the kind). min and max are in register units.
    using Value = std::variant<int32_t, float>;
    // Shows an edit warning modally; returns when the user has closed it.
    using WarningSink = std::function<void(const std::string &text)>;

    ParamItem(int32_t address, Value initial, int32_t min, int32_t max, const std::string &label, const char *help);
    // Built from a table row; register 217 takes the working version.
    static ParamItem FromRow(const ParamRow &row, int32_t version);

    int32_t address() const { return m_nAddress; }
    int32_t min() const { return m_nMin; }
    int32_t max() const { return m_nMax; }
    ParamKind kind() const;
    const Value &value() const { return m_value; }
    // "[150] tPt : Используемый ТТ"
    const std::string &name() const { return m_name; }
    const std::string &help() const { return m_help; }

    // The value as the list shows and edits it: "%d" or "%.1f".
    std::string valueText() const;
    // Range line of the description area: limits and the built value.
    std::string rangeText() const;

    // Commits the text of an in-place edit; false when refused (the editor
    // then stays open). A refusal shows its warning through showWarning,
    // which may be empty when nobody is to be told.
    bool commitEdit(const std::string &text, const WarningSink &showWarning = {});
    // The warning the text would get, or empty when it would be accepted.
    std::string editWarning(const std::string &text) const;
    // True while this item's warning is on screen.
    bool inMessage() const { return m_bInMessage; }

    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool changed) { m_bChanged = changed; }

    // What is sent to the relay or written to a file (the relay keeps the low 16 bits).
    int32_t registerValue() const;
    // Sets the value from a register number (a file entry); no range test.
    void setFromRegister(int32_t number);
    // Sets the value from a register as read from the relay: signed 16 bits.
    void setFromDeviceRegister(uint16_t raw) { setFromRegister(int16_t(raw)); }
    // The value becomes the built value again; the changed mark stays.
    void resetToDefault() { m_value = m_built; }

private:
    // The typed value, or nothing for text that is no number of this kind.
    std::optional<Value> parse(const std::string &text) const;

    Value m_value;
    Value m_built;
    std::string m_name;
    std::string m_help;
    int32_t m_nAddress;
    int32_t m_nMin;
    int32_t m_nMax;
    bool m_bInMessage = false;
    bool m_bChanged = false;
};

// Register value of a tenths value: cut (not rounded) to tenths after rounding
// to hundredths (half away from zero), so every value a read leaves, below
// zero too, gives back exactly ten times itself.
int32_t TenthsToRegister(float value);
