// The main window "Панель Управления ОРНИ-415-07": every measurement of the
// connected relay, its state, its alarm list, the link state and the clock,
// and the buttons that open the rest of the program. The monitoring core
// reaches it through its sink (MainWindowSink), which queues the updates of
// the poll worker and applies them here on the GUI thread.
#pragma once

#include "FollowingPublisher.h"
#include "MainWindowSink.h"
#include "EventAlerts.h"
#include "EventJournal.h"
#include "EventQueue.h"
#include "Monitor.h"
#include "MonitorState.h"
#include "SettingsRecord.h"
#include "SettingsStore.h"
#include "WorkerJob.h"
#include "history/recording/Recorder.h"
#include "trips/TripCapture.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>

class CGraph;
class CXListCtrl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class SettingsStore;

class CCPL_ORNI415Dlg : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::string databaseFolder; // empty: the working folder "orni_db"
        DeviceIo *io = nullptr;     // the library's link when null
        DeviceLink *link = nullptr;
        MonitorTiming timing{};
        bool startRecorder = true;
        bool trayIcon = true;
    };

    CCPL_ORNI415Dlg(_tagSTRUCT_SETTINGS &settings, SettingsStore &store, Options options);
    CCPL_ORNI415Dlg(_tagSTRUCT_SETTINGS &settings, SettingsStore &store);
    ~CCPL_ORNI415Dlg() override;

    // The window's parts for the other windows and for tests.
    MonitorState &state() { return m_state; }
    Monitor &monitor() { return *m_monitor; }
    Recorder *recorder() { return m_recorder.get(); }
    // The trip capture on the monitor's readings (null once the window closed).
    TripCapture *tripCapture() { return m_trips.get(); }
    _tagSTRUCT_SETTINGS &settings() { return m_settings; }
    SettingsStore &store() { return m_store; }
    DeviceIo &io() { return *m_io; }
    QString databaseFolder() const;
    QWidget *control(int id) const { return m_controls.value(id); }
    template <typename T>
    T *control(int id) const
    {
        return qobject_cast<T *>(m_controls.value(id));
    }

    // Windows that live elsewhere; each is opened by its button after the password check.
    // The history window exists from here on, so its button is enabled even
    // when the recorder could not be started; `shown` tells whether it is on
    // screen (a shown window is brought up again without the password).
    void setHistoryOpener(std::function<void()> open, std::function<bool()> shown = {});
    void setParametersOpener(std::function<void()> open) { m_openParameters = std::move(open); }
    // Told on the GUI thread when the relay answers again after an outage with
    // another firmware version than before.
    void setFirmwareListener(std::function<void(int before, int after)> told) { m_firmwareChanged = std::move(told); }
    // The parameter editor has written the relay's address (212) or speed
    // (213): the panel follows it, in memory and in the store, so that
    // polling goes on and the next start reaches the relay too.
    void followRelayLink(int32_t reg, int32_t value);
    void setJournalOpener(std::function<void()> open) { m_openJournal = std::move(open); }

    // Applies every queued display update now (GUI thread).
    void drainUpdates();
    // Close procedure; `ask` false closes without the question (signals, log-out).
    bool closeProcedure(bool ask);
    // True once the close procedure has run (also while the window was opening).
    bool isClosed() const { return m_closed; }
    // The one-second timer's work, callable by tests.
    void oneSecondTick();
    // Publishing on the broker follows the connection to the relay.
    void followMqtt();
    // Runs the connect command as button 1051 does.
    void connectCommand();
    // The recorder's settings record as last stored; the history window updates it.
    void setRecorderSettings(const _tagSTRUCT_PDB &pdb);
    _tagSTRUCT_PDB recorderSettings() const;

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void buildForm();
    void connectButtons();
    void connectEnded();
    void fitToContent();
    void interfaceSetUp();
    void applyColours();
    void startRecorderThread();
    void updateTray();
    void applyTopMost();
    void applyBaudText();
    void applyAddressField();
    void openAbout();
    void openSettings();
    void openHistory();
    void openParameters();
    void openJournal();
    void motorCommand(int value);
    void alarmReset();
    void addressEdited(const QString &text);
    bool polledLink() const;
    void heatingTip(const QPoint &windowPos);
    void linkRestored(int firmwareBefore, int firmwareAfter);
    void startTripCapture();
    void stopTripCapture();

    _tagSTRUCT_SETTINGS &m_settings;
    SettingsStore &m_store;
    Options m_options;
    MonitorState m_state;
    DeviceIo *m_io;
    QHash<int, QWidget *> m_controls;
    // Outlives the monitor and the recorder, whose threads call it.
    MainWindowSink m_sink;
    std::unique_ptr<Monitor> m_monitor;
    // The relay's events, journalled beside the day files off the poll thread.
    std::unique_ptr<EventJournal> m_eventJournal;
    std::unique_ptr<EventQueue> m_eventQueue;
    std::unique_ptr<EventAlerts> m_alerts; // notifications, the alarm sound, the event journal window
    std::unique_ptr<Recorder> m_recorder;
    // Listens to the monitor's readings: gone before the monitor.
    std::unique_ptr<TripCapture> m_trips;
    // Listens to the monitor's hub: leaves it before the monitor goes.
    PanelMqttSettings m_mqttSettings;
    FollowingPublisher m_mqtt;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QWidget *m_bottom = nullptr;
    bool m_focusPlaced = false;
    CXListCtrl *m_alarmList = nullptr;
    CGraph *m_chart = nullptr;
    QComboBox *m_power[3] = {};
    QLineEdit *m_address = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    int m_trayPicture = 0;
    bool m_blinkPhase = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_connecting = false;
    int m_pendingClose = 0; // 1: close and ask, 2: close without asking (also while the question waits)
    QPoint m_lastTipPos;
    int m_timerId = 0;
    mutable std::mutex m_pdbMutex;
    _tagSTRUCT_PDB m_pdb{};
    std::function<void()> m_openHistory, m_openParameters, m_openJournal;
    std::function<bool()> m_historyShown;
    std::function<void(int, int)> m_firmwareChanged;
    WorkerJob m_connectJob{this}; // after everything the connect command works on
};
