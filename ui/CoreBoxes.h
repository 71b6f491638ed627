// Message boxes described by the monitoring core, shown with the program's
// own box so that texts, icons and Russian button captions are the same everywhere.
#pragma once

#include "DisplaySink.h"

#include <QString>

class QWidget;

// From the GUI thread the box is owned by `owner` (or none); from any other
// thread it is shown on the GUI thread with no owner and the caller waits.
MsgResult ShowCoreBox(QWidget *owner, const MessageBoxRequest &request, bool topMost = false);
MsgResult ShowCoreBox(QWidget *owner, const QString &text, const QString &caption, MsgIcon icon,
                      MsgButtons buttons = MsgButtons::Ok, MsgResult defaultButton = MsgResult::None);
