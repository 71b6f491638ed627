// Small helpers for widget tests: wait until shown, count repaints, answer
// the next modal dialog.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Counts paint events reaching a widget.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *w) : m_w(w) { w->installEventFilter(this); }
    ~PaintCounter() override { m_w->removeEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }

private:
    QWidget *m_w;
};

inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

inline bool showAndWait(QWidget *w)
{
    w->show();
    const bool exposed = QTest::qWaitForWindowExposed(w, 10000);
    settle();
    return exposed;
}

// Runs action on the first visible modal dialog of type T.
template <typename T>
void onNextModal(std::function<void(T *)> action)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget()); d && d->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(d);
        }
    });
    timer->start();
}

inline QPixmap solid(QSize size, QColor c)
{
    QPixmap p(size);
    p.fill(c);
    return p;
}
