// Where windows and dialogs go: over the window in use, within the screen,
// and dialogs that may outlive the window they open over.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QSize>
#include <QWidget>

#include <optional>
#include <utility>

// The parent of a window asked for without an owner: the window the user works
// in, so it opens over it and cannot fall behind a window kept on top.
inline QWidget *OwnerOrActiveWindow(QWidget *owner)
{
    return owner ? owner : QApplication::activeWindow();
}

// A window's size kept within the screen's free area, with room left for the
// title bar and frame.
inline QSize BoundedToScreen(QSize size, const QScreen *screen)
{
    return screen ? size.boundedTo(screen->availableGeometry().size() - QSize(16, 48)) : size;
}

// Runs a dialog made on the heap modally, reads its answer with
// read(dialog, exec's result) and deletes it. An owner closed while the dialog
// waits takes the dialog with it: then there is no answer.
template <class Dialog, class Read>
auto ExecOwned(Dialog *dialog, Read &&read) -> std::optional<decltype(read(*dialog, 0))>
{
    QPointer<Dialog> held = dialog;
    const int result = held->exec();
    if (!held)
        return std::nullopt;
    auto answer = std::forward<Read>(read)(*held, result);
    delete held.data();
    return answer;
}
