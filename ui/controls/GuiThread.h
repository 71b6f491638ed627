// Widgets belong to the GUI thread; a setter called from a worker is a bug
// (the poll worker hands its updates over to the GUI thread instead).
#pragma once

#include <QObject>
#include <QThread>

inline void AssertGuiThread(const QObject *object)
{
    Q_ASSERT_X(object->thread() == QThread::currentThread(), "display control",
               "set from a thread other than the widget's own");
    Q_UNUSED(object);
}
