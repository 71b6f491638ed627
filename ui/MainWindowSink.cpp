#include "MainWindowSink.h"

#include "CoreBoxes.h"
#include "settings/PasswordDlg.h"
#include "ui/controls/Graph.h"
#include "ui/controls/Resources.h"
#include "ui/controls/XLabel.h"
#include "ui/controls/XLed.h"
#include "ui/controls/XListCtrl.h"
#include "ui/controls/XProgressCtrl.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QThread>

#include <thread>

MainWindowSink::MainWindowSink(QWidget &window, const _tagSTRUCT_SETTINGS &settings)
    : m_window(window), m_settings(settings)
{
}

MainWindowSink::~MainWindowSink() = default;

void MainWindowSink::attach(const QHash<int, QWidget *> &controls)
{
    m_controls = controls;
    m_chart = qobject_cast<CGraph *>(controls.value(ctl::kHeatingChart));
    m_alarmList = qobject_cast<CXListCtrl *>(controls.value(ctl::kAlarmList));
}

void MainWindowSink::post(DisplayOp op)
{
    if (m_updates.push(std::move(op)))
        QMetaObject::invokeMethod(this, &MainWindowSink::drainNow, Qt::QueuedConnection);
}

void MainWindowSink::drainNow()
{
    for (const DisplayOp &op : m_updates.takeAll())
        apply(op);
}

void MainWindowSink::setText(int control, const std::string &utf8)
{
    post({DisplayOp::Text, control, 0, 0, 0, utf8, {}});
}
void MainWindowSink::setBarPosition(int control, int position)
{
    post({DisplayOp::BarPosition, control, position, 0, 0, {}, {}});
}
void MainWindowSink::setBarRange(int control, int lower, int upper)
{
    post({DisplayOp::BarRange, control, lower, upper, 0, {}, {}});
}
void MainWindowSink::setBarMarkers(int control, int high, int low)
{
    post({DisplayOp::BarMarkers, control, high, low, 0, {}, {}});
}
void MainWindowSink::setIndicator(int control, bool on)
{
    post({DisplayOp::Indicator, control, on ? 1 : 0, 0, 0, {}, {}});
}
void MainWindowSink::setChecked(int control, bool checked)
{
    post({DisplayOp::Checked, control, checked ? 1 : 0, 0, 0, {}, {}});
}
void MainWindowSink::setVisible(int control, bool visible)
{
    post({DisplayOp::Visible, control, visible ? 1 : 0, 0, 0, {}, {}});
}
void MainWindowSink::setEnabled(int control, bool enabled)
{
    post({DisplayOp::Enabled, control, enabled ? 1 : 0, 0, 0, {}, {}});
}
void MainWindowSink::setPicture(int control, int pictureId)
{
    post({DisplayOp::Picture, control, pictureId, 0, 0, {}, {}});
}
void MainWindowSink::setWindowTitle(const std::string &utf8)
{
    post({DisplayOp::Title, 0, 0, 0, 0, utf8, {}});
}
void MainWindowSink::setChartLevel(int control, uint32_t level)
{
    post({DisplayOp::ChartLevel, control, 0, 0, level, {}, {}});
}
void MainWindowSink::alarmInsertTop(int itemData, const std::string &name, const std::string &code)
{
    post({DisplayOp::AlarmInsertTop, itemData, 0, 0, 0, name, code});
}
void MainWindowSink::alarmSetText(int itemData, int column, const std::string &utf8)
{
    post({DisplayOp::AlarmSetText, itemData, column, 0, 0, utf8, {}});
}
void MainWindowSink::alarmDeleteRows(int itemData)
{
    post({DisplayOp::AlarmDeleteRows, itemData, 0, 0, 0, {}, {}});
}
void MainWindowSink::alarmClear()
{
    post({DisplayOp::AlarmClear, 0, 0, 0, 0, {}, {}});
}
void MainWindowSink::resetChart(int control)
{
    post({DisplayOp::ChartReset, control, 0, 0, 0, {}, {}});
}
void MainWindowSink::setChartRunning(int control, bool running)
{
    post({DisplayOp::ChartRunning, control, running ? 1 : 0, 0, 0, {}, {}});
}
void MainWindowSink::setFocus(int control)
{
    post({DisplayOp::Focus, control, 0, 0, 0, {}, {}});
}
void MainWindowSink::closeMainWindow()
{
    post({DisplayOp::Close, 0, 0, 0, 0, {}, {}});
}

MsgResult MainWindowSink::messageBox(const MessageBoxRequest &request)
{
    if (QThread::currentThread() == thread())
        drainNow();
    return ShowCoreBox(&m_window, request);
}

bool MainWindowSink::askPassword(int askBit)
{
    if (QThread::currentThread() != thread()) {
        bool ok = false;
        QMetaObject::invokeMethod(this, [&] { ok = GuardAction(m_settings, askBit); }, Qt::BlockingQueuedConnection);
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
    MessageBoxRequest r;
    r.text = report.text;
    r.caption = report.caption;
    r.icon = MsgIcon::Error;
    r.ownedByWindow = false;
    const bool ends = report.recorderEnds;
    // The recorder thread does not wait for the answer.
    QPointer<MainWindowSink> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, r, ends] {
            if (!self)
                return;
            if (QWidget *history = self->m_controls.value(ctl::kButtonHistory); history && ends)
                history->setEnabled(false);
            ShowCoreBox(nullptr, r, true);
        },
        Qt::QueuedConnection);
}

void MainWindowSink::apply(const DisplayOp &op)
{
    QWidget *w = m_controls.value(op.control);
    const QString text = QString::fromStdString(op.s);
    switch (op.kind) {
    case DisplayOp::Text:
        if (auto *l = qobject_cast<CXLabel *>(w))
            l->setText(text);
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setText(text);
        else if (auto *q = qobject_cast<QLabel *>(w))
            q->setText(text);
        break;
    case DisplayOp::BarPosition:
        if (auto *b = qobject_cast<CXProgressCtrl *>(w))
            b->setPos(op.a);
        break;
    case DisplayOp::BarRange:
        if (auto *b = qobject_cast<CXProgressCtrl *>(w))
            b->setRange(op.a, op.b);
        break;
    case DisplayOp::BarMarkers:
        if (auto *b = qobject_cast<CXProgressCtrl *>(w))
            b->setMarkers(op.a, op.b);
        break;
    case DisplayOp::Indicator:
        if (auto *l = qobject_cast<CXLed *>(w))
            l->setState(op.a);
        break;
    case DisplayOp::Checked:
        if (auto *b = qobject_cast<QAbstractButton *>(w))
            b->setChecked(op.a != 0);
        break;
    case DisplayOp::Visible:
        if (w)
            w->setVisible(op.a != 0);
        break;
    case DisplayOp::Enabled:
        if (w)
            w->setEnabled(op.a != 0);
        break;
    case DisplayOp::Picture:
        if (auto *l = qobject_cast<QLabel *>(w))
            l->setPixmap(ResourcePicture(op.a, QSize(40, 40)));
        break;
    case DisplayOp::Title:
        m_window.setWindowTitle(text);
        break;
    case DisplayOp::ChartLevel:
        if (m_chart)
            m_chart->setValue(op.level);
        break;
    case DisplayOp::AlarmInsertTop:
        if (m_alarmList) {
            m_alarmList->insertItem(0, text);
            m_alarmList->setItemText(0, kColCode, QString::fromStdString(op.s2));
            m_alarmList->setItemData(0, op.control);
        }
        break;
    case DisplayOp::AlarmSetText:
        if (m_alarmList) {
            if (const int row = m_alarmList->findItemData(op.control); row >= 0)
                m_alarmList->setItemText(row, op.a, text);
        }
        break;
    case DisplayOp::AlarmDeleteRows:
        if (m_alarmList) {
            for (int row = m_alarmList->findItemData(op.control); row >= 0;
                 row = m_alarmList->findItemData(op.control))
                m_alarmList->deleteItem(row);
        }
        break;
    case DisplayOp::AlarmClear:
        if (m_alarmList)
            m_alarmList->deleteAllItems();
        break;
    case DisplayOp::ChartReset:
        if (m_chart)
            m_chart->reset();
        break;
    case DisplayOp::ChartRunning:
        if (m_chart) {
            if (op.a)
                m_chart->start();
            else
                m_chart->stop();
        }
        break;
    case DisplayOp::Focus:
        if (w)
            w->setFocus();
        break;
    case DisplayOp::Close:
        if (m_close)
            m_close();
        break;
    }
}
