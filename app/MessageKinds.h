// A message box as data: the core decides text, caption, icon, buttons and
// the default; a window shows it (ui/controls/MessageBox) and the command line
// prints it (cli/CliMessages). Plain C++: no toolkit here.
//
//   MessageBoxRequest box{.text = "Продолжить?", .caption = "Внимание", .icon = MsgIcon::Warning,
//                         .buttons = MsgButtons::YesNo, .defaultButton = MsgResult::No};
#pragma once

#include <string>

enum class MsgIcon { None, Information, Warning, Error, Question };

enum class MsgButtons {
    Ok,               // "ОК"
    OkCancel,         // "ОК", "Отмена"
    YesNo,            // "Да", "Нет"
    YesNoCancel,      // "Да", "Нет", "Отмена"
    RetryCancel,      // "Повторить", "Отмена"
    CancelTryContinue // "Отмена", "Повторить", "Продолжить"
};

// None: no button was pressed (the box could not be shown); as a default
// button it means the first button of the set.
enum class MsgResult { None, Ok, Cancel, Yes, No, Retry, TryAgain, Continue };

struct MessageBoxRequest {
    std::string text; // UTF-8, line breaks as "\r\n" exactly as the texts quote them
    std::string caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    MsgResult defaultButton = MsgResult::None; // None: the set's first button
    bool ownedByWindow = true;                 // false: a box with no owner window
    bool topmost = false;                      // kept above every other window
};
