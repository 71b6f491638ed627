// A short sound repeated every few seconds while an alarm waits to be
// acknowledged ("Звуковой сигнал до квитирования").
//
//   AlarmSound s;  s.start();  ...  s.stop();   // acknowledged, reset, or the alarm went
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class AlarmSound : public QObject {
    Q_OBJECT
public:
    static constexpr int kRepeatMs = 3000;

    // `play` makes the sound (by default the desktop's bell).
    explicit AlarmSound(QObject *parent = nullptr, std::function<void()> play = {});

    // Sounds at once and then every kRepeatMs; a second start changes nothing.
    void start();
    void stop();
    bool sounding() const { return m_timer.isActive(); }

private:
    std::function<void()> m_play;
    QTimer m_timer;
};
