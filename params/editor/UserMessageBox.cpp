#include "UserMessageBox.h"

#include "MessageBox.h"

namespace {

MsgIcon IconOf(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return MsgIcon::Information;
    case MessageIcon::Warning: return MsgIcon::Warning;
    case MessageIcon::Error: return MsgIcon::Error;
    case MessageIcon::Question: return MsgIcon::Question;
    }
    return MsgIcon::None;
}

MsgButtons ButtonsOf(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return MsgButtons::Ok;
    case MessageButtons::YesNo: return MsgButtons::YesNo;
    case MessageButtons::CancelTryContinue: return MsgButtons::CancelTryContinue;
    }
    return MsgButtons::Ok;
}

MsgResult ResultOf(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok: return MsgResult::Ok;
    case MessageAnswer::Yes: return MsgResult::Yes;
    case MessageAnswer::No: return MsgResult::No;
    case MessageAnswer::Cancel: return MsgResult::Cancel;
    case MessageAnswer::TryAgain: return MsgResult::TryAgain;
    case MessageAnswer::Continue: return MsgResult::Continue;
    }
    return MsgResult::Ok;
}

MessageAnswer AnswerOf(MsgResult result)
{
    switch (result) {
    case MsgResult::Ok: return MessageAnswer::Ok;
    case MsgResult::Cancel: return MessageAnswer::Cancel;
    case MsgResult::Yes: return MessageAnswer::Yes;
    case MsgResult::No: return MessageAnswer::No;
    case MsgResult::Retry:
    case MsgResult::TryAgain: return MessageAnswer::TryAgain;
    case MsgResult::Continue: return MessageAnswer::Continue;
    default: return MessageAnswer::Cancel;  // no button pressed
    }
}

} // namespace

MessageAnswer ShowUserMessage(QWidget *owner, const UserMessage &box)
{
    return AnswerOf(ShowMessageBox(owner, QString::fromStdString(box.text), QString::fromStdString(box.caption),
                                   IconOf(box.icon), ButtonsOf(box.buttons), ResultOf(box.defaultAnswer),
                                   box.topmost));
}

MessageAnswer ShowUserMessageFromWorker(const UserMessage &box)
{
    return AnswerOf(ShowMessageBoxFromWorker(QString::fromStdString(box.text),
                                             QString::fromStdString(box.caption), IconOf(box.icon),
                                             ButtonsOf(box.buttons), ResultOf(box.defaultAnswer), box.topmost));
}
