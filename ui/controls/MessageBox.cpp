#include "MessageBox.h"
#include "WindowPlacement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_hookMutex;
// Made on first use, so that no object is built before main().
MessageHook &hookSlot()
{
    static MessageHook hook;
    return hook;
}

MessageHook currentHook()
{
    std::lock_guard lock(g_hookMutex);
    return hookSlot();
}

QMessageBox::ButtonRole roleOf(MsgResult b)
{
    switch (b) {
    case MsgResult::Ok:
    case MsgResult::Yes: return QMessageBox::AcceptRole;
    case MsgResult::Cancel: return QMessageBox::RejectRole;
    case MsgResult::No: return QMessageBox::NoRole;
    case MsgResult::Retry:
    case MsgResult::TryAgain:
    case MsgResult::Continue:
    case MsgResult::None: return QMessageBox::ActionRole;
    }
    return QMessageBox::ActionRole;
}

QMessageBox::Icon qtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

MessageRequest makeRequest(const QWidget *owner, const QString &text, const QString &caption, MsgIcon icon,
                           MsgButtons buttons, MsgResult defaultButton, bool topMost, bool fromWorker)
{
    MessageRequest r;
    r.text = text;
    r.caption = caption;
    r.icon = icon;
    r.buttons = buttons;
    const auto set = MessageButtonsOf(buttons);
    r.defaultButton = std::find(set.begin(), set.end(), defaultButton) != set.end() ? defaultButton : set.front();
    r.owner = owner;
    r.topMost = topMost;
    r.fromWorker = fromWorker;
    return r;
}

MsgResult showNow(QWidget *owner, const MessageRequest &r)
{
    auto *held = new QMessageBox(OwnerOrActiveWindow(owner));
    QMessageBox &box = *held;
    box.setWindowTitle(r.caption);
    box.setText(r.text);
    box.setTextFormat(Qt::PlainText);
    box.setIcon(qtIcon(r.icon));
    if (r.topMost)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    const auto set = MessageButtonsOf(r.buttons);
    std::vector<std::pair<QAbstractButton *, MsgResult>> made;
    for (MsgResult b : set) {
        QPushButton *pb = box.addButton(MessageButtonText(b), roleOf(b));
        made.emplace_back(pb, b);
        if (b == r.defaultButton)
            box.setDefaultButton(pb);
    }
    // Escape must give the same answer as closing the box.
    const MsgResult escape = MessageEscapeAnswer(r.buttons);
    for (auto &[button, result] : made)
        if (result == escape)
            box.setEscapeButton(button);

    return ExecOwned(held,
                     [&](QMessageBox &shown, int) {
                         for (auto &[button, result] : made)
                             if (button == shown.clickedButton())
                                 return result;
                         return escape;
                     })
        .value_or(escape);
}

} // namespace

std::vector<MsgResult> MessageButtonsOf(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return {MsgResult::Ok};
    case MsgButtons::OkCancel: return {MsgResult::Ok, MsgResult::Cancel};
    case MsgButtons::YesNo: return {MsgResult::Yes, MsgResult::No};
    case MsgButtons::YesNoCancel: return {MsgResult::Yes, MsgResult::No, MsgResult::Cancel};
    case MsgButtons::RetryCancel: return {MsgResult::Retry, MsgResult::Cancel};
    case MsgButtons::CancelTryContinue: return {MsgResult::Cancel, MsgResult::TryAgain, MsgResult::Continue};
    }
    return {MsgResult::Ok};
}

QString MessageButtonText(MsgResult button)
{
    switch (button) {
    case MsgResult::Ok: return QStringLiteral("ОК");
    case MsgResult::Cancel: return QStringLiteral("Отмена");
    case MsgResult::Yes: return QStringLiteral("Да");
    case MsgResult::No: return QStringLiteral("Нет");
    case MsgResult::Retry:
    case MsgResult::TryAgain: return QStringLiteral("Повторить");
    case MsgResult::Continue: return QStringLiteral("Продолжить");
    case MsgResult::None: break;
    }
    return {};
}

MsgResult MessageEscapeAnswer(MsgButtons buttons)
{
    const auto set = MessageButtonsOf(buttons);
    if (std::find(set.begin(), set.end(), MsgResult::Cancel) != set.end())
        return MsgResult::Cancel;
    if (std::find(set.begin(), set.end(), MsgResult::No) != set.end())
        return MsgResult::No;
    return set.front();
}

MsgResult ShowMessageBox(QWidget *owner, const MessageBoxRequest &box)
{
    QCoreApplication *app = QCoreApplication::instance();
    const bool onGui = app && QThread::currentThread() == app->thread();
    const MessageRequest r = makeRequest(onGui && box.ownedByWindow ? owner : nullptr, QString::fromStdString(box.text),
                                         QString::fromStdString(box.caption), box.icon, box.buttons, box.defaultButton,
                                         box.topmost, !onGui);
    if (MessageHook hook = currentHook())
        return hook(r);
    const MsgResult escape = MessageEscapeAnswer(box.buttons);
    if (!qobject_cast<QApplication *>(app))
        return escape;
    if (onGui)
        return showNow(box.ownedByWindow ? owner : nullptr, r);
    if (QCoreApplication::closingDown())
        return escape;
    MsgResult answer = escape;
    QMetaObject::invokeMethod(
        app, [&answer, &r] { answer = showNow(nullptr, r); }, Qt::BlockingQueuedConnection);
    return answer;
}

MsgResult ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, MsgIcon icon, MsgButtons buttons,
                         MsgResult defaultButton, bool topMost)
{
    return ShowMessageBox(owner, MessageBoxRequest{.text = text.toStdString(),
                                                   .caption = caption.toStdString(),
                                                   .icon = icon,
                                                   .buttons = buttons,
                                                   .defaultButton = defaultButton,
                                                   .topmost = topMost});
}

MessageHook SetMessageHook(MessageHook hook)
{
    std::lock_guard lock(g_hookMutex);
    std::swap(hookSlot(), hook);
    return hook;
}

struct ScopedMessageHook::State {
    mutable std::mutex mutex;
    std::vector<MessageRequest> seen;
    MessageHook answerer;
};

ScopedMessageHook::ScopedMessageHook(MessageHook answerer) : m_state(std::make_shared<State>())
{
    m_state->answerer = std::move(answerer);
    // A worker may still be inside the hook when this object goes away.
    std::shared_ptr<State> st = m_state;
    m_previous = SetMessageHook([st](const MessageRequest &r) {
        {
            std::lock_guard lock(st->mutex);
            st->seen.push_back(r);
        }
        return st->answerer ? st->answerer(r) : r.defaultButton;
    });
}

ScopedMessageHook::~ScopedMessageHook()
{
    SetMessageHook(std::move(m_previous));
}

std::vector<MessageRequest> ScopedMessageHook::requests() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->seen;
}

size_t ScopedMessageHook::count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->seen.size();
}

void ScopedMessageHook::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->seen.clear();
}
