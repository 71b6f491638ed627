#include "MainWindowSink.h"

#include "settings/PasswordDlg.h"
#include "ui/controls/Graph.h"
#include "ui/controls/MessageBox.h"
#include "ui/controls/Resources.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"
#include "ui/controls/XListCtrl.h"
#include "ui/controls/XProgressCtrl.h"

#include <QAbstractButton>
#include <QAnyStringView>
#include <QCoreApplication>
#include <QGraphicsColorizeEffect>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <thread>

namespace {

// Said on a motor button while the link is away: its command would not reach the relay.
const char kNoLinkCommandTip[] = "Нет связи с ОРНИ: команда недоступна до восстановления связи";

// Greys a control that shows the relay's state (an indicator, a bar, a mode),
// or takes the grey off again.
void greyed(QWidget *w, bool stale)
{
    QGraphicsColorizeEffect *grey = nullptr;
    if (stale) {
        grey = new QGraphicsColorizeEffect(w);
        grey->setColor(QColor(128, 128, 128));
    }
    w->setGraphicsEffect(grey); // the widget owns it; null removes the one before
}

QString qtext(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Compared where they stand, so an unchanged text costs no conversion.
bool sameText(const QString &shown, std::string_view s)
{
    return QAnyStringView::equal(shown, QUtf8StringView(s.data(), qsizetype(s.size())));
}

} // namespace

MainWindowSink::MainWindowSink(QWidget &window, const _tagSTRUCT_SETTINGS &settings, std::chrono::milliseconds period)
    : m_window(window), m_settings(settings), m_period(period)
{
}

MainWindowSink::~MainWindowSink() = default;

void MainWindowSink::attach(const QHash<int, QWidget *> &controls)
{
    for (auto it = controls.cbegin(); it != controls.cend(); ++it) {
        Target *t = target(it.key());
        if (!t)
            continue;
        QWidget *w = it.value();
        t->widget = w;
        t->label = qobject_cast<CXLabel *>(w);
        t->button = qobject_cast<QAbstractButton *>(w);
        t->plainLabel = qobject_cast<QLabel *>(w);
        t->bar = qobject_cast<CXProgressCtrl *>(w);
        t->led = qobject_cast<CXLed *>(w);
        t->shownPicture = -1;
    }
    m_chart = qobject_cast<CGraph *>(controls.value(ctl::kHeatingChart));
    m_alarmList = qobject_cast<CXListCtrl *>(controls.value(ctl::kAlarmList));
}

MainWindowSink::Target *MainWindowSink::target(int control)
{
    if (control < DisplayQueue::kFirstControl || control > DisplayQueue::kLastControl)
        return nullptr;
    return &m_targets[size_t(control - DisplayQueue::kFirstControl)];
}

// ---- from any thread ----------------------------------------------------------------

void MainWindowSink::wake(bool needed)
{
    // Only the first update after a quiet spell wakes the GUI thread; later
    // ones wait for the running timer.
    if (needed)
        QMetaObject::invokeMethod(this, &MainWindowSink::drainNow, Qt::QueuedConnection);
}

void MainWindowSink::setText(int control, const std::string &utf8)
{
    wake(m_queue.push(DisplayKind::Text, control, 0, 0, 0, utf8));
}
void MainWindowSink::setBarPosition(int control, int position)
{
    wake(m_queue.push(DisplayKind::BarPosition, control, position));
}
void MainWindowSink::setBarRange(int control, int lower, int upper)
{
    wake(m_queue.push(DisplayKind::BarRange, control, lower, upper));
}
void MainWindowSink::setBarMarkers(int control, int high, int low)
{
    wake(m_queue.push(DisplayKind::BarMarkers, control, high, low));
}
void MainWindowSink::setIndicator(int control, bool on)
{
    wake(m_queue.push(DisplayKind::Indicator, control, on ? 1 : 0));
}
void MainWindowSink::setChecked(int control, bool checked)
{
    wake(m_queue.push(DisplayKind::Checked, control, checked ? 1 : 0));
}
void MainWindowSink::setVisible(int control, bool visible)
{
    wake(m_queue.push(DisplayKind::Visible, control, visible ? 1 : 0));
}
void MainWindowSink::setEnabled(int control, bool enabled)
{
    wake(m_queue.push(DisplayKind::Enabled, control, enabled ? 1 : 0));
}
void MainWindowSink::setPicture(int control, int pictureId)
{
    wake(m_queue.push(DisplayKind::Picture, control, pictureId));
}
void MainWindowSink::setWindowTitle(const std::string &utf8)
{
    wake(m_queue.push(DisplayKind::Title, 0, 0, 0, 0, utf8));
}
void MainWindowSink::setChartLevel(int control, uint32_t level)
{
    wake(m_queue.push(DisplayKind::ChartLevel, control, 0, 0, level));
}
void MainWindowSink::alarmInsertTop(int itemData, const std::string &name, const std::string &code)
{
    wake(m_queue.pushOrdered(DisplayKind::AlarmInsertTop, itemData, 0, name, code));
}
void MainWindowSink::alarmSetText(int itemData, int column, const std::string &utf8)
{
    wake(m_queue.pushOrdered(DisplayKind::AlarmSetText, itemData, column, utf8));
}
void MainWindowSink::alarmDeleteRows(int itemData)
{
    wake(m_queue.pushOrdered(DisplayKind::AlarmDeleteRows, itemData));
}
void MainWindowSink::alarmClear()
{
    wake(m_queue.pushOrdered(DisplayKind::AlarmClear, 0));
}
void MainWindowSink::resetChart(int control)
{
    wake(m_queue.pushOrdered(DisplayKind::ChartReset, control));
}
void MainWindowSink::setChartRunning(int control, bool running)
{
    wake(m_queue.pushOrdered(DisplayKind::ChartRunning, control, running ? 1 : 0));
}
void MainWindowSink::setFocus(int control)
{
    wake(m_queue.pushOrdered(DisplayKind::Focus, control));
}
void MainWindowSink::closeMainWindow()
{
    wake(m_queue.pushOrdered(DisplayKind::Close, 0));
}
void MainWindowSink::setValuesStale(bool stale)
{
    wake(m_queue.pushOrdered(DisplayKind::Stale, 0, stale ? 1 : 0));
}
void MainWindowSink::setToolTip(int control, const std::string &utf8)
{
    wake(m_queue.pushOrdered(DisplayKind::ToolTip, control, 0, utf8));
}
void MainWindowSink::linkRestored(const LinkOutage &outage)
{
    wake(m_queue.pushOrdered(DisplayKind::LinkRestored, outage.firmwareAfter, outage.firmwareBefore));
}

MsgResult MainWindowSink::messageBox(const MessageBoxRequest &request)
{
    if (QThread::currentThread() == thread()) {
        drainNow();
    } else {
        // Queued ahead of the box's own call, so the GUI thread applies what
        // was asked before the box comes up instead of a period later.
        QMetaObject::invokeMethod(this, &MainWindowSink::drainNow, Qt::QueuedConnection);
    }
    return ShowMessageBox(&m_window, request);
}

bool MainWindowSink::askPassword(int askBit)
{
    if (QThread::currentThread() != thread()) {
        bool ok = false;
        QMetaObject::invokeMethod(
            this, [&] { ok = GuardAction(m_settings, askBit); }, Qt::BlockingQueuedConnection);
        return ok;
    }
    return GuardAction(m_settings, askBit);
}

void MainWindowSink::serviceWhileWaiting()
{
    if (QThread::currentThread() == thread())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MainWindowSink::recorderFailed(const RecorderReport &report)
{
    if (report.recorderEnds)
        setEnabled(ctl::kButtonHistory, false);
    // The recorder thread does not wait for the answer.
    QPointer<MainWindowSink> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, box = report.box] {
            if (!self)
                return;
            self->drainNow();
            ShowMessageBox(nullptr, box);
        },
        Qt::QueuedConnection);
}

// ---- GUI thread -----------------------------------------------------------------------

void MainWindowSink::drainNow()
{
    drainAndSchedule();
}

void MainWindowSink::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    drainAndSchedule();
}

void MainWindowSink::drainAndSchedule()
{
    if (m_queue.drain([this](const DisplayUpdate &u) { apply(u); })) {
        if (!m_timer.isActive())
            m_timer.start(int(m_period.count()), Qt::PreciseTimer, this);
    } else if (!m_queue.armed()) {
        m_timer.stop();
    }
}

void MainWindowSink::apply(const DisplayUpdate &u)
{
    Target *t = target(u.control);
    switch (u.kind) {
    case DisplayKind::Text:
        if (!t)
            break;
        if (t->label) {
            if (!sameText(t->label->text(), u.s))
                t->label->setText(qtext(u.s));
        } else if (t->button) {
            if (!sameText(t->button->text(), u.s))
                t->button->setText(qtext(u.s));
        } else if (t->plainLabel) {
            if (!sameText(t->plainLabel->text(), u.s))
                t->plainLabel->setText(qtext(u.s));
        }
        break;
    case DisplayKind::BarPosition:
        if (t && t->bar)
            t->bar->setPos(u.a);
        break;
    case DisplayKind::BarRange:
        if (t && t->bar)
            t->bar->setRange(u.a, u.b);
        break;
    case DisplayKind::BarMarkers:
        if (t && t->bar)
            t->bar->setMarkers(u.a, u.b);
        break;
    case DisplayKind::Indicator:
        if (t && t->led)
            t->led->setState(u.a);
        break;
    case DisplayKind::Checked:
        if (t && t->button)
            t->button->setChecked(u.a != 0);
        break;
    case DisplayKind::Visible:
        if (t && t->widget)
            t->widget->setVisible(u.a != 0);
        break;
    case DisplayKind::Enabled:
        if (t && t->widget)
            t->widget->setEnabled(u.a != 0);
        break;
    case DisplayKind::Picture:
        if (t && t->plainLabel && t->shownPicture != u.a) {
            t->shownPicture = u.a;
            t->plainLabel->setPixmap(ResourcePicture(u.a, QSize(40, 40)));
        }
        break;
    case DisplayKind::Title:
        if (!sameText(m_window.windowTitle(), u.s))
            m_window.setWindowTitle(qtext(u.s));
        break;
    case DisplayKind::ChartLevel:
        if (m_chart)
            m_chart->setValue(u.level);
        break;
    case DisplayKind::AlarmInsertTop:
        if (m_alarmList) {
            m_alarmList->insertItem(0, qtext(u.s));
            m_alarmList->setItemText(0, kColCode, qtext(u.s2));
            m_alarmList->setItemData(0, u.control);
        }
        break;
    case DisplayKind::AlarmSetText:
        if (m_alarmList) {
            if (const int row = m_alarmList->findItemData(u.control); row >= 0)
                m_alarmList->setItemText(row, u.a, qtext(u.s));
        }
        break;
    case DisplayKind::AlarmDeleteRows:
        if (m_alarmList) {
            for (int row = m_alarmList->findItemData(u.control); row >= 0; row = m_alarmList->findItemData(u.control))
                m_alarmList->deleteItem(row);
        }
        break;
    case DisplayKind::AlarmClear:
        if (m_alarmList)
            m_alarmList->deleteAllItems();
        break;
    case DisplayKind::ChartReset:
        if (m_chart)
            m_chart->reset();
        break;
    case DisplayKind::ChartRunning:
        if (m_chart) {
            if (u.a)
                m_chart->start();
            else
                m_chart->stop();
        }
        break;
    case DisplayKind::Focus:
        if (t && t->widget)
            t->widget->setFocus();
        break;
    case DisplayKind::Close:
        if (m_close)
            m_close();
        break;
    case DisplayKind::Stale: showStale(u.a != 0); break;
    case DisplayKind::ToolTip:
        if (t && t->widget) {
            // A tip the window keeps on the control (how to open the exchange
            // monitor) stays under what the core says.
            QString tip = qtext(u.s);
            const QString standing = t->widget->property(kStandingToolTip).toString();
            if (!standing.isEmpty())
                tip = tip.isEmpty() ? standing : tip + QLatin1Char('\n') + standing;
            t->widget->setToolTip(tip);
        }
        break;
    case DisplayKind::LinkRestored:
        if (m_restored) {
            const int before = u.a, after = u.control;
            QPointer<MainWindowSink> self(this);
            QMetaObject::invokeMethod(
                this,
                [self, before, after] {
                    if (self && self->m_restored)
                        self->m_restored(before, after);
                },
                Qt::QueuedConnection);
        }
        break;
    }
}

void MainWindowSink::showStale(bool stale)
{
    if (m_stale == stale)
        return;
    m_stale = stale;
    for (size_t i = 0; i < m_targets.size(); ++i) {
        Target &t = m_targets[i];
        const int control = DisplayQueue::kFirstControl + int(i);
        if (t.label && control != ctl::kClockText && control != ctl::kConnectionClock && control != ctl::kBaudText &&
            control != ctl::kStatusText) {
            // Kept, but plainly not live: a grey of the background's own hue.
            const QColor back = t.label->backgroundColor();
            if (stale) {
                t.liveColour = t.label->textColor();
                t.label->setColors(back.lightness() >= 128 ? back.darker(150) : back.lighter(170), back);
            } else {
                t.label->setColors(t.liveColour, back);
            }
        }
        // Indicators ("АВАРИЯ", "ДУ" and the rest), bars and the relay's mode
        // keep what they showed, greyed.
        const bool mode = control == ctl::kRadioSignalRelay || control == ctl::kRadioTimeRelay ||
                          control == ctl::kRadioStarDelta;
        if (t.bar || t.led || (mode && t.widget))
            greyed(t.widget, stale);
        // A motor command would not reach the relay: the buttons say why instead.
        if (t.button && (control == ctl::kButtonStart || control == ctl::kButtonStop || control == ctl::kButtonReset)) {
            t.button->setEnabled(!stale);
            t.button->setToolTip(stale ? QString::fromUtf8(kNoLinkCommandTip) : t.button->accessibleName());
        }
    }
    if (m_chart)
        greyed(m_chart, stale);
    if (m_alarmList) {
        // The rows stay, in the grey of the values.
        QPalette p = m_alarmList->palette();
        if (stale) {
            m_alarmLiveText = p.color(QPalette::Text);
            const QColor back = p.color(QPalette::Base);
            p.setColor(QPalette::Text, back.lightness() >= 128 ? back.darker(150) : back.lighter(170));
        } else {
            p.setColor(QPalette::Text, m_alarmLiveText);
        }
        m_alarmList->setPalette(p);
    }
}
