// How the command line shows the core's message boxes. Nobody is there to
// press a button: a box is its text on the error stream (or in the log), and
// the command chooses the answer beforehand.
//
//   hooks.show = [&](const MessageBoxRequest &box) { PrintMessage(err, box); };
//   hooks.askOnFailure = PrintAndAnswer(err, MsgResult::Continue);
#pragma once

#include "app/MessageKinds.h"

#include <functional>
#include <ostream>
#include <string>

// The text a box leaves on the command line.
inline const std::string &MessageText(const MessageBoxRequest &box)
{
    return box.text;
}

inline void PrintMessage(std::ostream &err, const MessageBoxRequest &box)
{
    err << MessageText(box) << '\n';
}

// A question answered without asking: printed, then answered `answer`;
// `asked` (when given) runs after each.
inline std::function<MsgResult(const MessageBoxRequest &)> PrintAndAnswer(std::ostream &err, MsgResult answer,
                                                                          std::function<void()> asked = {})
{
    return [&err, answer, asked = std::move(asked)](const MessageBoxRequest &box) {
        PrintMessage(err, box);
        if (asked)
            asked();
        return answer;
    };
}
