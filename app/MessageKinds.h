// The kinds of message box the program asks, shared by the core (which only
// describes a box) and the widgets (which show it).
#pragma once

enum class MsgIcon { None, Information, Warning, Error, Question };

enum class MsgButtons {
    Ok,                // "ОК"
    OkCancel,          // "ОК", "Отмена"
    YesNo,             // "Да", "Нет"
    YesNoCancel,       // "Да", "Нет", "Отмена"
    RetryCancel,       // "Повторить", "Отмена"
    CancelTryContinue  // "Отмена", "Повторить", "Продолжить"
};

// None: no button was pressed (the box could not be shown); as a default
// button it means the first button of the set.
enum class MsgResult { None, Ok, Cancel, Yes, No, Retry, TryAgain, Continue };
