// What the panel does with its relay's events for the people at the desk:
// desktop notifications, the sound until acknowledged, and the commands that
// go with them ("Квитировать", "Журнал событий…" with Ctrl+E) for the main
// window's context menu and the tray menu. Settings are read from the store.
//
//   EventAlerts alerts(monitor.readings(), store, window, eventsFolder);
//   alerts.addTo(window);  alerts.addTo(tray);  ...  alerts.reload();  // after the settings window
#pragma once

#include "AlarmSound.h"
#include "DesktopNotifier.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QSystemTrayIcon;
class QWidget;
class ReadingHub;
class SettingsStore;
class EventLogDlg;

class EventAlerts : public QObject {
    Q_OBJECT
public:
    EventAlerts(ReadingHub &hub, const SettingsStore &store, QWidget *window, QString eventsFolder);
    ~EventAlerts() override;

    // Reads the switches again.
    void reload();
    // The alarm was acknowledged (or reset): the sound stops.
    void acknowledge();
    // Adds the commands to the window (context menu, Ctrl+E) or the tray's menu.
    void addTo(QWidget *window);
    void addTo(QSystemTrayIcon *tray);
    // Opens the event journal window (or raises it).
    void openJournal();

    DesktopNotifier &notifier() { return m_notifier; }
    AlarmSound &sound() { return m_sound; }

private:
    ReadingHub &m_hub;
    const SettingsStore &m_store;
    QWidget *m_window;
    QString m_eventsFolder;
    DesktopNotifier m_notifier;
    AlarmSound m_sound;
    bool m_soundOn = false;
    QAction *m_journalAction;
    QAction *m_acknowledgeAction;
    QPointer<EventLogDlg> m_journal;
};
