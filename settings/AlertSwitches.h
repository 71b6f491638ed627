// The settings window's switches for the relay's events at the desk: desktop
// notifications and the sound until acknowledged. Kept beside the settings
// record in the store, not in its layout.
#pragma once

class QBoxLayout;
class QCheckBox;
class QWidget;
class SettingsStore;

class AlertSwitches {
public:
    static constexpr char kNotificationsName[] = "desktopNotifications";
    static constexpr char kSoundName[] = "alarmSound";

    // Adds the check boxes to `layout`.
    AlertSwitches(QWidget *parent, QBoxLayout *layout);
    void load(const SettingsStore &store);
    void reset();
    bool save(const SettingsStore &store) const;

private:
    QCheckBox *m_notifications;
    QCheckBox *m_sound;
};
