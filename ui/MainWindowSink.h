// The monitoring core's way into the main window: the display sink of the
// connect command, the poll worker and the link watchdog, and the recorder's
// sink. Updates from any thread are queued, coalesced and applied to the
// window's controls on the GUI thread.
//
//   MainWindowSink sink(window, settings);
//   sink.attach(controls);                    // once the form exists
//   sink.setCloseHandler([&] { window.closeProcedure(false); });
//   Monitor monitor(state, sink, settings);
#pragma once

#include "DisplaySink.h"
#include "SettingsRecord.h"
#include "UpdateQueue.h"
#include "history/recording/Recorder.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <string>

class CGraph;
class CXListCtrl;
class QWidget;

class MainWindowSink : public QObject, public DisplaySink, public RecorderSink {
    Q_OBJECT
public:
    MainWindowSink(QWidget &window, const _tagSTRUCT_SETTINGS &settings);
    ~MainWindowSink() override;

    // The window's controls by number.
    void attach(const QHash<int, QWidget *> &controls);
    // What the core's closeMainWindow does, on the GUI thread.
    void setCloseHandler(std::function<void()> close) { m_close = std::move(close); }
    // GUI thread: applies everything pending now.
    void drainNow();

    // DisplaySink
    void setText(int control, const std::string &utf8) override;
    void setBarPosition(int control, int position) override;
    void setBarRange(int control, int lower, int upper) override;
    void setBarMarkers(int control, int high, int low) override;
    void setIndicator(int control, bool on) override;
    void setChecked(int control, bool checked) override;
    void setVisible(int control, bool visible) override;
    void setEnabled(int control, bool enabled) override;
    void setPicture(int control, int pictureId) override;
    void setWindowTitle(const std::string &utf8) override;
    void setChartLevel(int control, uint32_t level) override;
    void alarmInsertTop(int itemData, const std::string &name, const std::string &code) override;
    void alarmSetText(int itemData, int column, const std::string &utf8) override;
    void alarmDeleteRows(int itemData) override;
    void alarmClear() override;
    void resetChart(int control) override;
    void setChartRunning(int control, bool running) override;
    void setFocus(int control) override;
    void closeMainWindow() override;
    MsgResult messageBox(const MessageBoxRequest &request) override;
    bool askPassword(int askBit) override;
    void serviceWhileWaiting() override;

    // RecorderSink
    void recorderFailed(const RecorderReport &report) override;

private:
    void post(DisplayOp op);
    void apply(const DisplayOp &op);

    QWidget &m_window;
    const _tagSTRUCT_SETTINGS &m_settings;
    UpdateQueue m_updates;
    QHash<int, QWidget *> m_controls;
    CGraph *m_chart = nullptr;
    CXListCtrl *m_alarmList = nullptr;
    std::function<void()> m_close;
};
