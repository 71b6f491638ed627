// The monitoring core's way into the main window: the display sink of the
// connect command, the poll worker and the link watchdog, and the recorder's
// sink. Updates from any thread are queued (DisplayQueue) and applied to the
// window's controls on the GUI thread at a bounded rate:
//   - the first update after a quiet spell is applied at once;
//   - while updates keep coming, a timer applies what has gathered every
//     period (40 ms: some 25 pictures a second), and stops at the first tick
//     that finds nothing;
//   - a message box is shown only after everything asked before it has been
//     applied, so a box never hides the state that it reports.
// A control that already shows a value is not touched again, so an
// unchanged display repaints nothing.
//
//   MainWindowSink sink(window, settings);
//   sink.attach(controls);                    // once the form exists
//   sink.setCloseHandler([&] { window.closeProcedure(false); });
//   Monitor monitor(state, sink, settings);
#pragma once

#include "DisplayQueue.h"
#include "DisplaySink.h"
#include "SettingsRecord.h"
#include "history/recording/Recorder.h"

#include <QBasicTimer>
#include <QColor>
#include <QHash>
#include <QObject>

#include <array>
#include <chrono>
#include <functional>
#include <string>

class CGraph;
class CXLabel;
class CXLed;
class CXListCtrl;
class CXProgressCtrl;
class QAbstractButton;
class QLabel;
class QWidget;

class MainWindowSink : public QObject, public DisplaySink, public RecorderSink {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDrainPeriod{40};

    MainWindowSink(QWidget &window, const _tagSTRUCT_SETTINGS &settings,
                   std::chrono::milliseconds period = kDrainPeriod);
    ~MainWindowSink() override;

    // The window's controls by number; each is looked up here once.
    void attach(const QHash<int, QWidget *> &controls);
    // What the core's closeMainWindow does, on the GUI thread.
    void setCloseHandler(std::function<void()> close) { m_close = std::move(close); }
    // What the core's linkRestored does, on the GUI thread, after the drain
    // that brought it (a box it shows holds up no update).
    void setLinkRestoredHandler(std::function<void(int before, int after)> told) { m_restored = std::move(told); }
    // GUI thread: applies everything pending now.
    void drainNow();
    // True while the drain timer runs (something was applied at the last drain).
    bool draining() const { return m_timer.isActive(); }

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
    void setValuesStale(bool stale) override;
    void setToolTip(int control, const std::string &utf8) override;
    void linkRestored(const LinkOutage &outage) override;

    // RecorderSink
    void recorderFailed(const RecorderReport &report) override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // A control as the updates need it, typed once when attached.
    struct Target {
        QWidget *widget = nullptr;
        CXLabel *label = nullptr;
        QAbstractButton *button = nullptr;
        QLabel *plainLabel = nullptr;
        CXProgressCtrl *bar = nullptr;
        CXLed *led = nullptr;
        int shownPicture = -1; // pictures are loaded, not compared
        QColor liveColour;     // a value label's text colour while its value is live
    };

    void wake(bool needed);
    void drainAndSchedule();
    void apply(const DisplayUpdate &u);
    void showStale(bool stale);
    Target *target(int control);

    QWidget &m_window;
    const _tagSTRUCT_SETTINGS &m_settings;
    std::chrono::milliseconds m_period;
    DisplayQueue m_queue;
    QBasicTimer m_timer;
    std::array<Target, DisplayQueue::kLastControl - DisplayQueue::kFirstControl + 1> m_targets;
    CGraph *m_chart = nullptr;
    CXListCtrl *m_alarmList = nullptr;
    std::function<void()> m_close;
    std::function<void(int, int)> m_restored;
    bool m_stale = false;
    QColor m_alarmLiveText; // the alarm rows' text colour while they are live
};

// A control's own tip, kept under the tips the core sets on it.
inline constexpr char kStandingToolTip[] = "standingToolTip";
