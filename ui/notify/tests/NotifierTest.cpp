// Desktop notifications against a stand-in of the desktop's notification
// service, registered on the private session bus the test runs under.
#include "DesktopNotifier.h"
#include "EventAlerts.h"
#include "SettingsStore.h"
#include "WaitFor.h"
#include "monitor/ReadingHub.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

struct Shown {
    uint replaces = 0;
    QString summary, body;
    QStringList actions;
    int urgency = -1;
    bool urgencyIsByte = false;
    uint id = 0;
};

} // namespace

// Records each Notify call and answers with an id, as a desktop would.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Shown> shown;

public slots:
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        Shown s{replaces, summary, body, actions};
        const QVariant u = hints.value(QStringLiteral("urgency"));
        s.urgency = u.isValid() ? u.toInt() : -1;
        s.urgencyIsByte = u.metaType().id() == QMetaType::UChar;
        s.id = replaces != 0 ? replaces : ++m_next;
        shown.push_back(s);
        return s.id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

private:
    uint m_next = 100;
};

namespace {

RelayEvent Event(EventKind kind, const std::string &code = {}, const std::string &name = {},
                 const std::string &value = {})
{
    RelayEvent e;
    e.kind = kind;
    e.address = 1;
    e.code = code;
    e.name = name;
    e.value = value;
    if (kind == EventKind::LinkRestored)
        e.lengthMs = 12000;
    if (kind == EventKind::FirmwareChanged) {
        e.from = 3;
        e.to = 4;
    }
    return e;
}

class Notifications : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(kPath, &standIn, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(kInterface));
    }
    void TearDown() override
    {
        service.unregisterService(kInterface);
        service.unregisterObject(kPath);
    }
    // Events from another thread, as the poll worker hands them over.
    void publish(const std::vector<RelayEvent> &events)
    {
        std::thread worker([&] {
            for (const RelayEvent &e : events)
                hub.publishEvent(e);
        });
        worker.join();
    }
    void invokeAction(uint id, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        signal << id << action;
        ASSERT_TRUE(service.send(signal));
    }

    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standIn"));
    StandInNotifications standIn;
    ReadingHub hub;
};

TEST_F(Notifications, EachEventShownOnceAndTheSameAlarmReplacedWhileItStands)
{
    DesktopNotifier notifier;
    notifier.setLinkNotices(true);
    hub.subscribe(&notifier);
    publish({
        Event(EventKind::Alarm, "iF1", "Максимальный ток фазы", "12.50 А"),
        Event(EventKind::Trip, "iF1", "Максимальный ток фазы", "12.50 А"),
        Event(EventKind::MotorStopped),
        Event(EventKind::Alarm, "UF", "Минимальное напряжение", "Нет"),
        Event(EventKind::AlarmCleared, "iF1", "Максимальный ток фазы"),
        Event(EventKind::Alarm, "iF1", "Максимальный ток фазы", "13.00 А"),
        Event(EventKind::LinkLost),
        Event(EventKind::LinkRestored),
        Event(EventKind::FirmwareChanged),
        Event(EventKind::Connected),
    });
    struct Want {
        const char *summary, *body;
        int urgency;
        int replacesRow; // the row of this table whose notification it replaces; -1 none
    };
    const Want want[] = {
        {"ОРНИ-415-07: авария", "ОРНИ адрес 1: Максимальный ток фазы 12.50 А", 1, -1},
        {"ОРНИ-415-07: аварийное отключение", "ОРНИ адрес 1: аварийное отключение: Максимальный ток фазы 12.50 А", 2,
         0},
        {"ОРНИ-415-07: авария", "ОРНИ адрес 1: Минимальное напряжение", 1, -1},
        {"ОРНИ-415-07: авария", "ОРНИ адрес 1: Максимальный ток фазы 13.00 А", 1, -1},
        {"ОРНИ-415-07: нет связи", "ОРНИ адрес 1: нет связи", 1, -1},
        {"ОРНИ-415-07: связь восстановлена", "ОРНИ адрес 1: связь восстановлена через 12 с", 1, 4},
        {"ОРНИ-415-07: смена прошивки", "ОРНИ адрес 1: версия прошивки изменилась: было 3, стало 4", 1, -1},
    };
    ASSERT_TRUE(WaitFor([&] { return notifier.answered() >= std::size(want); }));
    ASSERT_EQ(standIn.shown.size(), std::size(want));
    // Notifications of different things go out side by side, so they are
    // found by their text; those of one thing keep their order.
    auto shownAs = [&](const char *body) -> const Shown * {
        for (const Shown &s : standIn.shown)
            if (s.body == QString::fromUtf8(body))
                return &s;
        return nullptr;
    };
    for (const Want &w : want) {
        SCOPED_TRACE(w.body);
        const Shown *s = shownAs(w.body);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->summary.toStdString(), w.summary);
        EXPECT_EQ(s->urgency, w.urgency);
        EXPECT_TRUE(s->urgencyIsByte) << "the urgency hint is a byte";
        EXPECT_EQ(s->replaces, w.replacesRow < 0 ? 0u : shownAs(want[w.replacesRow].body)->id);
        EXPECT_TRUE(s->actions.isEmpty()) << "nothing to acknowledge without the sound";
    }
    EXPECT_EQ(notifier.standingAlarms(), 2u);
    EXPECT_FALSE(notifier.serviceMissingTold());
    hub.unsubscribe(&notifier);
}

TEST_F(Notifications, LinkNoticesOnlyWithReconnectionAndNoneWhenSwitchedOff)
{
    DesktopNotifier notifier;
    hub.subscribe(&notifier);
    publish({Event(EventKind::LinkLost), Event(EventKind::LinkRestored)});
    notifier.setEnabled(false);
    publish({Event(EventKind::Alarm, "iF1", "Максимальный ток фазы", "12.50 А")});
    // The switches are read on the window thread: they apply to what it handles after them.
    ASSERT_TRUE(WaitFor([&] { return notifier.standingAlarms() == 1; }));
    notifier.setEnabled(true);
    publish({Event(EventKind::FirmwareChanged)});
    ASSERT_TRUE(WaitFor([&] { return notifier.answered() >= 1; }));
    ASSERT_EQ(standIn.shown.size(), 1u);
    EXPECT_EQ(standIn.shown[0].summary, "ОРНИ-415-07: смена прошивки");
    hub.unsubscribe(&notifier);
}

TEST_F(Notifications, SoundRunsUntilAcknowledgedInTheNotificationTheMenuOrByReset)
{
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    ASSERT_TRUE(store.writeFlag(kAlarmSoundKey, true));
    QWidget window;
    EventAlerts alerts(hub, store, &window, dir.filePath(QStringLiteral("events")));
    auto *acknowledge = window.findChild<QAction *>(QStringLiteral("acknowledgeAction"));
    alerts.addTo(&window);
    ASSERT_NE(acknowledge, nullptr);
    EXPECT_TRUE(window.actions().contains(acknowledge));

    auto raise = [&](const char *code) {
        publish({Event(EventKind::Alarm, code, "Авария", "Нет")});
        return WaitFor([&] { return alerts.sound().sounding(); });
    };
    // "Квитировать" in the notification.
    ASSERT_TRUE(raise("iF1"));
    EXPECT_TRUE(acknowledge->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return alerts.notifier().answered() >= 1; }));
    const Shown first = standIn.shown.at(0);
    EXPECT_EQ(first.actions, QStringList({"ack", "Квитировать"}));
    invokeAction(first.id, QStringLiteral("ack"));
    ASSERT_TRUE(WaitFor([&] { return !alerts.sound().sounding(); }));
    EXPECT_FALSE(acknowledge->isEnabled());
    // "Квитировать" in the menus.
    ASSERT_TRUE(raise("iF2"));
    acknowledge->trigger();
    EXPECT_FALSE(alerts.sound().sounding());
    // The alarm reset.
    ASSERT_TRUE(raise("iF3"));
    alerts.acknowledge();
    EXPECT_FALSE(alerts.sound().sounding());
    // Every alarm cleared.
    ASSERT_TRUE(raise("iF4"));
    publish({Event(EventKind::AlarmCleared, "iF1"), Event(EventKind::AlarmCleared, "iF2"),
             Event(EventKind::AlarmCleared, "iF3"), Event(EventKind::AlarmCleared, "iF4")});
    ASSERT_TRUE(WaitFor([&] { return !alerts.sound().sounding(); }));

    // Switched off: an alarm makes no sound.
    ASSERT_TRUE(store.writeFlag(kAlarmSoundKey, false));
    alerts.reload();
    publish({Event(EventKind::Alarm, "iF5", "Авария", "Нет")});
    ASSERT_TRUE(WaitFor([&] { return alerts.notifier().standingAlarms() == 1; }));
    EXPECT_FALSE(alerts.sound().sounding());
}

TEST(AlarmSound, SoundsAtOnceAndAgainUntilStopped)
{
    int played = 0;
    AlarmSound sound(nullptr, [&] { ++played; });
    sound.start();
    EXPECT_EQ(played, 1);
    sound.start();
    EXPECT_EQ(played, 1) << "a second start does not sound twice";
    ASSERT_TRUE(WaitFor([&] { return played >= 2; }));
    sound.stop();
    EXPECT_FALSE(sound.sounding());
}

// No service on the bus: a line on standard error, once, and nothing else.
TEST(NotificationsWithoutService, ToldOnceOnStandardError)
{
    ReadingHub hub;
    DesktopNotifier notifier;
    hub.subscribe(&notifier);
    testing::internal::CaptureStderr();
    hub.publishEvent(Event(EventKind::Alarm, "iF1", "Авария", "Нет"));
    hub.publishEvent(Event(EventKind::FirmwareChanged));
    const bool answered = WaitFor([&] { return notifier.answered() >= 2; });
    const std::string err = testing::internal::GetCapturedStderr();
    hub.unsubscribe(&notifier);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(notifier.serviceMissingTold());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Уведомления на рабочем столе недоступны"), std::string::npos) << err;
}

} // namespace

#include "NotifierTest.moc"
