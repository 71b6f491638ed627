#include "EventAlerts.h"

#include "EventLogDlg.h"
#include "app/SettingsStore.h"
#include "monitor/ReadingHub.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

EventAlerts::EventAlerts(ReadingHub &hub, const SettingsStore &store, QWidget *window, QString eventsFolder)
    : QObject(window), m_hub(hub), m_store(store), m_window(window), m_eventsFolder(std::move(eventsFolder)),
      m_notifier(this), m_sound(this)
{
    m_journalAction = new QAction(QStringLiteral("Журнал событий…"), this);
    m_journalAction->setObjectName(QStringLiteral("eventJournalAction"));
    m_journalAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    connect(m_journalAction, &QAction::triggered, this, &EventAlerts::openJournal);
    m_acknowledgeAction = new QAction(QStringLiteral("Квитировать"), this);
    m_acknowledgeAction->setObjectName(QStringLiteral("acknowledgeAction"));
    m_acknowledgeAction->setEnabled(false);
    connect(m_acknowledgeAction, &QAction::triggered, this, &EventAlerts::acknowledge);

    connect(&m_notifier, &DesktopNotifier::alarmRaised, this, [this] {
        if (!m_soundOn)
            return;
        m_sound.start();
        m_acknowledgeAction->setEnabled(true);
    });
    connect(&m_notifier, &DesktopNotifier::alarmsGone, this, &EventAlerts::acknowledge);
    connect(&m_notifier, &DesktopNotifier::acknowledgeAsked, this, &EventAlerts::acknowledge);
    reload();
    m_hub.subscribe(&m_notifier);
}

EventAlerts::~EventAlerts()
{
    m_hub.unsubscribe(&m_notifier);
}

void EventAlerts::reload()
{
    m_notifier.setEnabled(m_store.readFlag(kDesktopNotificationsKey, kDesktopNotificationsDefault));
    m_notifier.setLinkNotices(m_store.readFlag(kAutoReconnectKey, kAutoReconnectDefault));
    m_soundOn = m_store.readFlag(kAlarmSoundKey, kAlarmSoundDefault);
    m_notifier.setOfferAcknowledge(m_soundOn);
    if (!m_soundOn)
        acknowledge();
}

void EventAlerts::acknowledge()
{
    m_sound.stop();
    m_acknowledgeAction->setEnabled(false);
}

void EventAlerts::addTo(QWidget *window)
{
    // The commands show in the window's context menu and their keys work in it.
    window->setContextMenuPolicy(Qt::ActionsContextMenu);
    window->addAction(m_journalAction);
    window->addAction(m_acknowledgeAction);
}

void EventAlerts::addTo(QSystemTrayIcon *tray)
{
    QMenu *menu = tray->contextMenu();
    if (!menu) {
        menu = new QMenu(m_window);
        tray->setContextMenu(menu);
    }
    menu->addAction(m_journalAction);
    menu->addAction(m_acknowledgeAction);
}

void EventAlerts::openJournal()
{
    if (!m_journal) {
        m_journal = new EventLogDlg(m_eventsFolder, m_window);
        m_journal->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_journal->show();
    m_journal->raise();
    m_journal->activateWindow();
}
