#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QVariantMap>

#include <cstdio>
#include <utility>

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kAcknowledgeAction[] = "ack";

bool IsAlarm(EventKind kind)
{
    return kind == EventKind::Alarm || kind == EventKind::Trip;
}

// One notification per thing that stands: an alarm by its code, the link, the firmware.
QString KeyOf(const RelayEvent &e)
{
    switch (e.kind) {
    case EventKind::Alarm:
    case EventKind::AlarmCleared:
    case EventKind::Trip: return QStringLiteral("alarm:") + QString::fromStdString(e.code);
    case EventKind::LinkLost:
    case EventKind::LinkRestored: return QStringLiteral("link");
    case EventKind::FirmwareChanged: return QStringLiteral("firmware");
    default: return {};
    }
}

} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : DesktopNotifier(QDBusConnection::sessionBus(), parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    if (m_bus.isConnected()) {
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
    }
}

QString DesktopNotifier::Summary(const RelayEvent &e)
{
    const char *what = nullptr;
    switch (e.kind) {
    case EventKind::Alarm: what = "авария"; break;
    case EventKind::Trip: what = "аварийное отключение"; break;
    case EventKind::LinkLost: what = "нет связи"; break;
    case EventKind::LinkRestored: what = "связь восстановлена"; break;
    case EventKind::FirmwareChanged: what = "смена прошивки"; break;
    default: return {};
    }
    return QStringLiteral("ОРНИ-415-07: ") + QString::fromUtf8(what);
}

void DesktopNotifier::onEvent(const RelayEvent &event)
{
    // The poll thread only posts: the bus is spoken to on this object's thread.
    QMetaObject::invokeMethod(
        this, [this, event] { handle(event); }, Qt::QueuedConnection);
}

void DesktopNotifier::handle(const RelayEvent &event)
{
    track(event);
    const QString key = KeyOf(event);
    if (key.isEmpty())
        return;
    // A cleared alarm is not shown, but the next time it appears it is a new notification.
    if (event.kind != EventKind::AlarmCleared) {
        if (!m_enabled)
            return;
        const bool linkKind = event.kind == EventKind::LinkLost || event.kind == EventKind::LinkRestored;
        if (linkKind && !m_linkNotices)
            return;
    }
    // In order per key: one waits until the id of the one before it is known, to replace it.
    m_waiting[key].push_back(event);
    if (!m_inFlight.count(key))
        sendNext(key);
}

void DesktopNotifier::sendNext(const QString &key)
{
    const auto found = m_waiting.find(key);
    if (found == m_waiting.end())
        return;
    std::deque<RelayEvent> &queue = found->second;
    while (!queue.empty()) {
        const RelayEvent e = std::move(queue.front());
        queue.pop_front();
        if (e.kind == EventKind::AlarmCleared)
            m_ids.erase(key);
        else if (send(key, e))
            break;
    }
    if (queue.empty())
        m_waiting.erase(found);
}

void DesktopNotifier::track(const RelayEvent &event)
{
    const bool before = !m_standing.empty();
    switch (event.kind) {
    case EventKind::Alarm:
    case EventKind::Trip:
        if (m_standing.insert(event.code).second || event.kind == EventKind::Trip)
            emit alarmRaised();
        return;
    case EventKind::AlarmCleared: m_standing.erase(event.code); break;
    case EventKind::Disconnected: m_standing.clear(); break;
    default: return;
    }
    if (before && m_standing.empty())
        emit alarmsGone();
}

bool DesktopNotifier::send(const QString &key, const RelayEvent &e)
{
    if (!m_bus.isConnected()) {
        tell(m_bus.lastError().message());
        return false;
    }
    const auto found = m_ids.find(key);
    const uint replaces = found == m_ids.end() ? 0u : found->second;
    QStringList actions;
    if (m_offerAcknowledge && IsAlarm(e.kind))
        actions << QString::fromUtf8(kAcknowledgeAction) << QStringLiteral("Квитировать");
    QVariantMap hints;
    // 0 low, 1 normal, 2 critical: a trip stays until it is seen.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(e.kind == EventKind::Trip ? 2 : 1)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << QStringLiteral("CPL_ORNI415-07") << replaces
         << QString::fromLatin1(IsAlarm(e.kind) ? "dialog-warning" : "dialog-information") << Summary(e)
         << QString::fromStdString(EventText(e)) << actions << hints << int(-1);
    m_inFlight.insert(key);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_inFlight.erase(key);
        ++m_answered;
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError())
            tell(reply.error().message());
        else
            m_ids[key] = reply.value();
        sendNext(key);
    });
    return true;
}

void DesktopNotifier::tell(const QString &why)
{
    // A desktop without the service is a desktop without notifications, not a fault.
    if (std::exchange(m_told, true))
        return;
    std::fprintf(stderr, "%s\n",
                 (QStringLiteral("Уведомления на рабочем столе недоступны: ") + why).toLocal8Bit().constData());
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    if (action != QLatin1String(kAcknowledgeAction))
        return;
    for (const auto &[key, known] : m_ids)
        if (known == id) {
            emit acknowledgeAsked();
            return;
        }
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    for (auto it = m_ids.begin(); it != m_ids.end(); ++it)
        if (it->second == id) {
            m_ids.erase(it);
            return;
        }
}
