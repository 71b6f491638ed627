// The main window's sink on a small form of real controls: when the queued
// updates reach the controls, and that repeating a shown value costs nothing.
#include "MainWindowSink.h"
#include "WaitFor.h"

#include "ui/controls/Graph.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"
#include "ui/controls/XListCtrl.h"
#include "ui/controls/XProgressCtrl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
public:
    void watch(QWidget *w) { w->installEventFilter(this); }
    int count(QObject *w) const
    {
        const auto it = m_counts.find(w);
        return it == m_counts.end() ? 0 : it->second;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_counts[watched];
        return QObject::eventFilter(watched, event);
    }

private:
    std::map<QObject *, int> m_counts;
};

class SinkTest : public ::testing::Test {
protected:
    _tagSTRUCT_SETTINGS settings = DefaultSettings();
    QWidget window;
    QHash<int, QWidget *> controls;
    std::unique_ptr<MainWindowSink> sink;

    template <typename W>
    W *add(int id, W *w)
    {
        w->setObjectName(QString::number(id));
        window.layout()->addWidget(w);
        controls.insert(id, w);
        return w;
    }

    void make(std::chrono::milliseconds period)
    {
        new QVBoxLayout(&window);
        add(ctl::kPhaseCurrent1, new CXLabel(QStringLiteral("0.0 А")));
        add(ctl::kPhaseCurrent2, new CXLabel(QStringLiteral("0.0 А")));
        add(ctl::kBarCurrent1, new CXProgressCtrl)->setRange(0, 6300);
        add(ctl::kLedAlarm, new CXLed)->setPictures(QPixmap(8, 8), QPixmap(8, 8));
        add(ctl::kActivityPicture, new QLabel);
        add(ctl::kButtonConnect, new QPushButton(QStringLiteral("Подключиться")));
        auto *list = add(ctl::kAlarmList, new CXListCtrl);
        for (const char *column : {"Наименование", "###", "Значение", "Время"})
            list->addColumn(QString::fromUtf8(column), 60);
        add(ctl::kHeatingChart, new CGraph);
        sink = std::make_unique<MainWindowSink>(window, settings, period);
        sink->attach(controls);
    }

    template <typename T>
    T *control(int id)
    {
        return qobject_cast<T *>(controls.value(id));
    }
    QString text(int id) { return control<CXLabel>(id)->text(); }
};

} // namespace

TEST_F(SinkTest, FirstUpdateAfterAQuietSpellShowsAtOnceAndTheTimerStopsWhenNothingIsLeft)
{
    make(20ms);
    EXPECT_FALSE(sink->draining());
    sink->setText(ctl::kPhaseCurrent1, "12.50 А");
    QCoreApplication::processEvents(); // one turn of the event loop, no period
    EXPECT_EQ(text(ctl::kPhaseCurrent1), QStringLiteral("12.50 А"));
    EXPECT_TRUE(sink->draining());
    ASSERT_TRUE(WaitFor([&] { return !sink->draining(); })) << "the timer runs on with nothing to show";

    // Quiet again: the next update is shown at once too.
    sink->setText(ctl::kPhaseCurrent1, "12.60 А");
    QCoreApplication::processEvents();
    EXPECT_EQ(text(ctl::kPhaseCurrent1), QStringLiteral("12.60 А"));
}

TEST_F(SinkTest, UpdatesWithinAPeriodWaitForItsTickInsteadOfWakingTheWindow)
{
    make(std::chrono::hours(1)); // the tick never comes by itself here
    sink->setText(ctl::kPhaseCurrent1, "1.00 А");
    QCoreApplication::processEvents();
    ASSERT_EQ(text(ctl::kPhaseCurrent1), QStringLiteral("1.00 А"));

    sink->setText(ctl::kPhaseCurrent1, "2.00 А");
    sink->setIndicator(ctl::kLedAlarm, true);
    sink->setBarPosition(ctl::kBarCurrent1, 200);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(text(ctl::kPhaseCurrent1), QStringLiteral("1.00 А"));
    EXPECT_EQ(control<CXLed>(ctl::kLedAlarm)->state(), 0);

    sink->drainNow(); // what the tick does
    EXPECT_EQ(text(ctl::kPhaseCurrent1), QStringLiteral("2.00 А"));
    EXPECT_EQ(control<CXLed>(ctl::kLedAlarm)->state(), 1);
    EXPECT_EQ(control<CXProgressCtrl>(ctl::kBarCurrent1)->pos(), 200);
}

// A box asked for by the worker in the middle of a burst shows over the state
// it reports: everything asked before it is on the controls when it comes up.
TEST_F(SinkTest, ABoxDuringABurstComesUpOverEverythingAskedBeforeIt)
{
    make(std::chrono::hours(1));
    QString shownText;
    int shownRows = -1;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget *box = QApplication::activeModalWidget(); box && shownRows < 0) {
            shownText = text(ctl::kPhaseCurrent1);
            shownRows = control<CXListCtrl>(ctl::kAlarmList)->itemCount();
            box->close();
        }
    });
    poll.start();

    std::atomic<bool> firstShown{false}, done{false};
    MsgResult answer = MsgResult::None;
    std::thread worker([&] {
        // The burst starts after a quiet spell: its first value goes up at
        // once and starts the period; the rest waits for the tick.
        sink->setText(ctl::kPhaseCurrent1, "1.00 А");
        WaitFor([&] { return firstShown.load(); }, 30s);
        for (int n = 2; n <= 500; ++n) {
            sink->setText(ctl::kPhaseCurrent1, std::to_string(n) + ".00 А");
            if (n == 250)
                sink->alarmInsertTop(16, "Нет связи", "Ant");
        }
        MessageBoxRequest box;
        box.text = "Подключение потеряно!";
        box.caption = "ВНИМАНИЕ";
        box.icon = MsgIcon::Error;
        answer = sink->messageBox(box);
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return text(ctl::kPhaseCurrent1) == QStringLiteral("1.00 А"); }));
    firstShown = true;
    const bool finished = WaitFor([&] { return done.load(); }, 30s);
    if (!finished) {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
        WaitFor([&] { return done.load(); });
    }
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(answer, MsgResult::Ok);
    EXPECT_EQ(shownText.toStdString(), "500.00 А");
    EXPECT_EQ(shownRows, 1);
}

// The poll worker repeats every value at every pass: a control that already
// shows it is not painted again.
TEST_F(SinkTest, RepeatingWhatAControlShowsPaintsNothing)
{
    make(10ms);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
    PaintCounter paints;
    for (QWidget *w : controls)
        paints.watch(w);

    struct Case {
        const char *name;
        int control;
        std::function<void(MainWindowSink &)> set;
    };
    const Case cases[] = {
        {"text", ctl::kPhaseCurrent1, [](MainWindowSink &s) { s.setText(ctl::kPhaseCurrent1, "7.77 А"); }},
        {"button text", ctl::kButtonConnect, [](MainWindowSink &s) { s.setText(ctl::kButtonConnect, "Отключиться"); }},
        {"indicator", ctl::kLedAlarm, [](MainWindowSink &s) { s.setIndicator(ctl::kLedAlarm, true); }},
        {"bar", ctl::kBarCurrent1, [](MainWindowSink &s) { s.setBarPosition(ctl::kBarCurrent1, 777); }},
        {"picture", ctl::kActivityPicture, [](MainWindowSink &s) { s.setPicture(ctl::kActivityPicture, 137); }},
    };
    int sentinel = 0;
    // Changes the second label and waits for its paint: whatever else was
    // marked for painting has been painted by then.
    auto settle = [&] {
        const int before = paints.count(controls.value(ctl::kPhaseCurrent2));
        sink->setText(ctl::kPhaseCurrent2, std::to_string(++sentinel) + " А");
        return WaitFor([&] { return paints.count(controls.value(ctl::kPhaseCurrent2)) > before; });
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *target = controls.value(c.control);
        c.set(*sink);
        ASSERT_TRUE(settle());
        const int painted = paints.count(target);
        EXPECT_GT(painted, 0) << "a new value is painted";
        for (int pass = 0; pass < 3; ++pass)
            c.set(*sink);
        ASSERT_TRUE(settle());
        EXPECT_EQ(paints.count(target), painted);
    }

    int titles = 0;
    QObject::connect(&window, &QWidget::windowTitleChanged, [&] { ++titles; });
    for (int pass = 0; pass < 3; ++pass) {
        sink->setWindowTitle("Панель Управления ОРНИ-415-07");
        sink->drainNow();
    }
    EXPECT_EQ(titles, 1);
}
