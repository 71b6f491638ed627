// The program's windows do not close or act on Enter and Escape.
#pragma once

#include <QKeyEvent>

// True (and the event accepted) when the key is Enter or Escape.
inline bool SwallowEnterAndEscape(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return true;
    default: return false;
    }
}
