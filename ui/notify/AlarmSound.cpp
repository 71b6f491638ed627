#include "AlarmSound.h"

#include <QApplication>

AlarmSound::AlarmSound(QObject *parent, std::function<void()> play)
    : QObject(parent), m_play(play ? std::move(play) : [] { QApplication::beep(); })
{
    m_timer.setInterval(kRepeatMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_play(); });
}

void AlarmSound::start()
{
    if (m_timer.isActive())
        return;
    m_play();
    m_timer.start();
}

void AlarmSound::stop()
{
    m_timer.stop();
}
