#include "AlertSwitches.h"

#include "SettingsStore.h"

#include <QBoxLayout>
#include <QCheckBox>

AlertSwitches::AlertSwitches(QWidget *parent, QBoxLayout *layout)
{
    m_notifications = new QCheckBox(QStringLiteral("Уведомления на рабочем столе"), parent);
    m_notifications->setObjectName(QString::fromLatin1(kNotificationsName));
    m_notifications->setToolTip(QStringLiteral("Сообщать об авариях, аварийном отключении, потере и восстановлении "
                                               "связи и смене прошивки уведомлениями рабочего стола"));
    m_sound = new QCheckBox(QStringLiteral("Звуковой сигнал до квитирования"), parent);
    m_sound->setObjectName(QString::fromLatin1(kSoundName));
    m_sound->setToolTip(QStringLiteral("Повторять звуковой сигнал, пока авария не квитирована"));
    layout->addWidget(m_notifications);
    layout->addWidget(m_sound);
}

void AlertSwitches::load(const SettingsStore &store)
{
    m_notifications->setChecked(store.readFlag(kDesktopNotificationsKey, kDesktopNotificationsDefault));
    m_sound->setChecked(store.readFlag(kAlarmSoundKey, kAlarmSoundDefault));
}

void AlertSwitches::reset()
{
    m_notifications->setChecked(kDesktopNotificationsDefault);
    m_sound->setChecked(kAlarmSoundDefault);
}

bool AlertSwitches::save(const SettingsStore &store) const
{
    return store.writeFlag(kDesktopNotificationsKey, m_notifications->isChecked()) &&
           store.writeFlag(kAlarmSoundKey, m_sound->isChecked());
}
