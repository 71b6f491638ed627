#include "CoreBoxes.h"

#include "ui/controls/MessageBox.h"

#include <QCoreApplication>
#include <QThread>

MsgResult ShowCoreBox(QWidget *owner, const MessageBoxRequest &request, bool topMost)
{
    const QString text = QString::fromStdString(request.text);
    const QString caption = QString::fromStdString(request.caption);
    const bool onGui = QCoreApplication::instance()
                       && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (!onGui)
        return ShowMessageBoxFromWorker(text, caption, request.icon, request.buttons, request.defaultButton,
                                        topMost);
    return ShowMessageBox(request.ownedByWindow ? owner : nullptr, text, caption, request.icon, request.buttons,
                          request.defaultButton, topMost);
}

MsgResult ShowCoreBox(QWidget *owner, const QString &text, const QString &caption, MsgIcon icon,
                      MsgButtons buttons, MsgResult defaultButton)
{
    MessageBoxRequest r;
    r.text = text.toStdString();
    r.caption = caption.toStdString();
    r.icon = icon;
    r.buttons = buttons;
    r.defaultButton = defaultButton;
    r.ownedByWindow = owner != nullptr;
    return ShowCoreBox(owner, r);
}
