// One way to ask the user: a modal box with the exact text, caption, icon and
// Russian button texts, for a box the core describes (MessageBoxRequest) or a
// window's own texts. Widgets live on the GUI thread only: asked from a worker,
// the box appears on the GUI thread and the worker waits on a queued call.
//
//   if (ShowMessageBox(this, ResetQuestionBox()) == MsgResult::Yes) ...
//   if (ShowMessageBox(this, QStringLiteral("Удалить?"), QStringLiteral("Внимание"),
//                      MsgIcon::Warning, MsgButtons::YesNo, MsgResult::No) == MsgResult::Yes)
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

#include "app/MessageKinds.h"

// What was asked; handed to a test hook instead of showing a box.
struct MessageRequest {
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    MsgResult defaultButton = MsgResult::Ok;
    const QWidget *owner = nullptr; // identity only; never dereferenced by hooks
    bool topMost = false;
    bool fromWorker = false; // asked from a thread other than the GUI thread
};

// The buttons of a set, left to right.
std::vector<MsgResult> MessageButtonsOf(MsgButtons buttons);
// The Russian caption of a button ("ОК", "Отмена", "Да", ...).
QString MessageButtonText(MsgResult button);

// Any thread. On the GUI thread the box is owned by `owner` (by none when the
// request says so). From a worker it is shown on the GUI thread with no owner
// and the worker waits for the answer; the GUI thread must keep its event loop
// running meanwhile (a GUI thread that joins the asking worker without
// processing events deadlocks). A default button that is not in the set falls
// back to the first button. Closing the box with Escape or the close box
// answers Cancel where the set has it, else No, else the only button; so does
// a box that cannot be shown (no QApplication, or the program is ending).
MsgResult ShowMessageBox(QWidget *owner, const MessageBoxRequest &box);
// The same for a window's own texts.
MsgResult ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, MsgIcon icon,
                         MsgButtons buttons = MsgButtons::Ok, MsgResult defaultButton = MsgResult::Ok,
                         bool topMost = false);

// Answer given when a box is dismissed without pressing a button.
MsgResult MessageEscapeAnswer(MsgButtons buttons);

// Tests: a hook that answers instead of showing. It runs on the thread that
// asks (so worker threads need no GUI event loop) and must be thread-safe.
using MessageHook = std::function<MsgResult(const MessageRequest &)>;
// Installs hook (empty removes it) and returns the previous one.
MessageHook SetMessageHook(MessageHook hook);

// Installs a hook for its lifetime that records every request and answers
// with answerer (or the default button when none is given); restores the
// previous hook when destroyed.
class ScopedMessageHook {
public:
    explicit ScopedMessageHook(MessageHook answerer = {});
    ~ScopedMessageHook();
    ScopedMessageHook(const ScopedMessageHook &) = delete;
    ScopedMessageHook &operator=(const ScopedMessageHook &) = delete;

    std::vector<MessageRequest> requests() const;
    size_t count() const;
    void clear();

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the installed hook
    MessageHook m_previous;
};
