// The relay's events on the desktop: a notification through the desktop's
// notification service (org.freedesktop.Notifications over D-Bus) for a new
// alarm, a trip, a link lost and restored, a firmware change. A notification
// is replaced, not stacked, while the same alarm stands.
//
//   DesktopNotifier n;  monitor.readings().subscribe(&n);  // events arrive on the poll thread
//   connect(&n, &DesktopNotifier::acknowledgeAsked, ...);  // "Квитировать" pressed in one
//   ...  monitor.readings().unsubscribe(&n);
#pragma once

#include "monitor/ReadingHub.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>

class DesktopNotifier : public QObject, public ReadingListener {
    Q_OBJECT
public:
    // A bus other than the session bus, for tests.
    explicit DesktopNotifier(QObject *parent = nullptr);
    DesktopNotifier(const QDBusConnection &bus, QObject *parent);

    void setEnabled(bool on) { m_enabled = on; }
    // A link lost and restored is told only while the link is opened again by itself.
    void setLinkNotices(bool on) { m_linkNotices = on; }
    // Alarms carry a "Квитировать" action (while the sound waits for one).
    void setOfferAcknowledge(bool on) { m_offerAcknowledge = on; }

    // Any thread; returns at once: the event is handled on this object's thread.
    void onEvent(const RelayEvent &event) override;
    // This object's thread.
    void handle(const RelayEvent &event);

    // Alarms that appeared and have not cleared.
    size_t standingAlarms() const { return m_standing.size(); }
    // Whether the missing service was told (once) on standard error.
    bool serviceMissingTold() const { return m_told; }
    // Calls of the service answered so far, with an id or an error.
    uint64_t answered() const { return m_answered; }

    // "ОРНИ-415-07: авария" and the like; empty for kinds not shown.
    static QString Summary(const RelayEvent &event);

signals:
    // An alarm appeared (or tripped the motor).
    void alarmRaised();
    // No alarm stands any more (all cleared, or the link ended).
    void alarmsGone();
    // "Квитировать" was pressed in a notification.
    void acknowledgeAsked();

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    void track(const RelayEvent &event);
    void sendNext(const QString &key);
    // False when nothing went out (no bus).
    bool send(const QString &key, const RelayEvent &event);
    void tell(const QString &why);

    QDBusConnection m_bus;
    bool m_enabled = true;
    bool m_linkNotices = false;
    bool m_offerAcknowledge = false;
    bool m_told = false;
    uint64_t m_answered = 0;
    std::map<QString, uint> m_ids;                       // key -> the service's id of its notification
    std::set<QString> m_inFlight;                        // keys whose id is not known yet
    std::map<QString, std::deque<RelayEvent>> m_waiting; // sent once the id before it is known
    std::set<std::string> m_standing;                    // alarm codes
};
