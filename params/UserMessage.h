// A message box as data: the core decides text, caption, icon and buttons; the
// window (or the command line) shows it. Texts are UTF-8.
#pragma once

#include <string>

enum class MessageIcon { Information, Warning, Error, Question };

enum class MessageButtons {
    Ok,
    YesNo,
    CancelTryContinue,  // "Отмена", "Повторить", "Продолжить"
};

// The answers a box can give.
enum class MessageAnswer { Ok, Yes, No, Cancel, TryAgain, Continue };

struct UserMessage {
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
    MessageAnswer defaultAnswer = MessageAnswer::Ok;
    bool topmost = false;
};
